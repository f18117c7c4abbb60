/*
 * Turns the stored tables of an event into certificates, incomplete cases and open questions. The
 * database functions load the four tables one after another, and the first error ends the call.
 * The evaluation itself works on loaded tables: it links them through a Verknuepfung, reduces the
 * given participants to distinct known ids and passes them to one of two evaluators, chosen by the
 * scoring system. One judges each participant alone, the other ranks the whole event and filters
 * afterwards. Both append to the same Auswertung, which the caller creates empty. Sorting is a
 * separate step that decides the order of the pages.
 */
#include "kadu-daten/auswertung/auswertung.hpp"

#include "kadu-daten/intern/verknuepfung.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "kadu-kern/regelwerke/wettbewerb/urkunden.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>
#include <utility>

namespace kadu_daten {

namespace {

using kadu_kern::Auswertung;

// Goes through the participants one by one and appends in their order. Each of them ends in
// exactly one of unvollstaendig, nicht_einstufbar or eingestuft; an entry in sonderfaelle comes in
// addition and does not stop the scoring.
void werte_wettkampf_aus(const Verknuepfung& verknuepfung, std::int64_t wettkampfjahr,
                         std::span<const Schueler* const> ausgewertet, Auswertung& auswertung) {
  std::vector<kadu_kern::GewertetePunkte> punkte;
  for (const Schueler* s : ausgewertet) {
    const auto teilnahmen = verknuepfung.teilnahmen_von(s->id);

    if (s->behinderungsklasse) {
      std::vector<kadu_kern::SonderfallFrage> fragen;
      // Rows without points do not count here: with two scored participations the question is
      // asked, with three it is not.
      const auto mit_punkten = std::count_if(teilnahmen.begin(), teilnahmen.end(),
                                             [](const NutzbareTeilnahme& n) { return n.teilnahme->punkte.has_value(); });
      if (!s->nur_zwei_disziplinen_moeglich && mit_punkten < 3) {
        // This question concerns the participant as a whole, so it carries no Riege number, unlike
        // the one below.
        fragen.push_back({std::nullopt, std::string(kadu_kern::FrageNurZweiDisziplinen)});
      }
      for (const auto& n : teilnahmen) {
        // A case-sensitive search for part of the name, so a longer discipline name containing the
        // word matches too. Two matching participations give two questions, told apart by the
        // number of their Riege.
        if (n.disziplin->name.find("Weitsprung") != std::string::npos && !n.teilnahme->ohne_sportprothese) {
          fragen.push_back({n.riege->nummer, std::string(kadu_kern::FrageOhneSportprothese)});
        }
      }
      if (!fragen.empty()) auswertung.sonderfaelle.push_back({std::move(fragen), s->id});
    }

    // The vector is shared by all rounds; without clearing it, the points of the previous
    // participant would enter this sum.
    punkte.clear();
    for (const auto& n : teilnahmen) {
      if (n.teilnahme->punkte) punkte.push_back({n.disziplin->kategorie, *n.teilnahme->punkte});
    }
    const auto summe =
        kadu_kern::wettkampf_summe(punkte, s->behinderungsklasse.has_value(), s->nur_zwei_disziplinen_moeglich);
    // The sum is checked before the age, so someone lacking both is listed as unvollstaendig and
    // not a second time below.
    if (!summe) {
      auswertung.unvollstaendig.push_back(s->id);
      continue;
    }
    const auto alter = kadu_kern::schwellenalter(wettkampfjahr, s->geburtsjahr);
    // Here the sum exists, but without a threshold age no certificate can be derived from it.
    if (!alter) {
      auswertung.nicht_einstufbar.push_back(s->id);
      continue;
    }
    auswertung.eingestuft.push_back({s->id, *summe, kadu_kern::wettkampf_urkunde(*summe, *alter, s->geschlecht)});
  }
}

// Ranks candidates against each other, so a result depends on who else takes part. It fills
// eingestuft and unvollstaendig; nicht_einstufbar and sonderfaelle stay as they were.
void werte_wettbewerb_aus(const Veranstaltungsdaten& daten, const Verknuepfung& verknuepfung,
                          std::span<const Schueler* const> ausgewertet, const std::unordered_set<std::int64_t>& gegeben,
                          kadu_kern::Vergleichsgruppe vergleichsgruppe, Auswertung& auswertung) {
  const auto anteile = kadu_kern::urkundenanteile(kadu_kern::regelwerk_wettbewerb().urkunden);

  // Ein Teil der Veranstaltung wird trotzdem ueber die ganze platziert.
  std::vector<const Schueler*> kandidaten_zeilen;
  // Comparing the sizes is enough because ausgewertet holds distinct ids that were all found in
  // daten: equal size means everyone is included. With 30 of 400 participants given, all 400
  // compete and the filter below keeps the 30.
  if (ausgewertet.size() < daten.schueler.size()) {
    kandidaten_zeilen.reserve(daten.schueler.size());
    for (const auto& s : daten.schueler) kandidaten_zeilen.push_back(&s);
  } else {
    kandidaten_zeilen.assign(ausgewertet.begin(), ausgewertet.end());
  }

  std::vector<kadu_kern::UrkundenKandidat> kandidaten;
  kandidaten.reserve(kandidaten_zeilen.size());
  for (const Schueler* s : kandidaten_zeilen) {
    kadu_kern::UrkundenKandidat k;
    k.klasse = s->klasse;
    k.schueler_id = s->id;
    k.maennlich = s->geschlecht == kadu_kern::Geschlecht::maennlich;
    for (const auto& n : verknuepfung.teilnahmen_von(s->id)) {
      // Participations without a value are handed over as well, with an empty leistung; deciding
      // what that means is left to vergib_urkunden.
      k.ergebnisse.push_back({n.teilnahme->leistung, n.disziplin->id,
                              n.disziplin->wertungsrichtung == kadu_kern::Wertungsrichtung::kleiner_ist_besser,
                              n.riege->abgeschlossen, n.disziplin->kategorie});
    }
    kandidaten.push_back(std::move(k));
  }

  auto vergabe = kadu_kern::vergib_urkunden(kandidaten, anteile, vergleichsgruppe);
  // The filter must follow the award: removing candidates earlier would change the places of the
  // rest. The order of the award is kept.
  for (const auto& e : vergabe.eingestuft) {
    if (gegeben.contains(e.schueler_id)) auswertung.eingestuft.push_back(e);
  }
  for (const auto id : vergabe.unvollstaendig) {
    if (gegeben.contains(id)) auswertung.unvollstaendig.push_back(id);
  }
}

}  // namespace

// Sorts positions instead of rows, so that each key is built once and not anew for every
// comparison.
void sortiere_schueler(std::vector<Schueler>& schueler) {
  if (schueler.size() < 2) return;
  std::vector<kadu_kern::SchuelerSortierschluessel> schluessel;
  schluessel.reserve(schueler.size());
  for (std::size_t i = 0; i < schueler.size(); ++i) {
    const auto& s = schueler[i];
    schluessel.push_back(kadu_kern::schueler_sortierschluessel(s.klasse, s.nachname, s.vorname, s.id, i));
  }
  // Die Stelle macht jeden Schluessel eindeutig: das Ergebnis ist das einer stabilen Sortierung.
  std::vector<std::size_t> reihenfolge(schueler.size());
  std::iota(reihenfolge.begin(), reihenfolge.end(), std::size_t{0});
  // For rows with the keys B, C, A this gives the positions 2, 0, 1.
  std::sort(reihenfolge.begin(), reihenfolge.end(),
            [&](std::size_t a, std::size_t b) { return schluessel[a] < schluessel[b]; });
  std::vector<Schueler> sortiert;
  sortiert.reserve(schueler.size());
  // From here on the old rows are emptied one by one, so the keys have to be finished before. Each
  // position occurs once, so no row is moved twice.
  for (const std::size_t i : reihenfolge) sortiert.push_back(std::move(schueler[i]));
  schueler = std::move(sortiert);
}

Ergebnis<std::vector<Schueler>> lade_schueler_sortiert(Verbindung& verbindung) {
  auto schueler = lade_schueler(verbindung);
  if (!schueler) return schueler;
  sortiere_schueler(*schueler);
  return schueler;
}

Ergebnis<Veranstaltungsdaten> lade_veranstaltungsdaten(Verbindung& verbindung) {
  Veranstaltungsdaten daten;
  auto schueler = lade_schueler(verbindung);
  if (!schueler) return fehler(std::move(schueler.error()));
  daten.schueler = std::move(*schueler);
  // The order by id is requested explicitly here.
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  daten.disziplinen = std::move(*disziplinen);
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));
  daten.riegen = std::move(*riegen);
  auto teilnahmen = lade_teilnahmen(verbindung);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  daten.teilnahmen = std::move(*teilnahmen);
  return daten;
}

