/*
 * Judges for one Teilnehmer which Teilnahmen still suit the given data, and supplies the small
 * statements around removing one: a JSON snapshot of the row, the deletion, the name of the
 * Disziplin. The judgement reads the criteria of the last Bildung and the Teilnahmen from the
 * database and writes nothing. A caller that wants the snapshot has to take it before the
 * deletion, because the row is gone afterwards. Database errors are handed up unchanged.
 */
#include "kadu-daten/riegen/zuordnungen.hpp"

#include "kadu-kern/riegenregeln.hpp"
#include "kadu-daten/riegen/riegenvorschau.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"

#include <nlohmann/json.hpp>
#include <sqlcipher/sqlite3.h>

#include <optional>
#include <string>

namespace kadu_daten {

Ergebnis<std::vector<Zuordnung>> pruefe_zuordnungen(Verbindung& verbindung, const Schueler& schueler,
                                                    std::int64_t jahr, kadu_kern::Wertungssystem wertungssystem) {
  // Two layers: the outer one tells whether the query worked, the inner one is empty when no
  // criteria are stored. Hence *kriterien as a test and **kriterien as the value below.
  auto kriterien = letzte_riegenkriterien(verbindung);
  if (!kriterien) return fehler(std::move(kriterien.error()));
  auto teilnahmen = teilnahmen_des_schuelers(verbindung, schueler.id);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));

  // Computed once ahead of the loop, since the key depends on the Teilnehmer and the year, not on
  // the single Teilnahme. While it is empty, the || below skips both tests.
  std::optional<std::string> schluessel;
  if (*kriterien) schluessel = riegen_gruppenschluessel(schueler, **kriterien, jahr);
  std::vector<Zuordnung> zuordnungen;
  zuordnungen.reserve(teilnahmen->size());
  for (TeilnahmeMitRiege& t : *teilnahmen) {
    // Das Alter rechnet disziplin_passt mit Ueberlaufpruefung: ein extremes
    // Geburtsjahr passt in keinen Bereich.
    const bool passt = !schluessel || (kadu_kern::disziplin_passt(t.disziplin, schueler, jahr, wertungssystem) &&
                                       t.riege.klasse == *schluessel);
    // passt has to be settled before this line, because the move takes t.disziplin and t.riege
    // away.
    zuordnungen.push_back({std::move(t), passt});
  }
  return zuordnungen;
}

Ergebnis<std::optional<JsonWert>> teilnahme_als_json(Verbindung& verbindung, std::int64_t teilnahme_id) {
  auto zeilen = zeile_als_json(verbindung, "SELECT * FROM teilnahme WHERE id = ?1", {SqlWert{teilnahme_id}});
  if (!zeilen) return fehler(std::move(zeilen.error()));
  if (zeilen->empty()) return std::optional<JsonWert>();
  return std::optional<JsonWert>(std::move(zeilen->front()));
}

Ergebnis<void> entferne_teilnahme(Verbindung& verbindung, std::int64_t teilnahme_id) {
  auto lauf = fuehre_sql_aus(verbindung, "DELETE FROM teilnahme WHERE id = ?1", {SqlWert{teilnahme_id}});
  if (!lauf) return fehler(std::move(lauf.error()));
  return {};
}

Ergebnis<std::string> disziplinname_der_riege(Verbindung& verbindung, std::int64_t riege_id) {
  constexpr std::string_view Sql =
      "SELECT d.name FROM riege r JOIN disziplin d ON d.id = r.disziplin_id WHERE r.id = ?1";
  auto anweisung = verbindung.bereite_vor(Sql);
  if (!anweisung) return fehler(std::move(anweisung.error()));
  auto zeile = anweisung->binde(1, riege_id).schritt();
  if (!zeile) return fehler(std::move(zeile.error()));
  // A SELECT without a row is a normal end for SQLite, so the error for a missing Riege is built
  // here by hand.
  if (!*zeile) return fehler(DatenFehler::sqlite(SQLITE_ERROR, std::string(Sql) + " lieferte keine Zeile"));
  return anweisung->text(0);
}

}  // namespace kadu_daten
