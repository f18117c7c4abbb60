/*
 * Checks that a database ends up at schema version 10 from different starting points: a new file,
 * versions 2 and 8, a half-built schema at version 0, and a creation cut short by a full disk. The
 * expected catalogue is the version 8 text plus the additions of versions 9 and 10, compared by
 * name and SQL text with sqlite_master, so a single differing space fails. A migration is observed
 * through its result, which carries the kind and the earlier version, and through a callback that
 * receives the earlier version. The remaining tests cover the single repair steps and deleting all
 * data.
 */
#include "kadu-daten/datenbank/schema.hpp"

#include "db_hilfen.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/erfassung/speichern.hpp"

#include <cstdio>
#include <map>

namespace kadu_daten {
namespace {

using kadu_test::SchluesselA;
namespace fs = std::filesystem;

// Der Katalog der Version 8, Zeichen fuer Zeichen, wie ihn auch aeltere Datenbanken tragen.
const std::map<std::string, std::string> KatalogVersion8{
    {"disziplin",
     "CREATE TABLE disziplin (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tconfig_key VARCHAR(120) NOT NULL, \n"
     "\tname VARCHAR(120) NOT NULL, \n"
     "\tkategorie VARCHAR(8) NOT NULL, \n"
     "\teinheit VARCHAR(20) NOT NULL, \n"
     "\twertungsrichtung VARCHAR(19) NOT NULL, \n"
     "\tkennwert VARCHAR(30), \n"
     "\tgeschlecht VARCHAR(1) NOT NULL, \n"
     "\taltersklasse_von INTEGER NOT NULL, \n"
     "\taltersklasse_bis INTEGER NOT NULL, \n"
     "\tPRIMARY KEY (id), \n"
     "\tCONSTRAINT uq_disziplin_config_key_geschlecht UNIQUE (config_key, geschlecht)\n"
     ")"},
    {"schueler",
     "CREATE TABLE schueler (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tvorname VARCHAR(80) NOT NULL, \n"
     "\tnachname VARCHAR(80) NOT NULL, \n"
     "\tklasse VARCHAR(20) NOT NULL, \n"
     "\tgeschlecht VARCHAR(1) NOT NULL, \n"
     "\tgeburtsjahr INTEGER NOT NULL, \n"
     "\tdivers BOOLEAN NOT NULL, \n"
     "\tbehinderungsklasse VARCHAR(2), \n"
     "\tnur_zwei_disziplinen_moeglich BOOLEAN, \n"
     "\tnummer INTEGER NOT NULL, \n"
     "\tPRIMARY KEY (id), \n"
     "\tCONSTRAINT uq_schueler_identitaet UNIQUE (vorname, nachname, klasse, geburtsjahr)\n"
     ")"},
    {"riege",
     "CREATE TABLE riege (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tdisziplin_id INTEGER NOT NULL, \n"
     "\tklasse VARCHAR(20) NOT NULL, \n"
     "\tkriterien TEXT, \n"
     "\tnummer INTEGER NOT NULL, \n"
     "\tabgeschlossen BOOLEAN NOT NULL, \n"
     "\tPRIMARY KEY (id), \n"
     "\tCONSTRAINT uq_riege_disziplin_klasse UNIQUE (disziplin_id, klasse), \n"
     "\tFOREIGN KEY(disziplin_id) REFERENCES disziplin (id)\n"
     ")"},
    {"teilnahme",
     "CREATE TABLE teilnahme (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tschueler_id INTEGER NOT NULL, \n"
     "\triege_id INTEGER NOT NULL, \n"
     "\tleistung FLOAT, \n"
     "\tmessmethode VARCHAR(12) DEFAULT 'MANUELL' NOT NULL, \n"
     "\tohne_sportprothese BOOLEAN, \n"
     "\tpunkte INTEGER, \n"
     "\tplatzpunkte INTEGER, \n"
     "\tgesamtpunktzahl INTEGER, \n"
     "\terfasst_am DATETIME, \n"
     "\tPRIMARY KEY (id), \n"
     "\tCONSTRAINT uq_teilnahme_schueler_riege UNIQUE (schueler_id, riege_id), \n"
     "\tFOREIGN KEY(schueler_id) REFERENCES schueler (id), \n"
     "\tFOREIGN KEY(riege_id) REFERENCES riege (id)\n"
     ")"},
    {"ix_disziplin_config_key", "CREATE INDEX ix_disziplin_config_key ON disziplin (config_key)"},
    {"ix_schueler_nummer", "CREATE INDEX ix_schueler_nummer ON schueler (nummer)"},
    {"ix_riege_nummer", "CREATE INDEX ix_riege_nummer ON riege (nummer)"},
};

// Version 9 haengt die Aenderungsmarke an teilnahme, wie die Engine ergaenzte Spalten
// schreibt (hinter die letzte Spalte), und legt den Trigger an, der sie zaehlt: neue und
// migrierte Datenbanken gleich.
std::map<std::string, std::string> aktueller_katalog() {
  // Works on a copy, because the version 8 text is still needed unchanged to build the old
  // database further down.
  auto katalog = KatalogVersion8;
  std::string& teilnahme = katalog["teilnahme"];
  const std::string letzte_spalte = "erfasst_am DATETIME";
  // The insertion point is directly behind "erfasst_am DATETIME" and before the comma that leads
  // to PRIMARY KEY, so the new column becomes the last one without disturbing the line breaks
  // after it.
  teilnahme.insert(teilnahme.find(letzte_spalte) + letzte_spalte.size(), ", aenderung INTEGER NOT NULL DEFAULT 0");
  // IS NOT also compares NULL: a first result, NULL to 9.5, counts as a change, where <> would
  // give NULL and skip it. Writing the same value again does not count. The trigger's own UPDATE
  // touches only aenderung, which is not in the OF list, so it does not set itself off again.
  katalog["tr_teilnahme_aenderung"] =
      "CREATE TRIGGER tr_teilnahme_aenderung AFTER UPDATE OF leistung, messmethode, ohne_sportprothese ON teilnahme\n"
      "WHEN OLD.leistung IS NOT NEW.leistung OR OLD.messmethode IS NOT NEW.messmethode\n"
      "  OR OLD.ohne_sportprothese IS NOT NEW.ohne_sportprothese\n"
      "BEGIN\n"
      "  UPDATE teilnahme SET aenderung = aenderung + 1 WHERE id = NEW.id;\n"
      "END";
  // Version 10: die hoechsten je vergebenen ids und je Tabelle der Trigger, der sie hebt.
  katalog["vergebene_ids"] =
      "CREATE TABLE vergebene_ids (\n"
      "\ttabelle VARCHAR(20) NOT NULL, \n"
      "\thoechste_id INTEGER NOT NULL, \n"
      "\tPRIMARY KEY (tabelle)\n"
      ")";
  // The condition hoechste_id < NEW.id lets the value only rise: with 7 stored, inserting id 5
  // leaves 7 and inserting id 8 makes it 8. Deleting rows does not lower it. disziplin has no such
  // trigger.
  for (const std::string t : {"schueler", "riege", "teilnahme"}) {
    katalog["tr_" + t + "_vergeben"] = "CREATE TRIGGER tr_" + t + "_vergeben AFTER INSERT ON " + t +
                                       "\nBEGIN\n  UPDATE vergebene_ids SET hoechste_id = NEW.id WHERE tabelle = '" + t +
                                       "' AND hoechste_id < NEW.id;\nEND";
  }
  return katalog;
}
// Must stay below KatalogVersion8: globals of one source file are initialised in the order of
// their definition, and the function copies that map.
const std::map<std::string, std::string> ErwarteterKatalog = aktueller_katalog();

// Writes two uppercase digits per byte, the form SQLite's hex() returns, so a line break becomes
// 0A. The loop variable is unsigned because a negative char, as in UTF-8 text, would give an index
// outside the digits.
std::string hex(std::string_view text) {
  static constexpr char Ziffern[] = "0123456789ABCDEF";
  std::string ergebnis;
  for (const unsigned char c : text) {
    ergebnis += Ziffern[c >> 4];
    ergebnis += Ziffern[c & 15];
  }
  return ergebnis;
}

// Die Eintraege mit SQL-Text, ohne die der Engine (automatische Indizes, sqlite_sequence).
std::map<std::string, std::string> katalog(Verbindung& db) {
  std::map<std::string, std::string> eintraege;
  auto anweisung = db.bereite_vor("SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(anweisung);
  if (!anweisung) return eintraege;
  // An error ends the loop just like the last row. The map is then too short, and the caller's
  // comparison with the expected catalogue shows it.
  while (anweisung->schritt().value_or(false)) {
    eintraege[anweisung->text(0).value_or("?")] = anweisung->text(1).value_or("?");
  }
  return eintraege;
}

// Returns what the command prints, read in blocks until the pipe is at its end. The exit code is
// not passed on, so a caller that wants to notice failures has to redirect the error output into
// the text, as the call below does with 2>&1.
std::string fuehre_programm_aus(const std::string& befehl) {
  std::string ausgabe;
  FILE* rohr = ::popen(befehl.c_str(), "r");
  if (rohr == nullptr) return "popen gescheitert";
  char puffer[4096];
  while (const std::size_t n = std::fread(puffer, 1, sizeof puffer, rohr)) ausgabe.append(puffer, n);
  ::pclose(rohr);
  return ausgabe;
}

class Schema : public kadu_test::MitDatenbank {
 protected:
  // A failed query becomes -1, which matches none of the expected versions, so a read error cannot
  // pass as a correct version.
  std::int64_t version() { return schema_version(db()).value_or(-1); }
};

TEST_F(Schema, NeueDatenbankHatVersion10UndDenGenauenKatalog) {
  // Die Vorlage hat schon einmal migriert; eine ganz neue Datei zeigt den ersten Lauf.
  const fs::path neu = ordner() / "neu.db";
  auto db = oeffne_datenbank(neu, SchluesselA);
  ASSERT_TRUE(db);
  // Counts the callbacks. For a new, empty file the migration runs without one, although the
  // result still says Migriert, with 0 as the earlier version.
  int aufrufe = 0;
  auto ergebnis = migriere_schema(*db, [&](std::int64_t) { ++aufrufe; });
  ASSERT_TRUE(ergebnis);
  EXPECT_EQ(*ergebnis, (MigrationsErgebnis{MigrationsErgebnis::Art::Migriert, 0}));
  EXPECT_EQ(aufrufe, 0);
  EXPECT_EQ(schema_version(*db).value_or(-1), 10);
  EXPECT_EQ(katalog(*db), ErwarteterKatalog);

  // A second run on the same connection finds version 10 and reports that nothing was to be done.
  auto nochmal = migriere_schema(*db, ohne_fortschritt);
  ASSERT_TRUE(nochmal);
  EXPECT_EQ(nochmal->art, MigrationsErgebnis::Art::Aktuell);
}

TEST_F(Schema, KommandozeileDerEngineSiehtDenselbenKatalog) {
  // Moves pages still waiting in the write-ahead log into the main file and empties the log, so
  // the separate process finds the whole catalogue in the database file itself.
  db().fuehre_aus("PRAGMA wal_checkpoint(TRUNCATE)").value();
  // Der Schluessel geht ueber eine Skriptdatei hinein, nicht ueber die Befehlszeile.
  const fs::path skript = ordner() / "katalog.sql";
  // The key must come first, since no page can be read before it; the x'...' form passes it as raw
  // hex bytes. The SQL texts are fetched as hex because they contain line breaks, and this way
  // each entry stays on one output line.
  kadu_test::schreibe(skript, "PRAGMA key = \"x'" + SchluesselA +
                                  "'\";\n.headers off\n.mode list\n"
                                  "SELECT name || '|' || hex(sql) FROM sqlite_master WHERE sql IS NOT NULL "
                                  "ORDER BY name;\n");
  const std::string ausgabe =
      fuehre_programm_aus("sqlcipher -batch -bail '" + pfad().string() + "' < '" + skript.string() + "' 2>&1");

  std::string erwartet = "ok\n";  // Antwort der Schluesselanweisung
  // The map iterates in byte order of the names, the same order that ORDER BY name gives with
  // SQLite's default collation, so the two texts can be compared without sorting.
  for (const auto& [name, sql] : ErwarteterKatalog) erwartet += name + "|" + hex(sql) + "\n";
  EXPECT_EQ(ausgabe, erwartet);
}

TEST_F(Schema, ZuNeueVersionBleibtUnberuehrtBisAufFehlendeTabellen) {
  // Removes one table and then claims a version above 10. The table must come back, while the
  // version stays 11 and the callback is not called.
  sql("DROP TABLE teilnahme");
  sql("PRAGMA user_version = 11");
  auto ergebnis = migriere_schema(db(), [](std::int64_t) { ADD_FAILURE() << "keine Migration"; });
  ASSERT_TRUE(ergebnis);
  EXPECT_EQ(*ergebnis, (MigrationsErgebnis{MigrationsErgebnis::Art::ZuNeu, 11}));
  EXPECT_EQ(version(), 11);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM sqlite_master WHERE name = 'teilnahme'"), 1);
}

// Eine Datenbank, wie sie ein Programm der Schemaversion 2 schrieb: ohne nummer,
// kriterien, ohne_sportprothese, messmethode und ohne die Nummern-Indizes.
constexpr std::string_view AlteDatenbank = R"sql(
CREATE TABLE disziplin (id INTEGER NOT NULL, config_key VARCHAR(120) NOT NULL, name VARCHAR(120) NOT NULL,
  kategorie VARCHAR(8) NOT NULL, einheit VARCHAR(20) NOT NULL, wertungsrichtung VARCHAR(19) NOT NULL,
  kennwert VARCHAR(30), geschlecht VARCHAR(1) NOT NULL, altersklasse_von INTEGER NOT NULL,
  altersklasse_bis INTEGER NOT NULL, PRIMARY KEY (id),
  CONSTRAINT uq_disziplin_config_key_geschlecht UNIQUE (config_key, geschlecht));
CREATE INDEX ix_disziplin_config_key ON disziplin (config_key);
CREATE TABLE schueler (id INTEGER NOT NULL, vorname VARCHAR(80) NOT NULL, nachname VARCHAR(80) NOT NULL,
  klasse VARCHAR(20) NOT NULL, geschlecht VARCHAR(1) NOT NULL, geburtsjahr INTEGER NOT NULL,
  divers BOOLEAN NOT NULL, behinderungsklasse VARCHAR, nur_zwei_disziplinen_moeglich BOOLEAN, PRIMARY KEY (id),
  CONSTRAINT uq_schueler_identitaet UNIQUE (vorname, nachname, klasse, geburtsjahr));
CREATE TABLE riege (id INTEGER NOT NULL, disziplin_id INTEGER NOT NULL, klasse VARCHAR(20) NOT NULL,
  nummer INTEGER NOT NULL, abgeschlossen BOOLEAN NOT NULL, PRIMARY KEY (id), CONSTRAINT uq_riege_disziplin_klasse UNIQUE (disziplin_id, klasse),
  FOREIGN KEY(disziplin_id) REFERENCES disziplin (id));
CREATE TABLE teilnahme (id INTEGER NOT NULL, schueler_id INTEGER NOT NULL, riege_id INTEGER NOT NULL,
  leistung FLOAT, punkte INTEGER, platzpunkte INTEGER, gesamtpunktzahl INTEGER, erfasst_am DATETIME,
  PRIMARY KEY (id), CONSTRAINT uq_teilnahme_schueler_riege UNIQUE (schueler_id, riege_id),
  FOREIGN KEY(schueler_id) REFERENCES schueler (id), FOREIGN KEY(riege_id) REFERENCES riege (id));
INSERT INTO disziplin VALUES (1, 'sprint_50m_w_9_12', '50 m', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'W', 9, 12);
INSERT INTO disziplin VALUES (2, 'sprint_50m_w_9_12', '50 m', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'M', 10, 12);
INSERT INTO disziplin VALUES (3, 'ballwurf_200g_w_12_99', 'Ballwurf', 'WURF', 'm', 'GROESSER_IST_BESSER', '200g', 'W', 12, 99);
INSERT INTO schueler VALUES (1, 'Zoe', 'Abel', '5a', 'W', 2014, 0, NULL, NULL);
INSERT INTO schueler VALUES (2, 'Ben', 'Abel', '10a', 'M', 2010, 0, NULL, NULL);
INSERT INTO schueler VALUES (3, 'Ada', 'Abel', '5a', 'W', 2014, 0, NULL, NULL);
INSERT INTO schueler VALUES (4, 'Ada', 'Zorn', '5a', 'W', 2014, 0, NULL, NULL);
INSERT INTO riege VALUES (1, 1, '5a', 1, 0);
INSERT INTO teilnahme VALUES (1, 1, 1, 9.5, NULL, NULL, NULL, NULL);
PRAGMA user_version = 2;
)sql";

// Starts from an empty folder, not from the ready database that the Schema fixture provides,
// because these tests write the old state themselves.
class AlteDatenbankMigrieren : public kadu_test::TempOrdner {};

TEST_F(AlteDatenbankMigrieren, SchritteDreiBisZehnLaufenNachEinemSicherungsaufruf) {
  const fs::path pfad = ordner() / "kadu.db";
  {
    // The surrounding block closes this connection before the migration, so the old state is read
    // back from the file by a new connection.
    auto alt = oeffne_datenbank(pfad, SchluesselA);
    ASSERT_TRUE(alt);
    ASSERT_TRUE(alt->fuehre_aus(AlteDatenbank));
  }
  auto db = oeffne_datenbank(pfad, SchluesselA);
  ASSERT_TRUE(db);
  std::vector<std::int64_t> aufrufe;
  // Records the argument of each callback. Eight steps run, 3 to 10, yet the list holds a single
  // 2: the call comes once per migration, not once per step.
  auto ergebnis = migriere_schema(*db, [&](std::int64_t frueher) { aufrufe.push_back(frueher); });
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  EXPECT_EQ(*ergebnis, (MigrationsErgebnis{MigrationsErgebnis::Art::Migriert, 2}));
  EXPECT_EQ(aufrufe, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(schema_version(*db).value_or(-1), 10);

  // Nummern nach Klasse (Bytefolge: "10a" vor "5a"), Nachname, Vorname, id.
  auto nummern = db->bereite_vor("SELECT id FROM schueler ORDER BY nummer");
  ASSERT_TRUE(nummern);
  std::vector<std::int64_t> reihe;
  while (nummern->schritt().value_or(false)) reihe.push_back(nummern->ganzzahl(0).value_or(-1));
  // Traced: Ben Abel in 10a (id 2) comes first, then in 5a Ada Abel (3), Zoe Abel (1) and Ada Zorn
  // (4). Surname decides before first name, so Zoe Abel stands ahead of Ada Zorn.
  EXPECT_EQ(reihe, (std::vector<std::int64_t>{2, 3, 1, 4}));
  EXPECT_EQ(frage_ganzzahl(*db, "SELECT MIN(nummer) FROM schueler").value_or(-1), 1);

  // Rows 1 and 2 share a config_key, but only the W row moves, from 9 to 8; the M row keeps its
  // 10. Row 3 rises from 12 to 14.
  EXPECT_EQ(frage_ganzzahl(*db, "SELECT altersklasse_von FROM disziplin WHERE id = 1").value_or(-1), 8);
  EXPECT_EQ(frage_ganzzahl(*db, "SELECT altersklasse_von FROM disziplin WHERE id = 2").value_or(-1), 10);
  EXPECT_EQ(frage_ganzzahl(*db, "SELECT altersklasse_von FROM disziplin WHERE id = 3").value_or(-1), 14);

  // Ergaenzte Spalten stehen am Ende ihrer Tabellen, in der Reihenfolge der Schritte.
  EXPECT_EQ(spaltenliste(*db, "riege").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"id", "disziplin_id", "klasse", "nummer", "abgeschlossen", "kriterien"}));
  auto teilnahme = spaltenliste(*db, "teilnahme").value_or(std::vector<std::string>{});
  // Stops the test before size() - 3 is calculated, which would wrap around to a huge index for a
  // shorter, unsigned size.
  ASSERT_GE(teilnahme.size(), 3u);
  EXPECT_EQ(teilnahme[teilnahme.size() - 3], "ohne_sportprothese");
  EXPECT_EQ(teilnahme[teilnahme.size() - 2], "messmethode");
  EXPECT_EQ(teilnahme.back(), "aenderung");
  // This row was written before the column existed, so its value can only come from the migration.
  auto messmethode = db->bereite_vor("SELECT messmethode FROM teilnahme WHERE id = 1");
  ASSERT_TRUE(messmethode && messmethode->schritt().value_or(false));
  EXPECT_EQ(messmethode->text(0).value_or(""), "MANUELL");

