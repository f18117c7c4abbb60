// Sicherungen einspielen (automatisch oder hochgeladen), die Backup-Seite mit ihren
// Downloads, Ausfuhr und Einfuhr einer Veranstaltung: ueber echtes HTTP, mit
// Archiven, die der Speicher schreibt, und Datenbanken unter zwei Schluesseln.
#include "kadu-server/seiten/sicherungen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/sicherung/archiv_import.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/sicherung/wiederherstellung.hpp"
#include "kadu-server/seiten/tests/veranstaltung_hilfen.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/bild.hpp"
#include "testhilfen/ordner.hpp"
#include "testhilfen/zip.hpp"

namespace {

namespace fs = std::filesystem;
using kadu_server::seiten::dateiendung;
using kadu_server::seiten::sicherer_dateiname;
using testclient::enthaelt;
using veranstaltung_test::Veranstaltungsseiten;

// Expected whenever the confirmation word is not exactly "wiederherstellen". The tests below try a
// capital first letter and a leading space.
constexpr std::string_view Bestaetigen = "Bitte die Wiederherstellung bestätigen.";

// The table fixes the rules by example. Separators and runs of spaces become one underscore, so
// "a\b  c.ZIP" gives "a_b_c.ZIP" with its case kept. Leading dots and underscores go, accents and
// ligatures are reduced to plain letters, and the reserved device name "con" gets an underscore in
// front. A name made of underscores alone ends up empty, so callers must expect an empty result.
TEST(SichererDateiname, MachtNamenSicherUndNimmtDieEndung) {
  const std::pair<std::string_view, std::string_view> namen[] = {
      {"Schüler Liste.zip", "Schuler_Liste.zip"}, {"../../etc/passwd", "etc_passwd"}, {"con.zip", "_con.zip"},
      {"ordner/backup.zip", "ordner_backup.zip"}, {"___", ""},  {"a\\b  c.ZIP", "a_b_c.ZIP"},
      {"ﬁle.zip", "file.zip"},
  };
  for (const auto& [roh, sicher] : namen) EXPECT_EQ(sicherer_dateiname(roh), sicher) << roh;
  // The extension starts at the last dot, so "a.tar.gz" gives ".gz". Leading dots do not open one:
  // ".zip" has no extension, while "..x.zip" has ".zip". The upload test further down relies on
  // this when it sends a file called ".zip".
  const std::pair<std::string_view, std::string_view> endungen[] = {
      {"backup.zip", ".zip"}, {"a.tar.gz", ".gz"}, {".zip", ""}, {"backup", ""}, {"..x.zip", ".zip"}, {"", ""}};
  for (const auto& [name, endung] : endungen) EXPECT_EQ(dateiendung(name), endung) << name;
}

// Gives each test one event under key A plus helpers that work around the server: they read the
// backup folder, write rows directly into the database and build archives. Tests start the server
// themselves, because many need to prepare files or databases before it runs.
class Sicherungsseiten : public Veranstaltungsseiten {
 protected:
  // The base set-up has to run first, since anlegen() needs the data folder it prepares. The id is
  // kept because the folder name, the URLs and the backup folder are all derived from it.
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    id_ = anlegen({{"veranstaltungsname", "Sportfest"}}, rahmen_test::SchluesselA);
  }

  fs::path sicherungsordner(const std::string& id) const { return ordner() / "automatische-sicherungen" / id; }
  // A missing folder counts as no backups, so tests may call this before the first backup has been
  // made.
  std::vector<std::string> sicherungen(const std::string& id) const {
    return fs::exists(sicherungsordner(id)) ? testhilfen::dateinamen(sicherungsordner(id)) : std::vector<std::string>{};
  }
  // The counter runs on across calls, so names and numbers never repeat within a test. Adding 2
  // pupils and later 1 more gives V0, V1 and V2 with the numbers 100, 101 and 102.
  void schueler_dazu(const std::string& id, int anzahl) {
    for (int k = 0; k < anzahl; ++k) {
      const int i = naechster_++;
      sql(id, "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) VALUES ('V" +
                  std::to_string(i) + "', 'N', '5a', 'W', 2015, 0, " + std::to_string(i + 100) + ")");
    }
  }
  // Packs the event as it is at the moment of the call, so later changes to the database are not
  // in the returned bytes. A failure is recorded without ending the test, and the result is then
  // an empty string. The key must be the one the event's database was written with.
  std::string archiv(const std::string& id, const std::string& schluessel = rahmen_test::SchluesselA) {
    auto bytes = kadu_daten::schreibe_sicherungszip(ablage(schluessel), id);
    EXPECT_TRUE(bytes) << bytes.error().text();
    return bytes.value_or("");
  }
  // Das Archiv mit anderen Eintraegen; ein Inhalt von nullopt laesst den Eintrag weg.
  static std::string umgebaut(const std::string& zip,
                              const std::vector<std::pair<std::string, std::optional<std::string>>>& aenderungen) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    const fs::path tmp = fs::temp_directory_path() / ("kadu_test_umbau_" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    // Only these five names are unpacked, so an entry under another name does not survive the
    // rebuild. The contents are read into memory before the folder is removed, and the changes are
    // then applied to that list alone.
    const std::string_view namen[] = {"kadu.db", "veranstaltung.json", "urkunden_layout.json", "schulstempel.png",
                                      "unterschrift.png"};
    auto vorhanden = kadu_daten::entpacke_archiv(zip, tmp, namen);
    EXPECT_TRUE(vorhanden);
    std::vector<std::pair<std::string, std::string>> inhalte;
    for (const auto& name : *vorhanden) inhalte.emplace_back(name, testhilfen::lies(tmp / name));
    fs::remove_all(tmp);
    // The old entry is removed before the new one is added, so a replacement never leaves two
    // entries of one name. A name not there yet is simply appended. Dropping "kadu.db" and adding
    // "sicherung/kadu.db" thus moves the database into a subfolder.
    for (const auto& [name, neu] : aenderungen) {
      std::erase_if(inhalte, [&](const auto& e) { return e.first == name; });
      if (neu) inhalte.emplace_back(name, *neu);
    }
    // The views point into the strings held by inhalte, so that vector must stay alive and
    // unchanged until the archive has been written.
    std::vector<std::pair<std::string, std::string_view>> ansichten(inhalte.begin(), inhalte.end());
    std::string aus;
    testhilfen::gespeichertes_zip(ansichten, aus);
    return aus;
  }
  // Returns the answer to the POST without following it, so a test can check status and target
  // first and then fetch the message with flash_nach().
  testclient::Antwort hochladen(testclient::Seitenclient& c, const std::string& id, std::string bestaetigung,
                                std::string dateiname, std::string inhalt) {
    return c.post_multipart("/veranstaltungen/" + id + "/backup-wiederherstellen", {{"bestaetigung", bestaetigung}},
                            {{"backup_datei", std::move(dateiname), std::move(inhalt)}});
  }
  // The message is not part of the redirect itself; it appears on the page the redirect leads to,
  // so that page has to be fetched with the same client.
  std::string flash_nach(testclient::Seitenclient& c, const testclient::Antwort& weiterleitung) {
    return c.folgen(weiterleitung).koerper;
  }

