/*
 * Provides the orderings for texts and disciplines and reads numbers from free text.
 * natuerlicher_sortierschluessel cuts a text into digit and non-digit runs, which operator<=>
 * compares part by part, so numbers sort by value without ever being converted. klassenstufe and
 * zahl_aus_text parse only the start of a text; the former reports failure as an empty optional,
 * the latter as 0. disziplin_reihenfolge builds on zahl_aus_text.
 */
#include "kadu-kern/sortierung.hpp"

#include "plattform/text/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kadu_kern {
namespace {

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

std::strong_ordering vergleiche_bytes(std::string_view a, std::string_view b) {
  // std::string_view vergleicht ueber char_traits<char>, also wie memcmp ohne Vorzeichen.
  const int r = a.compare(b);
  return r < 0 ? std::strong_ordering::less
               : (r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Digit runs carry no leading zeros, so the longer one is the larger number: "10" beats "9" by
// length, and only equal lengths need a byte comparison.
std::strong_ordering vergleiche_teile(const Schluesselteil& a, const Schluesselteil& b) {
  if (a.art != b.art) return a.art <=> b.art;
  if (a.art == Teilart::ziffern && a.text.size() != b.text.size()) {
    return a.text.size() <=> b.text.size();
  }
  return vergleiche_bytes(a.text, b.text);
}

}  // namespace

Vergleichstext vergleichstext(std::string_view text) {
  return Vergleichstext{textregeln::falte(text), std::string(text)};
}

std::strong_ordering operator<=>(const Sortierschluessel& a, const Sortierschluessel& b) {
  const auto n = std::min(a.teile_.size(), b.teile_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto r = vergleiche_teile(a.teile_[i], b.teile_[i]); r != 0) return r;
  }
  return a.teile_.size() <=> b.teile_.size();
}

Sortierschluessel natuerlicher_sortierschluessel(std::string_view text) {
  std::vector<Schluesselteil> teile;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool ziffern = ist_ziffer(text[i]);
    std::size_t j = i;
    while (j < text.size() && ist_ziffer(text[j]) == ziffern) ++j;
    const auto lauf = text.substr(i, j - i);
    if (ziffern) {
      // A run of zeros becomes an empty text, shorter than any other number and thus the smallest.
      const auto erste = lauf.find_first_not_of('0');
      teile.push_back({Teilart::ziffern,
                       erste == std::string_view::npos ? std::string{} : std::string(lauf.substr(erste))});
    } else {
      teile.push_back({Teilart::text, textregeln::falte(lauf)});
    }
    i = j;
  }
  // The unfolded text breaks ties: "01" and "1" have equal digit parts, yet remain distinct keys.
  teile.push_back({Teilart::volltext, std::string(text)});
  return Sortierschluessel(std::move(teile));
}

// Skips leading whitespace and reads the digits that follow: "10b" gives 10, "b10" gives nothing.
std::optional<std::uint32_t> klassenstufe(std::optional<std::string_view> klasse) {
  if (!klasse) return std::nullopt;
  auto rest = klasse->substr(textregeln::laenge_fuehrender_leerraum(*klasse));
  std::size_t n = 0;
  while (n < rest.size() && ist_ziffer(rest[n])) ++n;
  if (n == 0) return std::nullopt;
  std::uint32_t stufe = 0;
  const auto [ende, fehler] = std::from_chars(rest.data(), rest.data() + n, stufe);
  // A digit run too large for 32 bits counts as no grade rather than a truncated one.
  if (fehler != std::errc{} || ende != rest.data() + n) return std::nullopt;
  return stufe;
}

// Accepts comma or point and stops at the first other character: "4,5 kg" gives 4.5.
double zahl_aus_text(std::optional<std::string_view> text) {
  if (!text || text->empty()) return 0.0;
  std::string lauf;
  for (const char c : *text) {
    if (!ist_ziffer(c) && c != ',' && c != '.') break;
    lauf.push_back(c == ',' ? '.' : c);
  }
  if (lauf.empty()) return 0.0;
  double wert = 0.0;
  const auto [ende, fehler] = std::from_chars(lauf.data(), lauf.data() + lauf.size(), wert);
  // A second separator stops the parser early, so "1.2.3" counts as 0 and not as 1.2.
  if (ende != lauf.data() + lauf.size()) return 0.0;
  if (fehler == std::errc::result_out_of_range) {
    // from_chars laesst den Wert dann stehen; ohne Exponent kann nur eine riesige
    // Ganzzahl ueberlaufen, eine winzige Zahl aus Nullen wird 0.
    return lauf.find_first_not_of("0.") < lauf.find('.') ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (fehler != std::errc{}) return 0.0;
  return wert;
}

// The kennwert is compared as a number, so "9,5" comes before "10"; a missing one counts as 0.
// Entries equal in all four criteria yield false both ways, as a sort comparator requires.
bool disziplin_reihenfolge(const DisziplinKonfiguration& a, const DisziplinKonfiguration& b) {
  if (a.kategorie != b.kategorie) return a.kategorie < b.kategorie;
  if (const auto r = vergleiche_bytes(a.name, b.name); r != 0) return r < 0;
  const double za = zahl_aus_text(a.kennwert);
  const double zb = zahl_aus_text(b.kennwert);
  if (const auto r = std::strong_order(za, zb); r != 0) return r < 0;
  return a.ak_von < b.ak_von;
}

}  // namespace kadu_kern
