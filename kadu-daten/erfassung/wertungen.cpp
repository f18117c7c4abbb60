/*
 * Recalculates stored results after participations were saved and writes back only the values that
 * differ. The entry function picks one of two paths by the scoring system. Both load the
 * participations first and then the people, squads and disciplines they refer to, and keep the
 * latter three in maps by id for the calculation. The path for places first widens the set to the
 * squads of the disciplines concerned, because one changed result can shift the places of others.
 * Reads and updates belong in one transaction, so the entry function opens one unless the caller
 * already has one.
 */
#include "kadu-daten/erfassung/wertungen.hpp"

#include "kadu-daten/erfassung/abfragen.hpp"
#include "kadu-daten/erfassung/konfiguration.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/regelwerke/wettbewerb/platzpunkte.hpp"
#include "kadu-kern/wertungsgruppen.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace kadu_daten {

namespace {

// Takes the rows by value and moves them into the map. try_emplace consumes a row only if its id
// is new, so with duplicate ids the first row stays.
template <typename T>
std::map<std::int64_t, T> nach_id(std::vector<T> zeilen) {
  std::map<std::int64_t, T> abbildung;
  for (T& zeile : zeilen) abbildung.try_emplace(zeile.id, std::move(zeile));
  return abbildung;
}

// The set removes duplicates and sorts, so squads 7, 3, 7 become {3, 7} and each id is asked for
// once. It also accepts a map; the callback then receives the key-value pair.
template <typename T, typename Feld>
std::vector<std::int64_t> ids_von(const T& zeilen, Feld feld) {
  std::set<std::int64_t> ids;
  for (const auto& zeile : zeilen) ids.insert(feld(zeile));
  return {ids.begin(), ids.end()};
}

// The pointer leads into the map and is valid only as long as the map and that entry exist. A
// missing id gives nullptr, which callers must check.
template <typename T>
const T* finde(const std::map<std::int64_t, T>& abbildung, std::int64_t id) {
  const auto treffer = abbildung.find(id);
  return treffer == abbildung.end() ? nullptr : &treffer->second;
}

// Expects a statement with the value as ?1 and the id as ?2. Two empty optionals count as equal,
// but empty and 0 differ, so a change from no value to 0 is written.
Ergebnis<void> schreibe_wenn_anders(Verbindung& verbindung, std::string_view sql, const Teilnahme& teilnahme,
                                    const std::optional<std::int64_t>& alt, const std::optional<std::int64_t>& neu) {
  if (alt == neu) return {};
  // An empty new value is written as NULL and so clears a result that no longer applies.
  auto lauf = fuehre_sql_aus(verbindung, sql, {neu ? SqlWert{*neu} : SqlWert{SqlNull{}}, SqlWert{teilnahme.id}});
  if (!lauf) return fehler(std::move(lauf.error()));
  return {};
}

// Teilnahmen mit ihren Teilnehmern, Riegen und deren Disziplinen, nach id.
struct Umfeld {
  std::vector<Teilnahme> teilnahmen;
  std::map<std::int64_t, Schueler> schueler;
  std::map<std::int64_t, Riege> riegen;
  std::map<std::int64_t, Disziplin> disziplinen;
};

// Accepts the query result unopened, so callers can pass the query straight in and its error is
// handed on here. The order is fixed: squads can be loaded only once the participations name them,
// disciplines only once the squads do.
Ergebnis<Umfeld> lade_umfeld(Verbindung& verbindung, Ergebnis<std::vector<Teilnahme>> teilnahmen) {
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  auto schueler = schueler_mit_ids(verbindung, ids_von(*teilnahmen, [](const Teilnahme& t) { return t.schueler_id; }));
  if (!schueler) return fehler(std::move(schueler.error()));
  auto riegen = riegen_mit_ids(verbindung, ids_von(*teilnahmen, [](const Teilnahme& t) { return t.riege_id; }));
  if (!riegen) return fehler(std::move(riegen.error()));
  auto disziplinen = disziplinen_mit_ids(verbindung, ids_von(*riegen, [](const Riege& r) { return r.disziplin_id; }));
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  return Umfeld{std::move(*teilnahmen), nach_id(std::move(*schueler)), nach_id(std::move(*riegen)),
                nach_id(std::move(*disziplinen))};
}

// Wettbewerb: die ganzen Gruppen der genannten Teilnahmen, auch in anderen Riegen
// derselben Disziplin; andere Disziplinen koennen keine gemeinsame Gruppe haben.
Ergebnis<void> plaetze_neu(Verbindung& verbindung, const kadu_kern::Wertungsmodus& modus,
                           std::span<const std::int64_t> teilnahme_ids) {
  // This first load only serves to find the disciplines concerned; the places are calculated from
  // the second, wider load below.
  auto genannte = lade_umfeld(verbindung, teilnahmen_mit_ids(verbindung, teilnahme_ids));
  if (!genannte) return fehler(std::move(genannte.error()));
  auto riegen = riegen_der_disziplinen(
      verbindung, ids_von(genannte->riegen, [](const auto& eintrag) { return eintrag.second.disziplin_id; }));
  if (!riegen) return fehler(std::move(riegen.error()));
  auto umfeld = lade_umfeld(verbindung,
                            teilnahmen_der_riegen(verbindung, ids_von(*riegen, [](const Riege& r) { return r.id; })));
  if (!umfeld) return fehler(std::move(umfeld.error()));

  // Receives everybody in these squads, plus the named ids that decide which groups need new
  // places.
  const auto gruppen = kadu_kern::wertungsgruppen_bilden(umfeld->teilnahmen, teilnahme_ids, umfeld->schueler,
                                                         umfeld->riegen, modus.vergleichsgruppe);
  for (const kadu_kern::GruppeMitMitgliedern& gruppe : gruppen) {
    const Disziplin* disziplin = finde(umfeld->disziplinen, gruppe.gruppe.disziplin_id);
    // Without its discipline the direction of the ranking is unknown, so the group keeps its
    // stored places.
    if (disziplin == nullptr) continue;
    const auto leistungen = kadu_kern::leistungen_der_gruppe(gruppe);
    // The flag turns the ranking round for disciplines where the smaller value wins.
    const auto plaetze = kadu_kern::platzierungen(
        leistungen, disziplin->wertungsrichtung == kadu_kern::Wertungsrichtung::kleiner_ist_besser);
    // Places and members are matched by index, so neither list may be reordered or filtered
    // between the calculation and this loop.
    for (std::size_t i = 0; i < gruppe.mitglieder.size(); ++i) {
      const Teilnahme& mitglied = *gruppe.mitglieder[i];
      // A member without a place gets an empty value, which removes an earlier place from the row.
      const auto platz = plaetze[i] ? std::optional<std::int64_t>(static_cast<std::int64_t>(*plaetze[i])) : std::nullopt;
      if (auto lauf = schreibe_wenn_anders(verbindung, "UPDATE teilnahme SET platzpunkte = ?1 WHERE id = ?2", mitglied,
                                           mitglied.platzpunkte, platz);
          !lauf) {
        return lauf;
      }
    }
  }
  return {};
}

// Wettkampf: nur die genannten Teilnahmen, jede nach der Formel ihrer Disziplin.
Ergebnis<void> punkte_neu(Verbindung& verbindung, const kadu_kern::Wertungsmodus& modus,
                          std::span<const std::int64_t> teilnahme_ids) {
  auto umfeld = lade_umfeld(verbindung, teilnahmen_mit_ids(verbindung, teilnahme_ids));
  if (!umfeld) return fehler(std::move(umfeld.error()));
  // The mode is const and may hold another system than wettkampf, since the entry function sends
  // everything except wettbewerb here. The copy pins the value for the configuration lookup below.
  kadu_kern::Wertungsmodus wettkampf = modus;
  wettkampf.wertungssystem = kadu_kern::Wertungssystem::wettkampf;

  for (const Teilnahme& teilnahme : umfeld->teilnahmen) {
    const Schueler* teilnehmer = finde(umfeld->schueler, teilnahme.schueler_id);
    const Riege* riege = finde(umfeld->riegen, teilnahme.riege_id);
    const Disziplin* disziplin = riege == nullptr ? nullptr : finde(umfeld->disziplinen, riege->disziplin_id);
    // Without person or discipline there is nothing to calculate with; the stored points stay as
    // they are and the loop goes on.
    if (teilnehmer == nullptr || disziplin == nullptr) continue;

    // Die Stellen braucht nur die Rundung nach dem Faktor einer Behinderungsklasse.
    std::uint32_t stellen = 0;
    if (teilnehmer->behinderungsklasse) {
      auto wirksam = wirksame_konfiguration(wettkampf, *disziplin, teilnahme.messmethode);
      if (!wirksam) return fehler(std::move(wirksam.error()));
      stellen = wirksam->nachkommastellen;
    }
    // The view of kennwert points into the discipline held by umfeld, so umfeld must outlive this
    // value. An absent kennwert is passed on as absent, not as an empty text.
    const kadu_kern::Wertungsteilnahme wertung{
        .leistung = teilnahme.leistung,
        .disziplin =
            {
                .kennwert = disziplin->kennwert ? std::optional<std::string_view>(*disziplin->kennwert) : std::nullopt,
                .name = disziplin->name,
                .kategorie = disziplin->kategorie,
                .maennlich = disziplin->geschlecht == kadu_kern::Geschlecht::maennlich,
            },
        .nachkommastellen = stellen,
        .elektronisch = teilnahme.messmethode == kadu_kern::Messmethode::elektronisch,
        .maennlich = teilnehmer->geschlecht == kadu_kern::Geschlecht::maennlich,
        .ohne_sportprothese = teilnahme.ohne_sportprothese.value_or(false),
        .behinderungsklasse = teilnehmer->behinderungsklasse,
    };
    if (auto lauf = schreibe_wenn_anders(verbindung, "UPDATE teilnahme SET punkte = ?1 WHERE id = ?2", teilnahme,
                                         teilnahme.punkte, kadu_kern::punkte_mit_inklusion(wertung));
        !lauf) {
      return lauf;
    }
  }
  return {};
}

}  // namespace

