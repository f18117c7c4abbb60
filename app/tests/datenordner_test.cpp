/*
 * Runs the search for the data folder against real files below a test folder, with a made-up
 * environment and scripted dialogs. The tests then compare the chosen folder, the error text, the
 * dialog calls and the settings file left behind. Failed writing is provoked in two ways: by a
 * path below a regular file, and by a folder that occupies the name of the probe file. Several
 * tests search more than once, so they reset the settings file or take fresh dialogs in between.
 */
#include "app/datenordner.hpp"

#include "testhilfen/ordner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using app::DatenordnerUmgebung;
using app::ermittle_datenordner;
using testhilfen::lies;
using testhilfen::rechte;
using testhilfen::schreibe;

// Dialoge, die mitschreiben, was gefragt wurde, und der Reihe nach antworten.
struct Dialoge {
  // One answer per call of the folder dialog. When they run out, the dialog answers like a
  // cancelled one, so an empty list means cancelling at once.
  std::vector<std::optional<fs::path>> antworten;
  std::vector<std::string> titel;
  bool ja = false;
  std::vector<std::pair<fs::path, fs::path>> fragen;

  app::Ordnerwahl wahl() {
    // The lambda holds `this`, so the Dialoge object must outlive the function it hands out. The
    // title is stored first, which makes titel.size() the number of the current call: the second
    // call reads antworten[1].
    return [this](const std::string& t) -> std::optional<fs::path> {
      titel.push_back(t);
      if (titel.size() > antworten.size()) return std::nullopt;
      return antworten[titel.size() - 1];
    };
  }
  app::Rueckfrage frage() {
    return [this](const fs::path& bisher, const fs::path& neu) {
      fragen.emplace_back(bisher, neu);
      return ja;
    };
  }
};

class Datenordner : public testhilfen::TempOrdner {
 protected:
  // Eine Umgebung ganz im Testordner: Heim, Konfiguration und Daten darunter.
  DatenordnerUmgebung umgebung() const {
    // Only `home` is set; a test fills in further fields when it needs them, so that each source
    // of a folder can be tried separately.
    return {.home = (ordner() / "heim").string()};
  }
  fs::path unbeschreibbar() const {
    // "datei" is a regular file, so nothing can be created below it and the system reports "Not a
    // directory". This does not depend on access rights and therefore also fails for root.
    schreibe(ordner() / "datei", "x");
    return ordner() / "datei" / "Kadu-Tool";
  }
  // Ein vorhandener Ordner, in dem der Schreibtest scheitert: sein Probename ist ein Ordner.
  fs::path gesperrt(const fs::path& pfad) const {
    // The process id must match the one in the probe name, which works because the tested code
    // runs in this same process. Unlike unbeschreibbar(), the folder stays readable, so its
    // content can still be offered for copying.
    fs::create_directories(pfad / (".schreibtest-" + std::to_string(::getpid())));
    return pfad;
  }
  fs::path konfig_datei() const { return ordner() / "heim" / ".config" / "Kadu-Tool" / "einstellungen.json"; }
  fs::path heim_datei() const { return ordner() / "heim" / ".kadu-tool" / "einstellungen.json"; }
};

TEST_F(Datenordner, UmgebungsvariableGiltAllein) {
  Dialoge d;
  auto u = umgebung();
  u.datenordner = (ordner() / "daten").string();
  // This entry must have no effect: the folder from the environment is taken although a settings
  // file names another one.
  schreibe(konfig_datei(), R"({"datenordner": "/anderswo"})");
  auto ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_EQ(*ergebnis, ordner() / "daten");
  EXPECT_EQ(rechte(*ergebnis), 0700u);
  EXPECT_TRUE(fs::is_empty(*ergebnis));  // die Probedatei ist wieder weg

  // An unusable folder from the environment ends the search with its own error. No dialog opens as
  // a way out, and the settings file keeps its text.
  u.datenordner = unbeschreibbar().string();
  ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error(), unbeschreibbar().string() + ": Not a directory");
  EXPECT_TRUE(d.titel.empty());
  EXPECT_EQ(lies(konfig_datei()), R"({"datenordner": "/anderswo"})");
}