  std::string id_;
  int naechster_ = 0;
};

TEST_F(Sicherungsseiten, StartsicherungEinspielenNimmtDieNeuenSchuelerZurueckUndSichertSieVorher) {
  // Taken while the event has neither pupils nor a stamp. Both are added afterwards, so restoring
  // this backup must bring the count from 5 to 0 and remove the stamp file.
  auto start = kadu_daten::erstelle_sicherung(ablage(), id_, std::nullopt, kadu_daten::Rohkopie::Nein);
  ASSERT_TRUE(start) << start.error().text();
  schueler_dazu(id_, 5);
  const std::string alter_stempel = testhilfen::kleines_png(7);
  testhilfen::schreibe(ordner_von(id_) / "schulstempel.png", alter_stempel);
  starten();
  auto c = client();

  // Gross geschrieben gilt nicht, und nichts aendert sich.
  auto abgelehnt = c.post("/veranstaltungen/" + id_ + "/sicherung-einspielen",
                          {{"bestaetigung", "Wiederherstellen"}, {"sicherung", start->filename().string()}});
  ASSERT_EQ(abgelehnt.status, 302) << abgelehnt;
  EXPECT_EQ(abgelehnt.feld("location").value_or(""),
            "/veranstaltungen/" + id_ + "/backup-wiederherstellen#automatische-sicherungen");
  EXPECT_TRUE(flash_nach(c, abgelehnt).find(Bestaetigen) != std::string::npos);
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler"), 5);
  // Still the one backup from the beginning: a refused confirmation is turned away before the
  // backup of the current state is made.
  EXPECT_EQ(sicherungen(id_).size(), 1u);

  auto a = c.post("/veranstaltungen/" + id_ + "/sicherung-einspielen",
                  {{"bestaetigung", "wiederherstellen"}, {"sicherung", start->filename().string()}});
  ASSERT_EQ(a.status, 302) << a;
  EXPECT_EQ(a.feld("location").value_or(""), "/veranstaltungen");
  EXPECT_TRUE(enthaelt(c.folgen(a), "„Sportfest“ wurde vollständig wiederhergestellt. Der vorherige Stand liegt als "
                                    "automatische Sicherung bereit."));
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler"), 0);
  // Das Archiv hatte keinen Stempel: der der Veranstaltung ist weg.
  EXPECT_FALSE(fs::exists(ordner_von(id_) / "schulstempel.png"));

  std::string vorher;
  // Picks the backup that the restore made of the state before it. Just one restore has succeeded
  // so far, so the prefix matches one file. The other file in the folder is the one made at the
  // beginning.
  for (const auto& name : sicherungen(id_)) {
    if (name.starts_with("vor-aktion_wiederherstellung_")) vorher = name;
  }
  ASSERT_FALSE(vorher.empty());
  // Die Sicherung davor haelt die fuenf; sie wieder einspielen bringt sie zurueck.
  auto zurueck = c.post("/veranstaltungen/" + id_ + "/sicherung-einspielen",
                        {{"bestaetigung", "wiederherstellen"}, {"sicherung", vorher}});
  ASSERT_EQ(zurueck.status, 302) << zurueck;
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler"), 5);
  // The stamp was deleted by the first restore, so its return shows that the earlier backup held
  // the images as well as the database.
  EXPECT_EQ(testhilfen::lies(ordner_von(id_) / "schulstempel.png"), alter_stempel);

  // Die Seite listet sie mit ihrem Anlass; "ZIP" laedt genau diese Bytes.
  auto seite = c.get("/veranstaltungen/" + id_ + "/backup-wiederherstellen");
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "vor dem Einspielen eines Backups"));
  const std::string link = "/veranstaltungen/" + id_ + "/sicherung/" + vorher;
  EXPECT_TRUE(enthaelt(seite, "href=\"" + link + "\""));
  auto download = c.get(link);
  ASSERT_EQ(download.status, 200) << download;
  // Compares the download with the file on disk byte for byte, so the server must send the stored
  // archive and not pack a new one.
  EXPECT_EQ(download.koerper, testhilfen::lies(sicherungsordner(id_) / vorher));
  EXPECT_EQ(download.feld("content-type").value_or(""), "application/zip");
  EXPECT_EQ(download.feld("content-disposition").value_or(""), "attachment; filename=" + vorher);
}

