#pragma once

#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <optional>
#include <string>
#include <string_view>

// Anzeige gespeicherter Leistungen. Drei Rundungen unterscheiden sich mit Absicht:
// gespeichert wird halb von Null weg auf dem kuerzesten Dezimaltext (runde_dezimal,
// 12.35 wird 12.4), angezeigt wird der genaue Binaerwert mit Halb-auf-gerade
// (0.125 zeigt "0,12"), Minuten und Sekunden runden auf gerade Sekunden (59.5 zeigt "1:00").
namespace kadu_kern {

// Ohne "." unveraendert; sonst fallen Nullen und dann Punkte am Ende weg
// ("12.500" wird "12.5", "3.000" wird "3").
std::string nullen_abschneiden(std::string_view text);

// Sechs gueltige Stellen wie printf "%g" mit Dezimalpunkt: 68 bleibt "68",
// 999999.5 wird "1e+06", 0.00001 wird "1e-05".
std::string zahl_kompakt(double zahl);

// Kuerzester Dezimaltext ohne Exponent, mit Komma: 12.5 wird "12,5", 12.0 "12".
std::string zahl_mit_komma(double zahl);

// Die Anzeige eines gespeicherten Werts: leer ohne Wert; "mmss" als Minuten und
// zweistellige Sekunden; sonst genau `nachkommastellen` Stellen mit Komma.
// Gerufen mit der wirksamen Konfiguration, damit Sprints die Stellen der Zeitnahme zeigen.
std::string formatiere_leistung(std::optional<double> leistung, const DisziplinKonfiguration& konfiguration);

// Ein Wert im Aenderungsverlauf: "leer" ohne Wert; fast ganze Zahlen (bis 1e-9)
// ohne Stellen; sonst der kuerzeste Text mit Komma.
std::string wert_als_text(std::optional<double> wert);

// wert_als_text, ein schmales geschuetztes Leerzeichen (U+202F) und die kurze
// Einheit ("meter" "m", "minuten" "min", "sekunden" "s", "punkte" "P", sonst
// unveraendert); ohne Wert oder ohne Einheit nur wert_als_text.
std::string wert_mit_einheit(std::optional<double> wert, std::string_view einheit);

}  // namespace kadu_kern
