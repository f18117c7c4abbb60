/*
 * Checks that an id once carried by a participant, group or participation row is not handed to a
 * later row. The first test runs several delete, undo, import and wipe steps one after another on
 * the same database, and compares the ids that appear afterwards with a growing set of those seen
 * so far. The second takes a fresh database back to schema version 9, fills the tables and the
 * change log by hand, migrates, and checks that the rows are untouched and the stored high marks
 * continue from the right numbers.
 */
#include "kadu-daten/datenbank/schema.hpp"

#include "verlauf_rueckgaengig_hilfen.hpp"

#include "kadu-daten/schueler_import/schueler_import.hpp"

#include <functional>
#include <map>
#include <set>

namespace kadu_daten {
namespace {

// disziplin is left out on purpose: its ids are fixed by the inserts and may return after a wipe.
constexpr std::array<std::string_view, 3> IdTabellen{"schueler", "riege", "teilnahme"};

// Zwei Teilnehmer der 5a in Sprint und Weitsprung. Jede id, die je eine Zeile trug,
// wird gemerkt; eine neue Zeile darf keine davon bekommen, was der Hauptrechner
// vorher auch loeschte, neu bildete, zuruecknahm oder leerte.
class VergebeneIdsTest : public kadu_test::MitVerlauf {
 protected:
  void SetUp() override {
    MitVerlauf::SetUp();
    lege_an({"Anna", "Abel"});
    lege_an({"Ben", "Berg"});
    bilde();
    merke();
  }
  // A table without rows gets no key in the result, so callers must check contains() before at(),
  // or know that the table is filled.
  std::map<std::string_view, std::set<std::int64_t>> ids_jetzt() {
    std::map<std::string_view, std::set<std::int64_t>> ids;
    for (const std::string_view t : IdTabellen) {
      const auto zeilen = zeile_als_json(db(), "SELECT id FROM " + std::string(t), {}).value();
      for (const auto& zeile : zeilen) ids[t].insert(zeile["id"].get<std::int64_t>());
    }
    return ids;
  }
  void merke() {
    for (const auto& [t, ids] : ids_jetzt()) gesehen_[t].insert(ids.begin(), ids.end());
  }
  // Deleting the highest id is the critical case: left to itself, SQLite gives a rowid table the
  // largest present id plus one, so after removing 4 from 1 to 4 the next row would be 4 again.
  std::int64_t neueste(std::string_view tabelle) { return zahl("SELECT MAX(id) FROM " + std::string(tabelle)); }
  // The counter runs on across the cases, because lege_an fails on a participant with the same
  // name, class and birth year.
  std::string naechster_name() { return "Neu" + std::to_string(++neue_); }
  void disziplinen_wie_vorher() {
    sql("INSERT INTO disziplin VALUES (1, 'sprint_m', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', NULL, "
        "'M', 8, 99)");
    sql("INSERT INTO disziplin VALUES (2, 'weitsprung_m', 'Weitsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER', "
        "NULL, 'M', 8, 99)");
  }