// Neben jedem Download eines Backups sagt die Seite, dass es ohne die Schluessel-Datei
// auf keinem anderen Rechner aufgeht, und fuehrt zu ihrem Download.
TEST_F(Sicherungsseiten, DieSeiteNenntDenSchluesselNebenJedemBackupDownload) {
  const std::string hinweis = "Ein Backup öffnet sich auf einem anderen Rechner nur mit der Schlüssel-Datei dieses Rechners.";
  const std::string verweis =
      "<a href=\"/veranstaltung#datenbank-schluessel-section\">Schlüssel-Datei herunterladen</a>";
  starten();
  auto c = client();
  struct Fall {
    const char* stand;
    std::size_t hinweise;
  };
  // The page has one download of its own, hence one notice without any automatic backup. With a
  // backup in the list there is a second place to download from and so a second notice. The second
  // case builds on the first and must follow it.
  for (const Fall f : {Fall{"ohne automatische Sicherung", 1}, Fall{"mit automatischer Sicherung", 2}}) {
    SCOPED_TRACE(f.stand);
    if (f.hinweise == 2) {
      ASSERT_TRUE(kadu_daten::erstelle_sicherung(ablage(), id_, std::nullopt, kadu_daten::Rohkopie::Nein));
    }
    auto seite = c.get("/veranstaltungen/" + id_ + "/backup-wiederherstellen");
    ASSERT_EQ(seite.status, 200) << seite;
    std::size_t gefunden = 0;
    // The search goes on one character behind each hit, so every occurrence is counted once. The
    // link is searched from the position of the notice onwards, so one that stands before the last
    // notice does not satisfy it.
    for (auto pos = seite.koerper.find(hinweis); pos != std::string::npos; pos = seite.koerper.find(hinweis, pos + 1)) {
      ++gefunden;
      EXPECT_NE(seite.koerper.find(verweis, pos), std::string::npos) << seite;
    }
    EXPECT_EQ(gefunden, f.hinweise) << seite;
    // Der Hinweis steht hinter dem Download, zu dem er gehoert.
    EXPECT_LT(seite.koerper.find("Lade vorher ein aktuelles Backup dieser Veranstaltung herunter"),
              seite.koerper.find(hinweis));
  }
  // Follows the link by hand: the target page must really contain the anchor named in it and the
  // button for the key file, or the notice would lead nowhere.
  auto ziel = c.get("/veranstaltung");
  ASSERT_EQ(ziel.status, 200) << ziel;
  EXPECT_TRUE(enthaelt(ziel, "id=\"datenbank-schluessel-section\"")) << ziel;
  EXPECT_TRUE(enthaelt(ziel, "Schlüssel-Datei herunterladen</button>")) << ziel;
}

TEST_F(Sicherungsseiten, LehntInDerReihenfolgeDerPruefungenAbUndLaesstAllesStehen) {
  schueler_dazu(id_, 2);
  // This archive holds 2 pupils, and a third is added further down once the server runs. The count
  // therefore tells the states apart: 3 means that no refused upload got through, 2 means that the
  // valid archive at the end was restored.
  const std::string gut = archiv(id_);
  // Created without a key, then given a database under key B. The archive is complete and well
  // formed, so the wrong key is the one thing that can make it fail.
  const std::string fremd_id = anlegen({{"veranstaltungsname", "Fremd"}}, std::nullopt, kadu_daten::Aktivierung::Nein);
  ASSERT_TRUE(testhilfen::migrierte_datenbank(datenbank(fremd_id), rahmen_test::SchluesselB));
  const std::string fremd = archiv(fremd_id, rahmen_test::SchluesselB);
  const std::string db = testhilfen::lies(datenbank(id_));
  starten();
  auto c = client();
  schueler_dazu(id_, 1);
  const std::string json_vorher = testhilfen::lies(ordner_von(id_) / "veranstaltung.json");

  struct Fall {
    const char* wort;
    const char* dateiname;
    std::string inhalt;
    std::string meldung;
  };
  // Taken from the error itself, so the test checks that this error reaches the page and does not
  // depend on its wording.
  const std::string falsch_schluessel = kadu_daten::DatenFehler::falscher_schluessel().text();
  // The cases follow the order of the checks: confirmation, file chosen, extension, readable
  // archive, required entries, key, then the contents of the single files. The first case has a
  // wrong word and no file, and must name the word. "Backup.ZIP" passes the extension check, since
  // case does not matter there, and fails at its content. A database in a subfolder counts as
  // missing.
  const Fall faelle[] = {
      {"Wiederherstellen", "", "", std::string(Bestaetigen)},
      {" wiederherstellen", "backup.zip", gut, std::string(Bestaetigen)},
      {"wiederherstellen", "", "", "Bitte eine Backup-Datei auswählen."},
      {"wiederherstellen", "backup.zip.txt", gut, "Bitte ein ZIP-Backup hochladen."},
      {"wiederherstellen", "backup", gut, "Bitte ein ZIP-Backup hochladen."},
      {"wiederherstellen", ".zip", gut, "Bitte ein ZIP-Backup hochladen."},
      {"wiederherstellen", "Backup.ZIP", "kein zip", "Die hochgeladene Datei ist kein gültiges ZIP-Backup."},
      {"wiederherstellen", "ordner/backup.zip", umgebaut(gut, {{"kadu.db", std::nullopt}}),
       "Das ZIP enthält keine vollständige Veranstaltungs-Sicherung."},
      {"wiederherstellen", "b.zip", umgebaut(gut, {{"kadu.db", std::nullopt}, {"sicherung/kadu.db", db}}),
       "Das ZIP enthält keine vollständige Veranstaltungs-Sicherung."},
      {"wiederherstellen", "b.zip", fremd, falsch_schluessel},
      {"wiederherstellen", "b.zip", umgebaut(gut, {{"veranstaltung.json", "[1]"}}),
       "Die Veranstaltungs-Konfiguration ist ungültig."},
      {"wiederherstellen", "b.zip", umgebaut(gut, {{"veranstaltung.json", "{\"datum\": \"x\"}"}}),
       "Die Veranstaltungs-Konfiguration ist ungültig."},
      {"wiederherstellen", "b.zip", umgebaut(gut, {{"urkunden_layout.json", "{kaputt"}}),
       "Die Urkunden-Layoutdatei ist ungültig."},
      // Bilder gelten wie hochgeladene.
      {"wiederherstellen", "b.zip", umgebaut(gut, {{"unterschrift.png", "kein bild"}}),
       "Die hochgeladene Datei ist kein gültiges ZIP-Backup. Der Eintrag unterschrift.png ist kein lesbares PNG-Bild."},
  };
  // All cases run against the same event one after another, so a case that changed something would
  // show in the checks after the loop.
  for (const auto& fall : faelle) {
    auto a = hochladen(c, id_, fall.wort, fall.dateiname, fall.inhalt);
    ASSERT_EQ(a.status, 302) << fall.meldung << a;
    EXPECT_EQ(a.feld("location").value_or(""), "/veranstaltungen/" + id_ + "/backup-wiederherstellen");
    EXPECT_TRUE(flash_nach(c, a).find(fall.meldung) != std::string::npos) << fall.dateiname << ": " << fall.meldung;
  }
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler"), 3);
  // Accepts an empty folder too. Some refusals may come after the backup of the current state has
  // been made, so such files are allowed, but no backup made for another reason.
  for (const auto& n : sicherungen(id_)) EXPECT_TRUE(n.starts_with("vor-aktion_wiederherstellung_")) << n;
  EXPECT_EQ(testhilfen::lies(ordner_von(id_) / "veranstaltung.json"), json_vorher);

  // Gueltig ist auch ein Name null und ein Layout als leere Liste; der Stempel kommt mit.
  auto ok = hochladen(c, id_, "wiederherstellen", "ordner/Backup.ZIP",
                      umgebaut(gut, {{"veranstaltung.json", "{\"veranstaltungsname\": null}"},
                                     {"urkunden_layout.json", "[]"},
                                     {"schulstempel.png", testhilfen::kleines_png(8)}}));
  ASSERT_EQ(ok.status, 302) << ok;
  EXPECT_EQ(ok.feld("location").value_or(""), "/veranstaltungen");
  // The count falls from 3 to the 2 pupils in the archive. A path in front of the file name and a
  // capitalised extension do not stand in the way.
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler"), 2);
  EXPECT_EQ(testhilfen::lies(ordner_von(id_) / "urkunden_layout.json"), "[]");
  EXPECT_EQ(testhilfen::lies(ordner_von(id_) / "schulstempel.png"), testhilfen::kleines_png(8));

  // Eine unbekannte automatische Sicherung.
  auto unbekannt = c.post("/veranstaltungen/" + id_ + "/sicherung-einspielen",
                          {{"bestaetigung", "wiederherstellen"}, {"sicherung", "../kadu.db"}});
  ASSERT_EQ(unbekannt.status, 302) << unbekannt;
  // A backup name with a path in it is answered like any unknown name, with a redirect and a
  // message, although "../kadu.db" has the form of a path to a file.
  EXPECT_TRUE(enthaelt(c.folgen(unbekannt), "Diese Sicherung wurde nicht gefunden."));
}