TEST_F(Datenordner, EinstellungsdateienInIhrerReihenfolge) {
  Dialoge d;
  auto u = umgebung();
  // Leerer Text zaehlt wie kein Eintrag: die zweite Datei entscheidet.
  schreibe(konfig_datei(), R"({"datenordner": ""})");
  schreibe(heim_datei(), R"({"datenordner": ")" + (ordner() / "aus-heim").string() + R"("})");
  auto ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_EQ(*ergebnis, ordner() / "aus-heim");

  // Ohne brauchbare Einstellung die Vorgabe unter XDG_DATA_HOME; keine Datei wird geschrieben.
  fs::remove(heim_datei());
  // The first file still holds the empty entry and the second one is gone, so only the default is
  // left. Finding it must not write it into the settings.
  u.xdg_data_home = (ordner() / "xdg-daten").string();
  ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_EQ(*ergebnis, ordner() / "xdg-daten" / "Kadu-Tool");
  EXPECT_FALSE(fs::exists(heim_datei()));
  EXPECT_EQ(lies(konfig_datei()), R"({"datenordner": ""})");
  EXPECT_TRUE(d.titel.empty());

  // Heimordner: HOME, sonst USERPROFILE, sonst ".".
  DatenordnerUmgebung nur_profil{.userprofile = "/profil"};
  EXPECT_EQ(app::standard_datenordner(nur_profil), fs::path("/profil/.local/share/Kadu-Tool"));
  // With no variable set at all, both paths start at ".", the last fallback for the home folder.
  EXPECT_EQ(app::einstellungsdateien(DatenordnerUmgebung{}),
            (std::vector<fs::path>{"./.config/Kadu-Tool/einstellungen.json", "./.kadu-tool/einstellungen.json"}));
  // XDG_CONFIG_HOME takes precedence over HOME for the first settings file.
  DatenordnerUmgebung mit_xdg{.xdg_config_home = "/konf", .home = "/h"};
  EXPECT_EQ(app::einstellungsdateien(mit_xdg)[0], fs::path("/konf/Kadu-Tool/einstellungen.json"));
}

