/*
 * Tests how the server state comes about at start: which event is opened, what is reported to the
 * user and the logs, and what must stay untouched on disk. Most tests first fill a data folder
 * with events under one of two keys or with prepared files, then build the state and look at its
 * fields, the folder and the logs. The folder has to be ready before building, because the start
 * reads it then. The last tests call the backup before a migration, the key hint and the search
 * for cloud services on their own.
 */
#include "kadu-server/zustand.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using rahmen_test::enthaelt;
using rahmen_test::SchluesselA;
using rahmen_test::SchluesselB;

class Zustandsbau : public rahmen_test::Datenordner {
 protected:
  // Asks the data folder and not the built state, so it shows what the start left on disk. The
  // result is dereferenced unchecked, which needs a folder with an active event.
  std::string aktiv() const { return *kadu_daten::aktive_veranstaltung(ablage()); }
  std::optional<std::string> startmeldung(const kadu_server::Zustand& z) const { return z.startmeldung.kopie(); }
};

// With nothing to open, the start falls back to a default event and creates its database. That is
// a normal start, so there is neither a start message nor an entry in the error log.
TEST_F(Zustandsbau, LeererDatenordnerOeffnetDieVorgabeOhneMeldung) {
  auto z = bauen();
  EXPECT_FALSE(z->datenbank_problem);
  EXPECT_EQ(startmeldung(*z), std::nullopt);
  EXPECT_EQ(aktiv(), "almsportfest-2026");
  EXPECT_TRUE(fs::exists(datenbank("almsportfest-2026")));
  ASSERT_EQ(z->selbsttest_beim_start.size(), 6u);
  for (const auto& zeile : z->selbsttest_beim_start) EXPECT_TRUE(zeile.ok) << zeile.name << ": " << zeile.text;
  EXPECT_EQ(fehlerlog(), "");
  ASSERT_TRUE(z->vorlagen_umgebung);
  EXPECT_TRUE(z->vorlagen_umgebung->hat("fehlerseite.html"));

  const auto zeilen = protokollzeilen();
  ASSERT_EQ(zeilen.size(), 2u);
  // KADU_VERSION is joined in as a string literal at compile time. The line names linux and
  // x86_64, so the comparison holds only for such a build.
  EXPECT_EQ(zeilen[0], "INFO [kadu_tool] Start: Kadu-Tool v" KADU_VERSION
                      ", linux (x86_64), Netzwerkzugriff fuer andere Geraete an");
  // The durations differ from run to run, so the pattern allows any digits, but it must match the
  // whole line.
  EXPECT_TRUE(std::regex_match(
      zeilen[1], std::regex("INFO \\[kadu_tool\\] Startdauer: Datenbank \\d+ ms, Selbsttest bis \\d+ ms, "
                            "Cloud-Pruefung bis \\d+ ms")))
      << zeilen[1];
}

// Three events are created in the order Alt, Fremd, Neu. Fremd is active but encrypted with key B,
// which the start does not have. Alt and Neu both open with key A, and the newer one is chosen.
TEST_F(Zustandsbau, FremdVerschluesselteAktiveWeichtAufEineAndereAus) {
  veranstaltung("Alt", SchluesselA, kadu_daten::Aktivierung::Nein);
  const std::string fremd = veranstaltung("Fremd", SchluesselB);
  const std::string neu = veranstaltung("Neu", SchluesselA, kadu_daten::Aktivierung::Nein);
  // Called without a third argument, veranstaltung also activates the event. Without that the
  // start would have no reason to switch.
  ASSERT_EQ(aktiv(), fremd);

  auto z = bauen();
  EXPECT_FALSE(z->datenbank_problem);
  EXPECT_EQ(aktiv(), neu);  // die neueste, die sich oeffnen laesst
  EXPECT_EQ(startmeldung(*z),
            "Die zuletzt aktive Veranstaltung konnte nicht geöffnet werden (" +
                kadu_daten::DatenFehler::falscher_schluessel().text() +
                ") - vermutlich mit einem anderen Datenbank-Schlüssel verschlüsselt. Kadu-Tool wurde deshalb "
                "automatisch zu einer anderen Veranstaltung gewechselt.");
  // After such a switch the state carries no self-test lines; the start message speaks of the
  // switch alone.
  EXPECT_TRUE(z->selbsttest_beim_start.empty());
  EXPECT_TRUE(enthaelt(fehlerlog(), "Art: Fehler beim Programmstart\n"));
  // The entry names the event switched to as the active one, not the one that failed to open.
  EXPECT_TRUE(enthaelt(fehlerlog(), "Aktive Veranstaltung (ID): " + neu + "\n"));
}

