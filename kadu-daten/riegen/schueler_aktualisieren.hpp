#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <string_view>

// Die Aenderung eines Teilnehmers mit dem Aufraeumen seiner Riegen-Zuordnungen.
namespace kadu_daten {

// Schreibt die Daten des Teilnehmers (nicht die Nummer) und entfernt in derselben
// Transaktion ("BEGIN IMMEDIATE") seine Teilnahmen ohne Leistung, die nach den
// neuen Daten nicht mehr passen: Geschlecht, Bereich, Behinderungsklasse (ausser
// im "wettbewerb") und der Gruppenschluessel der letzten Riegenbildung. Ohne
// Kriterien einer Bildung wird nichts entfernt. Gibt die Zahl der entfernten
// Teilnahmen; neu einsortieren ist Sache von riegen_nachfuehren.
Ergebnis<std::int64_t> aktualisiere_schueler(Verbindung& verbindung, std::int64_t id, const Schuelerdaten& daten,
                                             std::int64_t jahr, kadu_kern::Wertungssystem wertungssystem);

}  // namespace kadu_daten
