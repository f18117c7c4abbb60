/*
 * Makes backups of an event and checks archive contents, file names, errors and behaviour under
 * concurrent writes. schreibe_sicherungszip returns the archive as bytes with a consistent
 * database copy inside. erstelle_sicherung stores one in the event's backup folder under a name
 * made from reason and clock, and with Rohkopie::Ja falls back to the plain files when the
 * consistent way fails. The clock stands still during a test, so repeated backups meet on the same
 * name. Work folders go under the test's own TMPDIR, so an empty tmp() shows that they were
 * removed.
 */
#include "kadu-daten/sicherung/sicherung.hpp"

#include "sicherung_hilfen.hpp"

#include "kadu-daten/sicherung/archiv_import.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;
using kadu_test::SchluesselA;

// Gives each test one event with a database of three pupils, Zoe, Ben and Ada, under SchluesselA.
// Tests that swap the key in ablage() change it for the later calls of that test alone, as the
// data folder is set up anew each time.
class Sicherung : public kadu_test::MitDatenordner {
 protected:
  void SetUp() override {
    // The base comes first because it creates the temporary folder and ablage(), which lege_an
    // needs. lege_an then returns the id from which pfade() derives where the database goes.
    MitDatenordner::SetUp();
    id_ = lege_an("Sportfest 2026");
    lege_datenbank_an(pfade(id_).datenbank, SchluesselA);
  }
  const std::string& id() const { return id_; }
  // Spelled out here instead of asking sicherungsordner, so the location is checked against a
  // fixed expectation.
  fs::path backups() { return ablage().datenordner / "automatische-sicherungen" / id_; }

  // Entpackt die genannten Eintraege eines Archivs in einen neuen Ordner.
  fs::path entpacke(const std::string& zip, const std::string& name) {
    const fs::path ziel = ordner() / name;
    fs::create_directories(ziel);
    // A failed unpacking is recorded without ending the test, and the path is returned all the
    // same.
    EXPECT_TRUE(entpacke_archiv(zip, ziel, SicherungsEintraege));
    return ziel;
  }

 private:
  std::string id_;
};

// Ein frischer Datenordner: die erste Veranstaltung und ihre erste Sicherung stehen nach
// einem Stromausfall, der jeden nicht synchronisierten Namen verliert, noch da, mit
// allen Ordnern davor ("veranstaltungen", der Ordner der Veranstaltung,
// "automatische-sicherungen" und der ihrer Sicherungen).
class FrischerDatenordner : public kadu_test::MitDatenordner {};

TEST_F(FrischerDatenordner, ErsteVeranstaltungUndErsteSicherungUeberdauernEinenStromausfall) {
  // Has to exist before the event is created, so that the making of the folders falls within its
  // lifetime.
  const kadu_test::Stromausfall ausfall;
  const std::string id = lege_an("Sportfest 2026");
  const auto p = pfade(id);
  lege_datenbank_an(p.datenbank, SchluesselA);
  auto sicherung = erstelle_sicherung(ablage(), id, "leistungsdaten-loeschen", Rohkopie::Nein);
  ASSERT_TRUE(sicherung) << sicherung.error().text();

  const fs::path liste = ablage().datenordner / "veranstaltungen";
  // The four files cover both branches of the data folder: settings, index and active event under
  // veranstaltungen, and the archive under automatische-sicherungen.
  for (const fs::path& pfad : {p.konfiguration, liste / "index.json", liste / "aktiv.json", *sicherung}) {
    SCOPED_TRACE(pfad.string());
    EXPECT_TRUE(ausfall.ueberdauert(ordner(), pfad));
  }
}