kadu_kern::Auswertung werte_aus(const Veranstaltungsdaten& daten, std::int64_t wettkampfjahr,
                                const kadu_kern::Wertungsmodus& modus, std::span<const Schueler> schueler) {
  // Ein Teilnehmer, der doppelt gegeben wird, zaehlt einmal.
  std::unordered_set<std::int64_t> gegeben;
  gegeben.reserve(schueler.size());
  std::vector<std::int64_t> ids;
  ids.reserve(schueler.size());
  for (const auto& s : schueler) {
    // insert reports true for the first occurrence only, so the ids 7, 3, 7 become 7, 3 and the
    // given order survives. The set itself has no usable order, hence the separate list.
    if (gegeben.insert(s.id).second) ids.push_back(s.id);
  }

  const Verknuepfung verknuepfung(daten);
  std::vector<const Schueler*> ausgewertet;
  ausgewertet.reserve(ids.size());
  for (const auto id : ids) {
    if (const Schueler* s = verknuepfung.schueler(id)) ausgewertet.push_back(s);
  }

  Auswertung auswertung;
  // Any system other than wettbewerb takes the second branch. The comparison group matters only in
  // the first, the competition year only in the second.
  if (modus.wertungssystem == kadu_kern::Wertungssystem::wettbewerb) {
    werte_wettbewerb_aus(daten, verknuepfung, ausgewertet, gegeben, modus.vergleichsgruppe, auswertung);
  } else {
    werte_wettkampf_aus(verknuepfung, wettkampfjahr, ausgewertet, auswertung);
  }
  return auswertung;
}

Ergebnis<kadu_kern::Auswertung> auswertung_berechnen(Verbindung& verbindung, const Wertungsgrundlage& grundlage,
                                                     std::span<const Schueler> schueler) {
  auto daten = lade_veranstaltungsdaten(verbindung);
  if (!daten) return fehler(std::move(daten.error()));
  return werte_aus(*daten, grundlage.wettkampfjahr, grundlage.modus, schueler);
}

Ergebnis<AusgewerteteVeranstaltung> werte_veranstaltung_aus(Verbindung& verbindung, const Wertungsgrundlage& grundlage) {
  auto daten = lade_veranstaltungsdaten(verbindung);
  if (!daten) return fehler(std::move(daten.error()));
  AusgewerteteVeranstaltung v{std::move(*daten), {}, {}};
  // A copy on purpose: the tables keep their order by id, while this list gets the order of the
  // pages.
  v.schueler = v.daten.schueler;
  sortiere_schueler(v.schueler);
  // Evaluated after sorting, because the wettkampf results are appended in the order given and so
  // follow the pages.
  v.auswertung = werte_aus(v.daten, grundlage.wettkampfjahr, grundlage.modus, v.schueler);
  return v;
}

}  // namespace kadu_daten