// The only event has the wrong key, so there is nothing to switch to. The start still returns a
// state, with datenbank_problem set, and the message says why no switch took place.
TEST_F(Zustandsbau, OhneAndereVeranstaltungIstEsEinDatenbankproblem) {
  veranstaltung("Fremd", SchluesselB);
  auto z = bauen();
  EXPECT_TRUE(z->datenbank_problem);
  EXPECT_EQ(startmeldung(*z), "Die aktive Veranstaltung konnte nicht geöffnet werden (" +
                                  kadu_daten::DatenFehler::falscher_schluessel().text() +
                                  ") - vermutlich mit einem anderen Datenbank-Schlüssel verschlüsselt, und es gibt "
                                  "keine andere Veranstaltung, zu der automatisch gewechselt werden könnte.");
  EXPECT_TRUE(enthaelt(fehlerlog(), "Art: Fehler beim Programmstart\n"));
  EXPECT_TRUE(enthaelt(fehlerlog(), "--- Fehler ---\nDie aktive Veranstaltung konnte nicht"));
}

// Passing no key creates an event without a database file. Leer is newer than Alt and therefore
// chosen, although the database of Alt is known to open; its own file is created in the process.
TEST_F(Zustandsbau, VeranstaltungOhneDatenbankGehtEinerAelterenGeprueftenVor) {
  veranstaltung("Alt", SchluesselA, kadu_daten::Aktivierung::Nein);
  const std::string leer = veranstaltung("Leer", std::nullopt, kadu_daten::Aktivierung::Nein);
  veranstaltung("Fremd", SchluesselB);
  auto z = bauen();
  EXPECT_FALSE(z->datenbank_problem);
  EXPECT_EQ(aktiv(), leer);
  EXPECT_TRUE(fs::exists(datenbank(leer)));
}

// Ein Schluessel nur fuer diesen Lauf darf keine Datenbankdatei anlegen: was unter
// ihm entstuende, liesse sich nach dem Ende des Programms nie wieder oeffnen.
TEST_F(Zustandsbau, SchluesselNurFuerDiesenLaufLegtKeineDatenbankAn) {
  const std::string fremd = veranstaltung("Fremd", SchluesselB, kadu_daten::Aktivierung::Nein);
  const std::string ohne = veranstaltung("Ohne", std::nullopt, kadu_daten::Aktivierung::Nein);
  const std::string aktiv_ohne = veranstaltung("Aktiv ohne", std::nullopt);
  // Kept for the comparison after the start: the choice of the active event must not have been
  // rewritten.
  const std::string aktiv_json = rahmen_test::lies(ordner() / "aktiv.json");

  auto a = angaben();
  // Naming a missing key file makes the state treat the key as valid for this run only, and the
  // hint then speaks of the missing file.
  a.fehlende_schluesseldatei = ordner() / ".db_schluessel";
  auto z = kadu_server::baue_zustand(ablage(), a);
  EXPECT_TRUE(z->datenbank_problem);
  EXPECT_TRUE(z->schluessel.nur_fuer_diesen_lauf);
  // In the previous test an event without a database was opened by creating one. Here neither the
  // active event nor the one that could replace it may get a file.
  EXPECT_FALSE(fs::exists(datenbank(ohne)));
  EXPECT_FALSE(fs::exists(datenbank(aktiv_ohne)));
  EXPECT_EQ(rahmen_test::lies(ordner() / "aktiv.json"), aktiv_json);
  EXPECT_TRUE(startmeldung(*z)->starts_with("Die aktive Veranstaltung konnte nicht geöffnet werden (")) << *startmeldung(*z);
  EXPECT_TRUE(enthaelt(z->datenbank_hinweis, "<strong>Die Schlüsseldatei fehlt oder ist leer:</strong>"));
  EXPECT_TRUE(z->selbsttest_beim_start.empty());
  (void)fremd;
}

