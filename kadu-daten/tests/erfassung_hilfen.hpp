/*
 * Fills a freshly migrated database through small insert helpers, each returning the new row id,
 * so that a test can chain them: disziplin gives the id for riege, and riege and schueler give
 * those for teilnahme. After saving, zeile and verlauf read the result back from the database. A
 * pair of temporary triggers can also count how often scores are written; they must be set up
 * before the writes that are to be counted.
 */
#pragma once

// Eine Veranstaltungsdatenbank mit Disziplinen aus den eingebauten Regelwerken,
// Teilnehmern, Riegen und Teilnahmen, wie die Erfassung sie vorfindet.

#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/erfassung/autosave.hpp"
#include "kadu-daten/erfassung/speichern.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"

#include "db_hilfen.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_test {

using kadu_daten::SqlNull;
using kadu_daten::SqlWert;

// A fixed time and place, so the source of a change does not depend on when or where the test
// runs. As an inline variable it is one object for all test sources that include this header.
inline const kadu_daten::Aenderungsquelle AmHauptrechner{"2026-06-27 09:05:03", "Hauptrechner"};

// Vorbereiten und Festschreiben auf einer Verbindung (das Programm schreibt auf dem Schreibdienst).
inline std::expected<kadu_daten::AutosaveAntwort, kadu_daten::ErfassungsFehler> autosave_speichern(
    kadu_daten::Verbindung& verbindung, const kadu_daten::Datenablage& ablage, const kadu_daten::AutosaveAuftrag& auftrag) {
  // If preparing fails, its error is passed on and nothing is committed. Both steps get the same
  // connection, so the caller needs no second one.
  auto vorhaben = kadu_daten::autosave_vorbereiten(verbindung, auftrag);
  if (!vorhaben) return std::unexpected(std::move(vorhaben.error()));
  return kadu_daten::autosave_festschreiben(verbindung, ablage, *vorhaben);
}

class MitErfassung : public MitDatenbank {
 protected:
  // The base class must run first: it creates the folder below which "daten" is placed, and opens
  // the database. Database and data store both use SchluesselA.
  void SetUp() override {
    MitDatenbank::SetUp();
    ablage_ = kadu_daten::erstelle_datenablage(ordner() / "daten", SchluesselA, uhr_.uhr());
  }

  const kadu_daten::Datenablage& ablage() const { return ablage_; }
  const StellbareUhr& uhr() const { return uhr_; }

  // Eine Disziplinzeile, wie die Disziplin-Matrix sie aus dem Regelwerk schreibt.
  std::int64_t disziplin(kadu_kern::Wertungssystem system, std::string_view config_key, std::string_view geschlecht) {
    // The key has to exist in the rules of the given system. An unknown one is recorded as a
    // failure and gives -1, before k would be dereferenced.
    const auto* k = kadu_kern::regelwerk_fuer(system).finde_disziplin(config_key);
    EXPECT_NE(k, nullptr) << config_key;
    if (k == nullptr) return -1;
    return disziplin_zeile(config_key, k->name, kadu_kern::grossname(k->kategorie), k->einheit,
                           kadu_kern::grossname(k->wertungsrichtung), k->kennwert, geschlecht);
  }
  std::int64_t disziplin_zeile(std::string_view config_key, std::string_view name, std::string_view kategorie,
                               std::string_view einheit, std::string_view richtung,
                               const std::optional<std::string>& kennwert, std::string_view geschlecht) {
    // The age range is 1 to 99 whatever the key says, so the age of a participant does not matter
    // when a test picks a discipline.
    return einfuegen("INSERT INTO disziplin (config_key, name, kategorie, einheit, wertungsrichtung, kennwert, "
                     "geschlecht, altersklasse_von, altersklasse_bis) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 99)",
                     {std::string(config_key), std::string(name), std::string(kategorie), std::string(einheit),
                      std::string(richtung), kennwert ? SqlWert{*kennwert} : SqlWert{SqlNull{}},
                      std::string(geschlecht)});
  }
  std::int64_t schueler(std::string_view nachname, std::string_view vorname, std::string_view klasse,
                        std::string_view geschlecht, std::optional<std::string> behinderung = std::nullopt) {
    // The function takes the surname first, the statement the first name first; the value list
    // swaps them. Both are plain text, so a mix-up would raise no error. A missing behinderung
    // becomes SQL NULL, not an empty text.
    return einfuegen("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                     "behinderungsklasse, nur_zwei_disziplinen_moeglich, nummer) VALUES (?1, ?2, ?3, ?4, 2014, 0, ?5, "
                     "NULL, 0)",
                     {std::string(vorname), std::string(nachname), std::string(klasse), std::string(geschlecht),
                      behinderung ? SqlWert{*behinderung} : SqlWert{SqlNull{}}});
  }
  std::int64_t riege(std::int64_t disziplin_id, std::string_view klasse, std::int64_t nummer) {
    // A new Riege starts open, with abgeschlossen 0 and without kriterien.
    return einfuegen("INSERT INTO riege (disziplin_id, klasse, kriterien, nummer, abgeschlossen) "
                     "VALUES (?1, ?2, NULL, ?3, 0)",
                     {disziplin_id, std::string(klasse), nummer});
  }
  std::int64_t teilnahme(std::int64_t schueler_id, std::int64_t riege_id, std::optional<double> leistung = std::nullopt,
                         std::string_view messmethode = "MANUELL") {
    // Without a leistung the column is NULL, meaning no result yet, which is different from a
    // result of 0.
    return einfuegen("INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode) VALUES (?1, ?2, ?3, ?4)",
                     {schueler_id, riege_id, leistung ? SqlWert{*leistung} : SqlWert{SqlNull{}},
                      std::string(messmethode)});
  }

