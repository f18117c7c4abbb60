/*
 * Requests the self-test page from a running test server and checks the HTML it returns. The first
 * test compares the run made for a GET with the fuller one made for a POST, and breaks something
 * between the two so that the results must differ. The second lets the start switch to another
 * event, changes that event's database behind the server's back and expects the page to show the
 * present state. In both, the state is built first and then handed to the server.
 */
#include "kadu-server/seiten/selbsttest.hpp"

#include <gtest/gtest.h>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"

namespace {

using rahmen_test::enthaelt;

class Selbsttestseite : public rahmen_test::Datenordner {
 protected:
  // Takes the finished state instead of building it, so a test can look at the state or alter a
  // database between bauen() and the start of the server.
  std::unique_ptr<rahmen_test::Testserver> starten(std::shared_ptr<kadu_server::Zustand> zustand) {
    return std::make_unique<rahmen_test::Testserver>(zustand);
  }
};

TEST_F(Selbsttestseite, PrueftBeimAufrufUndAufWunschMitAllenSchriften) {
  auto server = starten(bauen());
  auto start = server->holen("GET", "/selbsttest", "", "", "127.0.0.2");
  EXPECT_EQ(start.status, 200);
  EXPECT_TRUE(enthaelt(start.koerper, "<title>Selbsttest Kadu-Tool</title>")) << start.koerper;
  EXPECT_TRUE(enthaelt(start.koerper, "<h2>Ergebnis der Prüfung</h2>"));
  EXPECT_TRUE(enthaelt(start.koerper, "<p class=\"selbsttest-ok\">Alles in Ordnung.</p>"));
  EXPECT_TRUE(enthaelt(start.koerper, "<td>Punkteberechnung</td>\n      <td>in Ordnung</td>\n      "
                                      "<td>Beispielrechnungen stimmen.</td>"));
  EXPECT_TRUE(enthaelt(start.koerper, "href=\"/static/css/verlauf.css\""));
  // Die sechste Zeile, nach der Systemuhr.
  const auto uhr = start.koerper.find("<td>Systemuhr</td>");
  const auto pdf = start.koerper.find("<td>PDF-Erzeugung</td>\n      <td>in Ordnung</td>\n      "
                                      "<td>Probedruck mit dem eigenen Layout (");
  // The npos checks have to come first: npos is the largest value, so a missing PDF row alone
  // would still satisfy uhr < pdf.
  EXPECT_TRUE(uhr != std::string::npos && pdf != std::string::npos && uhr < pdf) << start.koerper;

  // Ein Problem zeigt sich erst beim neuen Lauf.
  std::filesystem::create_directories(ordner() / ".selbsttest.tmp");
  // The directory just created occupies a name the write check needs, so that check fails while
  // the PDF check still succeeds. One failed row is enough to turn the summary into the error
  // text.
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

// Das Ergebnis vom Start gilt der Veranstaltung, die damals aktiv war, mit ihrem
// damaligen Stand; die Seite zeigt die aktive, wie sie jetzt ist.
TEST_F(Selbsttestseite, ZeigtDieAktiveVeranstaltungWieSieJetztIst) {
  veranstaltung("Alt", rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
  veranstaltung("Fremd", rahmen_test::SchluesselB);
  auto zustand = bauen();
  ASSERT_TRUE(zustand->selbsttest_beim_start.empty());  // beim Start auf "Alt" gewechselt
  // The switch to "Alt" has already happened in bauen(). The two rows added here are therefore
  // newer than anything the start could have counted, and "2 Teilnehmer" below can come only from
  // a fresh look at the database.
  auto db = kadu_daten::oeffne_datenbank(kadu_daten::veranstaltungs_pfade(ablage(), "alt")->datenbank,
                                         rahmen_test::SchluesselA);
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(db->fuehre_aus("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
                             "VALUES ('A', 'B', '5a', 'W', 2015, 0, 0), ('C', 'D', '5a', 'M', 2015, 0, 0)"));
  auto server = starten(zustand);
  auto seite = server->holen("GET", "/selbsttest");
  EXPECT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.koerper, "<p class=\"selbsttest-stand\">Geprüft: Veranstaltung „Alt“, 18.06.2026 10:00"))
      << seite.koerper;
  EXPECT_TRUE(enthaelt(seite.koerper, "<td>Schema-Version 10, 2 Teilnehmer.</td>")) << seite.koerper;
  // The start left no result, as asserted above, yet the page must not fall back to saying so,
  // because it has checked the active event itself.
  EXPECT_FALSE(enthaelt(seite.koerper, "Beim Start wurde kein Test ausgeführt."));
  // Die Startmeldung erscheint dabei einmal als Fehlermeldung der Seite.
  EXPECT_TRUE(enthaelt(seite.koerper, "flash-error\">Die zuletzt aktive Veranstaltung"));
}

}  // namespace
