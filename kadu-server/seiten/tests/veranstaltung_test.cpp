// Die Verwaltungsseite der aktiven Veranstaltung, das Speichern ihrer Einstellungen
// und die drei Datenaktionen ueber echtes HTTP, vom Hauptrechner und von 127.0.0.2.
#include "kadu-server/seiten/veranstaltung.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/seiten/tests/veranstaltung_hilfen.hpp"
#include "testhilfen/auslassung.hpp"
#include "testhilfen/ordner.hpp"

namespace {

namespace fs = std::filesystem;
using testclient::enthaelt;
using veranstaltung_test::Veranstaltungsseiten;

class Verwaltungsseite : public Veranstaltungsseiten {
 protected:
  // No server runs yet at this point, so a test can still add rows, a second event or a marker
  // file before it calls starten(). The organiser is left out on purpose of the later checks,
  // which expect its default value.
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    id_ = anlegen({{"veranstaltungsname", "Sportfest"}, {"datum", "2026-06-19"}}, rahmen_test::SchluesselA);
  }
  // Die Sicherungen vor einer Aktion im Sicherungsordner der Veranstaltung.
  std::vector<std::string> sicherungen() const {
    // The folder may be absent as long as no backup was made. That case yields an empty list, so
    // "no backup" can be compared directly with an empty vector.
    const fs::path ordner_ = ordner() / "automatische-sicherungen" / id_;
    return fs::exists(ordner_) ? testhilfen::dateinamen(ordner_) : std::vector<std::string>{};
  }
  // Reads the file anew on each call, so a test sees what the server has written since the last
  // look. Invalid JSON throws and fails the test.
  nlohmann::json einstellungen() const {
    return nlohmann::json::parse(testhilfen::lies(ordner_von(id_) / "veranstaltung.json"));
  }
  fs::path markierung() const { return ordner_von(id_) / "testdaten_erzeugt.txt"; }

  std::string id_;
};

// The ids run against the expected order: rows 1, 2, 3 must appear as 2, 3, 1, so a listing by id
// would fail. The age bounds cover three wordings: 8 and 13 give "8–13 Jahre", 10 and 10 give "10
// Jahre", and an upper bound of 99 gives "ab 8 Jahren". The numbers come from the columns, not
// from the key, which says 9_12 for the row with 8 and 13.
TEST_F(Verwaltungsseite, ZeigtAlleAbschnitteUndDieDisziplinenInIhrerOrdnung) {
  sql(id_,
      "INSERT INTO disziplin VALUES (1, 'weitsprung_w_9_99', 'Weitsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER', "
      "NULL, 'W', 8, 99);"
      "INSERT INTO disziplin VALUES (2, 'sprint_50m_m_9_12', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', "
      "'50m', 'M', 8, 13);"
      "INSERT INTO disziplin VALUES (3, 'sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', "
      "'50m', 'W', 10, 10);");
  starten();
  auto hauptrechner = client();
  // Both paths have to deliver the complete page, so each anchor is looked for in both.
  for (const char* pfad : {"/", "/veranstaltung"}) {
    auto seite = hauptrechner.get(pfad);
    ASSERT_EQ(seite.status, 200) << seite;
    for (const char* anker : {"veranstaltungsdaten-section", "schueler-import-section", "disziplinen-auswahl-section",
                              "disziplinen-section", "riegen-section", "erweitert-section", "netzwerkzugriff-section",
                              "leistungsdaten-loeschen-section", "datenbank-schluessel-section", "datenordner-section",
                              "protokoll-section", "programmversion"}) {
      EXPECT_TRUE(enthaelt(seite, std::string("id=\"") + anker + "\"")) << anker;
    }
  }
  auto seite = hauptrechner.get("/veranstaltung");
  // ORDER BY kategorie, name, geschlecht, altersklasse_von: SPRINT vor SPRUNG, M vor W.
  const std::string tabelle = veranstaltung_test::ohne_leerraum_zwischen_tags(seite.koerper);
  const auto jungen = tabelle.find("<tr><td>Sprint</td><td>Sprint</td><td>Jungen</td><td>8–13 Jahre</td>");
  const auto maedchen = tabelle.find("<td>Mädchen</td><td>10 Jahre</td><td>50m</td><td>Sekunden</td>");
  const auto sprung = tabelle.find("<td>Weitsprung</td><td>Sprung</td><td>Mädchen</td><td>ab 8 Jahren</td><td>-</td><td>Meter</td>");
  // These have to be assertions that stop the test: npos is the largest possible value, so a
  // missing last row would otherwise pass the order comparison below.
  ASSERT_NE(jungen, std::string::npos) << seite;
  ASSERT_NE(maedchen, std::string::npos) << seite;
  ASSERT_NE(sprung, std::string::npos) << seite;
  EXPECT_LT(jungen, maedchen);
  EXPECT_LT(maedchen, sprung);
  EXPECT_TRUE(enthaelt(seite, "Wettkampfdisziplinen"));
  EXPECT_TRUE(enthaelt(seite, "href=\"/veranstaltung/riegen-bilden\""));
  EXPECT_TRUE(enthaelt(seite, "value=\"19.06.2026\""));  // das Datum durch deutsches_datum

  // Im Wettbewerb: Klassenangaben statt Alter.
  sql(id_, "DELETE FROM disziplin WHERE id <> 3");
  // Only row 3 is left, with bounds 10 and 10, which now has to read "Klasse 10". The form sends a
  // single field, and the page must pick up both the new setting and the deleted rows without a
  // restart.
  auto gespeichert = hauptrechner.post("/veranstaltung/speichern", {{"wertungssystem", "wettbewerb"}});
  ASSERT_EQ(gespeichert.status, 302) << gespeichert;
  seite = hauptrechner.get("/veranstaltung");
  EXPECT_TRUE(enthaelt(seite, "<td>Klasse 10</td>")) << seite;
  EXPECT_TRUE(enthaelt(seite, "Wettbewerbsdisziplinen"));

  // With no disciplines there is nothing to build groups from, so the page shows a disabled button
  // with its reason in place of the link checked above.
  sql(id_, "DELETE FROM disziplin");
  seite = hauptrechner.get("/veranstaltung");
  EXPECT_TRUE(enthaelt(seite, "Noch keine Disziplinen angelegt."));
  EXPECT_TRUE(enthaelt(seite, "disabled title=\"Bitte zuerst Disziplinen anlegen.\">Riegen bilden</button>")) << seite;
}

