#pragma once

#include <cmath>

namespace kadu_kern::intern {

// "Besser als" fuer die stabile Sortierung nach Leistung. NaN steht in beiden
// Richtungen hinten, damit der Vergleich eine strenge schwache Ordnung bleibt;
// gleiche Leistungen behalten ihre Reihenfolge.
inline bool besser_als(double a, double b, bool kleiner_ist_besser) {
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return kleiner_ist_besser ? a < b : a > b;
}

}  // namespace kadu_kern::intern