TEST_F(Sicherungsseiten, BegleiterKommenNurBeiseiteWennDieLiveDatenbankKaputtIst) {
  const std::string gut = archiv(id_);
  // The clock is fixed because its time becomes part of the names given to files that are moved
  // aside. Without it the exact names below could not be predicted.
  starten(veranstaltung_test::feste_uhr(2025, 6, 12));
  auto c = client();
  const auto beiseite = [&] {
    std::vector<std::string> namen;
    for (const auto& n : testhilfen::dateinamen(ordner_von(id_))) {
      if (n.find(".vor-wiederherstellung-") != std::string::npos) namen.push_back(n);
    }
    return namen;
  };

  // The live database is intact here, so the restore has no reason to keep old companion files and
  // must leave nothing behind under the special name.
  ASSERT_EQ(hochladen(c, id_, "wiederherstellen", "b.zip", gut).status, 302);
  EXPECT_TRUE(beiseite().empty());

  // Die Datenbank fehlt, ein liegengebliebenes Journal nicht.
  fs::remove(datenbank(id_));
  // SQLite treats a "-wal" file beside a database as part of it. A stale one must therefore be out
  // of the way before the restored kadu.db takes its place, or its contents could be mixed into
  // the new database.
  testhilfen::schreibe(fs::path(datenbank(id_).string() + "-wal"), "altes journal");
  auto a = hochladen(c, id_, "wiederherstellen", "b.zip", gut);
  ASSERT_EQ(a.status, 302) << a;
  EXPECT_EQ(a.feld("location").value_or(""), "/veranstaltungen");
  const auto weg = beiseite();
  // The name is the old file name, then ".vor-wiederherstellung-", then the fixed time, so
  // "kadu.db-wal" ends in "2025-06-12_09-00-00". The content is compared as well, because the file
  // is to be kept and not merely renamed after being emptied.
  EXPECT_NE(std::find(weg.begin(), weg.end(), "kadu.db-wal.vor-wiederherstellung-2025-06-12_09-00-00"), weg.end());
  // The database itself was deleted beforehand, so just its "-wal" and "-shm" companions can turn
  // up here.
  for (const auto& n : weg) EXPECT_TRUE(n.starts_with("kadu.db-wal.") || n.starts_with("kadu.db-shm.")) << n;
  EXPECT_EQ(testhilfen::lies(ordner_von(id_) / "kadu.db-wal.vor-wiederherstellung-2025-06-12_09-00-00"),
            "altes journal");
  EXPECT_TRUE(kadu_daten::datenbank_gueltig(datenbank(id_), rahmen_test::SchluesselA));
}