// Covers a change of the active event in the middle of a save. The handler has to stay with the
// event it started with and must not look up the active one again for a later write.
TEST_F(Verwaltungsseite, SpeichernLandetBeiDerVeranstaltungDerAnfrage) {
  const std::string andere = anlegen({{"veranstaltungsname", "Andere"}, {"veranstalter", "Andere Schule"}},
                                     rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
  starten();
  auto hauptrechner = client();
  ASSERT_EQ(hauptrechner.get("/veranstaltung").status, 200);
  // Taken before the save, so that the other event's settings can later be compared byte for byte.
  const std::string andere_vorher = testhilfen::lies(ordner_von(andere) / "veranstaltung.json");

  testclient::Antwort antwort;
  {
    // The inner block limits how long the switching helper lives. Asking umgeschaltet() matters
    // because without a switch during the request the checks below would pass without testing
    // anything.
    const rahmen_test::UmschaltenBeimSpeichern umschalten(ablage(), andere);
    antwort = hauptrechner.post("/veranstaltung/speichern", {{"veranstalter", "Neue Schule"}});
    ASSERT_TRUE(umschalten.umgeschaltet());
  }
  ASSERT_EQ(antwort.status, 302) << antwort;
  // The active event is now the other one, although the save below must have landed in the first.
  EXPECT_EQ(aktiv(), "{\n  \"id\": \"" + andere + "\"\n}");

  // Einstellungen und Stempel des Leitfadens gehen an die Veranstaltung der Anfrage.
  EXPECT_EQ(einstellungen()["veranstalter"], "Neue Schule");
  EXPECT_EQ(testhilfen::lies(ordner_von(andere) / "veranstaltung.json"), andere_vorher);
  EXPECT_TRUE(testhilfen::lies(ordner_von(id_) / "roter_faden.json").contains("veranstaltung_konfiguriert_am"));
  EXPECT_FALSE(fs::exists(ordner_von(andere) / "roter_faden.json"));
}

// Compares the two kinds of device on the same pages: the main computer sees the key and the forms
// that change it, the other device sees neither.
TEST_F(Verwaltungsseite, DerSchluesselGehtNurAnDenHauptrechnerUndDerStatusBleibtText) {
  starten();
  auto hauptrechner = client();
  auto tablet = client("127.0.0.2");
  const std::string& schluessel = zustand().datenablage.schluessel;

  auto eigene = hauptrechner.get("/veranstaltung");
  EXPECT_TRUE(enthaelt(eigene, "value=\"" + schluessel + "\"")) << eigene;
  EXPECT_TRUE(enthaelt(eigene, "name=\"export_passphrase\""));
  EXPECT_TRUE(enthaelt(eigene, "name=\"neuer_schluessel\""));
  EXPECT_TRUE(enthaelt(eigene, "Die eine hier gespeicherte Veranstaltung"));

  // Includes the start page, a page with a status text and the list of events, since each of them
  // could carry the key by a different route.
  for (const char* pfad : {"/", "/veranstaltung", "/veranstaltung?status=x", "/veranstaltungen"}) {
    SCOPED_TRACE(pfad);
    auto fremd = tablet.get(pfad);
    ASSERT_EQ(fremd.status, 200) << fremd;
    EXPECT_FALSE(enthaelt(fremd, schluessel));
  }
  auto fremd = tablet.get("/veranstaltung");
  // Hiding the key is not enough: the fields and action paths reserved for the main computer must
  // be missing from the other device's page too.
  for (const char* nur_hier : {"export_passphrase", "neuer_schluessel", "/veranstaltung/testdaten", "/veranstaltung/daten-loeschen",
                               "/veranstaltung/riegen-loeschen", "/datenordner/oeffnen", "name=\"pin\""}) {
    EXPECT_FALSE(enthaelt(fremd, nur_hier)) << nur_hier;
  }
  EXPECT_TRUE(enthaelt(fremd, "Eine PIN lässt sich nur direkt an diesem Rechner festlegen, ändern oder entfernen."));

  // The parameter decodes to a b element around "Fertig". It has to come back escaped, because the
  // status text is taken from the address. An empty status must not leave an empty paragraph
  // behind; the search includes the role attribute so that it matches the paragraph and not just
  // the class name.
  auto mit_status = hauptrechner.get("/veranstaltung?status=%3Cb%3EFertig%3C%2Fb%3E");
  EXPECT_TRUE(enthaelt(mit_status, "<p class=\"status-meldung\" role=\"status\">&lt;b&gt;Fertig&lt;/b&gt;</p>")) << mit_status;
  EXPECT_FALSE(enthaelt(hauptrechner.get("/veranstaltung?status="), "status-meldung\" role"));

  // Kam der Schluessel beim Start aus KADU_DB_KEY, wird er hier nicht ersetzt.
  zustand().schluessel.aus_umgebung = true;
  // The flag was changed in the state of the running server, so this request also shows that the
  // page reads it anew each time.
  auto aus_umgebung = hauptrechner.get("/veranstaltung");
  EXPECT_FALSE(enthaelt(aus_umgebung, "name=\"neuer_schluessel\""));
  EXPECT_TRUE(enthaelt(aus_umgebung, "<code>KADU_DB_KEY</code>"));
}

// Seiten und JSON tragen Daten der Veranstaltung, die Verwaltungsseite den Schluessel:
// kein Cache darf sie ablegen. Statische Dateien und Downloads behalten ihre Regel.
TEST_F(Verwaltungsseite, SeitenUndJsonKommenNieInEinenCache) {
  starten();
  auto hauptrechner = client();
  auto tablet = client("127.0.0.2");
  // An empty cache value means that the answer must carry no Cache-Control header at all, which
  // differs from an empty header.
  struct Fall {
    std::string name;
    testclient::Antwort antwort;
    std::optional<std::string> cache;
  };
  // The requests run while this list is being built, in the order written. The checks after the
  // loop pick entries by index.
  const Fall faelle[] = {
      {"Verwaltung mit Schluessel", hauptrechner.get("/"), "no-store"},
      {"Verwaltung vom Tablet", tablet.get("/veranstaltung"), "no-store"},
      {"Teilnehmer", hauptrechner.get("/schueler"), "no-store"},
      {"nicht gefunden", hauptrechner.get("/gibt-es-nicht"), "no-store"},
      {"JSON", tablet.post_json("/schueler/riegen-vorschau", "{}"), "no-store"},
      {"JSON-Fehler", tablet.post_json("/erfassung/999/autosave", "{}"), "no-store"},
      {"statisch", hauptrechner.get("/static/css/base.css"), std::nullopt},
      {"Download", hauptrechner.get("/ergebnisbericht/export.csv"), "no-cache"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    EXPECT_EQ(fall.antwort.feld("cache-control"), fall.cache) << fall.antwort;
  }
  EXPECT_TRUE(faelle[0].antwort.feld("content-type")->starts_with("text/html"));
  // Entries 4 and 5 are the JSON answers, one of them an error. Inserting a case above them shifts
  // these indices.
  EXPECT_EQ(faelle[4].antwort.feld("content-type"), "application/json");
  EXPECT_EQ(faelle[5].antwort.feld("content-type"), "application/json");
}

// One form covers several rules. Outer spaces are cut, a blank or empty value leaves the stored
// one in place, and of two equal field names the first counts, so "Zweiter" is dropped. An
// unreadable date and an unknown scoring system are stored as they came. Fields that were not
// sent, such as vergleichsgruppe, keep their value.
TEST_F(Verwaltungsseite, SpeichernBehaeltLeereFelderUndStempeltDenRotenFaden) {
  starten();
  auto hauptrechner = client();
  auto antwort = hauptrechner.post("/veranstaltung/speichern", {
                                                                   {"veranstaltungsname", "  Neuer Name  "},
                                                                   {"veranstalter", "   "},
                                                                   {"datum", "kein Datum"},
                                                                   {"veranstaltungstyp", ""},
                                                                   {"wertungssystem", "irgendwas"},
                                                                   {"veranstaltungsname", "Zweiter"},
                                                               });
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), "/veranstaltung#veranstaltungsdaten-section");
  const auto werte = einstellungen();
  EXPECT_EQ(werte["veranstaltungsname"], "Neuer Name");
  EXPECT_EQ(werte["veranstalter"], "Velmar für Sport");
  EXPECT_EQ(werte["datum"], "kein Datum");
  EXPECT_EQ(werte["veranstaltungstyp"], "Almsportfest");
  EXPECT_EQ(werte["wertungssystem"], "irgendwas");
  EXPECT_EQ(werte["vergleichsgruppe"], "klasse");
  const auto faden = nlohmann::json::parse(testhilfen::lies(ordner_von(id_) / "roter_faden.json"));
  // The seconds are left open because the test clock may move on between start and save.
  EXPECT_TRUE(faden["veranstaltung_konfiguriert_am"].get<std::string>().starts_with("2026-06-18T10:00:")) << faden;

  auto danach = hauptrechner.folgen(antwort);
  EXPECT_TRUE(enthaelt(danach, "<div class=\"flash flash-success\">Veranstaltungsdaten gespeichert.</div>")) << danach;

  // Ein anderes Geraet aendert nichts.
  auto tablet = client("127.0.0.2");
  // The refusal alone would not prove much, so the settings file is read again afterwards.
  auto abgewiesen = tablet.post("/veranstaltung/speichern", {{"veranstaltungsname", "Eindringling"}});
  EXPECT_EQ(abgewiesen.status, 403);
  EXPECT_EQ(einstellungen()["veranstaltungsname"], "Neuer Name");
}

