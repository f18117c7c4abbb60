// Protokoll-Download, Fehlerbericht (Seite, Download, Loeschen) und der Knopf
// "Datenordner oeffnen" mit einem falschen xdg-open vorn im PATH.
#include "kadu-server/seiten/protokoll.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "kadu-server/seiten/tests/wartung_hilfen.hpp"
#include "plattform/text/text.hpp"
#include "testhilfen/prozess.hpp"

namespace {

namespace fs = std::filesystem;
using wartung_test::enthaelt;
using wartung_test::flash;

// These tests drive the log and error report pages over HTTP and compare the answers with files on
// disk. The fixture creates one event before each test; the test then starts the server, takes a
// client from geraet() and writes or removes files under protokollordner(), which the server reads
// on the next request. Actions sent by POST answer with a redirect, so their outcome is read from
// the flash message on the page that folgen() fetches. The last test swaps PATH to control which
// xdg-open is found.
class Protokollseiten : public wartung_test::Wartungsseiten {
 protected:
  void SetUp() override {
    Wartungsseiten::SetUp();
    anlegen({{"veranstaltungsname", "Sportfest"}}, rahmen_test::SchluesselA);
  }
  fs::path protokollordner() const { return ordner() / "protokoll"; }
  // Wie oft die Antwort Cache-Control setzt: der Download ersetzt den Wert, statt ihn zu doppeln.
  static std::size_t cache_control_felder(const testclient::Antwort& a) {
    std::size_t n = 0;
    // Header names are case-insensitive in HTTP, hence the lower-casing. Walking all pairs makes a
    // repeated header count twice, which a lookup by name could hide.
    for (const auto& [name, wert] : a.kopf) n += textregeln::ascii_klein(name) == "cache-control" ? 1 : 0;
    return n;
  }
};

TEST_F(Protokollseiten, ProtokollDownloadMitKopfzeileAeltesteDateiZuerst) {
  // The fixed clock makes the timestamps predictable: the same moment appears as 30.06.2026 09:00
  // in the heading and as 20260630-0900 in the file name.
  server_starten(veranstaltung_test::feste_uhr(2026, 6, 30));
  auto hauptrechner = geraet();
  // Ohne jede Protokolldatei (der Start hat seine Zeilen geschrieben, sie sind weg).
  fs::remove_all(protokollordner());
  auto leer = hauptrechner.get("/protokoll/herunterladen");
  ASSERT_EQ(leer.status, 200) << leer;
  EXPECT_EQ(leer.koerper,
            "Kadu-Tool v" KADU_VERSION " - Protokoll, gespeichert am 30.06.2026 09:00\n\n(Das Protokoll ist noch leer.)\n");
  EXPECT_EQ(leer.feld("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(leer.feld("content-disposition"), "attachment; filename=kadu-tool-protokoll-20260630-0900.txt");
  EXPECT_EQ(leer.feld("cache-control"), "no-store");
  EXPECT_EQ(cache_control_felder(leer), 1u);

  // Rotierte Dateien mit Luecke: .4 vor .2 vor der aktuellen; ein Ordner namens .1 zaehlt nicht.
  testhilfen::schreibe(protokollordner() / "kadu-tool.log.4", "vier\n");
  testhilfen::schreibe(protokollordner() / "kadu-tool.log.2", "zwei\n");
  fs::create_directories(protokollordner() / "kadu-tool.log.1");
  testhilfen::schreibe(protokollordner() / "kadu-tool.log", "aktuell\n");
  // Die Anfragen davor haben ihre Zeilen angehaengt; die des Downloads kommt erst nach ihm.
  const std::string aktuell = testhilfen::lies(protokollordner() / "kadu-tool.log");
  // No other request may come between reading the file and this download, because its log line
  // would be in the answer but not in the expected text.
  auto voll = hauptrechner.get("/protokoll/herunterladen");
  EXPECT_EQ(voll.koerper, "Kadu-Tool v" KADU_VERSION " - Protokoll, gespeichert am 30.06.2026 09:00\n\nvier\nzwei\n" + aktuell);
}

TEST_F(Protokollseiten, FehlerberichtZeigtDenNeuestenUndZaehltDieKoepfe) {
  server_starten();
  auto hauptrechner = geraet();
  const std::string eins = "==== Fehlerbericht 1 ====\nerster\n==== Ende 1 ====\n";
  const std::string zwei = "==== Fehlerbericht 2 ====\nzweiter\n==== Ende 2 ====\n";
  struct Fall {
    std::string name;
    // Without a value the file does not exist at all, which differs from a file without a report
    // heading.
    std::optional<std::string> inhalt;
    std::optional<std::string> bericht;  // der Text im Feld, nichts: kein Bericht
    std::size_t anzahl;
  };
  // Only the newest report is shown, cut from its heading to the end of the file with trailing
  // blank lines trimmed. A heading counts even in the middle of a line: in the last case "zitiert:
  // " is dropped, the text starts at "==== Fehlerbericht 9", and the count is 2. The closing "====
  // Ende 1 ====" does not count.
  const Fall faelle[] = {
      {"keine Datei", std::nullopt, std::nullopt, 0},
      {"ohne Kopf", "nur Text\n", std::nullopt, 0},
      {"einer", eins + "\n  \n", eins, 1},
      {"zwei", eins + zwei, zwei, 2},
      {"Kopf im Text", eins + "zitiert: ==== Fehlerbericht 9 ==== x\n", "==== Fehlerbericht 9 ==== x\n", 2},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // Clears the file of the previous case; removing a missing file is not an error.
    fs::remove(protokollordner() / "error.log");
    if (fall.inhalt) testhilfen::schreibe(protokollordner() / "error.log", *fall.inhalt);
    auto seite = hauptrechner.get("/fehlerprotokoll");
    ASSERT_EQ(seite.status, 200) << seite;
    if (fall.bericht) {
      // Matching from the attribute to the closing tag pins the whole content of the field, so
      // extra text before or after the report fails too.
      EXPECT_TRUE(enthaelt(seite, "spellcheck=\"false\">" + *fall.bericht + "</textarea>")) << seite;
      EXPECT_TRUE(enthaelt(seite, "id=\"kopieren-knopf\""));
      EXPECT_TRUE(enthaelt(seite, "value=\"fehlerbericht-loeschen\""));
      EXPECT_FALSE(enthaelt(seite, "Es wurde noch kein Fehler aufgezeichnet."));
    } else {
      EXPECT_TRUE(enthaelt(seite, "<strong>Es wurde noch kein Fehler aufgezeichnet.</strong>")) << seite;
      EXPECT_FALSE(enthaelt(seite, "<textarea"));
    }
    // For counts of 0 and 1 this searches for "insgesamt 0 Berichte" or "insgesamt 1 Berichte" and
    // expects not to find it; the hint appears from two reports on.
    const bool hinweis = enthaelt(seite, "insgesamt " + std::to_string(fall.anzahl) + " Berichte");
    EXPECT_EQ(hinweis, fall.anzahl > 1 && fall.bericht.has_value()) << seite;

    auto download = hauptrechner.get("/fehlerprotokoll/herunterladen");
    ASSERT_EQ(download.status, 200) << download;
    // The download returns the file unchanged, unlike the page: trailing blank lines stay, and
    // text without a heading is delivered although the page reports no error.
    EXPECT_EQ(download.koerper, fall.inhalt.value_or("(Es wurde noch kein Fehler aufgezeichnet.)\n"));
    EXPECT_EQ(download.feld("content-disposition"), "attachment; filename=error.log");
    EXPECT_EQ(download.feld("cache-control"), "no-store");
    EXPECT_EQ(cache_control_felder(download), 1u);
  }
}

TEST_F(Protokollseiten, LoeschenNurMitBestaetigungDannErfolgDannInfo) {
  server_starten();
  auto hauptrechner = geraet();
  const fs::path log = protokollordner() / "error.log";
  testhilfen::schreibe(log, "==== Fehlerbericht 1 ====\n");
  struct Schritt {
    testclient::Paare formular;
    std::string kategorie;
    std::string text;
    bool danach_da;
  };
  // The order matters, since the steps share one file. The first two must leave it in place, the
  // third deletes it, and the fourth repeats the same form to reach the "info" answer. A plain
  // "ja" is refused; the value has to be the one the page carries in its form.
  const Schritt schritte[] = {
      {{}, "error", "Bitte das Löschen des Fehlerberichts bestätigen.", true},
      {{{"bestaetigung", "ja"}}, "error", "Bitte das Löschen des Fehlerberichts bestätigen.", true},
      {{{"bestaetigung", "fehlerbericht-loeschen"}}, "success", "Der Fehlerbericht wurde gelöscht.", false},
      {{{"bestaetigung", "fehlerbericht-loeschen"}}, "info", "Es gab keinen Fehlerbericht zu löschen.", false},
  };
  for (const auto& schritt : schritte) {
    SCOPED_TRACE(schritt.text);
    auto antwort = hauptrechner.post("/fehlerprotokoll/loeschen", schritt.formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), "/fehlerprotokoll");
    EXPECT_TRUE(enthaelt(hauptrechner.folgen(antwort), flash(schritt.kategorie, schritt.text)));
    EXPECT_EQ(fs::exists(log), schritt.danach_da);
  }

  // Ein Ordner an der Stelle von error.log laesst sich nicht loeschen.
  fs::create_directories(log / "drin");
  auto antwort = hauptrechner.post("/fehlerprotokoll/loeschen", {{"bestaetigung", "fehlerbericht-loeschen"}});
  auto seite = hauptrechner.folgen(antwort);
  EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-error\">Der Fehlerbericht konnte nicht gelöscht werden: "))
      << seite;
  EXPECT_TRUE(fs::is_directory(log));
}