TEST_F(Sicherungsseiten, NurDieAktiveVeranstaltungWirdMigriert) {
  {
    auto db = kadu_daten::oeffne_datenbank(datenbank(id_), rahmen_test::SchluesselA);
    ASSERT_TRUE(db);
    // The version is set back before the archive is made, so that the archive carries 7. The
    // surrounding block closes the connection before archiv() reads the database.
    ASSERT_TRUE(kadu_daten::setze_schema_version(*db, 7));
  }
  const std::string alt = archiv(id_);
  const std::string andere = anlegen({{"veranstaltungsname", "Andere"}}, rahmen_test::SchluesselA,
                                     kadu_daten::Aktivierung::Nein);
  starten();
  auto c = client();
  // Both events receive the same archive. The inactive one must stay at version 7, while the
  // active one is brought to the current version during the restore.
  ASSERT_EQ(hochladen(c, andere, "wiederherstellen", "b.zip", alt).status, 302);
  ASSERT_EQ(hochladen(c, id_, "wiederherstellen", "b.zip", alt).status, 302);
  EXPECT_EQ(zahl(andere, "PRAGMA user_version"), 7);
  EXPECT_EQ(zahl(id_, "PRAGMA user_version"), kadu_daten::AktuelleSchemaVersion);
  EXPECT_TRUE(aktiv().find(id_) != std::string::npos);
}

// Eine Veranstaltung aus der Zeit vor der Aenderungsmarke: das Oeffnen sichert sie
// zuerst, dann bekommt sie Spalte und Trigger, und Ergebnisse zaehlen mit. Die
// Sicherung von davor laesst sich einspielen und wird dabei wieder migriert.
TEST_F(Sicherungsseiten, DatenbankOhneAenderungsmarkeWirdGesichertMigriertUndEingespielt) {
  // The rows depend on each other: the result refers to pupil 1 and group 1, and the group to
  // discipline 1, so they are inserted in that order.
  sql(id_, "INSERT INTO disziplin VALUES (1, 'sprint_50m_w_9_12', '50 m', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, "
           "'W', 8, 12)");
  sql(id_, "INSERT INTO schueler VALUES (1, 'Zoe', 'Abel', '5a', 'W', 2014, 0, NULL, NULL, 1)");
  sql(id_, "INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0)");
  sql(id_, "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung) VALUES (1, 1, 1, 9.5)");
  // Der Stand der Version 8: ohne Trigger und Spalte.
  sql(id_, "DROP TRIGGER tr_teilnahme_aenderung");
  // The trigger has to go first, because SQLite refuses to drop a column that a trigger still
  // refers to. Setting the version to 8 afterwards makes the next opening run the migration.
  sql(id_, "ALTER TABLE teilnahme DROP COLUMN aenderung");
  sql(id_, "PRAGMA user_version = 8");
  const auto spalten = [&] { return zahl(id_, "SELECT COUNT(*) FROM pragma_table_info('teilnahme')"); };
  // Ten columns without the marker and eleven after the migration, so the count shows whether the
  // column came back.
  ASSERT_EQ(spalten(), 10);

  ASSERT_TRUE(kadu_server::oeffne_datenbank_mit_sicherung(ablage(), id_));
  EXPECT_EQ(zahl(id_, "PRAGMA user_version"), kadu_daten::AktuelleSchemaVersion);
  EXPECT_EQ(spalten(), 11);
  EXPECT_EQ(zahl(id_, "SELECT aenderung FROM teilnahme WHERE id = 1"), 0);
  sql(id_, "UPDATE teilnahme SET leistung = 9.1 WHERE id = 1");
  // The existing row starts at 0 and one update raises it to 1. This shows that the migration
  // restored the trigger too, not just the column.
  EXPECT_EQ(zahl(id_, "SELECT aenderung FROM teilnahme WHERE id = 1"), 1);
  std::string vor_migration;
  for (const auto& name : sicherungen(id_)) {
    // Picks the backup made by the opening, before it migrated. It still has version 8 and the
    // result 9.5, while the live database now says 9.1.
    if (name.starts_with("vor-aktion_migration_")) vor_migration = name;
  }
  ASSERT_FALSE(vor_migration.empty());

  starten();
  auto c = client();
  const auto eingespielt = c.post("/veranstaltungen/" + id_ + "/sicherung-einspielen",
                                  {{"bestaetigung", "wiederherstellen"}, {"sicherung", vor_migration}});
  ASSERT_EQ(eingespielt.status, 302) << eingespielt;
  EXPECT_TRUE(enthaelt(c.folgen(eingespielt), "wurde vollständig wiederhergestellt"));
  EXPECT_EQ(zahl(id_, "PRAGMA user_version"), kadu_daten::AktuelleSchemaVersion);
  // The factor 10 turns the decimal into a whole number that zahl() can return. 9.5 gives 95,
  // whereas the updated 9.1 would give 91, so this proves that the old result is back.
  EXPECT_EQ(zahl(id_, "SELECT CAST(leistung * 10 AS INTEGER) FROM teilnahme WHERE id = 1"), 95);
  EXPECT_EQ(zahl(id_, "SELECT aenderung FROM teilnahme WHERE id = 1"), 0);
  sql(id_, "UPDATE teilnahme SET leistung = 9.3 WHERE id = 1");
  EXPECT_EQ(zahl(id_, "SELECT aenderung FROM teilnahme WHERE id = 1"), 1);
}

TEST_F(Sicherungsseiten, OhneSicherungVorherBleibtJedeDateiUnveraendert) {
  schueler_dazu(id_, 3);
  // The archive has 3 pupils and a stamp, the live event 4 pupils and no stamp. Even a restore
  // that stopped halfway would therefore change a file or add one.
  const std::string gut = umgebaut(archiv(id_), {{"schulstempel.png", "stempel"}});
  schueler_dazu(id_, 1);
  // Eine Datei statt des Sicherungsordners: auch root kann dort nichts anlegen.
  fs::remove_all(ordner() / "automatische-sicherungen");
  testhilfen::schreibe(ordner() / "automatische-sicherungen", "keine ordner");
  // Records names and contents together, so the comparison notices added, removed and changed
  // files alike.
  const auto dateien = [&] {
    std::vector<std::pair<std::string, std::string>> inhalte;
    for (const auto& n : testhilfen::dateinamen(ordner_von(id_))) inhalte.emplace_back(n, testhilfen::lies(ordner_von(id_) / n));
    return inhalte;
  };
  starten();
  auto c = client();
  // Taken after the server has started, so that anything the start itself writes into the folder
  // does not count as a change by the restore.
  const auto vorher = dateien();
  auto a = hochladen(c, id_, "wiederherstellen", "b.zip", gut);
  ASSERT_EQ(a.status, 302) << a;
  EXPECT_TRUE(dateien() == vorher);
  EXPECT_TRUE(enthaelt(c.folgen(a), "Vor der Wiederherstellung konnte keine Sicherung des aktuellen Stands angelegt "
                                    "werden - sie wurde deshalb nicht ausgeführt."));
}