  auto indizes = indexliste(*db, "schueler").value_or(std::vector<std::string>{});
  EXPECT_NE(std::find(indizes.begin(), indizes.end(), "ix_schueler_nummer"), indizes.end());
  EXPECT_TRUE(pruefe_datenbank(pfad, SchluesselA));

  // The same list is passed again: its size stays 1 because an up-to-date database triggers no
  // callback.
  auto nochmal = migriere_schema(*db, [&](std::int64_t frueher) { aufrufe.push_back(frueher); });
  ASSERT_TRUE(nochmal);
  EXPECT_EQ(nochmal->art, MigrationsErgebnis::Art::Aktuell);
  EXPECT_EQ(aufrufe.size(), 1u);
}

// Eine Datenbank, wie das Programm der Version 8 sie schrieb, mit Ergebnissen: sie
// bekommt nach dem Sicherungsaufruf die Marke (0 fuer jede Teilnahme) und ihren
// Trigger, danach speichert der Speicher wie immer, und die Marke zaehlt mit.
TEST_F(AlteDatenbankMigrieren, Version8BekommtDieAenderungsmarkeUndSpeichert) {
  const fs::path pfad = ordner() / "kadu.db";
  {
    auto alt = oeffne_datenbank(pfad, SchluesselA);
    ASSERT_TRUE(alt);
    // Tables and indexes need two passes. The map is sorted by name, so ix_riege_nummer comes
    // before riege, and creating an index on a table that does not exist yet fails.
    for (const auto& [name, sql] : KatalogVersion8) {
      if (sql.starts_with("CREATE TABLE")) {
        ASSERT_TRUE(alt->fuehre_aus(sql)) << name;
      }
    }
    for (const auto& [name, sql] : KatalogVersion8) {
      if (sql.starts_with("CREATE INDEX")) {
        ASSERT_TRUE(alt->fuehre_aus(sql)) << name;
      }
    }
    // The values follow the column order of the version 8 catalogue: in riege, kriterien (NULL)
    // stands before nummer, whereas the migrated version 2 table has it at the end. user_version
    // comes last and tells the migration where to start.
    ASSERT_TRUE(alt->fuehre_aus(
        "INSERT INTO disziplin VALUES (1, 'sprint_50m_w_9_12', '50 m', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'W', "
        "8, 12);"
        "INSERT INTO schueler VALUES (1, 'Zoe', 'Abel', '5a', 'W', 2014, 0, NULL, NULL, 1);"
        "INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0);"
        "INSERT INTO teilnahme VALUES (1, 1, 1, 9.5, 'MANUELL', NULL, 300, NULL, NULL, '2025-06-27 09:00:00.000000');"
        "PRAGMA user_version = 8;"));
  }
  auto db = oeffne_datenbank(pfad, SchluesselA);
  ASSERT_TRUE(db);
  std::vector<std::int64_t> aufrufe;
  auto ergebnis = migriere_schema(*db, [&](std::int64_t frueher) { aufrufe.push_back(frueher); });
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  EXPECT_EQ(*ergebnis, (MigrationsErgebnis{MigrationsErgebnis::Art::Migriert, 8}));
  EXPECT_EQ(aufrufe, (std::vector<std::int64_t>{8}));
  EXPECT_EQ(schema_version(*db).value_or(-1), 10);
  // Here the whole catalogue can be compared, because a version 8 table has its columns in the
  // same order as a new one. The version 2 test checks the columns singly instead.
  EXPECT_EQ(katalog(*db), ErwarteterKatalog);
  EXPECT_TRUE(pruefe_datenbank(pfad, SchluesselA));

  auto teilnahmen = lade_teilnahmen(*db);
  ASSERT_TRUE(teilnahmen) << teilnahmen.error().text();
  ASSERT_EQ(teilnahmen->size(), 1u);
  // Kept as the state before the change, since saving takes both the participation as read and the
  // new one. Changing this object directly would lose the old side.
  const Teilnahme gelesen = teilnahmen->front();
  EXPECT_EQ(gelesen.leistung, 9.5);
  EXPECT_EQ(gelesen.aenderung, 0);
  Teilnahme neu = gelesen;
  neu.leistung = 9.1;
  ASSERT_TRUE(leistung_speichern(*db, gelesen, neu, {"2026-06-27 09:05:03", "Hauptrechner"}));
  // The result goes from 9.5 to 9.1, a real difference, so the trigger raises the mark from 0 to 1
  // without the test setting it.
  EXPECT_EQ(frage_ganzzahl(*db, "SELECT aenderung FROM teilnahme WHERE id = 1").value_or(-1), 1);
  // Saving leaves one entry in aenderungsverlauf, a table that the catalogue comparison above
  // showed to be absent after the migration.
  EXPECT_EQ(frage_ganzzahl(*db, "SELECT COUNT(*) FROM aenderungsverlauf").value_or(-1), 1);
  // The additional table does not make the schema count as outdated.
  EXPECT_EQ(migriere_schema(*db, ohne_fortschritt).value().art, MigrationsErgebnis::Art::Aktuell);
}

TEST_F(Schema, VorhandeneSpaltenAendernNichts) {
  // These functions return whether they changed anything. The fallback is the opposite of the
  // expected value, true here and false further down, so an error fails the check and does not
  // look like the right answer.
  EXPECT_EQ(ergaenze_spalte(db(), "schueler", "behinderungsklasse", "VARCHAR").value_or(true), false);
  EXPECT_EQ(ergaenze_nummer(db()).value_or(true), false);
  EXPECT_EQ(ergaenze_indizes(db()).value_or(true), false);
  EXPECT_EQ(ergaenze_aenderungsmarke(db()).value_or(true), false);
  EXPECT_EQ(ergaenze_vergebene_ids(db()).value_or(true), false);
  // Only one of the three triggers is removed; that alone is enough for the step to report a
  // change, and the comparison below shows that it was restored with the same text.
  sql("DROP TRIGGER tr_riege_vergeben");
  EXPECT_EQ(ergaenze_vergebene_ids(db()).value_or(false), true);
  sql("DROP TRIGGER tr_teilnahme_aenderung");
  EXPECT_EQ(ergaenze_aenderungsmarke(db()).value_or(false), true);
  EXPECT_EQ(katalog(db()), ErwarteterKatalog);
  // The same for a missing index: the step creates it again and says so.
  sql("DROP INDEX ix_riege_nummer");
  EXPECT_EQ(ergaenze_indizes(db()).value_or(false), true);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ix_riege_nummer'"), 1);
}

TEST_F(Schema, AlleDatenLoeschenLaesstLeereTabellenUndDieVersion) {
  sql("INSERT INTO disziplin VALUES (1, 'k', 'n', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'W', 8, 12)");
  sql("INSERT INTO schueler VALUES (1, 'A', 'B', '5a', 'W', 2014, 0, NULL, NULL, 1)");
  // This table is not part of the expected catalogue. Deleting must remove it altogether, not
  // merely empty it, or the comparison below would find an extra entry.
  sql("CREATE TABLE aenderungsverlauf (id INTEGER PRIMARY KEY AUTOINCREMENT, x TEXT)");
  ASSERT_TRUE(loesche_alle_daten(db()));
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM disziplin") + zahl("SELECT COUNT(*) FROM schueler"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM sqlite_master WHERE name = 'aenderungsverlauf'"), 0);
  EXPECT_EQ(katalog(db()), ErwarteterKatalog);
  // The version must survive the deletion, otherwise the next start would take the database for
  // one still to be migrated.
  EXPECT_EQ(version(), 10);
  // Die neu angelegte teilnahme zaehlt ihre Aenderungen wie vorher.
  sql("INSERT INTO disziplin VALUES (1, 'k', 'n', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'W', 8, 12)");
  // The order of the inserts matters: riege refers to disziplin, and teilnahme refers to both
  // riege and schueler, so the referenced rows have to exist first.
  sql("INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0)");
  sql("INSERT INTO schueler VALUES (1, 'A', 'B', '5a', 'W', 2014, 0, NULL, NULL, 1)");
  // The columns left out get their defaults: SQLite assigns the id, messmethode becomes MANUELL,
  // aenderung starts at 0 and leistung is NULL.
  sql("INSERT INTO teilnahme (schueler_id, riege_id) VALUES (1, 1)");
  // Goes from NULL to 9.5, so this also shows that the trigger was created again and counts a
  // first result. The insert before it does not count, as the trigger reacts to updates only.
  sql("UPDATE teilnahme SET leistung = 9.5");
  EXPECT_EQ(zahl("SELECT aenderung FROM teilnahme"), 1);
}

