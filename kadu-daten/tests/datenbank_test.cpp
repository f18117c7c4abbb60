/*
 * Works on real encrypted database files and checks who may open them, what a failure reports and
 * what it leaves on disk. The fixture supplies a migrated database at pfad() under SchluesselA,
 * which sql() and zahl() use; most tests open further connections to the same file, since keys,
 * locks and settings only show between connections. Failures are checked by kind and often by
 * exact text, because callers tell a wrong key, a full disk and an SQL error apart by them. The
 * last tests need no database and cover path building and moving files.
 */
#include "kadu-daten/datenbank/datenbank.hpp"

#include "db_hilfen.hpp"
#include "plattform/text/text.hpp"

#include <chrono>
#include <cstdio>

namespace kadu_daten {
namespace {

using kadu_test::SchluesselA;
using kadu_test::SchluesselB;
namespace fs = std::filesystem;

// One text serves both causes, a wrong key and a file that is no database, so the tests compare it
// in full.
constexpr std::string_view FalscherSchluesselText =
    "Die Datenbank laesst sich mit diesem Schluessel nicht oeffnen (falscher Schluessel oder keine "
    "Kadu-Tool-Datenbank).";

class Datenbank : public kadu_test::MitDatenbank {
 protected:
  // The disziplin row must come first because the riege row refers to it. The same reference later
  // keeps disziplin 1 from being deleted.
  void fuelle() {
    sql("INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, geschlecht, "
        "altersklasse_von, altersklasse_bis) VALUES (1, 'sprint_50m_w_9_12', '50 m', 'SPRINT', 's', "
        "'KLEINER_IST_BESSER', 'W', 8, 12)");
    sql("INSERT INTO riege (id, disziplin_id, klasse, nummer, abgeschlossen) VALUES (1, 1, '5a', 1, 0)");
  }
};

TEST_F(Datenbank, FalscherSchluesselUndTextdateiGebenDenFestenText) {
  fuelle();
  const fs::path textdatei = ordner() / "notiz.txt";
  kadu_test::schreibe(textdatei, "Das ist keine Datenbank, sondern eine Notiz mit genug Text fuer eine Seite.\n");

  struct Fall {
    fs::path pfad;
    std::string schluessel;
  };
  // The first case is a real database with the wrong key, the second a file that is no database
  // under a well-formed key. Both must end in the same error.
  for (const Fall& fall : {Fall{pfad(), SchluesselB}, Fall{textdatei, SchluesselA}}) {
    SCOPED_TRACE(fall.pfad.string());
    ::testing::internal::CaptureStderr();
    auto verbindung = oeffne_datenbank(fall.pfad, fall.schluessel);
    // Die Engine schreibt bei falschem Schluessel sonst Meldungen auf stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(verbindung);
    EXPECT_EQ(verbindung.error().art(), DatenFehlerArt::FalscherSchluessel);
    EXPECT_EQ(verbindung.error().text(), FalscherSchluesselText);
    // The complete message, including its diagnostic part, must not reveal the key.
    EXPECT_EQ(verbindung.error().vollstaendig().find(fall.schluessel), std::string::npos);
  }
  // The failed attempt must not have overwritten the foreign file.
  EXPECT_EQ(kadu_test::lies(textdatei).substr(0, 12), "Das ist kein");
  // Derselbe Schluessel in Grossbuchstaben steht fuer dieselben Bytes.
  std::string gross = SchluesselA;
  // std::toupper is undefined for negative values, hence the cast to unsigned char first. Only the
  // hex letters change.
  for (char& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(oeffne_datenbank(pfad(), gross));
}

// Die Engine stellt ihre Protokollstufe beim ersten Schluessel eines Prozesses
// zurueck; darum oeffnet hier ein frischer Prozess.
TEST_F(Datenbank, FalscherSchluesselSchreibtAuchAlsErsterNichtsNachStderr) {
  fuelle();
  // 2>&1 merges stderr into the pipe, because popen hands over stdout only. The quotes keep a path
  // with spaces together as one argument.
  const std::string befehl = std::string(KADU_SCHLUESSELPROBE) + " '" + pfad().string() + "' " + SchluesselB + " 2>&1";
  FILE* probe = ::popen(befehl.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  std::string ausgabe;
  char puffer[256];
  while (std::fgets(puffer, sizeof puffer, probe) != nullptr) ausgabe += puffer;
  // The output is read to its end first, then pclose gives the exit status; 0 means that the probe
  // ended normally.
  EXPECT_EQ(::pclose(probe), 0);
  // The comparison covers the whole output, so a single extra line from the engine fails the test.
  EXPECT_EQ(ausgabe, "FalscherSchluessel\n");
}

// Auf voller Platte laesst sich der gemeinsame Speicher des WAL nicht anlegen: die
// Datenbank oeffnet sich dann nur lesend. Lesen und Pruefen gehen, ein Schreiben
// scheitert mit dem Fehler der vollen Platte, nie mit "falscher Schluessel" (sonst
// ersetzte jemand deswegen den Schluessel oder die Datenbank).
TEST_F(Datenbank, VollePlatteLaesstLesenUndPruefenUndMeldetSieBeimSchreiben) {
  // 512 << 10 is 524288 bytes: enough for the migrated database, and small enough to be filled up
  // quickly.
  const kadu_test::KleinesDateisystem klein(ordner() / "klein", 512 << 10);
  if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  const fs::path voll = ordner() / "klein" / "kadu.db";
  {
    // The inner block closes this connection before the disk is filled. Otherwise its shared
    // memory would still exist, and the later opening would not have to create it.
    auto db = testhilfen::migrierte_datenbank(voll, SchluesselA);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->fuehre_aus("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                               "nummer) VALUES ('Ada', 'A', '5a', 'W', 2015, 0, 1)"));
  }
  klein.fuelle();
  auto verbindung = oeffne_datenbank(voll, SchluesselA, Neuanlage::Verboten);
  ASSERT_TRUE(verbindung) << verbindung.error().vollstaendig();
  // value_or(-1) turns a failed query into a number that no count can have, so an error cannot
  // pass for a result.
  EXPECT_EQ(frage_ganzzahl(*verbindung, "SELECT COUNT(*) FROM schueler").value_or(-1), 1);
  EXPECT_TRUE(pruefe_datenbank(voll, SchluesselA, Neuanlage::Verboten));
  EXPECT_TRUE(datenbank_gueltig(voll, SchluesselA));

  const std::string einfuegen = "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                                "nummer) VALUES ('Ben', 'B', '5a', 'M', 2015, 0, 2)";
  const auto geschrieben = fuehre_sql_aus(*verbindung, einfuegen);
  ASSERT_FALSE(geschrieben);
  // The kind must be Datei and not Sqlite, so that callers see a disk problem. The user gets the
  // fixed text, while the path appears only in the diagnosis.
  EXPECT_EQ(geschrieben.error().art(), DatenFehlerArt::Datei) << geschrieben.error().vollstaendig();
  EXPECT_TRUE(geschrieben.error().datentraeger_voll());
  EXPECT_EQ(geschrieben.error().text(), DatentraegerVollText);
  EXPECT_TRUE(geschrieben.error().diagnose().contains(textregeln::als_literal(voll.string())))
      << geschrieben.error().diagnose();
  // The same insert inside in_transaktion must report the same kind of error, whether it comes
  // from the start of the transaction or from the statement.
  const auto in_einer = in_transaktion(*verbindung, [&] { return fuehre_sql_aus(*verbindung, einfuegen); });
  ASSERT_FALSE(in_einer);
  EXPECT_EQ(in_einer.error().art(), DatenFehlerArt::Datei) << in_einer.error().vollstaendig();

  // Mit Platz, und ohne die lesende Verbindung (deren Speicher des WAL teilen sich alle
  // Verbindungen des Prozesses), schreibt die naechste wieder.
  klein.leere();
  // Assigning an error destroys the connection held until now and thereby closes it. It has to
  // happen before the next opening.
  verbindung = fehler(DatenFehler::falscher_schluessel());
  auto schreibend = oeffne_datenbank(voll, SchluesselA, Neuanlage::Verboten);
  ASSERT_TRUE(schreibend);
  const auto danach = fuehre_sql_aus(*schreibend, einfuegen);
  EXPECT_TRUE(danach) << danach.error().vollstaendig();
}

TEST_F(Datenbank, KeinSchluesseltextKommtNichtInsSqlUndLegtNichtsAn) {
  const fs::path neu = ordner() / "neu.db";
  // One key is too short, one has the right length but a letter outside hex, one has 62 good
  // characters plus two quote marks that would end an SQL literal, and one is empty. Each must be
  // refused on its form alone.
  for (const std::string& schluessel : {std::string(63, 'a'), std::string(64, 'g'), SchluesselA.substr(0, 62) + "'\"",
                                       std::string()}) {
    SCOPED_TRACE(schluessel);
    auto verbindung = oeffne_datenbank(neu, schluessel);
    ASSERT_FALSE(verbindung);
    EXPECT_EQ(verbindung.error().art(), DatenFehlerArt::FalscherSchluessel);
    // That no file appears shows that the key is checked before anything is created.
    EXPECT_FALSE(fs::exists(neu));
  }
}

TEST_F(Datenbank, FremdschluesselSindAufJederVerbindungAn) {
  fuelle();
  // SQLite keeps foreign_keys and busy_timeout per connection and not in the file, so a second
  // opening has to set them again. The second round would notice if only the first one did.
  for (int runde = 0; runde < 2; ++runde) {
    auto verbindung = oeffne_datenbank(pfad(), SchluesselA);
    ASSERT_TRUE(verbindung);
    EXPECT_EQ(frage_ganzzahl(*verbindung, "PRAGMA foreign_keys").value_or(-1), 1);
    EXPECT_EQ(frage_ganzzahl(*verbindung, "PRAGMA busy_timeout").value_or(-1), 5000);
    auto modus = verbindung->bereite_vor("PRAGMA journal_mode");
    // Two things can fail here: preparing the statement, and fetching the row, where schritt()
    // gives true if there is one.
    ASSERT_TRUE(modus && modus->schritt().value_or(false));
    EXPECT_EQ(modus->text(0).value_or(""), "wal");

    // riege 1 still refers to this row, so the deletion is refused.
    auto geloescht = fuehre_sql_aus(*verbindung, "DELETE FROM disziplin WHERE id = ?1", {std::int64_t{1}});
    ASSERT_FALSE(geloescht);
    EXPECT_EQ(geloescht.error().text(), "Datenbankfehler: FOREIGN KEY constraint failed");
    // The opposite direction: no disziplin 99 exists, so a riege cannot refer to it.
    EXPECT_FALSE(fuehre_sql_aus(*verbindung, "INSERT INTO riege (disziplin_id, klasse, nummer, abgeschlossen) "
                                             "VALUES (99, '5b', 2, 0)"));
  }
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM disziplin"), 1);
}

TEST_F(Datenbank, OhneNeuanlageBleibtEineFehlendeDateiFehlend) {
  const fs::path fehlt = ordner() / "fehlt" / "kadu.db";
  // The folder is created so that the file is the only thing missing. The same folder later shows
  // that no side file was left behind.
  fs::create_directories(fehlt.parent_path());
  auto verbindung = oeffne_datenbank(fehlt, SchluesselA, Neuanlage::Verboten);
  ASSERT_FALSE(verbindung);
  EXPECT_EQ(verbindung.error().art(), DatenFehlerArt::Sqlite);
  EXPECT_EQ(verbindung.error().text(), "Datenbankfehler: unable to open database file: " + fehlt.string());
  EXPECT_FALSE(fs::exists(fehlt));
  // Checking must not create the file either, although opening is part of it.
  EXPECT_FALSE(pruefe_datenbank(fehlt, SchluesselA, Neuanlage::Verboten));
  EXPECT_FALSE(datenbank_gueltig(fehlt, SchluesselA));
  EXPECT_TRUE(fs::is_empty(fehlt.parent_path()));

  // Mit Neuanlage entsteht eine leere Datenbank; ihr fehlen die Tabellen.
  auto geprueft = pruefe_datenbank(fehlt, SchluesselA);
  ASSERT_FALSE(geprueft);
  EXPECT_EQ(geprueft.error().text(), "Die Datenbank enthält nicht die erwarteten Kadu-Tool-Tabellen.");
  EXPECT_TRUE(fs::exists(fehlt));
  EXPECT_TRUE(oeffne_datenbank(fehlt, SchluesselA, Neuanlage::Verboten));
}

TEST_F(Datenbank, PruefungVerlangtVierTabellenAberKeinenVerlauf) {
  EXPECT_TRUE(pruefe_datenbank(pfad(), SchluesselA));
  EXPECT_TRUE(datenbank_gueltig(pfad(), SchluesselA));
  // datenbank_gueltig answers only yes or no; a wrong key and a missing table look the same here.
  // pruefe_datenbank gives the reason.
  EXPECT_FALSE(datenbank_gueltig(pfad(), SchluesselB));

  // One missing table is enough to fail. The key is still right, so the error is of kind
  // Veranstaltung and not FalscherSchluessel.
  sql("DROP TABLE riege");
  auto geprueft = pruefe_datenbank(pfad(), SchluesselA);
  ASSERT_FALSE(geprueft);
  EXPECT_EQ(geprueft.error().art(), DatenFehlerArt::Veranstaltung);
  EXPECT_EQ(geprueft.error().text(), "Die Datenbank enthält nicht die erwarteten Kadu-Tool-Tabellen.");
  EXPECT_FALSE(datenbank_gueltig(pfad(), SchluesselA));
}

TEST_F(Datenbank, KopieWechseltDenSchluessel) {
  fuelle();
  const fs::path kopie = ordner() / "kopie.db";
  // The keys follow the order of the paths: first that of the source, then that of the copy.
  ASSERT_TRUE(kopiere_datenbank(pfad(), kopie, SchluesselA, SchluesselB));

  auto mit_a = oeffne_datenbank(kopie, SchluesselA);
  ASSERT_FALSE(mit_a);
  EXPECT_EQ(mit_a.error().art(), DatenFehlerArt::FalscherSchluessel);
  auto mit_b = oeffne_datenbank(kopie, SchluesselB);
  ASSERT_TRUE(mit_b);
  EXPECT_EQ(frage_ganzzahl(*mit_b, "SELECT COUNT(*) FROM riege").value_or(-1), 1);
  // The schema version is kept in user_version, apart from the tables. If the copy lost it, the
  // file would look like one of another schema version.
  EXPECT_EQ(frage_ganzzahl(*mit_b, "PRAGMA user_version").value_or(-1), AktuelleSchemaVersion);
  EXPECT_TRUE(pruefe_datenbank(kopie, SchluesselB));
}

TEST_F(Datenbank, KopieInFremdesZielOderAusFehlenderQuelleAendertNichts) {
  fuelle();
  // Ein Ziel unter einem anderen Schluessel bleibt Byte fuer Byte, wie es war.
  const fs::path fremd = ordner() / "fremd.db";
  // Creates the target under SchluesselB first. The next copy expects SchluesselA there and must
  // fail before it writes.
  ASSERT_TRUE(kopiere_datenbank(pfad(), fremd, SchluesselA, SchluesselB));
  const std::string vorher = kadu_test::lies(fremd);
  auto kopiert = kopiere_datenbank(pfad(), fremd, SchluesselA, SchluesselA);
  ASSERT_FALSE(kopiert);
  EXPECT_EQ(kopiert.error().art(), DatenFehlerArt::FalscherSchluessel);
  EXPECT_EQ(kadu_test::lies(fremd), vorher);

  const fs::path quelle = ordner() / "nicht-da.db";
  const fs::path ziel = ordner() / "ziel.db";
  // Opening a missing source could create it as an empty database and copy that. Neither file may
  // exist afterwards.
  auto ohne_quelle = kopiere_datenbank(quelle, ziel, SchluesselA, SchluesselA);
  ASSERT_FALSE(ohne_quelle);
  EXPECT_EQ(ohne_quelle.error().art(), DatenFehlerArt::Sqlite);
  EXPECT_FALSE(fs::exists(quelle));
  EXPECT_FALSE(fs::exists(ziel));
}

TEST_F(Datenbank, KopieIstStimmigWaehrendEinAndererSchreibt) {
  fuelle();
  auto schreiber = oeffne_datenbank(pfad(), SchluesselA);
  ASSERT_TRUE(schreiber);
  // The transaction stays open while the copy runs, so the second riege is written but not
  // committed.
  auto transaktion = Transaktion::beginne(*schreiber);
  ASSERT_TRUE(transaktion);
  ASSERT_TRUE(fuehre_sql_aus(*schreiber, "INSERT INTO riege (disziplin_id, klasse, nummer, abgeschlossen) "
                                         "VALUES (1, '5b', 2, 0)"));
  const fs::path kopie = ordner() / "kopie.db";
  ASSERT_TRUE(kopiere_datenbank(pfad(), kopie, SchluesselA, SchluesselA));
  // The commit comes after the copy and must still work, so copying has not disturbed the writer.
  ASSERT_TRUE(transaktion->commit());

  auto gelesen = oeffne_datenbank(kopie, SchluesselA);
  ASSERT_TRUE(gelesen);
  // 1 and not 2: the copy holds the last committed state, without the pending row.
  EXPECT_EQ(frage_ganzzahl(*gelesen, "SELECT COUNT(*) FROM riege").value_or(-1), 1);
}

TEST_F(Datenbank, ZweiterSchreiberWartetDieBusyZeitUndScheitert) {
  auto erster = oeffne_datenbank(pfad(), SchluesselA);
  auto zweiter = oeffne_datenbank(pfad(), SchluesselA);
  ASSERT_TRUE(erster && zweiter);
  // beginne takes the write lock at once and not at the first write, so the second connection
  // already has to wait in its own beginne.
  auto haelt = Transaktion::beginne(*erster);
  ASSERT_TRUE(haelt);
  // Leser stoeren den Schreiber im WAL-Modus nicht.
  EXPECT_EQ(frage_ganzzahl(*zweiter, "SELECT COUNT(*) FROM schueler").value_or(-1), 0);

  const auto start = std::chrono::steady_clock::now();
  auto wartet = Transaktion::beginne(*zweiter);
  const auto gewartet = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(wartet);
  EXPECT_EQ(wartet.error().text(), "Datenbankfehler: database is locked");
  // The configured waiting time is 5000 ms; 4500 leaves some slack and still proves that the call
  // waited rather than failing straight away. The test takes about that long.
  EXPECT_GE(gewartet, std::chrono::milliseconds(4500));
  // After the failed start the connection must be outside any transaction, or its next one could
  // not begin.
  EXPECT_FALSE(zweiter->in_transaktion());
}

TEST_F(Datenbank, GescheitertesCommitRolltZurueck) {
  ASSERT_TRUE(db().fuehre_aus("BEGIN IMMEDIATE"));
  // Aufgeschobene Fremdschluessel-Pruefung: erst das COMMIT scheitert.
  sql("PRAGMA defer_foreign_keys = ON");
  // Neither schueler 7 nor riege 7 exists. Thanks to the deferred check the insert itself passes.
  sql("INSERT INTO teilnahme (schueler_id, riege_id) VALUES (7, 7)");
  // When COMMIT fails on a foreign key, SQLite leaves the transaction open. beende_transaktion
  // must roll back itself, otherwise the row and the write lock would remain.
  auto beendet = beende_transaktion(db());
  ASSERT_FALSE(beendet);
  EXPECT_EQ(beendet.error().text(), "Datenbankfehler: FOREIGN KEY constraint failed");
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 0);
}

TEST(Dateihilfen, PfadeUndVerschieben) {
  // The suffix is appended to the path text: no separator is added and no extension replaced. That
  // gives the names of the side files next to a database.
  EXPECT_EQ(pfad_mit_anhang("/daten/v/kadu.db", "-shm"), fs::path("/daten/v/kadu.db-shm"));
  EXPECT_EQ(pfad_mit_anhang("/daten/v/", "-wal"), fs::path("/daten/v/-wal"));
  // The given name replaces the last component, so the result lies beside the file and not below
  // it.
  EXPECT_EQ(verbinde_pfad("/daten/v/kadu.db", "kadu.db.vor-uebernahme-1"), fs::path("/daten/v/kadu.db.vor-uebernahme-1"));
}

class Verschieben : public kadu_test::TempOrdner {};

TEST_F(Verschieben, BenenntUmOderMeldetDenFehler) {
  const fs::path von = ordner() / "a";
  kadu_test::schreibe(von, "inhalt");
  ASSERT_TRUE(verschiebe_datei(von, ordner() / "b"));
  EXPECT_FALSE(fs::exists(von));
  EXPECT_EQ(kadu_test::lies(ordner() / "b"), "inhalt");

  // The two functions report differently: verschiebe_datei gives an error of kind Datei,
  // benenne_um the plain system code.
  auto fehlt = verschiebe_datei(ordner() / "nicht-da", ordner() / "c");
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().art(), DatenFehlerArt::Datei);
  auto umbenannt = benenne_um(ordner() / "nicht-da", ordner() / "c");
  ASSERT_FALSE(umbenannt);
  EXPECT_EQ(umbenannt.error(), std::errc::no_such_file_or_directory);
}

// Ueber Dateisysteme hinweg (ein kleines tmpfs als Ziel) wird nie an der Stelle des
// Ziels kopiert: passt die Kopie nicht, bleibt das alte Ziel ganz, und keine halbe
// Temporaerdatei bleibt liegen.
TEST_F(Verschieben, UeberDateisystemeNurGanzOderGarNicht) {
  // 64 << 10 is 65536 bytes, and the file to be moved has 131072. A rename cannot cross file
  // systems, so this move has to copy.
  const kadu_test::KleinesDateisystem klein(ordner() / "klein", 64 << 10);
  if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  const fs::path ziel = ordner() / "klein" / "veranstaltung.json";
  kadu_test::schreibe(ziel, "alt");
  const fs::path gross = ordner() / "gross";
  kadu_test::schreibe(gross, std::string(128 << 10, 'g'));
  auto voll = verschiebe_datei(gross, ziel);
  ASSERT_FALSE(voll);
  EXPECT_EQ(std::get<DateiFehler>(voll.error().variante()).code, std::errc::no_space_on_device);
  EXPECT_EQ(kadu_test::lies(ziel), "alt");
  // The source may go only once the copy is complete; here it is still the only full version.
  EXPECT_TRUE(fs::exists(gross));
  EXPECT_EQ(kadu_test::dateinamen(ordner() / "klein"), std::vector<std::string>{"veranstaltung.json"});

  const fs::path klein_neu = ordner() / "neu";
  kadu_test::schreibe(klein_neu, "neu");
  // This small file fits, which also shows that the failed attempt gave its space back. Now the
  // target is replaced and the source removed.
  ASSERT_TRUE(verschiebe_datei(klein_neu, ziel));
  EXPECT_EQ(kadu_test::lies(ziel), "neu");
  EXPECT_FALSE(fs::exists(klein_neu));
  EXPECT_EQ(kadu_test::dateinamen(ordner() / "klein"), std::vector<std::string>{"veranstaltung.json"});
}

}  // namespace
}  // namespace kadu_daten
