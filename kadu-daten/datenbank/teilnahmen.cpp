/*
 * Reads participation rows through one column table and offers them plain or joined in memory with
 * their Riege and Disziplin. The plain load and the custom SELECT share one path into
 * lade_tabelle, and the per-participant list builds on the plain load. The reset runs its writes
 * inside one transaction, so an error in a later step is meant to undo the earlier ones.
 */
#include "kadu-daten/datenbank/teilnahmen.hpp"

#include "kadu-daten/intern/zeilen.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"

#include <algorithm>

namespace kadu_daten {

namespace {

// Ties each column name to the member it fills; messmethode also passes through a parser that
// turns the stored text into its enum value.
const auto TeilnahmeTabelle = intern::tabelle<Teilnahme>(
    "teilnahme",
    intern::spalte("id", &Teilnahme::id),
    intern::spalte("schueler_id", &Teilnahme::schueler_id),
    intern::spalte("riege_id", &Teilnahme::riege_id),
    intern::spalte("leistung", &Teilnahme::leistung),
    intern::spalte("messmethode", &Teilnahme::messmethode, kadu_kern::messmethode_aus_text),
    intern::spalte("ohne_sportprothese", &Teilnahme::ohne_sportprothese),
    intern::spalte("punkte", &Teilnahme::punkte),
    intern::spalte("platzpunkte", &Teilnahme::platzpunkte),
    intern::spalte("gesamtpunktzahl", &Teilnahme::gesamtpunktzahl),
    intern::spalte("erfasst_am", &Teilnahme::erfasst_am),
    intern::spalte("aenderung", &Teilnahme::aenderung));

// Linear search that gives the first match or nullptr. The pointer leads into the vector and dies
// with it or when it reallocates.
template <typename T>
const T* finde_id(const std::vector<T>& zeilen, std::int64_t id) {
  const auto treffer = std::find_if(zeilen.begin(), zeilen.end(), [&](const T& z) { return z.id == id; });
  return treffer != zeilen.end() ? &*treffer : nullptr;
}

}  // namespace

Ergebnis<std::vector<Teilnahme>> lade_teilnahmen(Verbindung& verbindung) {
  return lade_teilnahmen(verbindung, "SELECT * FROM teilnahme ORDER BY id", {});
}

Ergebnis<std::vector<Teilnahme>> lade_teilnahmen(Verbindung& verbindung, std::string_view select,
                                                 std::span<const SqlWert> parameter) {
  return intern::lade_tabelle(verbindung, select, TeilnahmeTabelle, parameter);
}

// Three whole tables are loaded before filtering, so a load error ends the call even if it
// concerns another participant's row.
Ergebnis<std::vector<TeilnahmeMitRiege>> teilnahmen_des_schuelers(Verbindung& verbindung, std::int64_t schueler_id) {
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  auto teilnahmen = lade_teilnahmen(verbindung);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));

  std::vector<TeilnahmeMitRiege> liste;
  for (const Teilnahme& t : *teilnahmen) {
    if (t.schueler_id != schueler_id) continue;
    const Riege* riege = finde_id(*riegen, t.riege_id);
    if (riege == nullptr) continue;
    const Disziplin* disziplin = finde_id(*disziplinen, riege->disziplin_id);
    if (disziplin == nullptr) continue;
    liste.push_back({t, *riege, *disziplin});
  }
  // Bytes decide, so group "10a" comes before "5a". Full ties keep the id order in which the rows
  // were loaded.
  std::stable_sort(liste.begin(), liste.end(), [](const TeilnahmeMitRiege& a, const TeilnahmeMitRiege& b) {
    if (a.disziplin.name != b.disziplin.name) return a.disziplin.name < b.disziplin.name;
    return a.riege.klasse < b.riege.klasse;
  });
  return liste;
}

// The UPDATE has no WHERE, so the count covers rows that were already empty: 12 rows, 5 of them
// with a Leistung, give 12. It is held in zurueckgesetzt because the later statements change the
// connection's own counter.
Ergebnis<std::int64_t> setze_leistungen_zurueck(Verbindung& verbindung) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<std::int64_t> {
    auto zurueckgesetzt = fuehre_sql_aus(verbindung,
                                         "UPDATE teilnahme SET leistung = NULL, punkte = NULL, platzpunkte = NULL, "
                                         "gesamtpunktzahl = NULL, erfasst_am = NULL");
    if (!zurueckgesetzt) return zurueckgesetzt;
    if (auto offen = fuehre_sql_aus(verbindung, "UPDATE riege SET abgeschlossen = 0"); !offen) {
      return fehler(std::move(offen.error()));
    }
    if (auto geleert = leere_aenderungsverlauf(verbindung); !geleert) return fehler(std::move(geleert.error()));
    return zurueckgesetzt;
  });
}

}  // namespace kadu_daten