TEST_F(Datenordner, OrdnerwahlBisEinOrdnerBeschreibbarIst) {
  Dialoge d;
  auto u = umgebung();
  const fs::path erster = unbeschreibbar();
  schreibe(konfig_datei(), R"({"sprache": "de", "datenordner": ")" + erster.string() + R"("})");
  schreibe(ordner() / "sperre", "x");
  // The first answer lies below the regular file "sperre" and fails, which forces a second dialog.
  // The second ends in a slash, so its last path component is empty; "Kadu-Tool" must still be
  // appended exactly once.
  d.antworten = {ordner() / "sperre" / "unter", ordner() / "Dokumente/"};
  auto ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  // Der zweite Versuch nennt den zuletzt gescheiterten Ordner; "Kadu-Tool" kommt dazu.
  ASSERT_EQ(d.titel.size(), 2u);
  EXPECT_EQ(d.titel[0], "Das Kadu-Tool darf im Ordner\n" + erster.string() +
                            "\nkeine Daten speichern (Not a directory). Bitte einen anderen Ordner wählen, z. B. in "
                            "Dokumente.");
  EXPECT_NE(d.titel[1].find((ordner() / "sperre" / "unter" / "Kadu-Tool").string()), std::string::npos);
  EXPECT_EQ(*ergebnis, ordner() / "Dokumente/" / "Kadu-Tool");
  EXPECT_EQ(rechte(*ergebnis), 0700u);
  // Andere Schluessel bleiben, zwei Leerzeichen Einrueckung, kein Zeilenumbruch am Ende.
  EXPECT_EQ(lies(konfig_datei()),
            "{\n  \"sprache\": \"de\",\n  \"datenordner\": \"" + (ordner() / "Dokumente/Kadu-Tool").string() + "\"\n}");
  EXPECT_FALSE(fs::exists(heim_datei()));
  EXPECT_TRUE(d.fragen.empty());  // der alte Ordner war nicht lesbar, also ohne Inhalt

  // Ein gewaehlter Ordner namens "Kadu-Tool" bleibt, wie er ist.
  Dialoge d2;
  d2.antworten = {ordner() / "x" / "Kadu-Tool"};
  // The search before this one stored the working folder. Without resetting the entry to the
  // unusable one, no dialog would open and d2 would go unused.
  schreibe(konfig_datei(), R"({"datenordner": ")" + erster.string() + R"("})");
  ergebnis = ermittle_datenordner(d2.wahl(), d2.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_EQ(*ergebnis, ordner() / "x" / "Kadu-Tool");
}

TEST_F(Datenordner, AbbruchMeldetDenZuletztGescheitertenOrdner) {
  Dialoge d;
  auto u = umgebung();
  // parent_path() gives the regular file "datei" itself, so the default becomes "datei/Kadu-Tool"
  // and cannot be created. No settings file exists, so the search starts with this default.
  u.xdg_data_home = unbeschreibbar().parent_path().string();  // Vorgabe unter einer Datei
  schreibe(ordner() / "sperre", "x");
  // One answer for two dialogs: "sperre/Kadu-Tool" fails below a regular file, and the second call
  // then counts as cancelled. The error must name this last folder, not the default that failed
  // first.
  d.antworten = {ordner() / "sperre"};
  auto ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error(), "Kein beschreibbarer Datenordner: " + (ordner() / "sperre" / "Kadu-Tool").string() +
                                  " (Not a directory)");
  EXPECT_EQ(d.titel.size(), 2u);
  // A cancelled search must not leave a settings file pointing to an unusable folder.
  EXPECT_FALSE(fs::exists(konfig_datei()));

  // Ohne Dialoge endet es sofort.
  ergebnis = ermittle_datenordner(app::ohne_ordnerwahl, app::ohne_rueckfrage, u);
  ASSERT_FALSE(ergebnis);
  // The folder chosen earlier was not remembered, so the error names the default again.
  EXPECT_EQ(ergebnis.error(), "Kein beschreibbarer Datenordner: " + (ordner() / "datei" / "Kadu-Tool").string() +
                                  " (Not a directory)");
}

TEST_F(Datenordner, EinstellungenGehenInDieErsteSchreibbareDatei) {
  Dialoge d;
  auto u = umgebung();
  u.xdg_config_home = (ordner() / "datei" / "konfig").string();  // darunter laesst sich nichts anlegen
  // The default has to fail as well, because only a choice made in the dialog leads to settings
  // being written.
  u.xdg_data_home = unbeschreibbar().parent_path().string();
  d.antworten = {ordner() / "neu"};
  auto ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_EQ(lies(heim_datei()), "{\n  \"datenordner\": \"" + (ordner() / "neu" / "Kadu-Tool").string() + "\"\n}");

  // Mit KADU_EINSTELLUNGEN nur die genannte Datei, auch ohne "datenordner" darin.
  auto nur = umgebung();
  nur.einstellungen = (ordner() / "eigene.json").string();
  // Again an unusable default, since the named file holds no "datenordner" and the search would
  // otherwise finish without a dialog.
  nur.xdg_data_home = u.xdg_data_home;
  schreibe(ordner() / "eigene.json", R"({"anderes": 1})");
  // Left over from the first half; only after removing it can the check below show that the file
  // is not written again.
  fs::remove(heim_datei());
  // Fresh dialogs are needed because answers are picked by the number of titles seen so far.
  Dialoge d2;
  d2.antworten = {ordner() / "neu"};
  ergebnis = ermittle_datenordner(d2.wahl(), d2.frage(), nur);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_EQ(lies(ordner() / "eigene.json"),
            "{\n  \"anderes\": 1,\n  \"datenordner\": \"" + (ordner() / "neu" / "Kadu-Tool").string() + "\"\n}");
  EXPECT_FALSE(fs::exists(heim_datei()));
  EXPECT_FALSE(fs::exists(konfig_datei()));
}

