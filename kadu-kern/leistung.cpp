/*
 * Formats stored performances and other numbers as German display text. formatiere_leistung
 * chooses between minutes with seconds and fixed decimals, while wert_als_text and
 * wert_mit_einheit build the shorter form for the change history. The digits are produced with a
 * decimal point, and the comma is put in as the last step, because nullen_abschneiden and the
 * exponent handling in zahl_kompakt look for a point.
 */
#include "kadu-kern/leistung.hpp"

#include "kadu-kern/runden.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace kadu_kern {

namespace {

// Mehr Stellen als 1100 sind bei einer double immer Nullen (die kleinste hat 1074).
constexpr int HoechsteGenaueStellen = 1100;

std::string mit_komma(std::string text) {
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// Festkomma mit `stellen` Nachkommastellen, korrekt gerundet aus dem genauen
// Binaerwert; ein genauer Gleichstand geht zur geraden Ziffer.
std::string festkomma(double wert, std::uint32_t stellen) {
  // The limit is applied before the cast, since a large uint32 would not fit the int that to_chars
  // expects; the digits cut off here are added as zeros below.
  const int genau = static_cast<int>(std::min<std::uint32_t>(stellen, HoechsteGenaueStellen));
  // The 400 extra characters hold the sign, the point and the integer part, which has up to 309
  // digits for the largest double.
  std::string puffer(static_cast<std::size_t>(genau) + 400, '\0');
  const auto [ende, fehler] =
      std::to_chars(puffer.data(), puffer.data() + puffer.size(), wert, std::chars_format::fixed, genau);
  if (fehler != std::errc{}) return {};
  puffer.resize(static_cast<std::size_t>(ende - puffer.data()));
  // "inf" and "nan" have no decimals, so no zeros may be appended to them.
  if (std::isfinite(wert) && stellen > static_cast<std::uint32_t>(genau)) {
    puffer.append(stellen - static_cast<std::uint32_t>(genau), '0');
  }
  return puffer;
}

// Ganze Sekunden (Halb-auf-gerade) als "M:SS"; Minuten nach unten abgerundet,
// so bleiben die Sekunden immer zwischen 0 und 59.
std::string minuten_sekunden(double sekunden) {
  if (!std::isfinite(sekunden)) return kuerzester_dezimaltext(sekunden);
  // Under the default rounding mode ties go to the even second: 59.5 becomes 60 and shows "1:00",
  // and 60.5 becomes 60 as well.
  const double ganz = std::nearbyint(sekunden);
  // Ausserhalb von int64 waere die Umwandlung undefiniert; dort rechnet double genau genug.
  if (std::fabs(ganz) < 9.0e18) {
    const auto wert = static_cast<std::int64_t>(ganz);
    std::int64_t minuten = wert / 60;
    std::int64_t rest = wert % 60;
    // Integer division truncates toward zero, so a negative value needs a borrow: -5 gives 0
    // minutes and rest -5, which turns into -1 and 55, shown as "-1:55".
    if (rest < 0) {
      rest += 60;
      --minuten;
    }
    std::string text = std::to_string(minuten) + ":";
    if (rest < 10) text += '0';
    return text + std::to_string(rest);
  }
  // The same split in double arithmetic, with the same borrow for negative values.
  double rest = std::fmod(ganz, 60.0);
  if (rest < 0) rest += 60.0;
  const double minuten = std::floor((ganz - rest) / 60.0);
  const auto rest_ganz = static_cast<int>(rest);
  return kuerzester_dezimaltext(minuten) + ":" + (rest_ganz < 10 ? "0" : "") + std::to_string(rest_ganz);
}

// The returned view points to a literal or to the caller's own text, so an unknown unit lives only
// as long as the argument.
std::string_view kurze_einheit(std::string_view einheit) {
  if (einheit == "meter") return "m";
  if (einheit == "minuten") return "min";
  if (einheit == "sekunden") return "s";
  if (einheit == "punkte") return "P";
  return einheit;
}

}  // namespace

std::string nullen_abschneiden(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return std::string(text);
  // Zeros go before points, and the first pass stops at the point: "100.00" becomes "100." and
  // then "100", keeping the zeros of the integer part. An exponent must be cut off beforehand, or
  // its trailing zeros would be lost.
  const auto letzte = text.find_last_not_of('0');
  text = text.substr(0, letzte == std::string_view::npos ? 0 : letzte + 1);
  const auto ohne_punkt = text.find_last_not_of('.');
  return std::string(text.substr(0, ohne_punkt == std::string_view::npos ? 0 : ohne_punkt + 1));
}

std::string zahl_kompakt(double zahl) {
  // Also catches -0.0, which would otherwise keep its sign.
  if (zahl == 0.0) return "0";
  std::array<char, 64> puffer{};
  const auto [ende, fehler] =
      std::to_chars(puffer.data(), puffer.data() + puffer.size(), zahl, std::chars_format::scientific, 5);
  if (fehler != std::errc{}) return {};
  const std::string_view wissenschaftlich(puffer.data(), static_cast<std::size_t>(ende - puffer.data()));
  const auto e = wissenschaftlich.find('e');
  if (e == std::string_view::npos) return std::string(wissenschaftlich);  // "inf", "nan"

  // Der Exponent nach dem Runden auf sechs Stellen: 999999.5 hat schon 1.00000e+06.
  std::string_view exponent_text = wissenschaftlich.substr(e + 1);
  // from_chars does not accept a leading plus sign, and the exponent would stay 0.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  if (exponent >= -4 && exponent <= 5) {
    // Six significant digits leave 5 - exponent decimals: 68 has exponent 1, is written as
    // "68.0000" and trimmed to "68".
    return nullen_abschneiden(festkomma(zahl, static_cast<std::uint32_t>(5 - exponent)));
  }
  std::string text = nullen_abschneiden(wissenschaftlich.substr(0, e));
  text += exponent < 0 ? "e-" : "e+";
  const int betrag = std::abs(exponent);
  // The exponent has at least two digits, as with printf: "1e+06".
  if (betrag < 10) text += '0';
  return text + std::to_string(betrag);
}

std::string zahl_mit_komma(double zahl) { return mit_komma(kuerzester_dezimaltext(zahl)); }

std::string formatiere_leistung(std::optional<double> leistung, const DisziplinKonfiguration& konfiguration) {
  if (!leistung) return {};
  if (konfiguration.eingabemaske.typ == "mmss") return minuten_sekunden(*leistung);
  return mit_komma(festkomma(*leistung, konfiguration.nachkommastellen));
}

std::string wert_als_text(std::optional<double> wert) {
  if (!wert) return "leer";
  // For NaN and infinity the difference below is NaN, the comparison fails and the value takes the
  // last return.
  const double ganz = std::round(*wert);
  // "+ 0.0" macht aus einer negativen Null eine positive.
  if (std::fabs(*wert - ganz) < 1e-9) return kuerzester_dezimaltext(ganz + 0.0);
  return zahl_mit_komma(*wert);
}

std::string wert_mit_einheit(std::optional<double> wert, std::string_view einheit) {
  std::string text = wert_als_text(wert);
  const std::string_view kurz = kurze_einheit(einheit);
  if (!wert || kurz.empty()) return text;
  return text + "\u202F" + std::string(kurz);
}

}  // namespace kadu_kern
