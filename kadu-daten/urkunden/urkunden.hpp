#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"

#include <cstdint>
#include <string>

// Was auf den Urkunden einer Veranstaltung steht, ausser dem Layout: das Datum,
// das zweistellige Jahr.
namespace kadu_daten {

// Das Veranstaltungsdatum als "%d.%m.%Y", wenn es sich als Datum lesen laesst,
// sonst das heutige Datum der Uhr.
std::string urkundendatum(const VeranstaltungsEinstellungen& einstellungen, const Datenablage& ablage);
Ergebnis<std::string> urkundendatum(const Datenablage& ablage);

// Die letzten zwei Zeichen des Jahres als Dezimalzahl (2025 "25", 2007 "07", 7 "7").
std::string jahr_kurz(std::int64_t jahr);
// Dasselbe fuer das Wettkampfjahr der aktiven Veranstaltung.
Ergebnis<std::string> jahr_kurz_berechnen(const Datenablage& ablage);

}  // namespace kadu_daten