TEST_F(Zustandsbau, ProblemeDesSelbsttestsWerdenZurStartmeldung) {
  // A folder occupies the name the self-test wants to write to. Unlike missing permissions, this
  // stops even the root user.
  fs::create_directories(ordner() / ".selbsttest.tmp");  // Schreiben scheitert
  auto z = bauen(SchluesselA, 2023);                        // und die Uhr geht falsch
  EXPECT_FALSE(z->datenbank_problem);
  // All six lines are there even when checks fail. The problems appear in the start message and do
  // not count as a database problem.
  ASSERT_EQ(z->selbsttest_beim_start.size(), 6u);
  // The reason for the failed write is taken from the error code, because its wording comes from
  // the standard library. The findings follow one another, each as name, colon and text.
  EXPECT_EQ(startmeldung(*z),
            "Der Selbsttest beim Start hat Probleme gefunden - Datenordner beschreibbar: Schreiben nicht möglich (" +
                std::make_error_code(std::errc::is_a_directory).message() +
                "). Systemuhr: Die Systemuhr zeigt 18.06.2023 - bitte Datum und Uhrzeit prüfen. Unter „Selbsttest“ "
                "im Menü lässt er sich wiederholen.");
  EXPECT_TRUE(enthaelt(fehlerlog(), "--- Fehler ---\nDer Selbsttest beim Start hat Probleme gefunden"));
}

// Without the file, with a 0 in place of a boolean, or with an array in place of an object, access
// stays off; an object with erlaubt set to true turns it on. The value is read while the state is
// built, so each change of the file needs a new bauen.
TEST_F(Zustandsbau, NetzwerkschalterAusDerDatei) {
  // Ein frischer Datenordner laesst niemanden herein, und das Protokoll sagt es einmal.
  ohne_netzwerkschalter();
  EXPECT_FALSE(bauen()->netzwerkzugriff_erlaubt.load());
  const auto zeilen = protokollzeilen();
  EXPECT_EQ(std::count_if(zeilen.begin(), zeilen.end(),
                          [](const std::string& z) { return enthaelt(z, "Netzwerkzugriff fuer andere Geraete"); }),
            1);
  ASSERT_FALSE(zeilen.empty());
  EXPECT_TRUE(zeilen[0].ends_with(", Netzwerkzugriff fuer andere Geraete aus")) << zeilen[0];
  rahmen_test::schreibe(ordner() / "netzwerk_zugriff.json", "{\"erlaubt\": 0}");
  EXPECT_FALSE(bauen()->netzwerkzugriff_erlaubt.load());
  rahmen_test::schreibe(ordner() / "netzwerk_zugriff.json", "[false]");
  EXPECT_FALSE(bauen()->netzwerkzugriff_erlaubt.load());
  rahmen_test::schreibe(ordner() / "netzwerk_zugriff.json", "{\"erlaubt\": true}");
  EXPECT_TRUE(bauen()->netzwerkzugriff_erlaubt.load());
}

// Steht unter dem Namen der Sitzungsablage eine FIFO, haengt der Start nicht: er liest
// sie nicht, schreibt eine Zeile ins Protokoll und laeuft ohne abgelegte Sitzungen weiter.
TEST_F(Zustandsbau, EineFifoAlsSitzungsablageHaeltDenStartNichtAuf) {
  // Opening a FIFO for reading normally blocks until someone writes to it, and nobody does here. A
  // start that simply opened the file would never return.
  ASSERT_EQ(::mkfifo((ordner() / "geraetesitzungen.json").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  auto z = bauen();
  const std::string fehlerausgabe = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(z->datenbank_problem);
  EXPECT_EQ(z->sitzungen->anzahl(), 0u);
  const std::string zeile =
      "geraetesitzungen.json bleibt ungelesen (keine gewoehnliche Datei); die anderen Geraete geben die PIN neu ein.";
  const auto zeilen = protokollzeilen();
  EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), "WARNING [kadu_tool.sitzungen] " + zeile), zeilen.end());
  EXPECT_TRUE(enthaelt(fehlerausgabe, zeile)) << fehlerausgabe;
}

