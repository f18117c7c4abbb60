#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/tabellen.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

// Die Teilnahmen (Tabelle teilnahme): ein Teilnehmer in einer Riege, mit Leistung
// und Wertung.
namespace kadu_daten {

using Teilnahme = kadu_kern::Teilnahme;

// Eine Teilnahme mit vollen Kopien ihrer Riege und deren Disziplin.
struct TeilnahmeMitRiege {
  Teilnahme teilnahme;
  Riege riege;
  Disziplin disziplin;
};

// "SELECT * FROM teilnahme ORDER BY id", ganz oder gar nicht.
Ergebnis<std::vector<Teilnahme>> lade_teilnahmen(Verbindung& verbindung);
// Die Zeilen einer engeren Abfrage ("SELECT * FROM teilnahme WHERE ...") mit ihren Parametern.
Ergebnis<std::vector<Teilnahme>> lade_teilnahmen(Verbindung& verbindung, std::string_view select,
                                                 std::span<const SqlWert> parameter);

// Die Teilnahmen eines Teilnehmers, deren Riege und Disziplin es noch gibt,
// nach Name der Disziplin, dann Gruppe der Riege (Bytefolge, stabil).
Ergebnis<std::vector<TeilnahmeMitRiege>> teilnahmen_des_schuelers(Verbindung& verbindung, std::int64_t schueler_id);

// Leert Leistungen, Punkte und Erfassungszeiten aller Teilnahmen, oeffnet alle
// Riegen wieder und leert den Aenderungsverlauf, in einer Transaktion. Gibt die
// Zahl der zurueckgesetzten Teilnahmen.
Ergebnis<std::int64_t> setze_leistungen_zurueck(Verbindung& verbindung);

}  // namespace kadu_daten
