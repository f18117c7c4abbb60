// Die Zwischenablage des Teilnehmerimports und das Einfuegen, wo HTTP die Grenzen
// nicht zeigen kann: die Uhr beim Aufraeumen, eine Platte, die keiner fragen darf,
// ein zweiter Import, der zwischen Lesen und Einfuegen fertig wird, und ein Lauf,
// der zwischen Einfuegen und Nummern endet (kill -9) oder dort scheitert.
#include "kadu-daten/schueler_import/schueler_import.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include "db_hilfen.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "testhilfen/ordner.hpp"

namespace {

namespace fs = std::filesystem;
using kadu_test::MitDatenbank;
using kadu_test::TempOrdner;

using Zwischenablage = TempOrdner;
using Einfuegen = MitDatenbank;

TEST_F(Zwischenablage, GenauSechsStundenAltBleibtEineSekundeAelterNichtVerweiseUndOrdnerImmer) {
  auto ordner = kadu_daten::importordner(this->ordner());
  ASSERT_TRUE(ordner) << ordner.error().text();
  EXPECT_EQ(testhilfen::rechte(*ordner), 0700u);
  testhilfen::schreibe(*ordner / "a.csv", "a");
  fs::create_symlink(*ordner / "a.csv", *ordner / "verweis.csv");
  fs::create_directory(*ordner / "unter");
  // Access and modification time. lutimes sets them on the link itself where utimes would follow
  // it to "a.csv", so all three entries get the same age.
  const timeval zeit[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  for (const char* name : {"a.csv", "verweis.csv", "unter"}) ASSERT_EQ(::lutimes((*ordner / name).c_str(), zeit), 0);
  const auto geaendert = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

  // 6 * 3600 = 21600 seconds. The current time is passed in, which lets the test hit the limit
  // exactly: at that age the file still stays.
  kadu_daten::alte_importdateien_loeschen(*ordner, geaendert + std::chrono::seconds(21600));
  EXPECT_EQ(testhilfen::dateinamen(*ordner), (std::vector<std::string>{"a.csv", "unter", "verweis.csv"}));
  kadu_daten::alte_importdateien_loeschen(*ordner, geaendert + std::chrono::seconds(21601));
  // The link is kept although its target has just been deleted and it now points nowhere; like the
  // folder, it is exempt whatever its age.
  EXPECT_EQ(testhilfen::dateinamen(*ordner), (std::vector<std::string>{"unter", "verweis.csv"}));
}

TEST_F(Zwischenablage, KennungenAusserDerFormFragenDiePlatteNicht) {
  // Unter einer Datei laesst sich kein Ordner anlegen: jeder Zugriff auf die Platte scheitert.
  testhilfen::schreibe(ordner() / "datei", "x");
  const fs::path unbrauchbar = ordner() / "datei";
  const std::string gut(32, 'A');
  // The last value has the same 32 characters as a generated identifier and fails on its dot
  // alone.
  for (const std::string& kennung : {std::string(19, 'a'), std::string(65, 'a'), std::string(20, 'a') + "/..",
                                     std::string(31, 'a') + "."}) {
    SCOPED_TRACE(kennung);
    // Session and request carry the same identifier, so a mismatch between them cannot be the
    // reason for the refusal.
    auto gefunden = kadu_daten::importdatei_finden(unbrauchbar, kennung, kennung);
    // "Not found" is a success with an empty value. An error here would mean that the unusable
    // folder had been touched.
    ASSERT_TRUE(gefunden) << gefunden.error().text();
    EXPECT_FALSE(*gefunden);
  }
  // Both identifiers are well-formed, but the requested one is not the session's, which is enough
  // to stop before the disk.
  auto fremd = kadu_daten::importdatei_finden(unbrauchbar, std::string(32, 'B'), gut);
  ASSERT_TRUE(fremd);
  EXPECT_FALSE(*fremd);
  auto ohne_sitzung = kadu_daten::importdatei_finden(unbrauchbar, std::nullopt, gut);
  ASSERT_TRUE(ohne_sitzung);
  EXPECT_FALSE(*ohne_sitzung);
  // Die Gegenprobe: eine gueltige Kennung der Sitzung fragt die Platte und scheitert.
  auto platte = kadu_daten::importdatei_finden(unbrauchbar, gut, gut);
  ASSERT_FALSE(platte);
  EXPECT_TRUE(platte.error().text().starts_with("Import-Ordner: ")) << platte.error().text();

  auto kennung = kadu_daten::neue_importkennung();
  ASSERT_TRUE(kennung);
  EXPECT_EQ(kennung->size(), 32u);
  EXPECT_TRUE(kadu_daten::ist_importkennung(*kennung));
}

TEST_F(Einfuegen, WerInzwischenGespeichertWurdeKommtNichtEinZweitesMal) {
  // Read before the other import saves Ada. The list built from it therefore still contains both
  // children, and the later insert works with outdated knowledge.
  auto bekannte = kadu_daten::bekannte_identitaeten(db());
  ASSERT_TRUE(bekannte) << bekannte.error().text();
  kadu_kern::ImportErgebnis ergebnis;
  std::vector<kadu_kern::ImportSchueler> liste;
  for (const char* name : {"Ada", "Bea"}) {
    kadu_kern::importliste_bilden(ergebnis, liste, *bekannte,
                                  {name, "Ahn", "5a", 2015, kadu_kern::Geschlecht::weiblich, false, std::nullopt});
  }
  // Ein zweiter Import derselben Liste auf einer anderen Verbindung ist schneller.
  auto andere = kadu_daten::oeffne_datenbank(pfad(), kadu_test::SchluesselA);
  ASSERT_TRUE(andere) << andere.error().text();
  ASSERT_TRUE(andere->fuehre_aus("INSERT INTO schueler VALUES (1, 'Ada', 'Ahn', '5a', 'W', 2015, 0, NULL, NULL, 0)"));

  auto eingefuegt = kadu_daten::schueler_einfuegen(db(), liste, ergebnis);
  ASSERT_TRUE(eingefuegt) << eingefuegt.error().text();
  // Ada was in the list but is already in the table, so inserting has to look again and count her
  // as skipped; Bea is the one imported.
  EXPECT_EQ(ergebnis.importiert, 1u);
  EXPECT_EQ(ergebnis.uebersprungen, 1u);
  auto anzahl = kadu_daten::frage_ganzzahl(db(), "SELECT COUNT(*) FROM schueler WHERE vorname = 'Ada'");
  ASSERT_TRUE(anzahl);
  EXPECT_EQ(*anzahl, 1);
  // Two rows in total: Ada from the other connection and Bea from this one.
  EXPECT_EQ(*kadu_daten::frage_ganzzahl(db(), "SELECT COUNT(*) FROM schueler"), 2);
}

// Der Haltepunkt des Kindprozesses: melden und stehen bleiben, bis kill -9 kommt.
int gemeldet_an = -1;
void halte_nach_dem_einfuegen(kadu_daten::intern::Haltepunkt punkt) {
  // Other halt points must let the run pass, or it would stop before the rows are inserted.
  if (punkt != kadu_daten::intern::Haltepunkt::ImportEingefuegt) return;
  (void)::write(gemeldet_an, "x", 1);
  // pause() returns after a handled signal, so the loop is needed to keep the process in place.
  for (;;) ::pause();
}

class Importlauf : public MitDatenbank {
 protected:
  void SetUp() override {
    MitDatenbank::SetUp();
    // Die Veranstaltung nummeriert schon: die neuen bekommen ihre Nummern im Lauf.
    sql("INSERT INTO schueler VALUES (1, 'Alt', 'Bekannt', '5a', 'W', 2015, 0, NULL, NULL, 1)");
    // One header line and 40 rows, Kind0 to Kind39, none of them equal to the child already
    // stored.
    std::string csv = "Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr\n";
    for (int i = 0; i < 40; ++i) csv += "Kind" + std::to_string(i) + ";Neu;5b;m;2015\n";
    datei_ = ordner() / "liste.csv";
    testhilfen::schreibe(datei_, csv);
  }
  kadu_daten::ImportErgebnisOder<kadu_kern::ImportErgebnis> importiere() {
    return kadu_daten::importiere_schueler(db(), datei_, {}, 2026);
  }
  // The value 0 in nummer marks a child without a number.
  std::int64_t ohne_nummer() { return zahl("SELECT COUNT(*) FROM schueler WHERE nummer = 0"); }

  fs::path datei_;
};

TEST_F(Importlauf, KillZwischenEinfuegenUndNummernLaesstKeinenNeuen) {
  // The child reports through this pipe. Since the parent closes its own write end, a child that
  // ends too early makes read return 0 instead of blocking forever, and the check on n reports it.
  int weg[2];
  ASSERT_EQ(::pipe(weg), 0);
  kadu_test::Kindprozess kind([&] {
    ::close(weg[0]);
    gemeldet_an = weg[1];
    kadu_daten::intern::setze_haltefunktion(halte_nach_dem_einfuegen);
    // The child opens its own connection, because an SQLite connection must not be carried across
    // a fork.
    auto verbindung = kadu_daten::oeffne_datenbank(pfad(), kadu_test::SchluesselA);
    if (!verbindung) return 2;
    return kadu_daten::importiere_schueler(*verbindung, datei_, {}, 2026) ? 0 : 1;
  });
  ::close(weg[1]);
  char c = 0;
  const ssize_t n = ::read(weg[0], &c, 1);
  ::close(weg[0]);
  ASSERT_EQ(n, 1) << "der Kindprozess kam nicht bis zum Haltepunkt";
  // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(kind.toete(), 128 + SIGKILL);
  // Just the child from SetUp is left: the 40 inserted rows were not yet committed when the
  // process died.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 1);

  // Der naechste Lauf speichert alle, jeden mit Nummer.
  auto ergebnis = importiere();
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  EXPECT_EQ(ergebnis->importiert, 40u);
  EXPECT_EQ(ergebnis->neu_nummeriert, 40u);
  // The 40 imported children plus the one from SetUp.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 41);
  EXPECT_EQ(ohne_nummer(), 0);
}

TEST_F(Importlauf, ScheiterndeNummernLassenNichtsGespeichert) {
  // Inserting still works under this trigger; the failure comes when nummer is updated, after the
  // rows are in. Its text "voll" is what the error message must carry.
  sql("CREATE TRIGGER keine_nummern BEFORE UPDATE OF nummer ON schueler BEGIN SELECT RAISE(ABORT, 'voll'); END");
  auto ergebnis = importiere();
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().text(), "Datenbankfehler: voll");
  // The failed run must also end its transaction, or the connection would remain stuck in it for
  // later work.
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 1);
}

}  // namespace