TEST_F(Schema, AlleDatenLoeschenIstEineTransaktion) {
  sql("INSERT INTO disziplin VALUES (1, 'k', 'n', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'W', 8, 12)");
  sql("INSERT INTO schueler VALUES (1, 'A', 'B', '5a', 'W', 2014, 0, NULL, NULL, 1)");
  sql("INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0)");
  sql("INSERT INTO teilnahme (schueler_id, riege_id) VALUES (1, 1)");
  // Eine fremde Tabelle, die auf disziplin verweist, laesst das Wegwerfen von
  // disziplin scheitern, nachdem teilnahme, riege und schueler schon fort waeren.
  sql("CREATE TABLE fremd (d INTEGER REFERENCES disziplin (id))");
  // The row is essential. With foreign keys enforced, SQLite deletes all rows of a table before
  // dropping it, and this fails only if another row still refers to one of them; an empty fremd
  // would not get in the way.
  sql("INSERT INTO fremd VALUES (1)");
  auto geloescht = loesche_alle_daten(db());
  ASSERT_FALSE(geloescht);
  EXPECT_EQ(geloescht.error().text(), "Datenbankfehler: FOREIGN KEY constraint failed");
  // The failed call must not leave its transaction open, and the counts below show that the tables
  // dropped before the error are back with their rows.
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 1);
  EXPECT_TRUE(pruefe_datenbank(pfad(), SchluesselA));
}

