#pragma once

#include "kadu-kern/import/import_fehler.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Hochgeladene Textlisten: Zeichensatz erkennen und dekodieren, Trennzeichen finden.
namespace kadu_kern {

// Die Bytes als UTF-8 in Normalform C. Gueltiges UTF-8 (ein BOM am Anfang wird dafuer
// beiseitegelegt) gilt immer; sonst gewinnt unter Windows-1252, Mac Roman und
// ISO 8859-1 der Kandidat mit dem besten umlaut_wertung, bei Gleichstand der
// fruehere. Einziger Fehler: keine Bytes ("Datei ist leer").
std::expected<std::string, ImportFehler> erkenne_encoding(std::string_view bytes);

// Anteil der typischen Buchstaben (Umlaute, ß, Akzente) an allen Zeichen ab U+0080;
// 1.0 ohne solche Zeichen.
double umlaut_wertung(std::string_view text);

// Normalform C.
std::string text_normalisieren(std::string_view text);

// "," oder ";" aus den ersten 2000 Zeichen, sonst nichts (die Aufrufer lesen dann mit ";").
std::optional<char> erkenne_dialekt(std::string_view text);

}  // namespace kadu_kern
