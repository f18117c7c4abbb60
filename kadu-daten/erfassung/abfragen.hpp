#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <cstdint>
#include <span>
#include <vector>

// Enge Abfragen der Erfassung: statt ganzer Tabellen nur die Zeilen mit den
// gegebenen ids, je nach id geordnet. Die ids gehen als ein JSON-Array in einen
// Parameter ("IN (SELECT value FROM json_each(?1))"), die Anweisungen bleiben fest.
namespace kadu_daten {

Ergebnis<std::vector<Teilnahme>> teilnahmen_mit_ids(Verbindung& verbindung, std::span<const std::int64_t> ids);
Ergebnis<std::vector<Teilnahme>> teilnahmen_der_riegen(Verbindung& verbindung, std::span<const std::int64_t> riege_ids);
Ergebnis<std::vector<Riege>> riegen_mit_ids(Verbindung& verbindung, std::span<const std::int64_t> ids);
Ergebnis<std::vector<Riege>> riegen_der_disziplinen(Verbindung& verbindung,
                                                    std::span<const std::int64_t> disziplin_ids);
Ergebnis<std::vector<Schueler>> schueler_mit_ids(Verbindung& verbindung, std::span<const std::int64_t> ids);
Ergebnis<std::vector<Disziplin>> disziplinen_mit_ids(Verbindung& verbindung, std::span<const std::int64_t> ids);

}  // namespace kadu_daten