TEST_F(Sicherung, ArchivHaeltGenauSeineEintraegeUndDieDatenbankOeffnetSich) {
  const auto p = pfade(id());
  // With the layout and both images present the archive has five entries. The expected names below
  // are in archive order, not sorted.
  schreibe(p.urkunden_layout, "{\"seiten\": []}");
  schreibe(p.schulstempel, testhilfen::kleines_png(1));
  schreibe(p.unterschrift, testhilfen::kleines_png(2));
  schreibe(p.ordner / "roter_faden.json", "{}");  // gehoert nicht in die Sicherung

  auto zip = schreibe_sicherungszip(ablage(), id());
  ASSERT_TRUE(zip) << zip.error().text();
  const auto verzeichnis = kadu_test::zentralverzeichnis(*zip);
  EXPECT_EQ(kadu_test::eintragsnamen(*zip),
            (std::vector<std::string>{"kadu.db", "veranstaltung.json", "urkunden_layout.json", "schulstempel.png",
                                      "unterschrift.png"}));
  for (const auto& e : verzeichnis) {
    SCOPED_TRACE(e.name);
    // Method 8 is deflate. A DOS date counts years from 1980 in its upper bits, then month << 5,
    // then the day, so 0x21 = 32 + 1 is 1 January 1980, here at 00:00. The entries thus carry no
    // real file times.
    EXPECT_EQ(e.methode, 8);
    EXPECT_EQ(e.dos_datum, 0x21);
    EXPECT_EQ(e.dos_zeit, 0);
  }

  const fs::path aus = entpacke(*zip, "aus");
  // Opening with SchluesselA shows that the copy keeps the key of the original.
  EXPECT_EQ(vornamen(aus / "kadu.db", SchluesselA), "Zoe,Ben,Ada,");
  EXPECT_EQ(lies(aus / "veranstaltung.json"), lies(p.konfiguration));
  EXPECT_EQ(lies(aus / "schulstempel.png"), lies(p.schulstempel));
  EXPECT_TRUE(fs::is_empty(tmp()));  // der Arbeitsordner ist wieder weg
}

TEST_F(Sicherung, GleicheSekundeZaehltHochUndErsetztNie) {
  std::vector<std::string> namen;
  for (int i = 0; i < 3; ++i) {
    // The standing clock gives the same time stamp on each pass, so the first name is bare and _1
    // and _2 follow. Without a reason the prefix is auto-backup.
    auto pfad = erstelle_sicherung(ablage(), id(), std::nullopt, Rohkopie::Nein);
    ASSERT_TRUE(pfad) << pfad.error().text();
    EXPECT_EQ(pfad->parent_path(), backups());
    namen.push_back(pfad->filename().string());
  }
  EXPECT_EQ(namen, (std::vector<std::string>{"auto-backup_2026-06-27_09-05-03.zip",
                                             "auto-backup_2026-06-27_09-05-03_1.zip",
                                             "auto-backup_2026-06-27_09-05-03_2.zip"}));
  // Ohne weitere Dateien hat das Archiv genau die beiden Pflichteintraege.
  EXPECT_EQ(kadu_test::eintragsnamen(lies(backups() / namen[0])),
            (std::vector<std::string>{"kadu.db", "veranstaltung.json"}));

  // The reason is turned into a slug: capitals become small, the space a hyphen, and the "!" at
  // the end leaves nothing. The name differs from the three above, so it needs no counter.
  auto vor = erstelle_sicherung(ablage(), id(), "Testdaten Erzeugen!", Rohkopie::Nein);
  ASSERT_TRUE(vor);
  EXPECT_EQ(vor->filename(), "vor-aktion_testdaten-erzeugen_2026-06-27_09-05-03.zip");

  // Vier gleichzeitige Sicherungen derselben Sekunde: vier Dateien, keine ersetzt.
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so no lock is needed. The start value is an error, so a
  // slot that was not filled cannot pass as a success.
  std::vector<Ergebnis<fs::path>> ergebnisse(4, fehler(veranstaltungsfehler("")));
  for (std::size_t i = 0; i < 4; ++i) {
    // i is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, i] { ergebnisse[i] = erstelle_sicherung(ablage(), id(), "riegen-loeschen", Rohkopie::Nein); });
  }
  for (auto& t : threads) t.join();
  // Which thread gets which counter is open, so a set is compared. Two equal names would also
  // leave it with fewer than four.
  std::set<std::string> gleichzeitig;
  for (const auto& e : ergebnisse) {
    ASSERT_TRUE(e) << e.error().text();
    gleichzeitig.insert(e->filename().string());
  }
  EXPECT_EQ(gleichzeitig, (std::set<std::string>{"vor-aktion_riegen-loeschen_2026-06-27_09-05-03.zip",
                                                  "vor-aktion_riegen-loeschen_2026-06-27_09-05-03_1.zip",
                                                  "vor-aktion_riegen-loeschen_2026-06-27_09-05-03_2.zip",
                                                  "vor-aktion_riegen-loeschen_2026-06-27_09-05-03_3.zip"}));
  for (const auto& name : gleichzeitig) {
    EXPECT_EQ(kadu_test::eintragsnamen(lies(backups() / name)).size(), 2u) << name;
  }
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(Sicherung, OhneEinstellungsdateiNurMitRohkopie) {
  // The settings file is a required entry, so the consistent archive fails and leaves no backup
  // folder behind. With Rohkopie::Ja the database alone is still saved, and the name gains -roh so
  // that the two kinds can be told apart.
  fs::remove(pfade(id()).konfiguration);
  auto ohne = erstelle_sicherung(ablage(), id(), "wiederherstellung", Rohkopie::Nein);
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().art(), DatenFehlerArt::Datei);
  EXPECT_FALSE(fs::exists(backups()));

  auto roh = erstelle_sicherung(ablage(), id(), "wiederherstellung", Rohkopie::Ja);
  ASSERT_TRUE(roh) << roh.error().text();
  EXPECT_EQ(roh->filename(), "vor-aktion_wiederherstellung-roh_2026-06-27_09-05-03.zip");
  const std::string zip = lies(*roh);
  EXPECT_EQ(kadu_test::eintragsnamen(zip), std::vector<std::string>{"kadu.db"});
  EXPECT_EQ(vornamen(entpacke(zip, "roh") / "kadu.db", SchluesselA), "Zoe,Ben,Ada,");

  // Even without a reason a raw copy is not named auto-backup. It gets sicherung-roh as its reason
  // and so carries the vor-aktion prefix.
  auto ohne_anlass = erstelle_sicherung(ablage(), id(), std::nullopt, Rohkopie::Ja);
  ASSERT_TRUE(ohne_anlass);
  EXPECT_EQ(ohne_anlass->filename(), "vor-aktion_sicherung-roh_2026-06-27_09-05-03.zip");
}