  // Only grows. The keys view the literals in IdTabellen, so they stay valid.
  std::map<std::string_view, std::set<std::int64_t>> gesehen_;
  int neue_ = 0;
};

TEST_F(VergebeneIdsTest, KeineNeueZeileBekommtEineAlteId) {
  struct Fall {
    std::string name;
    std::function<void()> vorher;  // was der Hauptrechner tut
    std::function<void()> neu;     // was danach neue Zeilen anlegt
  };
  const auto neuer_teilnehmer = [&] { lege_an({naechster_name(), "Spaet"}); };
  const Fall faelle[] = {
      {"der neueste Teilnehmer geloescht",
       [&] {
         const std::int64_t doppelt = lege_an({"Carl", "Czech"});
         // Must come before the deletion: the loop looks only once vorher has finished, when this
         // id is already gone.
         merke();
         loesche(doppelt);
       },
       neuer_teilnehmer},
      {"die neueste Teilnahme entfernt", [&] { entferne(neueste("teilnahme")); }, [&] { nachfuehren(); }},
      {"alle Riegen geloescht und gleich neu gebildet", [&] { loesche_riegen(); }, [&] { bilde(); }},
      {"ein Loeschen zurueckgenommen",
       [&] {
         const std::int64_t doppelt = lege_an({"Dora", "Dorn"});
         merke();
         const std::int64_t e = loesche(doppelt);
         // meldung does not just read a text, it carries out the undo, so the deleted row is back
         // under its old id.
         EXPECT_EQ(meldung(e), "Teilnehmer wiederhergestellt.");
       },
       neuer_teilnehmer},
      {"das Loeschen aller Riegen zurueckgenommen",
       [&] {
         const std::int64_t e = loesche_riegen();
         // Two groups because everyone is in 5a: one class times two disciplines.
         EXPECT_EQ(meldung(e), "2 Riegen wiederhergestellt.");
       },
       neuer_teilnehmer},
      {"der neueste Teilnehmer geloescht, dann die Einfuhr",
       [&] { loesche(neueste("schueler")); },
       [&] {
         kadu_kern::ImportErgebnis ergebnis;
         ergebnis.importiert = 1;
         const kadu_kern::ImportSchueler neu{.vorname = naechster_name(),
                                         .nachname = "Import",
                                         .klasse = "5a",
                                         .geburtsjahr = 2014,
                                         .geschlecht = kadu_kern::Geschlecht::maennlich,
                                         .divers = false,
                                         .behinderungsklasse = std::nullopt};
         ASSERT_TRUE(schueler_einfuegen(db(), {neu}, ergebnis));
         // The import itself creates no participations; this step assigns the new participant, so
         // ids in teilnahme are tested too.
         nachfuehren();
       }},
      {"alle Daten geloescht",
       [&] { ASSERT_TRUE(loesche_alle_daten(db())); },
       [&] {
         // Has to precede bilde, which forms the groups from the disciplines.
         disziplinen_wie_vorher();
         neuer_teilnehmer();
         bilde();
       }},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    fall.vorher();
    // Taken after vorher, so rows that an undo brought back with their old ids count as present
    // and not as new.
    const auto davor = ids_jetzt();
    merke();
    fall.neu();
    const auto danach = ids_jetzt();
    std::int64_t neue = 0;
    for (const std::string_view t : IdTabellen) {
      // at() requires that neu leaves at least one row in each of the three tables.
      for (const std::int64_t id : danach.at(t)) {
        if (davor.contains(t) && davor.at(t).contains(id)) continue;
        ++neue;
        EXPECT_FALSE(gesehen_[t].contains(id)) << t << " " << id << " gab es schon";
      }
    }
    // Without this a case whose neu step inserts nothing would pass without having compared a
    // single id.
    EXPECT_GT(neue, 0);
    // Only now, after the comparison; earlier, the new ids would be found in gesehen_ and each of
    // them would be reported.
    merke();
  }
}

// Eine Datenbank der Version 9: die Migration behaelt jeden Wert und setzt die Marken
// auf das Hoechste, was sie kennt, auch auf ids geloeschter Zeilen, die nur noch der
// Verlauf nennt (eine Seite kann Werte fuer sie halten).
class VergebeneIdsMigration : public kadu_test::MitDatenbank {
 protected:
  // Includes the log but not vergebene_ids, which does not exist before the migration. Since it
  // selects all columns, an added or changed one would also show up as a difference.
  std::string alles() {
    std::string text;
    for (const char* t : {"disziplin", "schueler", "riege", "teilnahme", "aenderungsverlauf"}) {
      const auto zeilen = zeile_als_json(db(), std::string("SELECT * FROM ") + t + " ORDER BY id", {}).value();
      for (const auto& zeile : zeilen) text += std::string(t) + " " + json_kompakt(zeile) + "\n";
    }
    return text;
  }
  void verlauf(std::string_view art, std::string_view davor) {
    ASSERT_TRUE(protokolliere_aenderung(db(), kadu_test::Zeitpunkt, art, "b", "Hauptrechner",
                                        lies_json_text(davor), std::nullopt));
  }
};

TEST_F(VergebeneIdsMigration, Version9BehaeltJedenWertUndSetztDieMarken) {
  // The rows are inserted after the triggers and the table are dropped, so no mark knows their ids
  // and the migration has to find them itself.
  sql("DROP TRIGGER tr_schueler_vergeben; DROP TRIGGER tr_riege_vergeben; DROP TRIGGER tr_teilnahme_vergeben;"
      "DROP TABLE vergebene_ids; PRAGMA user_version = 9;"
      "INSERT INTO disziplin VALUES (1, 'sprint_m', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', NULL, 'M', "
      "8, 99);"
      "INSERT INTO schueler VALUES (1, 'Anna', 'Abel', '5a', 'W', 2014, 0, NULL, NULL, 1),"
      "  (3, 'Ben', 'Berg', '5a', 'M', 2014, 0, 'A1', 1, 2);"
      "INSERT INTO riege VALUES (2, 1, '5a', '[\"klasse\"]', 1, 1);"
      "INSERT INTO teilnahme VALUES (4, 1, 2, 8.25, 'ELEKTRONISCH', 1, 300, 2, NULL, '2026-06-27 09:00:00', 3),"
      "  (5, 3, 2, NULL, 'MANUELL', NULL, NULL, NULL, NULL, NULL, 0);");
  verlauf("schueler_loeschen",
          R"({"schueler": {"id": 40}, "teilnahmen": [{"id": 70, "schueler_id": 40, "riege_id": 20}]})");
  verlauf("riegen_loeschen", R"({"riegen": [{"id": 25}], "teilnahmen": [{"id": 71, "schueler_id": 3, "riege_id": 2}]})");
  // Here the id stands under teilnahme_id, not id, and it is the highest participation of all.
  verlauf("ergebnis", R"({"teilnahme_id": 90, "leistung": 1.5})");
  // A bare participation row: its schueler_id 41 is the only trace of that participant and exceeds
  // the 40 above.
  verlauf("teilnahme_entfernen", R"({"id": 80, "schueler_id": 41, "riege_id": 21})");
  // Written with plain SQL because verlauf parses its text first. The migration must get past this
  // unreadable entry and leave it as it is.
  sql("INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle, davor) VALUES ('t', 'ergebnis', 'b', 'q', "
      "'{kaputt')");
  const std::string vorher = alles();

  std::vector<std::int64_t> aufrufe;
  auto migriert = migriere_schema(db(), [&](std::int64_t frueher) { aufrufe.push_back(frueher); });
  ASSERT_TRUE(migriert) << migriert.error().text();
  EXPECT_EQ(*migriert, (MigrationsErgebnis{MigrationsErgebnis::Art::Migriert, 9}));
  EXPECT_EQ(aufrufe, std::vector<std::int64_t>{9});
  EXPECT_EQ(schema_version(db()).value_or(-1), AktuelleSchemaVersion);
  EXPECT_EQ(alles(), vorher);
  // Highest of table and log: participants 3, 40, 41 give 41; groups 2, 20, 21, 25 give 25;
  // participations 5, 70, 71, 80, 90 give 90.
  EXPECT_EQ(bekannte_ids(db()).value(), (VergebeneIds{.schueler = 41, .riege = 25, .teilnahme = 90}));

  Schuelerdaten neu{.vorname = "Carl", .nachname = "Czech", .klasse = "5a",
                    .geschlecht = kadu_kern::Geschlecht::maennlich, .geburtsjahr = 2014, .divers = false,
                    .behinderungsklasse = std::nullopt, .nur_zwei_disziplinen_moeglich = std::nullopt};
  // 41 plus one, although the highest participant left in the table is 3.
  EXPECT_EQ(lege_schueler_an(db(), neu).value_or(std::nullopt), 42);
  // Die Marken steigen mit jedem Einfuegen, auch einem mit eigener id.
  sql("INSERT INTO riege VALUES (30, 1, '5b', NULL, 2, 0)");
  EXPECT_EQ(bekannte_ids(db()).value(), (VergebeneIds{.schueler = 42, .riege = 30, .teilnahme = 90}));
  EXPECT_TRUE(pruefe_datenbank(pfad(), kadu_test::SchluesselA));
}

}  // namespace
}  // namespace kadu_daten