// The limit is 200 characters and 201 are sent. The form is accepted or refused as a whole: the
// valid organiser in the same request must not be stored either.
TEST_F(Verwaltungsseite, EinZuLangerNameWirdNichtGespeichert) {
  starten();
  auto hauptrechner = client();
  auto antwort = hauptrechner.post("/veranstaltung/speichern", {{"veranstaltungsname", std::string(201, 'x')},
                                                                {"veranstalter", "Neue Schule"}});
  ASSERT_EQ(antwort.status, 302) << antwort;
  // Refusal and success answer with the same redirect, so only the message on the next page tells
  // them apart.
  EXPECT_EQ(antwort.feld("location"), "/veranstaltung#veranstaltungsdaten-section");
  EXPECT_EQ(einstellungen()["veranstaltungsname"], "Sportfest");
  EXPECT_EQ(einstellungen()["veranstalter"], "Velmar für Sport");
  auto danach = hauptrechner.folgen(antwort);
  EXPECT_TRUE(enthaelt(danach, "<div class=\"flash flash-error\">Veranstaltungsname ist zu lang (höchstens 200 "
                               "Zeichen).</div>"))
      << danach;
}

// Das Datum kommt aus dem Einstellungsformular in beiden Formen an und wird in der
// deutschen gespeichert; das Wettkampfjahr folgt ihm.
TEST_F(Verwaltungsseite, DasDatumWirdInBeidenFormenGelesenUndDeutschGespeichert) {
  starten();
  auto hauptrechner = client();
  struct Fall {
    const char* gesendet;
    const char* gespeichert;
  };
  // The ISO form is turned round, and outer spaces are cut. A date already in German form is
  // otherwise left alone, so 3.7.2027 gains no leading zeros.
  for (const Fall& f : {Fall{"2027-06-18", "18.06.2027"}, Fall{" 19.06.2027 ", "19.06.2027"},
                        Fall{"3.7.2027", "3.7.2027"}}) {
    SCOPED_TRACE(f.gesendet);
    auto antwort = hauptrechner.post("/veranstaltung/speichern", {{"datum", f.gesendet}});
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(einstellungen()["datum"], f.gespeichert);
  }
  // Needed again because the loop ended with 3.7.2027 stored. The event was created for 2026, so a
  // competition year of 2027 must come from the newly saved date.
  hauptrechner.post("/veranstaltung/speichern", {{"datum", "2027-06-18"}});
  EXPECT_EQ(aktive().wettkampfjahr, 2027);
  EXPECT_TRUE(enthaelt(hauptrechner.get("/veranstaltung"), "name=\"datum\" value=\"18.06.2027\""));
}

