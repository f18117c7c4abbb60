#pragma once

// Gemeinsame Hilfen der Standardfilter, -tests, -methoden und -funktionen.

#include "plattform/schablone/intern/ast.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace schablone::intern {

template <class T>
std::unexpected<Fehler> fehler_von(Ergebnis<T>& e) {
  return std::unexpected(std::move(e.error()));
}

// Pythons str(): ein Text bleibt, undefiniert ist leer, sonst die Textform.
std::string text_von(const Wert& w);
// Texte behalten ihre Sicher-Marke, wie Markup in Jinja.
Wert wie(const Wert& quelle, std::string text);
// Jinjas escape(): sicherer Text bleibt, alles andere wird maskiert und sicher.
Wert maskiert(const Wert& w);

std::optional<std::int64_t> als_ganzzahl(double f);
// Ganzzahl wie Pythons int(): Leerraum, Vorzeichen, Unterstriche zwischen Ziffern.
std::optional<std::int64_t> lies_ganzzahl(std::string_view s, int basis);
// Wie Pythons float(): auch inf, infinity, nan und Unterstriche zwischen Ziffern.
std::optional<double> lies_gleitkomma(std::string_view s);
// Pythons round(x, n): auf den genauen Binärwert, Gleichstand zur geraden Ziffer.
double runde(double f, std::int64_t stellen);

Ergebnis<const Wert*> ein_argument(const Argumente& a, std::string_view name);
Fehler typfehler(std::string_view was, const Wert& w);

// Vergleich wie Pythons <, mit Fehler, wo keine Ordnung besteht.
Ergebnis<bool> kleiner(const Wert& a, const Wert& b);

}  // namespace schablone::intern