// Die Warnung vor dem Einspielen nennt die Zahlen in der Form, die zu ihnen passt.
TEST_F(Sicherungsseiten, DieWarnungNenntDieZahlenInIhrerForm) {
  struct Fall {
    const char* daten;
    const char* warnung;
  };
  // The cases share one database and add to it, so their order matters: the last one inserts a
  // single group and a single result and reaches 2 of each with the rows of the case before.
  // Counts of zero are left out of the sentence, and 1 takes the singular.
  const Fall faelle[] = {
      {"INSERT INTO schueler VALUES (1, 'A', 'A', '5a', 'W', 2015, 0, NULL, NULL, 1);",
       "enthält aktuell 1 Teilnehmer.</p>"},
      {"INSERT INTO schueler VALUES (2, 'B', 'B', '5a', 'W', 2015, 0, NULL, NULL, 2);"
       "INSERT INTO disziplin VALUES (1, 'x', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', '50m', 'W', 8, 13);"
       "INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0);"
       "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung) VALUES (1, 1, 1, 8.0);",
       "enthält aktuell 2 Teilnehmer, 1 Riege und 1 Ergebnis.</p>"},
      {"INSERT INTO riege VALUES (2, 1, '5b', NULL, 2, 0);"
       "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung) VALUES (2, 2, 2, 8.1);",
       "enthält aktuell 2 Teilnehmer, 2 Riegen und 2 Ergebnisse.</p>"},
  };
  starten();
  auto c = client();
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.daten);
    sql(id_, f.daten);
    auto seite = c.get("/veranstaltungen/" + id_ + "/backup-wiederherstellen");
    ASSERT_EQ(seite.status, 200) << seite;
    EXPECT_TRUE(enthaelt(seite, f.warnung)) << seite;
  }
}

TEST_F(Sicherungsseiten, SeiteListetArtenUndGroessenNeuesteZuerst) {
  starten();
  auto c = client();
  auto leer = c.get("/veranstaltungen/" + id_ + "/backup-wiederherstellen");
  ASSERT_EQ(leer.status, 200) << leer;
  EXPECT_FALSE(enthaelt(leer, "sicherungen-tabelle"));
  EXPECT_TRUE(enthaelt(leer, "name=\"backup_datei\""));

  // The folder is filled by hand, which allows sizes, ages and names that real backups would not
  // produce on demand.
  const fs::path o = sicherungsordner(id_);
  // Name, Groesse, Alter in Stunden.
  const std::tuple<std::string, std::size_t, int> dateien[] = {
      {"auto-backup_2025-06-12_10-15-00_2.zip", 1536, 3},
      {"vor-aktion_wiederherstellung-roh_2025-06-12_10-15-00.zip", 2560, 1},
      {"vor-aktion_xyz_2025-06-12_10-15-00.zip", 3584, 2},
      {"leer_auto-backup_2025-06-12_10-15-00.zip", 0, 0},
      {"notiz.txt", 10, 0},
      {"auto-backup_2025-06-12.zip", 10, 0},
  };
  for (const auto& [name, groesse, stunden] : dateien) {
    testhilfen::schreibe(o / name, std::string(groesse, 'x'));
    // The modification time decides the order on the page. The files are written in a different
    // order, and the valid names all carry the same time, so neither of these can produce the
    // expected sequence by chance.
    fs::last_write_time(o / name, fs::file_time_type::clock::now() - std::chrono::hours(stunden));
  }
  // A directory whose name fits the pattern: the list must leave it out, because it is not a file.
  fs::create_directories(o / "auto-backup_2025-06-12_10-15-01.zip");
  auto seite = c.get("/veranstaltungen/" + id_ + "/backup-wiederherstellen");
  ASSERT_EQ(seite.status, 200) << seite;
  const std::string html = veranstaltung_test::ohne_leerraum_zwischen_tags(seite.koerper);
  const auto stelle = [&](std::string_view teil) { return html.find(teil); };
  // Sizes are rounded to whole KB, with halves going to the even number: 2560 bytes are 2.5 and
  // show as 2, 3584 are 3.5 and show as 4, and 1536 are 1.5 and show as 2.
  const auto roh = stelle("<td>vor dem Einspielen eines Backups (Rohkopie)</td><td>2 KB</td>");
  // An unknown reason in the file name is not dropped; the page shows the backup with the raw word
  // in quotation marks.
  const auto xyz = stelle("<td>vor „xyz“</td><td>4 KB</td>");
  const auto regel = stelle("<td>regelmäßig</td><td>2 KB</td>");
  ASSERT_NE(roh, std::string::npos) << seite;
  ASSERT_NE(xyz, std::string::npos) << seite;
  ASSERT_NE(regel, std::string::npos) << seite;
  EXPECT_LT(roh, xyz);
  EXPECT_LT(xyz, regel);
  // Four ways to be left out: a foreign file type, a name without a time of day, a directory, and
  // a name that does not begin with a known prefix.
  for (const char* fehlt : {"notiz.txt", "auto-backup_2025-06-12.zip\"", "10-15-01", "leer_auto"}) {
    EXPECT_FALSE(enthaelt(seite, fehlt)) << fehlt;
  }
  EXPECT_TRUE(enthaelt(seite, "id=\"sicherung-3\""));
  // The size never shows as 0: both an empty file and 511 bytes, which would round down to 0, are
  // raised to 1.
  EXPECT_EQ(kadu_daten::groesse_in_kb(0), 1u);
  EXPECT_EQ(kadu_daten::groesse_in_kb(511), 1u);
}

