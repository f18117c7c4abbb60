/*
 * Stores table rows sparsely and turns cell values into text for different readers. A row keeps
 * only its non-empty cells as pairs of column and value in ascending column order; lookup and
 * insertion both rely on that order, and a gap reads as one shared empty value. The text functions
 * build on each other: the plain text shows every value, the input text drops unfilled cells and
 * trims, and the message text rewrites dates and leaves the rest to the input text.
 */
#include "kadu-kern/import/zellwert.hpp"

#include "kadu-kern/import/import_text.hpp"
#include "plattform/text/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace kadu_kern {

namespace {

template <class... F>
struct Besucher : F... {
  using F::operator()...;
};

// A single constant for the whole program run, so that operator[] can return a reference for
// columns that are not stored.
const Zellwert& leerer_wert() {
  static const Zellwert leer{zelle::Leer{}};
  return leer;
}

// Positional mit mindestens einer Nachkommastelle fuer 0 und 1e-4 <= |x| < 1e16,
// sonst wissenschaftlich mit "e", Exponent ohne Plus und fuehrende Nullen.
std::string zahl_als_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Die kuerzesten Ziffern liefert to_chars; "d.ddde-05" wird hier zerlegt und neu gesetzt.
  std::array<char, 64> puffer{};
  // Scientific form always has one digit before the point, which makes digits and exponent easy to
  // separate: 1234.5 arrives as "1.2345e+03" and yields the digits 12345 and exponent 3.
  const auto [ende, fehler] =
      std::to_chars(puffer.data(), puffer.data() + puffer.size(), x, std::chars_format::scientific);
  if (fehler != std::errc{}) return {};
  const std::string_view roh(puffer.data(), static_cast<std::size_t>(ende - puffer.data()));
  const bool negativ = roh.front() == '-';
  const std::string_view ohne_zeichen = negativ ? roh.substr(1) : roh;
  const auto e = ohne_zeichen.find('e');
  std::string ziffern;
  for (const char c : ohne_zeichen.substr(0, e)) {
    if (c != '.') ziffern.push_back(c);
  }
  int exponent = 0;
  const std::string_view exponent_text = ohne_zeichen.substr(e + 1);
  // from_chars accepts a minus but no plus, so a leading plus is skipped; otherwise the exponent
  // would stay 0.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  std::string text = negativ ? "-" : "";
  const double betrag = std::fabs(x);
  if (betrag == 0.0 || (betrag >= 1e-4 && betrag < 1e16)) {
    // Three cases by the position of the point. 0.00025 has digits 25 and ganz -3, so three zeros
    // follow "0."; 1500 has digits 15 and ganz 4, so two zeros and ".0" are added; 1234.5 has ganz
    // 4 and is split after the fourth digit. Zero has digit 0 and ganz 1 and becomes "0.0".
    const int ganz = exponent + 1;  // Ziffern vor dem Punkt
    if (ganz <= 0) {
      text += "0.";
      text.append(static_cast<std::size_t>(-ganz), '0');
      text += ziffern;
    } else if (static_cast<std::size_t>(ganz) >= ziffern.size()) {
      text += ziffern;
      text.append(static_cast<std::size_t>(ganz) - ziffern.size(), '0');
      text += ".0";
    } else {
      text.append(ziffern, 0, static_cast<std::size_t>(ganz));
      text += '.';
      text.append(ziffern, static_cast<std::size_t>(ganz));
    }
    return text;
  }
  text += ziffern.front();
  // A single digit gets no point: 1e16 stays "1e16", while 0.000025 becomes "2.5e-5".
  if (ziffern.size() > 1) {
    text += '.';
    text.append(ziffern, 1);
  }
  text += 'e';
  text += std::to_string(exponent);
  return text;
}

}  // namespace

// The position in the list becomes the column. Empty cells are dropped, but the later ones keep
// their number, and the rising index keeps the pairs sorted.
Tabellenzeile::Tabellenzeile(std::vector<Zellwert> zellen) {
  for (std::size_t i = 0; i < zellen.size(); ++i) {
    if (std::holds_alternative<zelle::Leer>(zellen[i])) continue;
    zellen_.emplace_back(static_cast<std::uint32_t>(i), std::move(zellen[i]));
  }
}

// Binary search, so a column beyond the end is as valid as a gap. The reference to a stored cell
// may become invalid with the next setze on this row.
const Zellwert& Tabellenzeile::operator[](std::size_t spalte) const {
  const auto it = std::lower_bound(zellen_.begin(), zellen_.end(), spalte,
                                   [](const auto& zelle, std::size_t s) { return zelle.first < s; });
  if (it == zellen_.end() || it->first != spalte) return leerer_wert();
  return it->second;
}

