#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Die Riegen einer Veranstaltung (Tabelle riege): die Teilnehmer einer
// Disziplin und einer Gruppe.
namespace kadu_daten {

struct Riege {
  std::int64_t id = 0;
  std::int64_t disziplin_id = 0;
  std::string klasse;                    // Gruppenschluessel, etwa eine Klasse
  std::optional<std::string> kriterien;  // Kriterien der Bildung als JSON-Array-Text
  std::int64_t nummer = 0;
  bool abgeschlossen = false;

  bool operator==(const Riege&) const = default;
};

// "SELECT * FROM riege ORDER BY id", ganz oder gar nicht.
Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung);
// Die Zeilen einer engeren Abfrage ("SELECT * FROM riege WHERE ...") mit ihren Parametern.
Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung, std::string_view select,
                                         std::span<const SqlWert> parameter);

}  // namespace kadu_daten