TEST_F(Sicherungsseiten, DownloadNurFuerSicherungenDieserVeranstaltung) {
  auto eigene = kadu_daten::erstelle_sicherung(ablage(), id_, std::nullopt, kadu_daten::Rohkopie::Nein);
  ASSERT_TRUE(eigene);
  const std::string andere = anlegen({{"veranstaltungsname", "Andere"}}, rahmen_test::SchluesselA,
                                     kadu_daten::Aktivierung::Nein);
  // The reason gives this file a name of a different kind. Two backups of the same kind made
  // within one second could share a name, and the request below would then find the event's own
  // file instead of being refused.
  auto fremde = kadu_daten::erstelle_sicherung(ablage(), andere, kadu_daten::AnlassMigration, kadu_daten::Rohkopie::Nein);
  ASSERT_TRUE(fremde);
  starten();
  auto c = client();
  // The encoded slashes keep the whole path inside the name part of the URL. Three names lead
  // nowhere valid, and the last belongs to a real backup of another event, which must be refused
  // just the same.
  for (const std::string& name : {std::string("..%2Fkadu.db"), std::string("..%2F..%2F") + id_ + "%2Fkadu.db",
                                 std::string("auto-backup_x.zip"), fremde->filename().string()}) {
    auto a = c.get("/veranstaltungen/" + id_ + "/sicherung/" + name);
    EXPECT_EQ(a.status, 404) << name << a;
    EXPECT_TRUE(enthaelt(a, "Seite nicht gefunden")) << name;
  }
  // The file exists, but the event in the URL does not; the next line asks for the same file under
  // the right event and gets it.
  EXPECT_EQ(c.get("/veranstaltungen/gibt-es-nicht/sicherung/" + eigene->filename().string()).status, 404);
  EXPECT_EQ(c.get("/veranstaltungen/" + id_ + "/sicherung/" + eigene->filename().string()).status, 200);
  // Ein anderes Geraet bekommt weder Seite noch Datei.
  auto fern = client("127.0.0.2");
  auto a = fern.get("/veranstaltungen/" + id_ + "/sicherung/" + eigene->filename().string());
  EXPECT_EQ(a.status, 403) << a;
  EXPECT_EQ(fern.get("/veranstaltungen/" + id_ + "/backup-wiederherstellen").status, 403);
}

TEST_F(Sicherungsseiten, AusfuhrFuerJedesGeraetVermerktNurAmHauptrechnerUndEinfuhrWirdAktiv) {
  // The name is chosen for the download further down: each blank and bracket becomes a hyphen and
  // the one at the end is dropped, so "Sportfest 2025 (Klasse 5-7)" turns into
  // "Sportfest-2025--Klasse-5-7" with two hyphens for the blank and the bracket.
  kadu_daten::Formularwert name[] = {{"veranstaltungsname", "Sportfest 2025 (Klasse 5-7)"}};
  ASSERT_TRUE(kadu_daten::speichere_einstellungen(aktive().pfade, name));
  schueler_dazu(id_, 2);
  using namespace std::chrono;
  const kadu_daten::LokaleZeit zeit(local_days{year(2025) / 6 / 12} + hours(10) + minutes(15));
  starten([zeit] { return zeit; });
  auto fern = client("127.0.0.2");
  auto ausfuhr = fern.get("/veranstaltungen/" + id_ + "/export");
  ASSERT_EQ(ausfuhr.status, 200) << ausfuhr;
  EXPECT_EQ(ausfuhr.feld("content-type").value_or(""), "application/zip");
  EXPECT_EQ(ausfuhr.feld("content-disposition").value_or(""),
            "attachment; filename=kadu-backup_Sportfest-2025--Klasse-5-7_2025-06-12_10-15-00.zip");
  EXPECT_EQ(fern.get("/veranstaltungen/import").status, 403);
  // Die Kopie des Telefons geht mit ihm weg: die Checkliste des Hauptrechners bleibt offen.
  const fs::path faden = ordner_von(id_) / "roter_faden.json";
  // A missing checklist file counts as not recorded. The same test is used before and after the
  // main computer's own export, so the entry must come from that export.
  const auto gesichert = [&] { return fs::exists(faden) && testhilfen::lies(faden).contains("backup_erstellt_am"); };
  EXPECT_FALSE(gesichert());

  auto c = client();
  auto eigene = c.get("/veranstaltungen/" + id_ + "/export");
  ASSERT_EQ(eigene.status, 200) << eigene;
  EXPECT_TRUE(gesichert());

  auto seite = c.get("/veranstaltungen/import");
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "name=\"zip_datei\""));
  // The first two are refused by name, the third passes in spite of its capitals and fails when
  // the archive is opened. The answer is 200 and not a redirect: the form comes back with the
  // message.
  for (const auto& [dateiname, meldung] : std::vector<std::pair<std::string, std::string>>{
           {"", "Bitte eine ZIP-Datei auswählen."},
           {"sportfest.zip.bak", "Bitte eine gültige ZIP-Datei auswählen."},
           {"SPORTFEST.ZIP", "Fehler beim Import: Die hochgeladene Datei ist kein gültiges ZIP-Backup."}}) {
    auto a = c.post_multipart("/veranstaltungen/import", {}, {{"zip_datei", dateiname, "kein zip"}});
    EXPECT_EQ(a.status, 200) << a;
    EXPECT_TRUE(enthaelt(a, meldung)) << dateiname << a;
  }

  // Imports the very bytes the other device downloaded, which shows that an export is a complete
  // archive. The blanks around the name are removed, and "Kopie" replaces the name stored in the
  // archive.
  auto a = c.post_multipart("/veranstaltungen/import", {{"veranstaltungsname", "  Kopie "}},
                            {{"zip_datei", "sportfest.zip", ausfuhr.koerper}});
  ASSERT_EQ(a.status, 302) << a;
  EXPECT_EQ(a.feld("location").value_or(""), "/veranstaltung#disziplinen-section");
  EXPECT_TRUE(enthaelt(c.folgen(a), "Veranstaltung importiert: Kopie"));
  EXPECT_TRUE(aktiv().find("kopie") != std::string::npos) << aktiv();

  // Ein Archiv unter einem anderen Schluessel: die neue Veranstaltung bleibt inaktiv.
  const std::string fremd_id = anlegen({{"veranstaltungsname", "Fremd"}}, std::nullopt, kadu_daten::Aktivierung::Nein);
  ASSERT_TRUE(testhilfen::migrierte_datenbank(datenbank(fremd_id), rahmen_test::SchluesselB));
  // By now the imported copy is active. Its id is kept so that the last line can show that the
  // import under the wrong key did not change it.
  const std::string vorher_aktiv = aktiv();
  auto fremd = c.post_multipart("/veranstaltungen/import", {{"veranstaltungsname", "Uebernahme"}},
                                {{"zip_datei", "f.zip", archiv(fremd_id, rahmen_test::SchluesselB)}});
  ASSERT_EQ(fremd.status, 302) << fremd;
  // Unlike the restore, which refuses a foreign key, the import keeps the new event and sends the
  // user on to take over the key.
  EXPECT_TRUE(fremd.feld("location").value_or("").ends_with("/schluessel-uebernehmen")) << fremd;
  EXPECT_TRUE(fremd.feld("location").value_or("").find("uebernahme") != std::string::npos) << fremd;
  // Die Meldung sagt, was geschehen ist und was folgt, ohne den inneren Fehlertext.
  const auto uebernahme = c.folgen(fremd);
  EXPECT_TRUE(enthaelt(uebernahme, "<div class=\"flash flash-warnung\">Die Datenbank im Archiv lässt sich mit dem "
                                   "Schlüssel dieses Rechners nicht öffnen; sie stammt vermutlich von einem Rechner "
                                   "mit einem anderen Datenbank-Schlüssel. Die Veranstaltung wurde angelegt; bitte den "
                                   "Schlüssel übernehmen.</div>"))
      << uebernahme;
  EXPECT_FALSE(enthaelt(uebernahme, "Import fehlgeschlagen")) << uebernahme;
  EXPECT_EQ(aktiv(), vorher_aktiv);
}

