#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <cstdint>
#include <string_view>

// Zahlen einer Veranstaltung fuer Uebersichten (Veranstaltungsliste, Loeschen,
// Wiederherstellen, Archiv-Import).
namespace kadu_daten {

struct VeranstaltungsStatistik {
  std::int64_t anzahl_schueler = 0;
  std::int64_t anzahl_riegen = 0;
  std::int64_t anzahl_teilnahmen = 0;
  std::int64_t anzahl_erfasste_teilnahmen = 0;  // mit Leistung

  bool operator==(const VeranstaltungsStatistik&) const = default;
};

// Oeffnet "kadu.db" der Veranstaltung mit dem Schluessel der Ablage und zaehlt;
// ohne Datenbankdatei vier Nullen, und es wird keine angelegt.
Ergebnis<VeranstaltungsStatistik> veranstaltungs_statistik(const Datenablage& ablage, std::string_view id);

}  // namespace kadu_daten