// Runs the migration twice: once with a usable backup folder and once with backups made
// impossible. A failed backup is reported on the error output but must not keep the database from
// being migrated.
TEST_F(Zustandsbau, MigrationSichertVorherUndLaeuftAuchOhneSicherung) {
  struct Fall {
    bool sicherung_moeglich;
  };
  for (const Fall fall : {Fall{true}, Fall{false}}) {
    SCOPED_TRACE(fall.sicherung_moeglich);
    const std::string id = veranstaltung(fall.sicherung_moeglich ? "Mit" : "Ohne", SchluesselA);
    {
      // Setting user_version to 7 makes the new database pass for an older one, so the next
      // opening has to migrate it. The handle lives only in this block and is gone before that
      // opening.
      auto db = kadu_daten::oeffne_datenbank(datenbank(id), SchluesselA);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->fuehre_aus("INSERT INTO schueler VALUES (1, 'Ada', 'Abel', '5a', 'W', 2014, 0, NULL, NULL, 0);"
                                 "PRAGMA user_version = 7;"));
    }
    const fs::path sicherungen = ordner() / "automatische-sicherungen";
    // Clears what is left from before. Otherwise an older backup could be counted, and in the
    // second pass the folder would stand where the file is to be written.
    fs::remove_all(sicherungen);
    // With a plain file in place of the folder, no subfolder for the event can be created, so the
    // backup fails.
    if (!fall.sicherung_moeglich) rahmen_test::schreibe(sicherungen, "keine Ordner hier");

    testing::internal::CaptureStderr();
    auto ergebnis = kadu_server::oeffne_datenbank_mit_sicherung(ablage(), id);
    const std::string fehlerausgabe = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ergebnis) << ergebnis.error().text();

    auto db = kadu_daten::oeffne_datenbank(datenbank(id), SchluesselA);
    // If the version cannot be read, -1 makes the comparison fail instead of accessing a missing
    // value.
    EXPECT_EQ(kadu_daten::schema_version(*db).value_or(-1), kadu_daten::AktuelleSchemaVersion);
    if (fall.sicherung_moeglich) {
      EXPECT_EQ(fehlerausgabe, "");
      std::vector<std::string> namen;
      for (const auto& e : fs::directory_iterator(sicherungen / id)) namen.push_back(e.path().filename().string());
      ASSERT_EQ(namen.size(), 1u);
      EXPECT_TRUE(namen[0].starts_with("vor-aktion_migration_")) << namen[0];
    } else {
      EXPECT_TRUE(fehlerausgabe.starts_with("Sicherung vor der Migration von " + id + " fehlgeschlagen: "))
          << fehlerausgabe;
    }
  }
}

// The same object is changed step by step, which shows the order of precedence. At the end
// aus_umgebung is still true, yet the hint speaks of the missing key file; without a missing file
// the environment variable comes before the path. The path contains angle brackets and an
// ampersand, so unescaped output would show.
TEST(Datenbankhinweis, NenntDieSchluesselquelleMitMaskiertemPfad) {
  const fs::path pfad = "/daten/<a&b>/.db_schluessel";
  kadu_server::SchluesselAngaben angaben{.schluessel = "", .schluesseldatei = pfad, .fehlende_schluesseldatei = {},
                                         .aus_umgebung = false};
  const std::string datei = kadu_server::datenbank_hinweis_fuer(angaben);
  EXPECT_TRUE(datei.starts_with("<p>Vermutlich passt der aktuelle Datenbank-Schlüssel (<code>/daten/&lt;a&amp;b&gt;/"
                                ".db_schluessel</code>) nicht"))
      << datei;
  EXPECT_TRUE(enthaelt(datei, "<code>/daten/&lt;a&amp;b&gt;/.db_schluessel.vorherig-…</code>"));

  angaben.aus_umgebung = true;
  EXPECT_EQ(kadu_server::datenbank_hinweis_fuer(angaben),
            "<p>Vermutlich passt der Datenbank-Schlüssel aus der Umgebungsvariable <code>KADU_DB_KEY</code> nicht zu "
            "den vorhandenen Veranstaltungen.</p>");

  angaben.fehlende_schluesseldatei = pfad;
  const std::string fehlt = kadu_server::datenbank_hinweis_fuer(angaben);
  EXPECT_TRUE(fehlt.starts_with("<p><strong>Die Schlüsseldatei fehlt oder ist leer:</strong> <code>/daten/&lt;a&amp;"
                                "b&gt;/.db_schluessel</code></p>"))
      << fehlt;
  EXPECT_TRUE(enthaelt(fehlt, "(z. B. <code>/daten/&lt;a&amp;b&gt;/.db_schluessel.vorherig-…</code> im selben"));
}