TEST_F(Verwaltungsseite, OhneGenauesBestaetigungswortKeineSicherungUndKeineAenderung) {
  veranstaltung_test::Veranstaltungsseiten::mit_daten(id_);
  starten();
  auto hauptrechner = client();
  struct Fall {
    std::string pfad;
    testclient::Paare formular;
    std::string meldung;
  };
  // The word is compared exactly, without the trimming that settings fields get: a capital letter
  // or a leading space is enough to refuse. With a repeated field the empty first value counts.
  // Deleting all data expects "alles-loeschen", so the name of its own path does not confirm it.
  const Fall faelle[] = {
      {"/veranstaltung/leistungsdaten-loeschen", {{"bestaetigung", "Leistungsdaten-loeschen"}},
       "Bitte das Löschen der Leistungsdaten bestätigen."},
      {"/veranstaltung/leistungsdaten-loeschen", {{"bestaetigung", " leistungsdaten-loeschen"}},
       "Bitte das Löschen der Leistungsdaten bestätigen."},
      {"/veranstaltung/leistungsdaten-loeschen", {{"bestaetigung", ""}, {"bestaetigung", "leistungsdaten-loeschen"}},
       "Bitte das Löschen der Leistungsdaten bestätigen."},
      {"/veranstaltung/daten-loeschen", {{"bestaetigung", "daten-loeschen"}}, "Bitte das Löschen bestätigen."},
      {"/veranstaltung/testdaten", {}, "Bitte das Erzeugen der Testdaten bestätigen."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    auto antwort = hauptrechner.post(f.pfad, f.formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), "/veranstaltung#erweitert-section");
    auto seite = hauptrechner.folgen(antwort);
    EXPECT_TRUE(enthaelt(seite, "ergebnis-karte fehler")) << seite;
    EXPECT_TRUE(enthaelt(seite, "<p class=\"ergebnis-kopf\">" + f.meldung + "</p>")) << seite;
    // Die Meldung des Bereichs steht nicht oben bei den allgemeinen.
    EXPECT_FALSE(enthaelt(seite, "flash flash-erweitert"));
  }
  // Confirmation comes before the backup, so a refused request leaves no backup file. The single
  // result written by mit_daten must still be there.
  EXPECT_EQ(sicherungen(), std::vector<std::string>{});
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL"), 1);
}

