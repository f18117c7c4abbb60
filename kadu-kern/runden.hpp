#pragma once

#include <cstdint>
#include <string>

namespace kadu_kern {

// Kuerzester Dezimaltext, der zur selben Zahl zurueckgelesen wird, immer ohne
// Exponent: 1e21 hat 22 Ziffern, 1e-7 ist "0.0000001", negative Null ist "-0".
// Auch grosse Zahlen behalten ihre kuerzesten Ziffern und werden mit Nullen
// aufgefuellt: 1e23 ist "100000000000000000000000", nicht der genaue Binaerwert.
std::string kuerzester_dezimaltext(double wert);

// Rundet kaufmaennisch (die Haelfte von Null weg) auf dem kuerzesten Dezimaltext,
// also so, wie ein Mensch die angezeigte Zahl von Hand runden wuerde: 2.675 wird
// 2.68, obwohl der genaue Wert der Gleitkommazahl darunter liegt.
// NaN und Unendlich kommen unveraendert zurueck.
double runde_dezimal(std::uint32_t nachkommastellen, double wert);

}  // namespace kadu_kern