TEST_F(Sicherungsseiten, AbgelehnteAusfuhrVermerktKeineSicherung) {
  // The file is valid JSON but has no name for the event, so the export fails on the missing field
  // and not on reading the file.
  testhilfen::schreibe(ordner_von(id_) / "veranstaltung.json", "{\"datum\": \"2026-06-19\"}");
  starten();
  auto c = client();
  auto a = c.get("/veranstaltungen/" + id_ + "/export");
  ASSERT_EQ(a.status, 302) << a;
  const auto liste = c.folgen(a);
  // Accepts the quotation marks both escaped and plain, since the test is about the message and
  // not about how the page encodes it.
  EXPECT_TRUE(enthaelt(liste, "Fehler beim Sichern: &#39;veranstaltungsname&#39;") ||
              enthaelt(liste, "Fehler beim Sichern: 'veranstaltungsname'"))
      << liste;
  const fs::path faden = ordner_von(id_) / "roter_faden.json";
  // Either no checklist exists or it has no entry for a backup. An entry after a failed export
  // would claim a backup that nobody has.
  EXPECT_TRUE(!fs::exists(faden) || testhilfen::lies(faden).find("backup_erstellt_am") == std::string::npos);
  EXPECT_EQ(c.get("/veranstaltungen/gibt-es-nicht/export").status, 302);
}

}  // namespace

namespace {

// Scheitert die Einfuhr erst nach dem Anlegen (hier an der Migration der eingespielten
// Datenbank), bleibt keine halbe Veranstaltung: sie verschwindet samt Eintrag, und die
// vorher aktive ist es wieder.
TEST_F(Sicherungsseiten, EinfuhrDieNachDemAnlegenScheitertNimmtSichZurueck) {
  const std::string quelle = anlegen({{"veranstaltungsname", "Alt"}}, rahmen_test::SchluesselA,
                                     kadu_daten::Aktivierung::Nein);
  {
    auto db = kadu_daten::oeffne_datenbank(datenbank(quelle), rahmen_test::SchluesselA);
    ASSERT_TRUE(db);
    // Der letzte Schritt legt einen Index an, dessen Name schon eine Tabelle traegt.
    ASSERT_TRUE(db->fuehre_aus("DROP INDEX ix_schueler_nummer; CREATE TABLE ix_schueler_nummer (x)"));
    // Version 7 makes the import run the migration. Tables and indexes share one set of names in
    // SQLite, so the step that creates the index fails on the table of the same name. The archive
    // itself is readable and complete, so the failure comes after the event has been created.
    ASSERT_TRUE(kadu_daten::setze_schema_version(*db, 7));
  }
  const std::string zip = archiv(quelle);
  starten();
  auto c = client();
  const std::string vorher_aktiv = aktiv();
  // The whole list is kept, not just its length, so a leftover entry or a change to an existing
  // one would both be noticed.
  const auto liste_vorher = kadu_daten::liste_veranstaltungen(ablage()).value();
  auto a = c.post_multipart("/veranstaltungen/import", {{"veranstaltungsname", "Neu"}}, {{"zip_datei", "a.zip", zip}});
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_TRUE(enthaelt(a, "Fehler beim Import: Datenbankfehler: ")) << a;
  EXPECT_EQ(kadu_daten::liste_veranstaltungen(ablage()).value(), liste_vorher);
  // "neu" is the folder the name "Neu" would lead to. The list and the folder are checked
  // separately, because an entry could vanish while its files remain.
  EXPECT_FALSE(fs::exists(ordner() / "veranstaltungen" / "neu"));
  EXPECT_EQ(aktiv(), vorher_aktiv);
}

}  // namespace