// Follows a confirmed deletion from backup to message: results and points go, groups are open
// again, and participants stay.
TEST_F(Verwaltungsseite, LeistungsdatenLoeschenSichertLeertUndMeldetImStatus) {
  veranstaltung_test::Veranstaltungsseiten::mit_daten(id_);
  // Written by hand so that its removal can be observed without generating test data first.
  testhilfen::schreibe(markierung(), "Testdaten erzeugt\n");
  starten();
  auto hauptrechner = client();
  auto antwort = hauptrechner.post("/veranstaltung/leistungsdaten-loeschen", {{"bestaetigung", "leistungsdaten-loeschen"}});
  ASSERT_EQ(antwort.status, 302) << antwort;
  // The status travels in the address as UTF-8 in form encoding: a space becomes a plus sign and
  // "ö" becomes %C3%B6.
  EXPECT_EQ(antwort.feld("location"), "/veranstaltung?status=Leistungsdaten+gel%C3%B6scht.#erweitert-section");
  const auto gesichert = sicherungen();
  ASSERT_EQ(gesichert.size(), 1u);
  // The name carries the action and the time to the minute; the seconds are left open for the
  // running clock.
  EXPECT_TRUE(gesichert[0].starts_with("vor-aktion_leistungsdaten-loeschen_2026-06-18_10-00-")) << gesichert[0];
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL OR punkte IS NOT NULL"), 0);
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM riege WHERE abgeschlossen = 1"), 0);
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler"), 2);
  EXPECT_FALSE(fs::exists(markierung()));

  auto seite = hauptrechner.folgen(antwort);
  EXPECT_TRUE(enthaelt(seite, "<p class=\"status-meldung\" role=\"status\">Leistungsdaten gelöscht.</p>")) << seite;
  // The count is 2 although only one participation held a result: it covers the rows treated, not
  // the values removed.
  EXPECT_TRUE(enthaelt(seite, "Leistungsdaten von 2 Teilnahmen wurden gelöscht. Teilnehmer, Disziplinen und Riegen "
                              "bleiben erhalten."));
  // Ohne Markierung und ohne Teilnahmen geht es auch.
  sql(id_, "DELETE FROM teilnahme");
  auto leer = hauptrechner.post("/veranstaltung/leistungsdaten-loeschen", {{"bestaetigung", "leistungsdaten-loeschen"}});
  ASSERT_EQ(leer.status, 302) << leer;
  EXPECT_TRUE(enthaelt(hauptrechner.folgen(leer), "Leistungsdaten von 0 Teilnahmen wurden gelöscht."));
}

