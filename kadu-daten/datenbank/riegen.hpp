#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-kern/tabellen.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Die Riegen einer Veranstaltung (Tabelle riege): die Teilnehmer einer
// Disziplin und einer Gruppe.
namespace kadu_daten {

using Riege = kadu_kern::Riege;

// "SELECT * FROM riege ORDER BY id", ganz oder gar nicht.
Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung);
// Die Zeilen einer engeren Abfrage ("SELECT * FROM riege WHERE ...") mit ihren Parametern.
Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung, std::string_view select,
                                         std::span<const SqlWert> parameter);

}  // namespace kadu_daten
