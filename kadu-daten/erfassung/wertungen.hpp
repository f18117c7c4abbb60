#pragma once

#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/eingabeformat.hpp"

#include <cstdint>
#include <span>

// Punkte ("wettkampf") und Plaetze ("wettbewerb") nach dem Speichern nachziehen.
namespace kadu_daten {

// Rechnet nach dem Speichern der genannten Teilnahmen nach: im Wettkampf deren
// Punkte, im Wettbewerb die Plaetze ihrer ganzen Gruppen. Geschrieben wird nur,
// was sich aendert, und nur die Spalte des Wertungssystems. Ohne offene
// Transaktion in einer eigenen ab "BEGIN IMMEDIATE" (ganz oder gar nicht); in
// einer Transaktion des Aufrufers ohne BEGIN, COMMIT und ROLLBACK.
// Gelesen werden nur die Zeilen, die die Rechnung braucht.
Ergebnis<void> berechne_wertungen(Verbindung& verbindung, const kadu_kern::Wertungsmodus& modus,
                                  std::span<const std::int64_t> teilnahme_ids);

}  // namespace kadu_daten