// Takes the marker file through its whole life: generating test data creates it and the page
// warns, deleting everything removes it and the warning goes.
TEST_F(Verwaltungsseite, TestdatenSchreibenDieMarkierungUndAllesLoeschenEntferntSie) {
  veranstaltung_test::Veranstaltungsseiten::mit_daten(id_);
  starten();
  auto hauptrechner = client();
  auto erzeugt = hauptrechner.post("/veranstaltung/testdaten", {{"bestaetigung", "testdaten-erzeugen"}});
  ASSERT_EQ(erzeugt.status, 302) << erzeugt;
  EXPECT_EQ(erzeugt.feld("location"), "/veranstaltung?status=Testdaten+erzeugt.#erweitert-section");
  EXPECT_EQ(testhilfen::lies(markierung()), "Testdaten erzeugt\n");
  ASSERT_EQ(sicherungen().size(), 1u);
  EXPECT_TRUE(sicherungen()[0].starts_with("vor-aktion_testdaten_"));
  auto seite = hauptrechner.folgen(erzeugt);
  // Positions are compared because the message has parts with a fixed order: heading, counts, then
  // the warning. The quotation marks are searched for as &#34; since the text is escaped on
  // output.
  const auto kopf = seite.koerper.find("<p class=\"ergebnis-kopf\">Testdaten erzeugt.</p>");
  const auto hinweis = seite.koerper.find("Teilnahmen mit Beispielergebnissen belegt (davon ");
  const auto warnung = seite.koerper.find(
      "<p class=\"ergebnis-hinweis warnung\">Vorher wurde automatisch eine Sicherung angelegt. Das sind Testdaten: Vor "
      "der echten Veranstaltung unter &#34;Leistungsdaten löschen&#34; wieder entfernen.</p>");
  ASSERT_NE(kopf, std::string::npos) << seite;
  ASSERT_NE(hinweis, std::string::npos) << seite;
  ASSERT_NE(warnung, std::string::npos) << seite;
  EXPECT_LT(kopf, hinweis);
  EXPECT_LT(hinweis, warnung);
  EXPECT_TRUE(enthaelt(seite, "Enthält Testdaten"));
  // Zwei Teilnehmerinnen mit je einer Teilnahme sind nur Kandidaten fuer Grenzfaelle und bekommen nichts.
  EXPECT_TRUE(enthaelt(seite, "0 Teilnahmen mit Beispielergebnissen belegt (davon 0 Grenzfälle, 0 unvollständig, 0 "
                              "teilweise), 0 Riegen als abgeschlossen markiert."))
      << seite;

  auto geloescht = hauptrechner.post("/veranstaltung/daten-loeschen", {{"bestaetigung", "alles-loeschen"}});
  ASSERT_EQ(geloescht.status, 302) << geloescht;
  EXPECT_EQ(geloescht.feld("location"), "/veranstaltung?status=Daten+gel%C3%B6scht.#erweitert-section");
  EXPECT_FALSE(fs::exists(markierung()));
  // Counts are never negative, so a sum of 0 means that all three tables are empty. A failed query
  // would add -1, but zahl() already reports that as a test failure.
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler") + zahl(id_, "SELECT COUNT(*) FROM disziplin") +
                zahl(id_, "SELECT COUNT(*) FROM teilnahme"),
            0);
  // Deleting all data empties the database; the settings of the event live in a separate file and
  // stay.
  EXPECT_EQ(einstellungen()["veranstaltungsname"], "Sportfest");
  auto leer = hauptrechner.folgen(geloescht);
  ASSERT_EQ(leer.status, 200) << leer;
  EXPECT_TRUE(enthaelt(leer, "Alle Daten der aktiven Veranstaltung wurden gelöscht."));
  EXPECT_TRUE(enthaelt(leer, "Noch keine Disziplinen angelegt."));
  EXPECT_FALSE(enthaelt(leer, "Enthält Testdaten"));
  const auto namen = sicherungen();
  // The folder also holds the backup made before the test data, so the search accepts the new one
  // at any position.
  EXPECT_TRUE(std::any_of(namen.begin(), namen.end(), [](const auto& n) { return n.starts_with("vor-aktion_daten-loeschen_"); }));
}