class Cloudpruefung : public rahmen_test::Datenordner {};

constexpr std::string_view Schluss =
    " Das kann bei den Datenbank-Dateien im laufenden Betrieb zu Beschädigungen führen. Es wird empfohlen, den "
    "Datenordner von der Cloud-Synchronisierung auszuschließen.";

TEST_F(Cloudpruefung, DienstImPfadUndKonfliktkopien) {
  // Starting point: neither the path of the test folder nor its content may give a hint, or the
  // findings below would prove nothing.
  EXPECT_EQ(kadu_server::cloud_sync_pruefen(ordner()), std::nullopt);

  // The service name stands inside a longer folder name, one level above the folder checked, and
  // in different case from the Dropbox of the message. It must be recognised all the same.
  const fs::path dropbox = ordner() / "Meine DropBox" / "Kadu-Tool";
  fs::create_directories(dropbox);
  EXPECT_EQ(kadu_server::cloud_sync_pruefen(dropbox),
            "Der Datenordner scheint innerhalb eines von Dropbox synchronisierten Ordners zu liegen." +
                std::string(Schluss));

  // Tiefe zuerst, der zuletzt gestapelte Ordner zuerst; nach fuenf Funden ist Schluss.
  rahmen_test::schreibe(ordner() / "a" / "1 conflicted copy.db", "");
  rahmen_test::schreibe(ordner() / "b" / "2 [Conflicted 2024].json", "");
  rahmen_test::schreibe(ordner() / "c conflict-copy.txt", "");
  // Seven names now match: one at the top, one in b, one in a and these four in a/z. The search
  // takes the top, then b, then a, and stops after two files from a/z. That makes 5, and the first
  // three are named.
  for (int i = 3; i <= 6; ++i) rahmen_test::schreibe(ordner() / "a" / "z" / (std::to_string(i) + " conflicted copy"), "");
  EXPECT_EQ(kadu_server::cloud_sync_pruefen(ordner()),
            "Es wurden 5 Dateien mit einem für Cloud-Sync-Konflikte typischen Namen gefunden (z. B. c "
            "conflict-copy.txt, b/2 [Conflicted 2024].json, a/1 conflicted copy.db) - ein Anzeichen dafür, dass ein "
            "Cloud-Dienst bereits mitten in einem Schreibvorgang synchronisiert hat." +
                std::string(Schluss));
}

// Eine Verknuepfung zurueck nach oben darf den Start nicht endlos laufen lassen
// und keine Datei mehrfach zaehlen.
TEST_F(Cloudpruefung, VerknuepfungsschleifenWerdenNurEinmalDurchlaufen) {
  fs::create_directories(ordner() / "unter");
  // This link leads from unter back to its parent, the next one from the folder into itself.
  // Following either without remembering visited folders would never end.
  fs::create_directory_symlink("..", ordner() / "unter" / "zurueck");
  fs::create_directory_symlink(ordner(), ordner() / "selbst");
  EXPECT_EQ(kadu_server::cloud_sync_pruefen(ordner()), std::nullopt);

  // Through the links this one file can be reached by several paths, for example selbst/unter. It
  // must count once, be named by its direct path and give the singular form of the message.
  rahmen_test::schreibe(ordner() / "unter" / "x conflicted copy", "");
  auto hinweis = kadu_server::cloud_sync_pruefen(ordner());
  ASSERT_TRUE(hinweis);
  EXPECT_TRUE(hinweis->starts_with("Es wurde 1 Datei mit einem für Cloud-Sync-Konflikte typischen Namen gefunden "
                                   "(z. B. unter/x conflicted copy)"))
      << *hinweis;
}

}  // namespace