TEST_F(Sicherung, RohkopieNimmtProtokollDateienMit) {
  // Eine offene Verbindung im WAL-Modus haelt "-wal" und "-shm" neben der Datenbank.
  auto offen = oeffne_datenbank(pfade(id()).datenbank, SchluesselA);
  ASSERT_TRUE(offen);
  // The change goes into the -wal file. offen has to stay open until the copy is made, because
  // SQLite normally writes the log back and removes both files when the last connection closes.
  ASSERT_TRUE(offen->fuehre_aus("UPDATE schueler SET klasse = '6a'"));
  ablage().schluessel = kadu_test::SchluesselB;  // das konsistente Archiv scheitert am Schluessel
  auto roh = erstelle_sicherung(ablage(), id(), std::nullopt, Rohkopie::Ja);
  ASSERT_TRUE(roh) << roh.error().text();
  EXPECT_EQ(kadu_test::eintragsnamen(lies(*roh)),
            (std::vector<std::string>{"kadu.db", "kadu.db-wal", "kadu.db-shm", "veranstaltung.json"}));
}

TEST_F(Sicherung, Fehler) {
  // A wrong key has its own error kind. The right key is put back straight after, so that the
  // cases below fail for their own reasons.
  ablage().schluessel = kadu_test::SchluesselB;
  auto falscher_schluessel = schreibe_sicherungszip(ablage(), id());
  ASSERT_FALSE(falscher_schluessel);
  EXPECT_EQ(falscher_schluessel.error().art(), DatenFehlerArt::FalscherSchluessel);
  ablage().schluessel = SchluesselA;

  // This event gets settings but no database. The consistent backup needs the database and fails,
  // while the raw copy takes what is there, here the settings alone.
  const std::string ohne_db = lege_an("Ohne Datenbank");
  auto fehlt = erstelle_sicherung(ablage(), ohne_db, std::nullopt, Rohkopie::Nein);
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().text(), "Die Datenbank der Veranstaltung wurde nicht gefunden.");
  auto roh = erstelle_sicherung(ablage(), ohne_db, AnlassWiederherstellung, Rohkopie::Ja);
  ASSERT_TRUE(roh);
  EXPECT_EQ(kadu_test::eintragsnamen(lies(*roh)), std::vector<std::string>{"veranstaltung.json"});

  // An invalid id is refused even with Rohkopie::Ja: the fallback covers unreadable contents, not
  // an unknown event.
  for (const std::string_view falsche_id : {"../x", "A", ""}) {
    auto ordner = sicherungsordner(ablage(), falsche_id);
    ASSERT_FALSE(ordner);
    EXPECT_EQ(ordner.error().text(), "Die ausgewaehlte Veranstaltung wurde nicht gefunden.");
    EXPECT_FALSE(erstelle_sicherung(ablage(), falsche_id, std::nullopt, Rohkopie::Ja));
  }
  // Failed attempts have to clear their work folders as well.
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(Sicherung, SicherungsdateiPfad) {
  ASSERT_TRUE(erstelle_sicherung(ablage(), id(), "testdaten", Rohkopie::Nein));
  ASSERT_TRUE(erstelle_sicherung(ablage(), id(), "testdaten", Rohkopie::Nein));
  // These decoys exist on disk, so a refusal comes from the check and not from a missing file: a
  // folder with a valid name, a file ending in .ZIP, and one that ../../ from the backup folder
  // really reaches.
  fs::create_directory(backups() / "auto-backup_2026-06-27_09-05-04.zip");
  schreibe(backups() / "auto-backup_2026-06-27_09-05-05.ZIP", "x");
  schreibe(ordner() / "daten" / "auto-backup_2026-06-27_09-05-06.zip", "x");

  // The second backup of the same second was given _1, which is the name asked for here.
  EXPECT_EQ(sicherungsdatei_pfad(ablage(), id(), "vor-aktion_testdaten_2026-06-27_09-05-03_1.zip"),
            backups() / "vor-aktion_testdaten_2026-06-27_09-05-03_1.zip");
  for (const std::string_view name : {"auto-backup_2026-06-27_09-05-04.zip", "auto-backup_2026-06-27_09-05-05.ZIP",
                                      "auto-backup_2026-06-27_09-05-07.zip",
                                      "../../auto-backup_2026-06-27_09-05-06.zip",
                                      "x/vor-aktion_testdaten_2026-06-27_09-05-03.zip"}) {
    EXPECT_FALSE(sicherungsdatei_pfad(ablage(), id(), name)) << name;
  }
  // The file name is valid and the file exists, so the id alone causes the refusal.
  EXPECT_FALSE(sicherungsdatei_pfad(ablage(), "../" + id(), "vor-aktion_testdaten_2026-06-27_09-05-03.zip"));
}

}  // namespace
}  // namespace kadu_daten