  kadu_daten::Teilnahme zeile(std::int64_t teilnahme_id) {
    // Loads all rows anew on each call and searches them by id, so the answer reflects the
    // database and not an earlier copy. An unknown id is recorded as a failure and gives an empty
    // Teilnahme, so the test goes on.
    auto alle = kadu_daten::lade_teilnahmen(db());
    EXPECT_TRUE(alle) << (alle ? "" : alle.error().text());
    for (const auto& t : alle.value_or(std::vector<kadu_daten::Teilnahme>{})) {
      if (t.id == teilnahme_id) return t;
    }
    ADD_FAILURE() << "keine Teilnahme " << teilnahme_id;
    return {};
  }
  std::vector<kadu_daten::AenderungsEintrag> verlauf() {
    // If loading fails, the failure is recorded and the list is empty.
    auto eintraege = kadu_daten::lade_aenderungen(db(), std::nullopt);
    EXPECT_TRUE(eintraege) << (eintraege ? "" : eintraege.error().text());
    return eintraege.value_or(std::vector<kadu_daten::AenderungsEintrag>{});
  }

  // Zaehlt jedes Schreiben von punkte und platzpunkte, auch wenn der Wert gleich bleibt.
  void zaehle_wertungsschreibungen() {
    // Temporary tables and triggers belong to this connection, so writes made through another one
    // are not counted. A second call in the same test would fail, because the table already
    // exists.
    sql("CREATE TEMP TABLE wertung_geschrieben (teilnahme_id INTEGER)");
    // UPDATE OF fires when the statement names the column, not when its value differs; that is
    // what makes needless writes visible. An update setting both punkte and platzpunkte fires both
    // triggers and adds two rows for one Teilnahme.
    sql("CREATE TEMP TRIGGER punkte_zaehlen AFTER UPDATE OF punkte ON main.teilnahme "
        "BEGIN INSERT INTO wertung_geschrieben VALUES (NEW.id); END");
    sql("CREATE TEMP TRIGGER plaetze_zaehlen AFTER UPDATE OF platzpunkte ON main.teilnahme "
        "BEGIN INSERT INTO wertung_geschrieben VALUES (NEW.id); END");
  }
  // The count runs from the creation of the table, or from the last time a test emptied it.
  std::int64_t wertungsschreibungen() { return zahl("SELECT COUNT(*) FROM temp.wertung_geschrieben"); }

 private:
  std::int64_t einfuegen(std::string_view anweisung, std::initializer_list<SqlWert> werte) {
    auto lauf = kadu_daten::fuehre_sql_aus(db(), anweisung, werte);
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this function has to
    // return an id.
    EXPECT_TRUE(lauf) << anweisung << ": " << (lauf ? "" : lauf.error().text());
    // Read directly after the insert on the same connection, since the next insert would replace
    // it.
    return db().letzte_zeilen_id();
  }

  StellbareUhr uhr_;
  kadu_daten::Datenablage ablage_;
};

}  // namespace kadu_test
