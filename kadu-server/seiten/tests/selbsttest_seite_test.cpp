#include "kadu-server/seiten/selbsttest.hpp"

#include <gtest/gtest.h>

#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"

namespace {

using rahmen_test::enthaelt;

class Selbsttestseite : public rahmen_test::Datenordner {
 protected:
  std::unique_ptr<rahmen_test::Testserver> starten(std::shared_ptr<kadu_server::Zustand> zustand) {
    return std::make_unique<rahmen_test::Testserver>(zustand);
  }
};

TEST_F(Selbsttestseite, ZeigtDieZeilenVomStartUndPrueftAufWunschNeu) {
  auto server = starten(bauen());
  auto start = server->holen("GET", "/selbsttest", "", "", "127.0.0.2");
  EXPECT_EQ(start.status, 200);
  EXPECT_TRUE(enthaelt(start.koerper, "<title>Selbsttest Kadu-Tool</title>")) << start.koerper;
  EXPECT_TRUE(enthaelt(start.koerper, "<h2>Ergebnis beim Start</h2>"));
  EXPECT_TRUE(enthaelt(start.koerper, "<p class=\"selbsttest-ok\">Alles in Ordnung.</p>"));
  EXPECT_TRUE(enthaelt(start.koerper, "<td>Punkteberechnung</td>\n      <td>in Ordnung</td>\n      "
                                      "<td>Beispielrechnungen stimmen.</td>"));
  EXPECT_TRUE(enthaelt(start.koerper, "href=\"/static/css/verlauf.css\""));
  // Die sechste Zeile, nach der Systemuhr.
  const auto uhr = start.koerper.find("<td>Systemuhr</td>");
  const auto pdf = start.koerper.find("<td>PDF-Erzeugung</td>\n      <td>in Ordnung</td>\n      "
                                      "<td>Probedruck mit dem eigenen Layout (");
  EXPECT_TRUE(uhr != std::string::npos && pdf != std::string::npos && uhr < pdf) << start.koerper;

  // Ein Problem zeigt sich erst beim neuen Lauf.
  std::filesystem::create_directories(ordner() / ".selbsttest.tmp");
  auto voll = server->holen("POST", "/selbsttest");
  EXPECT_EQ(voll.status, 200);
  EXPECT_TRUE(enthaelt(voll.koerper, "<h2>Ergebnis der vollständigen Prüfung</h2>"));
  EXPECT_TRUE(enthaelt(voll.koerper, "<p class=\"fehler\">Es wurden Probleme gefunden.</p>"));
  EXPECT_TRUE(enthaelt(voll.koerper, "<td>Datenordner beschreibbar</td>\n      <td><strong class=\"fehler\">Problem"
                                     "</strong></td>\n      <td>Schreiben nicht möglich ("));
  EXPECT_TRUE(enthaelt(voll.koerper, "<td>PDF-Erzeugung</td>\n      <td>in Ordnung</td>\n      <td>Probedruck mit "
                                     "allen 6 Schriften: Liberation Sans, Noto Sans, Open Sans, Roboto, IBM Plex Sans, "
                                     "DejaVu Sans.</td>"))
      << voll.koerper;
}

TEST_F(Selbsttestseite, OhneTestBeimStart) {
  veranstaltung("Alt", rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
  veranstaltung("Fremd", rahmen_test::SchluesselB);
  auto zustand = bauen();
  ASSERT_TRUE(zustand->selbsttest_beim_start.empty());
  auto server = starten(zustand);
  auto seite = server->holen("GET", "/selbsttest");
  EXPECT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.koerper, "<p class=\"verlauf-leer\">Beim Start wurde kein Test ausgeführt. Mit „Alles "
                                      "prüfen“ lässt er sich jetzt starten.</p>"));
  EXPECT_FALSE(enthaelt(seite.koerper, "<table"));
  // Die Startmeldung erscheint dabei einmal als Fehlermeldung der Seite.
  EXPECT_TRUE(enthaelt(seite.koerper, "flash-error\">Die zuletzt aktive Veranstaltung"));
}

}  // namespace
