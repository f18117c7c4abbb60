/*
 * Updates a pupil's row and, in the same transaction, deletes those participations without a
 * result that no longer fit the new data. The row is written first and then read back, so the
 * discipline check and the group key both work on the stored values. The result is the number of
 * deleted participations, or the error of the step that failed.
 */
#include "kadu-daten/riegen/schueler_aktualisieren.hpp"

#include "kadu-kern/riegenregeln.hpp"
#include "kadu-daten/riegen/riegenvorschau.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/modell.hpp"

namespace kadu_daten {

namespace {

Ergebnis<void> schreibe_daten(Verbindung& verbindung, std::int64_t id, const Schuelerdaten& daten) {
  auto anweisung = verbindung.bereite_vor(
      "UPDATE schueler SET vorname = ?1, nachname = ?2, klasse = ?3, geschlecht = ?4, geburtsjahr = ?5, "
      "divers = ?6, behinderungsklasse = ?7, nur_zwei_disziplinen_moeglich = ?8 WHERE id = ?9");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  return binde_schuelerdaten(*anweisung, daten).binde(9, id).ausfuehren();
}

}  // namespace

Ergebnis<std::int64_t> aktualisiere_schueler(Verbindung& verbindung, std::int64_t id, const Schuelerdaten& daten,
                                             std::int64_t jahr, kadu_kern::Wertungssystem wertungssystem) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<std::int64_t> {
    if (auto geschrieben = schreibe_daten(verbindung, id, daten); !geschrieben) {
      return fehler(std::move(geschrieben.error()));
    }
    auto schueler = finde_schueler(verbindung, id);
    if (!schueler) return fehler(std::move(schueler.error()));
    // An UPDATE that matches no row is not an SQL error, so an unknown id shows up only here and
    // ends with 0.
    if (!*schueler) return std::int64_t{0};
    auto kriterien = letzte_riegenkriterien(verbindung);
    if (!kriterien) return fehler(std::move(kriterien.error()));
    // Without criteria no key can be derived to compare with, so all participations stay.
    if (!*kriterien) return std::int64_t{0};
    auto teilnahmen = teilnahmen_des_schuelers(verbindung, id);
    if (!teilnahmen) return fehler(std::move(teilnahmen.error()));

    const Schueler& s = **schueler;
    const std::string schluessel = riegen_gruppenschluessel(s, **kriterien, jahr);
    std::optional<Anweisung> loeschen;
    std::int64_t entfernt = 0;
    for (const TeilnahmeMitRiege& t : *teilnahmen) {
      if (t.teilnahme.leistung) continue;  // mit Leistung bleibt sie, was sich auch aenderte
      // Both must hold for it to stay. If groups are keyed by class and a pupil moves from 5a to
      // 5b, the key "5b" no longer equals "5a" and the participation goes; a changed first name
      // alone affects neither check.
      if (kadu_kern::disziplin_passt(t.disziplin, s, jahr, wertungssystem) && t.riege.klasse == schluessel) continue;
      // The statement is prepared at the first deletion and then reused, so an update that removes
      // nothing does not prepare it.
      if (!loeschen) {
        auto vorbereitet = verbindung.bereite_vor("DELETE FROM teilnahme WHERE id = ?1");
        if (!vorbereitet) return fehler(std::move(vorbereitet.error()));
        loeschen.emplace(std::move(*vorbereitet));
      }
      // A statement that has already run has to be reset before it takes the next id.
      loeschen->zuruecksetzen();
      if (auto lauf = loeschen->binde(1, t.teilnahme.id).ausfuehren(); !lauf) return fehler(std::move(lauf.error()));
      ++entfernt;
    }
    return entfernt;
  });
}

}  // namespace kadu_daten
