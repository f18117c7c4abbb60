/*
 * Sorts participations into the groups that are ranked against each other. A participation reaches
 * its group through two lookups, the pupil for gender and class and the group entry in riegen for
 * the discipline. The named participations decide which groups are wanted; a second pass then
 * gathers everyone who belongs to them, named or not, since a place depends on all competitors.
 */
#include "kadu-kern/wertungsgruppen.hpp"

#include "kadu-kern/regelwerke/wettbewerb/platzpunkte.hpp"

#include <algorithm>
#include <utility>

namespace kadu_kern {

namespace {

// The pointer leads into the map and holds as long as that entry exists; an unknown id gives null.
template <typename T>
const T* finde(const std::map<std::int64_t, T>& abbildung, std::int64_t id) {
  const auto treffer = abbildung.find(id);
  return treffer == abbildung.end() ? nullptr : &treffer->second;
}

bool genannt(std::span<const std::int64_t> ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::optional<Wertungsgruppe> wertungsgruppe_der_teilnahme(const Teilnahme& teilnahme,
                                                           const std::map<std::int64_t, Schueler>& schueler,
                                                           const std::map<std::int64_t, Riege>& riegen,
                                                           Vergleichsgruppe vergleichsgruppe) {
  const Schueler* teilnehmer = finde(schueler, teilnahme.schueler_id);
  const Riege* riege = finde(riegen, teilnahme.riege_id);
  if (teilnehmer == nullptr || riege == nullptr) return std::nullopt;
  // Classes without a usable key share the key "unbekannt", so such pupils are ranked together per
  // discipline and gender instead of being dropped.
  return Wertungsgruppe{
      .disziplin_id = riege->disziplin_id,
      .geschlecht = teilnehmer->geschlecht,
      .vergleichsschluessel = vergleichsgruppe_schluessel(teilnehmer->klasse, vergleichsgruppe).value_or("unbekannt"),
  };
}

std::vector<GruppeMitMitgliedern> wertungsgruppen_bilden(std::span<const Teilnahme> teilnahmen,
                                                         std::span<const std::int64_t> teilnahme_ids,
                                                         const std::map<std::int64_t, Schueler>& schueler,
                                                         const std::map<std::int64_t, Riege>& riegen,
                                                         Vergleichsgruppe vergleichsgruppe) {
  // May hold the same group several times; that does no harm, as it is only asked whether a group
  // occurs in it.
  std::vector<Wertungsgruppe> gesucht;
  for (const Teilnahme& t : teilnahmen) {
    if (!genannt(teilnahme_ids, t.id)) continue;
    if (auto gruppe = wertungsgruppe_der_teilnahme(t, schueler, riegen, vergleichsgruppe)) {
      gesucht.push_back(std::move(*gruppe));
    }
  }
  // Wenige Gruppen je Aufruf: lineare Suche genuegt.
  std::vector<GruppeMitMitgliedern> gruppen;
  for (const Teilnahme& t : teilnahmen) {
    auto gruppe = wertungsgruppe_der_teilnahme(t, schueler, riegen, vergleichsgruppe);
    if (!gruppe || std::find(gesucht.begin(), gesucht.end(), *gruppe) == gesucht.end()) continue;
    auto vorhanden = std::find_if(gruppen.begin(), gruppen.end(),
                                  [&](const GruppeMitMitgliedern& g) { return g.gruppe == *gruppe; });
    if (vorhanden == gruppen.end()) {
      // gruppe is moved from only after both searches have compared it. The address of t points
      // into the caller's storage, which must outlive the result.
      gruppen.push_back({std::move(*gruppe), {&t}});
    } else {
      vorhanden->mitglieder.push_back(&t);
    }
  }
  return gruppen;
}

// Entry i belongs to member i; a missing result stays as an empty entry so that the positions keep
// matching.
std::vector<std::optional<double>> leistungen_der_gruppe(const GruppeMitMitgliedern& gruppe) {
  std::vector<std::optional<double>> leistungen;
  leistungen.reserve(gruppe.mitglieder.size());
  for (const Teilnahme* mitglied : gruppe.mitglieder) leistungen.push_back(mitglied->leistung);
  return leistungen;
}

}  // namespace kadu_kern