// Eine volle Platte beim ersten Anlegen laesst keine halbe Datenbank zurueck, und
// der naechste Start mit Platz legt das Schema fertig an.
class SchemaAufVollerPlatte : public kadu_test::TempOrdner {};

TEST_F(SchemaAufVollerPlatte, AbgebrochenesAnlegenWirdBeimNaechstenStartFertig) {
  const fs::path pfad = ordner() / "klein" / "kadu.db";
  {
    // Declared before the connections in this block, so it is destroyed after they are closed.
    // Where mounting is not possible the test is skipped, not failed.
    const kadu_test::KleinesDateisystem klein(ordner() / "klein", 256 << 10);
    if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
    {
      auto db = oeffne_datenbank(pfad, SchluesselA);
      ASSERT_TRUE(db) << db.error().text();
      // Filled only after the database has been opened, so that the lack of space hits the
      // migration and not the opening.
      klein.fuelle();
      auto migriert = migriere_schema(*db, ohne_fortschritt);
      ASSERT_FALSE(migriert);
      // It is not enough that the migration fails: the error must also be recognisable as a full
      // disk, or any other failure would satisfy the test.
      EXPECT_TRUE(migriert.error().datentraeger_voll()) << migriert.error().diagnose();
    }
    klein.leere();
    // Nichts von dem Anlegen blieb: die Pruefung sieht keine Tabellen, und der Start
    // nimmt die Datenbank als eine, die die Migration erst anlegt.
    auto geprueft = pruefe_datenbank(pfad, SchluesselA, Neuanlage::Verboten);
    ASSERT_FALSE(geprueft);
    EXPECT_EQ(geprueft.error().text(), TabellenFehlenText);
    // The two checks judge the same file differently: the one above demands the tables, this one
    // accepts their absence as long as the migration can still create them.
    ASSERT_TRUE(pruefe_datenbank_vor_migration(pfad, SchluesselA, Neuanlage::Verboten));
    auto db = oeffne_datenbank(pfad, SchluesselA, Neuanlage::Verboten);
    ASSERT_TRUE(db);
    auto migriert = migriere_schema(*db, ohne_fortschritt);
    ASSERT_TRUE(migriert) << migriert.error().text();
    // The earlier version 0 shows that the aborted attempt did not leave a version number behind
    // either.
    EXPECT_EQ(*migriert, (MigrationsErgebnis{MigrationsErgebnis::Art::Migriert, 0}));
    EXPECT_EQ(katalog(*db), ErwarteterKatalog);
    EXPECT_TRUE(pruefe_datenbank(pfad, SchluesselA, Neuanlage::Verboten));
  }
}

