#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text- und Zahlhilfen der Vorlagenmaschine.
namespace schablone::intern {

void schreibe_ganzzahl(std::string& ziel, std::int64_t g);
// Wie Python repr: kürzeste Ziffern, ".0" bei ganzen Werten, Exponent ab 1e16 und
// unter 1e-4; NaN, inf und -inf.
void schreibe_gleitkomma(std::string& ziel, double f);

bool ist_utf8(std::string_view text) noexcept;
// Liest einen Codepunkt ab `pos` und rückt vor; eine ungültige Folge ergibt U+FFFD.
char32_t naechster_codepunkt(std::string_view text, std::size_t& pos) noexcept;
void schreibe_utf8(std::string& ziel, char32_t cp);
std::size_t anzahl_codepunkte(std::string_view text) noexcept;

// Leerraum wie Pythons str.isspace.
bool ist_leerraum(char32_t cp) noexcept;
std::string_view ohne_leerraum(std::string_view text) noexcept;

std::string klein(std::string_view text);
std::string gross(std::string_view text);
// Erstes Zeichen als Titelbuchstabe, der Rest klein (Pythons str.capitalize).
std::string kapitalisiert(std::string_view text);

}  // namespace schablone::intern
