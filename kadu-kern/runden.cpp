#include "kadu-kern/runden.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace kadu_kern {

std::string kuerzester_dezimaltext(double wert) {
  // Der laengste Festkommatext einer double (die kleinste Subnormale) hat gut 750 Zeichen.
  std::array<char, 800> puffer{};
  const auto [ende, fehler] =
      std::to_chars(puffer.data(), puffer.data() + puffer.size(), wert, std::chars_format::fixed);
  if (fehler != std::errc{}) return {};
  return std::string(puffer.data(), ende);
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