namespace kadu_daten {
namespace {

// Unter Schreiblast ist jede Sicherung ein ganzer Stand: jede Schreibtransaktion legt
// zwei Teilnehmer an, die Kopie haelt von beiden Arten gleich viele, besteht die Pruefung und liegt zwischen den Staenden vor und nach
// ihrer Sicherung. Die Schreiber hoeren nach einer festen Zahl auf, damit auch eine
// Kopie, die immer neu beginnt, irgendwann endet.
TEST_F(Sicherung, KopieUnterSchreiblastIstEinGanzerStand) {
  const fs::path db = pfade(id()).datenbank;
  {
    // The block closes this connection before the writers start. The fill rows take the numbers
    // 101 to 4100.
    auto fuellen = oeffne_datenbank(db, SchluesselA);
    ASSERT_TRUE(fuellen);
    // Genug Seiten, dass eine Kopie Zeit braucht.
    auto gefuellt = fuellen->fuehre_aus("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                                    "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
                                    "SELECT printf('%.80c', 'x') || i, 'Fuell', '7b', 'M', 2012, 0, 100 + i FROM n");
    ASSERT_TRUE(gefuellt) << gefuellt.error().diagnose();
  }
  constexpr int Schreiber = 8;
  constexpr int JeSchreiber = 1500;
  // Gezaehlt vor dem Beginn und nach dem Festschreiben: dazwischen liegt jede Transaktion.
  std::atomic<int> begonnen{0};
  std::atomic<int> festgeschrieben{0};
  std::atomic<bool> fertig{false};
  std::atomic<int> fehler_beim_schreiben{0};
  std::vector<std::thread> schreiber;
  for (int s = 0; s < Schreiber; ++s) {
    // s is copied because the loop moves on while the thread runs. Each thread opens its own
    // connection, so the writers meet in the database file and not in a shared handle.
    schreiber.emplace_back([&, s] {
      auto verbindung = oeffne_datenbank(db, SchluesselA);
      if (!verbindung) {
        // Counted rather than asserted here: the count also ends the waiting loop of the main
        // thread, which would otherwise wait for commits that may not come.
        ++fehler_beim_schreiben;
        return;
      }
      for (int i = 0; i < JeSchreiber && !fertig; ++i) {
        ++begonnen;
        auto t = Transaktion::beginne(*verbindung);
        // Each writer has its own range: s = 7 and i = 1499 gives 21999, the highest. NeuB adds
        // 100000, so the numbers do not overlap with each other or with the fill rows.
        const SqlWert nummer{std::int64_t{10000 + s * JeSchreiber + i}};
        // The chain stops at the first failure, so commit runs only after both inserts worked.
        // That keeps NeuA and NeuB equal in each committed state, which the copies are measured
        // by.
        const bool gut =
            t &&
            fuehre_sql_aus(*verbindung,
                           "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
                           "VALUES (printf('%.80c', 'y') || ?1, 'NeuA', '8a', 'W', 2013, 0, ?1)",
                           {nummer}) &&
            fuehre_sql_aus(*verbindung,
                           "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
                           "VALUES (printf('%.80c', 'z') || ?1, 'NeuB', '8b', 'M', 2013, 0, ?1 + 100000)",
                           {nummer}) &&
            t->commit();
        if (!gut) {
          ++fehler_beim_schreiben;
          return;
        }
        ++festgeschrieben;
      }
    });
  }
  while (festgeschrieben < 50 && fehler_beim_schreiben == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // At this point at least 50 transactions are committed or a writer has failed, which the check
  // after the join reports.
  int unter_last = 0;
  for (int runde = 0; runde < 5; ++runde) {
    SCOPED_TRACE(runde);
    // festgeschrieben rises after a commit, so it may lag behind the table but not run ahead of
    // it; begonnen rises before a transaction, so it is not too low. With 60 committed before and
    // 75 begun after, the copy must hold between 60 and 75 pairs.
    const int vorher = festgeschrieben;
    auto zip = schreibe_sicherungszip(ablage(), id());
    const int nachher = begonnen;
    unter_last += festgeschrieben - vorher;
    ASSERT_TRUE(zip) << zip.error().text();
    // A folder per round keeps the database of an earlier round from being checked again.
    const fs::path aus = entpacke(*zip, "runde" + std::to_string(runde));
    ASSERT_TRUE(pruefe_datenbank(aus / "kadu.db", SchluesselA, Neuanlage::Verboten));
    auto kopie = oeffne_datenbank(aus / "kadu.db", SchluesselA, Neuanlage::Verboten);
    ASSERT_TRUE(kopie);
    auto abfrage = kopie->bereite_vor(
        "SELECT (SELECT count(*) FROM schueler WHERE nachname = 'NeuA'), (SELECT count(*) FROM schueler WHERE nachname = 'NeuB')");
    ASSERT_TRUE(abfrage && abfrage->schritt().value_or(false));
    // The fallbacks differ, -1 here and -2 below, so two failed reads do not pass as equal counts.
    const auto neue = abfrage->ganzzahl(0).value_or(-1);
    EXPECT_EQ(abfrage->ganzzahl(1).value_or(-2), neue);
    // Der Stand stammt aus der Zeit dieser Sicherung.
    EXPECT_GE(neue, vorher);
    EXPECT_LE(neue, nachher);
  }
  // Set before the join, so writers stop at their next pass instead of running through all 1500.
  fertig = true;
  for (auto& t : schreiber) t.join();
  EXPECT_EQ(fehler_beim_schreiben, 0);
  // Die Schreiber kamen waehrend der Sicherungen zum Zug.
  EXPECT_GT(unter_last, 0);
}

}  // namespace
}  // namespace kadu_daten