// Aeltere Programme legten die Tabellen einzeln an; was davon auf Version 0 steht,
// gilt beim Start als zu migrieren, eine fremde Datenbank mit Version nicht.
TEST_F(Schema, HalbesSchemaDerVersionNullWirdMigriert) {
  // teilnahme goes before riege because it refers to it. disziplin and schueler remain, which
  // makes the schema half complete.
  sql("DROP TABLE teilnahme");
  sql("DROP TABLE riege");
  sql("PRAGMA user_version = 0");
  EXPECT_EQ(pruefe_datenbank(pfad(), SchluesselA).error().text(), TabellenFehlenText);
  ASSERT_TRUE(pruefe_datenbank_vor_migration(pfad(), SchluesselA));
  EXPECT_EQ(migriere_schema(db(), ohne_fortschritt).value(),
            (MigrationsErgebnis{MigrationsErgebnis::Art::Migriert, 0}));
  EXPECT_TRUE(pruefe_datenbank(pfad(), SchluesselA));

  // The same gap, but now with version 3. Tables are missing although the number says that a
  // schema was once finished, so even the check before the migration refuses the database.
  sql("DROP TABLE teilnahme");
  sql("PRAGMA user_version = 3");
  EXPECT_EQ(pruefe_datenbank_vor_migration(pfad(), SchluesselA).error().text(), TabellenFehlenText);
}

}  // namespace
}  // namespace kadu_daten
