#include "kadu-kern/runden.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace kadu_kern {

std::string kuerzester_dezimaltext(double wert) {
  // Die kuerzesten Ziffern liefert die wissenschaftliche Form ("1e+23"); die
  // Festkommaform schriebe ab 2^53 den genauen Binaerwert ("99999999999999991611392").
  std::array<char, 64> puffer{};
  const auto [ende, fehler] =
      std::to_chars(puffer.data(), puffer.data() + puffer.size(), wert, std::chars_format::scientific);
  if (fehler != std::errc{}) return {};
  const std::string_view text(puffer.data(), static_cast<std::size_t>(ende - puffer.data()));
  const auto e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // "inf", "nan"

  const bool negativ = text.front() == '-';
  std::string ziffern;
  for (const char c : text.substr(negativ ? 1 : 0, e - (negativ ? 1 : 0))) {
    if (c != '.') ziffern.push_back(c);
  }
  std::string_view exponent_text = text.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // So viele Ziffern stehen vor dem Komma; null oder weniger: "0." und Nullen davor.
  const long vor_komma = static_cast<long>(exponent) + 1;
  const auto anzahl = static_cast<long>(ziffern.size());
  std::string ergebnis = negativ ? "-" : "";
  if (vor_komma <= 0) {
    ergebnis += "0.";
    ergebnis.append(static_cast<std::size_t>(-vor_komma), '0');
    ergebnis += ziffern;
  } else if (vor_komma >= anzahl) {
    ergebnis += ziffern;
    ergebnis.append(static_cast<std::size_t>(vor_komma - anzahl), '0');
  } else {
    ergebnis.append(ziffern, 0, static_cast<std::size_t>(vor_komma));
    ergebnis.push_back('.');
    ergebnis.append(ziffern, static_cast<std::size_t>(vor_komma), std::string::npos);
  }
  return ergebnis;
}

double runde_dezimal(std::uint32_t nachkommastellen, double wert) {
  if (!std::isfinite(wert)) return wert;
  std::string text = kuerzester_dezimaltext(wert);
  const bool negativ = !text.empty() && text.front() == '-';
  if (negativ) text.erase(0, 1);

  const auto punkt = text.find('.');
  std::string ganz = text.substr(0, punkt);
  const std::string bruch = punkt == std::string::npos ? std::string{} : text.substr(punkt + 1);

  // Hat der Text nicht mehr Nachkommastellen als verlangt, kaemen nur Nullen dazu,
  // und der Text laese sich zum selben Wert zurueck: so bleibt auch ein riesiges n billig.
  if (bruch.size() <= nachkommastellen) return wert;

  const bool aufrunden = bruch[nachkommastellen] >= '5';
  std::string ziffern = ganz;
  ziffern.append(bruch, 0, nachkommastellen);
  if (aufrunden) {
    auto i = ziffern.size();
    while (i > 0) {
      --i;
      if (ziffern[i] == '9') {
        ziffern[i] = '0';
        continue;
      }
      ++ziffern[i];
      break;
    }
    if (i == 0 && ziffern[0] == '0') ziffern.insert(ziffern.begin(), '1');
  }

  // Der Uebertrag kann eine Ziffer vorn anfuegen; die Nachkommastellen stehen immer am Ende.
  const auto ganz_laenge = ziffern.size() - nachkommastellen;
  std::string ergebnis = negativ ? "-" : "";
  ergebnis.append(ziffern, 0, ganz_laenge);
  if (nachkommastellen > 0) {
    ergebnis.push_back('.');
    ergebnis.append(ziffern, ganz_laenge, std::string::npos);
  }

  double gelesen = 0.0;
  const auto* anfang = ergebnis.data();
  const auto* ende = anfang + ergebnis.size();
  const auto [zeiger, fehler] = std::from_chars(anfang, ende, gelesen);
  if (fehler != std::errc{} || zeiger != ende) return wert;
  return gelesen;
}

}  // namespace kadu_kern