TEST_F(Datenordner, AlteDatenWerdenAufWunschKopiertUndVerglichen) {
  auto u = umgebung();
  // Not writable for the probe but still readable: exactly the state in which the old data can be
  // offered for copying.
  const fs::path alt = gesperrt(ordner() / "alt");
  schreibe(alt / ".db_schluessel", std::string(64, 'a'));
  schreibe(alt / "veranstaltungen" / "v1" / "kadu.db", "datenbank");
  schreibe(konfig_datei(), R"({"datenordner": ")" + alt.string() + R"("})");

  Dialoge nein;
  nein.antworten = {ordner() / "nein"};
  auto ergebnis = ermittle_datenordner(nein.wahl(), nein.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  ASSERT_EQ(nein.fragen.size(), 1u);
  // The question names the old folder and the finished new one, including the appended
  // "Kadu-Tool". After a "no" the search still succeeds, with an empty folder.
  EXPECT_EQ(nein.fragen[0], std::make_pair(alt, ordner() / "nein" / "Kadu-Tool"));
  EXPECT_TRUE(fs::is_empty(*ergebnis));

  Dialoge ja;
  ja.ja = true;
  ja.antworten = {ordner() / "ja"};
  // Points back to the old folder, so that this run again starts from a failing one, whatever the
  // previous run stored.
  schreibe(konfig_datei(), R"({"datenordner": ")" + alt.string() + R"("})");
  ergebnis = ermittle_datenordner(ja.wahl(), ja.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_EQ(lies(*ergebnis / ".db_schluessel"), std::string(64, 'a'));
  EXPECT_EQ(lies(*ergebnis / "veranstaltungen" / "v1" / "kadu.db"), "datenbank");
  // The folder that blocks the probe in `alt` must not come along, or the new folder would be
  // blocked in the same way.
  EXPECT_FALSE(fs::exists(*ergebnis / (".schreibtest-" + std::to_string(::getpid()))));
  // The data is copied, not moved; the old folder keeps its database.
  EXPECT_TRUE(fs::exists(alt / "veranstaltungen" / "v1" / "kadu.db"));

  // Liegen im neuen Ordner schon Veranstaltungen, wird nicht gefragt.
  Dialoge voll;
  voll.ja = true;
  // "ja/Kadu-Tool" now holds the kadu.db copied above. The scripted answer would be yes, so an
  // empty `fragen` shows that the question really was skipped.
  voll.antworten = {ordner() / "ja"};
  schreibe(konfig_datei(), R"({"datenordner": ")" + alt.string() + R"("})");
  ergebnis = ermittle_datenordner(voll.wahl(), voll.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_EQ(voll.titel.size(), 1u);
  EXPECT_TRUE(voll.fragen.empty());
}

TEST_F(Datenordner, FremdeDateienImNeuenOrdnerLassenDenVergleichScheitern) {
  auto u = umgebung();
  const fs::path alt = gesperrt(ordner() / "alt");
  schreibe(alt / ".db_schluessel", std::string(64, 'b'));
  schreibe(konfig_datei(), R"({"datenordner": ")" + alt.string() + R"("})");
  // This file is no event data, so the question is still asked and copying begins. Afterwards the
  // new folder holds two files against one in the old, and the comparison fails.
  schreibe(ordner() / "neu" / "Kadu-Tool" / "notiz.txt", "fremd");
  Dialoge d;
  d.ja = true;
  d.antworten = {ordner() / "neu"};
  auto ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error(), "Die Dateien konnten nicht von " + alt.string() + " nach " +
                                  (ordner() / "neu" / "Kadu-Tool").string() +
                                  " kopiert werden: Die kopierten Dateien stimmen nicht mit dem Original ueberein");
  // After the failed comparison the settings still name the old folder, so the next start does not
  // silently use an incomplete copy.
  EXPECT_EQ(lies(konfig_datei()), R"({"datenordner": ")" + alt.string() + R"("})");
}

TEST_F(Datenordner, NurResteDesSchreibtestsSindKeinInhalt) {
  auto u = umgebung();
  const fs::path alt = gesperrt(ordner() / "alt");
  // The number differs from the current process id, so leftovers of earlier processes are covered
  // too, next to the probe folder that gesperrt() creates.
  schreibe(alt / ".schreibtest-1", "ok");
  schreibe(konfig_datei(), R"({"datenordner": ")" + alt.string() + R"("})");
  Dialoge d;
  d.ja = true;
  d.antworten = {ordner() / "neu"};
  auto ergebnis = ermittle_datenordner(d.wahl(), d.frage(), u);
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_TRUE(d.fragen.empty());
  EXPECT_FALSE(app::hat_inhalt(alt));
}

TEST_F(Datenordner, EnthaeltVeranstaltungen) {
  struct Fall {
    const char* name;
    std::vector<const char*> dateien;
    bool erwartet;
  };
  // Only a kadu.db counts, either directly in the folder or in an event folder below
  // "veranstaltungen"; the json files alone do not. In "mit-datenbank" the database lies in v2 and
  // v1 has none, so one hit among several is enough.
  const Fall faelle[] = {
      {"leer", {}, false},
      {"ohne-datenbank", {"veranstaltungen/v1/veranstaltung.json", "veranstaltungen/index.json"}, false},
      {"mit-datenbank", {"veranstaltungen/v1/veranstaltung.json", "veranstaltungen/v2/kadu.db"}, true},
      {"direkt", {"kadu.db"}, true},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    const fs::path o = ordner() / fall.name;
    // Needed for "leer", which writes no file and would otherwise test a missing folder instead of
    // an empty one.
    fs::create_directories(o);
    // The files are empty, so the answer rests on their names and places and not on valid content.
    for (const char* datei : fall.dateien) schreibe(o / datei, "");
    EXPECT_EQ(app::enthaelt_veranstaltungen(o), fall.erwartet);
  }
  // A missing folder counts as one without events and is not an error.
  EXPECT_FALSE(app::enthaelt_veranstaltungen(ordner() / "fehlt"));
}

TEST_F(Datenordner, KopiereOrdnerZaehltUndFolgtVerweisen) {
  const fs::path quelle = ordner() / "quelle";
  schreibe(quelle / "a.txt", "abc");
  schreibe(quelle / "unter" / "b.bin", std::string(1000, 'x'));
  schreibe(quelle / ".schreibtest-99", "ok");
  fs::create_symlink(quelle / "a.txt", quelle / "verweis");
  auto menge = app::kopiere_ordner(quelle, ordner() / "ziel");
  ASSERT_TRUE(menge) << menge.error().message();
  // Three files: a.txt, b.bin and the link, which is followed and counted as a file. The bytes are
  // 3 + 1000 + 3 = 1006; the leftover of the write test is skipped with its 2 bytes.
  EXPECT_EQ(menge->dateien, 3u);
  EXPECT_EQ(menge->bytes, 1006u);
  // The copy must stand on its own: a link taken over as a link would still point into the old
  // folder.
  EXPECT_FALSE(fs::is_symlink(ordner() / "ziel" / "verweis"));
  EXPECT_EQ(lies(ordner() / "ziel" / "verweis"), "abc");
  EXPECT_FALSE(fs::exists(ordner() / "ziel" / ".schreibtest-99"));
  // A missing source is reported as an error, not as a copy of zero files.
  EXPECT_FALSE(app::kopiere_ordner(ordner() / "fehlt", ordner() / "ziel2"));
}

}  // namespace