TEST_F(Protokollseiten, DatenordnerOeffnenStartetXdgOpenUndRaeumtEsAb) {
  server_starten();
  auto hauptrechner = geraet();
  const fs::path bin = ordner() / "bin";
  const fs::path aufruf = ordner() / "xdg-open-aufruf";
  // The script records its process ID and then each argument on its own line. It writes to a .tmp
  // file and renames it, so the test never sees a half-written record.
  testhilfen::schreibe(bin / "xdg-open", "#!/bin/sh\n{ echo $$; printf '%s\\n' \"$@\"; } > \"" + aufruf.string() +
                                             ".tmp\"\n/bin/mv \"" + aufruf.string() + ".tmp\" \"" + aufruf.string() +
                                             "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);

  {
    // The script's folder comes first and therefore wins over an installed xdg-open. The block
    // limits how long this PATH object lives.
    testhilfen::Umgebung pfad("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    auto antwort = hauptrechner.post("/datenordner/oeffnen");
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), "/veranstaltung#erweitert-section");
    EXPECT_TRUE(enthaelt(hauptrechner.folgen(antwort), flash("success", "Datenordner geöffnet: " + ordner().string())));
  }
  // The answer can arrive before the script has run, so the test polls for the renamed file.
  ASSERT_TRUE(testhilfen::warte_bis([&] { return fs::exists(aufruf); }));
  std::istringstream zeilen(testhilfen::lies(aufruf));
  pid_t pid = 0;
  std::string argument;
  zeilen >> pid;
  // Skips the newline left behind by reading the number; otherwise getline would return an empty
  // string.
  zeilen.ignore();
  std::getline(zeilen, argument);
  EXPECT_EQ(argument, ordner().string());
  EXPECT_TRUE(zeilen.peek() == EOF);  // genau ein Argument
  // An exited child stays a zombie until its parent collects it. Polling is needed because the
  // script may still be finishing after the rename.
  EXPECT_TRUE(testhilfen::warte_bis([&] { return testhilfen::abgeraeumt(pid); })) << "Zombie " << pid;

  // The old PATH is not appended here, so an installed xdg-open is not found either and the
  // request takes the error path.
  testhilfen::Umgebung ohne("PATH", (ordner() / "leer").c_str());
  auto antwort = hauptrechner.post("/datenordner/oeffnen");
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_TRUE(enthaelt(hauptrechner.folgen(antwort),
                       flash("error", "Der Datenordner konnte nicht geöffnet werden. Er liegt hier: " +
                                          ordner().string())));
}

}  // namespace