// Each request carries the correct confirmation word, so the refusal can only depend on the device
// it comes from. Backups, results and marker are checked because a refusal must come before the
// first side effect.
TEST_F(Verwaltungsseite, VonEinemAnderenGeraetAendertKeineDerDreiAktionenEtwas) {
  veranstaltung_test::Veranstaltungsseiten::mit_daten(id_);
  starten();
  auto tablet = client("127.0.0.2");
  for (const auto& [pfad, wort] : std::vector<std::pair<std::string, std::string>>{
           {"/veranstaltung/leistungsdaten-loeschen", "leistungsdaten-loeschen"},
           {"/veranstaltung/daten-loeschen", "alles-loeschen"},
           {"/veranstaltung/testdaten", "testdaten-erzeugen"}}) {
    SCOPED_TRACE(pfad);
    auto antwort = tablet.post(pfad, {{"bestaetigung", wort}});
    EXPECT_EQ(antwort.status, 403) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "Diese Aktion ist nur direkt an diesem Rechner möglich"));
  }
  EXPECT_EQ(sicherungen(), std::vector<std::string>{});
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL"), 1);
  EXPECT_FALSE(fs::exists(markierung()));
}

// Ob dieser Prozess ein eigenes Mount-Namespace mit einem tmpfs bekommen kann
// (als root ja); geprueft in einem Kindprozess, damit hier nichts haengen bleibt.
bool tmpfs_im_eigenen_namensraum_moeglich(const fs::path& ordner) {
  // The attempt happens in a child because unshare and mount would otherwise change the test
  // process itself. The child leaves through _exit, so it does not run the exit handlers inherited
  // from the parent.
  const pid_t kind = ::fork();
  if (kind == 0) {
    // The order matters: first an own namespace, then all mounts set to private, and only then the
    // tmpfs. Without the middle step the new mount could spread to the namespace of the host.
    const bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", ordner.c_str(), "tmpfs", 0, "size=64k") == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // The check for a positive id comes first because a failed fork returns -1, and waitpid would
  // take that as "any child". A failed fork therefore counts as "not possible".
  return kind > 0 && ::waitpid(kind, &status, 0) == kind && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Der Sicherungsordner auf einem vollen tmpfs in einem eigenen Mount-Namespace:
// die Sicherung scheitert, und mit ihr die Aktion. Laeuft als Death-Test in einem
// frischen Kindprozess, der noch keine Threads hat (sonst gaelte das Namespace nur
// fuer einen Thread).
TEST_F(Verwaltungsseite, ScheitertDieSicherungAufVollemDatentraegerBleibtAllesWieEsWar) {
  const fs::path sicherungsbereich = ordner() / "automatische-sicherungen";
  // The mount point has to exist before a tmpfs can be placed on it.
  fs::create_directories(sicherungsbereich);
  if (!tmpfs_im_eigenen_namensraum_moeglich(sicherungsbereich)) KADU_AUSLASSEN("kein eigenes Mount-Namespace moeglich");
  // In this style the child starts the test program again and runs this test from its beginning up
  // to EXPECT_EXIT. The preparation here therefore runs in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  veranstaltung_test::Veranstaltungsseiten::mit_daten(id_);
  // Zwei Siebenjaehrige ohne Urkundenschwellen: die zweite bekaeme sicher ein Ergebnis.
  sql(id_,
      "INSERT INTO schueler VALUES (3, 'Cem', 'Cay', '1a', 'W', 2019, 0, NULL, NULL, 3);"
      "INSERT INTO schueler VALUES (4, 'Dan', 'Dorn', '1a', 'W', 2019, 0, NULL, NULL, 4);"
      "INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (3, 3, 1), (4, 4, 1);");

  const auto pruefen = [&] {
    // Exit code 3 keeps a failed mount apart from code 1, which stands for a failed check.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", sicherungsbereich.c_str(), "tmpfs", 0, "size=64k") != 0) {
      std::_Exit(3);
    }
    {
      // The block closes the stream, so buffered data reaches the tmpfs before the server starts.
      // Up to 64 blocks of 4096 bytes make 256 KiB against a size of 64 KiB, so the space runs out
      // before the loop does.
      std::ofstream voll(sicherungsbereich / "fuellung", std::ios::binary);
      const std::string block(4096, 'x');
      for (int i = 0; i < 64 && voll.good(); ++i) voll << block;
    }
    // Started only after the namespace change: threads inherit the namespace of the thread that
    // creates them, so the server sees the full disk too.
    starten();
    auto hauptrechner = client();
    auto antwort = hauptrechner.post("/veranstaltung/testdaten", {{"bestaetigung", "testdaten-erzeugen"}});
    // Results are gathered in variables because expectations that fail in the child do not reach
    // the parent; only its exit code and its stderr do.
    const bool umgeleitet = antwort.status == 302 && antwort.feld("location") == "/veranstaltung#erweitert-section";
    auto seite = hauptrechner.folgen(antwort);
    const bool gemeldet = enthaelt(seite, "<div class=\"flash flash-error\">" +
                                              std::string(kadu_server::seiten::SicherungVorAktionFehltText) + "</div>");
    // The 1 is the result mit_daten had already written. Any generated result would raise the
    // count, and the marker would show that the action had gone on.
    const bool unveraendert = zahl(id_, "SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL") == 1 &&
                              !fs::exists(markierung());
    std::fprintf(stderr, "umgeleitet=%d gemeldet=%d unveraendert=%d\n", umgeleitet, gemeldet, unveraendert);
    // Der Kindprozess raeumt seinen eigenen Testordner weg; das tmpfs endet mit dem Namespace.
    ::umount2(sicherungsbereich.c_str(), MNT_DETACH);
    // The folder is removed here by hand because _Exit skips destructors and TearDown. The error
    // code keeps a failed removal from throwing and so from changing the outcome.
    std::error_code ignoriert;
    fs::remove_all(ordner(), ignoriert);
    std::_Exit(umgeleitet && gemeldet && unveraendert ? 0 : 1);
  };
  // The lambda runs only in the child. The parent demands exit code 0 and, on stderr, the logged
  // reason for the failed backup followed by the three values, each 1.
  EXPECT_EXIT(pruefen(), ::testing::ExitedWithCode(0),
              "Sicherung vor Aktion 'testdaten' fehlgeschlagen: [^\n]+\n(.|\n)*umgeleitet=1 gemeldet=1 unveraendert=1");
}

}  // namespace
