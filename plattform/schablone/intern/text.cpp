#include "plattform/schablone/intern/text.hpp"

#include "plattform/text/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace schablone::intern {

// Zahlen entstehen gleich im Ziel: ein Zwischenpuffer, den Bytes füllen und ein
// Wort ausliest, hält den Prozessor auf.
void schreibe_ganzzahl(std::string& ziel, std::int64_t g) {
  constexpr std::size_t Platz = 20;  // "-9223372036854775808"
  const std::size_t alt = ziel.size();
  ziel.resize_and_overwrite(alt + Platz, [&](char* d, std::size_t) {
    return static_cast<std::size_t>(std::to_chars(d + alt, d + alt + Platz, g).ptr - d);
  });
}

void schreibe_gleitkomma(std::string& ziel, double f) {
  if (std::isnan(f)) {
    ziel += "NaN";
    return;
  }
  if (std::isinf(f)) {
    ziel += f < 0 ? "-inf" : "inf";
    return;
  }
  char puffer[40];
  const double betrag = std::fabs(f);
  if (betrag < 1e9 && betrag >= 1e-4) {
    // Häufig: wenige Nachkommastellen. Die erste Stellenzahl k, bei der r / 10^k
    // wieder f ergibt, ist die kürzeste; unter 1e9 gibt es dafür nur ein r.
    static constexpr double Zehner[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    // Unter 2^52 rundet (x + 2^52) - 2^52 wie nearbyint (nach der geltenden
    // Rundungsart), aber ohne Bibliotheksaufruf.
    constexpr double ZweiHoch52 = 4503599627370496.0;
    for (int k = 0; k < 7; ++k) {
      const double r = (betrag * Zehner[k] + ZweiHoch52) - ZweiHoch52;
      if (r / Zehner[k] != betrag) continue;
      // Die Ziffern gleich ins Ziel, dann den Punkt hineinschieben (k < 7 Stellen).
      const auto ganz = static_cast<std::int64_t>(r);
      constexpr std::size_t Platz = 1 + 2 + 6 + 16;  // Vorzeichen, "0.", Nullen, Ziffern
      const std::size_t alt = ziel.size();
      ziel.resize_and_overwrite(alt + Platz, [&](char* d, std::size_t) {
        char* p = d + alt;
        if (f < 0) *p++ = '-';
        char* ende = std::to_chars(p, d + alt + Platz, ganz).ptr;
        const auto anzahl = static_cast<int>(ende - p);
        if (anzahl <= k) {
          // 0.00ddd: die Ziffern um "0." und die fehlenden Nullen nach hinten.
          const int vor = 2 + k - anzahl;
          for (int j = anzahl - 1; j >= 0; --j) p[j + vor] = p[j];
          p[0] = '0';
          p[1] = '.';
          for (int j = 2; j < vor; ++j) p[j] = '0';
          ende += vor;
        } else if (k == 0) {
          *ende++ = '.';
          *ende++ = '0';
        } else {
          for (int j = 0; j < k; ++j) ende[-j] = ende[-j - 1];
          ende[-k] = '.';
          ++ende;
        }
        return static_cast<std::size_t>(ende - d);
      });
      return;
    }
  }
  if (betrag == 0 || (betrag >= 1e-4 && betrag < 1e16)) {
    // In diesem Bereich schreibt Python die kürzesten Ziffern ohne Exponent.
    auto r = std::to_chars(puffer, puffer + sizeof puffer, f, std::chars_format::fixed);
    const std::string_view s(puffer, static_cast<std::size_t>(r.ptr - puffer));
    ziel += s;
    if (s.find('.') == std::string_view::npos) ziel += ".0";
    return;
  }
  // Sonst wie Python mit Exponent von mindestens zwei Stellen: 1e+16, 1.5e-07.
  auto r = std::to_chars(puffer, puffer + sizeof puffer, f, std::chars_format::scientific);
  ziel.append(puffer, r.ptr);
}

// UTF-8 liest und schreibt die gemeinsame Textschicht.
char32_t naechster_codepunkt(std::string_view t, std::size_t& pos) noexcept { return textregeln::naechstes_zeichen(t, pos); }

bool ist_utf8(std::string_view t) noexcept { return textregeln::ist_utf8(t); }

void schreibe_utf8(std::string& ziel, char32_t cp) { textregeln::haenge_utf8_an(ziel, cp); }

std::size_t anzahl_codepunkte(std::string_view t) noexcept { return textregeln::anzahl_zeichen(t); }

bool ist_leerraum(char32_t cp) noexcept {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view ohne_leerraum(std::string_view t) noexcept { return textregeln::trimme(t, ist_leerraum); }

namespace {

bool nur_ascii(std::string_view t) noexcept {
  for (char c : t) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_klein(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_gross(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string nach_utf8(const icu::UnicodeString& u) {
  std::string s;
  u.toUTF8String(s);
  return s;
}

icu::UnicodeString von_utf8(std::string_view t) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<std::int32_t>(t.size())));
}

}  // namespace

std::string klein(std::string_view t) {
  if (nur_ascii(t)) {
    std::string s(t);
    for (char& c : s) c = ascii_klein(c);
    return s;
  }
  return nach_utf8(von_utf8(t).toLower(icu::Locale::getRoot()));
}

std::string gross(std::string_view t) {
  if (nur_ascii(t)) {
    std::string s(t);
    for (char& c : s) c = ascii_gross(c);
    return s;
  }
  return nach_utf8(von_utf8(t).toUpper(icu::Locale::getRoot()));
}

std::string kapitalisiert(std::string_view t) {
  if (t.empty()) return {};
  if (nur_ascii(t)) {
    std::string s(t);
    s[0] = ascii_gross(s[0]);
    for (std::size_t i = 1; i < s.size(); ++i) s[i] = ascii_klein(s[i]);
    return s;
  }
  std::size_t pos = 0;
  naechster_codepunkt(t, pos);
  icu::UnicodeString erstes = von_utf8(t.substr(0, pos));
  erstes.toTitle(nullptr, icu::Locale::getRoot());
  return nach_utf8(erstes) + klein(t.substr(pos));
}

}  // namespace schablone::intern
