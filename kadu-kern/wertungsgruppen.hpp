#pragma once

#include "kadu-kern/modell.hpp"
#include "kadu-kern/tabellen.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Die Gruppen, in denen der "wettbewerb" Plaetze vergibt.
namespace kadu_kern {

// Die Vergleichsgruppe der Plaetze: gleiche Disziplin, gleiches Geschlecht,
// gleiche Klasse oder Klassenstufe, ueber alle Riegen hinweg.
struct Wertungsgruppe {
  std::int64_t disziplin_id = 0;
  Geschlecht geschlecht{};
  std::string vergleichsschluessel;  // "unbekannt", wenn sich keiner bilden laesst

  bool operator==(const Wertungsgruppe&) const = default;
};

// Keine Gruppe, wenn Teilnehmer oder Riege fehlen.
std::optional<Wertungsgruppe> wertungsgruppe_der_teilnahme(const Teilnahme& teilnahme,
                                                           const std::map<std::int64_t, Schueler>& schueler,
                                                           const std::map<std::int64_t, Riege>& riegen,
                                                           Vergleichsgruppe vergleichsgruppe);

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
                                                         Vergleichsgruppe vergleichsgruppe);

std::vector<std::optional<double>> leistungen_der_gruppe(const GruppeMitMitgliedern& gruppe);

}  // namespace kadu_kern