// An empty list returns before any transaction starts, so it takes no write lock.
Ergebnis<void> berechne_wertungen(Verbindung& verbindung, const kadu_kern::Wertungsmodus& modus,
                                  std::span<const std::int64_t> teilnahme_ids) {
  if (teilnahme_ids.empty()) return {};
  intern::halte_an(intern::Haltepunkt::VorDemNachrechnen);
  // "BEGIN IMMEDIATE" nimmt die Schreibsperre vor dem Lesen: zwei Nachrechnungen
  // derselben Gruppe laufen nacheinander, die zweite sieht, was die erste schrieb.
  std::optional<Transaktion> eigene;
  // BEGIN inside an open transaction would fail, so the caller's transaction is used if there is
  // one.
  if (!verbindung.in_transaktion()) {
    auto begonnen = Transaktion::beginne(verbindung);
    if (!begonnen) return fehler(std::move(begonnen.error()));
    eigene.emplace(std::move(*begonnen));
  }
  auto gerechnet = modus.wertungssystem == kadu_kern::Wertungssystem::wettbewerb
                       ? plaetze_neu(verbindung, modus, teilnahme_ids)
                       : punkte_neu(verbindung, modus, teilnahme_ids);
  // Inside the caller's transaction even a success returns without commit; the caller decides.
  // After an error an own transaction is left uncommitted as well, so updates made before the
  // failure are not kept.
  if (!gerechnet || !eigene) return gerechnet;
  return eigene->commit();
}

}  // namespace kadu_daten