void Tabellenzeile::setze(std::uint32_t spalte, Zellwert wert) {
  // Tabellen schreiben ihre Zellen von links nach rechts: dann ist es ein Anhaengen.
  auto it = zellen_.end();
  // The comparison includes equality, so that writing the last column again finds the existing
  // cell instead of appending a second one. With columns 0 and 3 stored, column 2 is inserted
  // before 3.
  if (!zellen_.empty() && zellen_.back().first >= spalte) {
    it = std::lower_bound(zellen_.begin(), zellen_.end(), spalte,
                          [](const auto& zelle, std::uint32_t s) { return zelle.first < s; });
  }
  const bool vorhanden = it != zellen_.end() && it->first == spalte;
  // Writing Leer deletes the cell, which keeps empty values out of the storage here as in the
  // constructor.
  if (std::holds_alternative<zelle::Leer>(wert)) {
    if (vorhanden) zellen_.erase(it);
    return;
  }
  if (vorhanden) {
    it->second = std::move(wert);
  } else {
    zellen_.emplace(it, spalte, std::move(wert));
  }
}

// Shows unfilled values too: Leer gives "None" and 0 gives "0". Form fields take
// zelle_als_eingabetext, where both are empty.
std::string zelle_als_text(const Zellwert& wert) {
  return std::visit(Besucher{
                        [](const zelle::Leer&) { return std::string("None"); },
                        [](const zelle::Text& t) { return t.wert; },
                        [](const zelle::Ganzzahl& g) { return std::to_string(g.wert); },
                        [](const zelle::Zahl& z) { return zahl_als_text(z.wert); },
                        [](const zelle::Wahrheitswert& w) { return std::string(w.wert ? "True" : "False"); },
                        [](const zelle::Datum& d) { return d.text; },
                    },
                    wert);
}

// 0, false and empty text count as not filled. Text made only of spaces does count, and becomes
// empty only through the trimming in zelle_als_eingabetext.
bool zelle_ausgefuellt(const Zellwert& wert) {
  return std::visit(Besucher{
                        [](const zelle::Leer&) { return false; },
                        [](const zelle::Text& t) { return !t.wert.empty(); },
                        [](const zelle::Ganzzahl& g) { return g.wert != 0; },
                        [](const zelle::Zahl& z) { return z.wert != 0.0; },  // NaN ist ungleich 0
                        [](const zelle::Wahrheitswert& w) { return w.wert; },
                        [](const zelle::Datum&) { return true; },
                    },
                    wert);
}

std::string zelle_als_eingabetext(const Zellwert& wert) {
  if (!zelle_ausgefuellt(wert)) return {};
  return std::string(textregeln::trimme(zelle_als_text(wert)));
}

std::string zelle_als_meldungstext(const Zellwert& wert) {
  const auto* datum = std::get_if<zelle::Datum>(&wert);
  // Der Text eines Datums aus der Arbeitsmappe ist "2016-05-03 07:05:00", das Jahr vierstellig.
  if (datum == nullptr || datum->text.size() < 19) return zelle_als_eingabetext(wert);
  const std::string_view t = datum->text;
  // "2016-05-03 07:05:00" becomes "03.05.2016 07:05:00"; at midnight only "03.05.2016" remains.
  std::string deutsch = std::string(t.substr(8, 2)) + "." + std::string(t.substr(5, 2)) + "." + std::string(t.substr(0, 4));
  const std::string_view uhrzeit = t.substr(11);
  if (uhrzeit != "00:00:00") deutsch += " " + std::string(uhrzeit);
  return deutsch;
}

// Stricter than the negation of zelle_ausgefuellt: a cell with 0 or false is content here, and so
// is text made of spaces. A row without stored cells has no content.
bool zeile_ohne_inhalt(const Tabellenzeile& zeile) {
  return std::ranges::all_of(zeile.gespeichert(), [](const auto& zelle) {
    const auto* text = std::get_if<zelle::Text>(&zelle.second);
    return std::holds_alternative<zelle::Leer>(zelle.second) || (text != nullptr && text->wert.empty());
  });
}

// Changes the text cells in place. Dates keep their fixed format, and a cell stays stored even if
// its text ends up empty.
void tabelle_normalisieren(Tabelle& tabelle) {
  for (auto& zeile : tabelle) {
    for (auto& [spalte, wert] : zeile.gespeichert()) {
      if (auto* text = std::get_if<zelle::Text>(&wert)) text->wert = text_normalisieren(text->wert);
    }
  }
}

}  // namespace kadu_kern
