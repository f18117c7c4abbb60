#pragma once

#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/eingabeformat.hpp"
#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Punkte ("wettkampf") und Plaetze ("wettbewerb") nach dem Speichern nachziehen.
namespace kadu_daten {

// Die Vergleichsgruppe der Plaetze: gleiche Disziplin, gleiches Geschlecht,
// gleiche Klasse oder Klassenstufe, ueber alle Riegen hinweg.
struct Wertungsgruppe {
  std::int64_t disziplin_id = 0;
  kadu_kern::Geschlecht geschlecht{};
  std::string vergleichsschluessel;  // "unbekannt", wenn sich keiner bilden laesst

  bool operator==(const Wertungsgruppe&) const = default;
};

// Keine Gruppe, wenn Teilnehmer oder Riege fehlen.
std::optional<Wertungsgruppe> wertungsgruppe_der_teilnahme(const Teilnahme& teilnahme,
                                                           const std::map<std::int64_t, Schueler>& schueler,
                                                           const std::map<std::int64_t, Riege>& riegen,
                                                           bool nach_jahrgang);

struct GruppeMitMitgliedern {
  Wertungsgruppe gruppe;
  std::vector<const Teilnahme*> mitglieder;  // in der Reihenfolge von `teilnahmen`
};

// Die Gruppen der genannten Teilnahmen mit allen Teilnahmen, die sie teilen,
// geordnet nach ihrem ersten Mitglied. Die Zeiger zeigen in `teilnahmen`.
std::vector<GruppeMitMitgliedern> wertungsgruppen_bilden(std::span<const Teilnahme> teilnahmen,
                                                         std::span<const std::int64_t> teilnahme_ids,
                                                         const std::map<std::int64_t, Schueler>& schueler,
                                                         const std::map<std::int64_t, Riege>& riegen,
                                                         bool nach_jahrgang);

std::vector<std::optional<double>> leistungen_der_gruppe(const GruppeMitMitgliedern& gruppe);

// Rechnet nach dem Speichern der genannten Teilnahmen nach: im Wettkampf deren
// Punkte, im Wettbewerb die Plaetze ihrer ganzen Gruppen. Geschrieben wird nur,
// was sich aendert, und nur die Spalte des Wertungssystems. Ohne offene
// Transaktion in einer eigenen ab "BEGIN IMMEDIATE" (ganz oder gar nicht); in
// einer Transaktion des Aufrufers ohne BEGIN, COMMIT und ROLLBACK.
// Gelesen werden nur die Zeilen, die die Rechnung braucht.
Ergebnis<void> berechne_wertungen(Verbindung& verbindung, const kadu_kern::Wertungsmodus& modus,
                                  std::span<const std::int64_t> teilnahme_ids);

}  // namespace kadu_daten
