// Die Seite des Aenderungsverlaufs ueber echtes HTTP: Liste und Suche, Rueckgaengig
// jeder Art mit neu berechneten Punkten, was ein anderes Geraet darf, und Leeren.
#include "kadu-server/seiten/verlauf.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/punkte.hpp"
#include "kadu-server/seiten/tests/wartung_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using kadu_daten::JsonWert;
using kadu_daten::Verbindung;
using wartung_test::enthaelt;
using wartung_test::flash;

// Counts matches that do not overlap, since the search resumes behind each hit: "aa" occurs once
// in "aaa". The searched part must not be empty, because an empty one is found at the same
// position again and the loop would not end.
std::size_t vorkommen(const std::string& text, const std::string& teil) {
  std::size_t n = 0;
  for (auto pos = text.find(teil); pos != std::string::npos; pos = text.find(teil, pos + teil.size())) ++n;
  return n;
}

// One event with data, served over HTTP while the tests change the same database file directly.
// Changes made through mit_db stand for what the program itself would have done and logged; the
// pages are then checked against them.
class Verlaufsseite : public wartung_test::Wartungsseiten {
 protected:
  void SetUp() override {
    Wartungsseiten::SetUp();
    id_ = anlegen({{"veranstaltungsname", "Sportfest"}}, rahmen_test::SchluesselA);
    mit_daten(id_);
  }

  // Arbeitet auf einer eigenen Verbindung, die danach wieder zu ist.
  template <class F>
  auto mit_db(F&& arbeit) {
    // The connection is local, so it closes when the function returns, after the result of arbeit
    // has been computed. The result is returned by value and must not refer to the connection.
    auto db = kadu_daten::oeffne_datenbank(datenbank(id_), rahmen_test::SchluesselA);
    EXPECT_TRUE(db) << db.error().text();
    // Ensures that the log table exists before arbeit writes to it. It runs on every call, so
    // later calls meet an existing table.
    EXPECT_TRUE(kadu_daten::erstelle_aenderungsverlauf(*db));
    return arbeit(*db);
  }
  std::int64_t eintrag(Verbindung& db, std::string_view art, const std::optional<JsonWert>& davor,
                       const std::optional<JsonWert>& danach, std::string_view beschreibung = "Beschreibung") {
    // Logs with a fixed time, which the list test looks for later. An empty davor describes
    // something newly created, an empty danach something deleted.
    auto id = kadu_daten::protokolliere_aenderung(db, "2026-06-18 10:00:00", art, beschreibung, "Hauptrechner", davor,
                                                  danach);
    EXPECT_TRUE(id) << id.error().text();
    // EXPECT does not stop the test, so a failed entry yields -1 instead of an invalid access.
    return id.value_or(-1);
  }
  // The ASSERT leaves only this helper; the calling test goes on and is marked as failed.
  void sql(Verbindung& db, std::string_view text) { ASSERT_TRUE(db.fuehre_aus(text)) << text; }
  // The participant must exist at the time of the call, because the optional is dereferenced
  // unchecked. For a deletion the snapshot therefore has to be taken first.
  JsonWert schueler(Verbindung& db, std::int64_t id) { return *kadu_daten::schnappschuss_schueler(db, id).value(); }

  // Rueckgaengig von einem Geraet; gibt die Verlaufsseite danach, die die Meldung zeigt.
  testclient::Antwort rueckgaengig(std::int64_t eintrag_id, const char* quelle = "127.0.0.1") {
    // The same client sends the request and fetches the page, since the message is meant for the
    // one who triggered it. Refusals also redirect to /verlauf, so this helper serves success and
    // error alike.
    auto client = geraet(quelle);
    auto antwort = client.post("/verlauf/" + std::to_string(eintrag_id) + "/rueckgaengig");
    EXPECT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), "/verlauf");
    return client.get("/verlauf");
  }
  std::int64_t punkte_von(std::int64_t teilnahme) {
    // Missing points become -1, which keeps them apart from a real score of 0.
    return zahl(id_, "SELECT COALESCE(punkte, -1) FROM teilnahme WHERE id = " + std::to_string(teilnahme));
  }

  // Die Punkte der Formel fuer eine Sprintzeit der Maedchen ueber 50 m.
  static std::int64_t sprintpunkte(double sekunden) {
    // The expected value comes from the scoring function itself and not from a fixed number, so
    // the tests check that points are recalculated, not the formula. The dereference relies on the
    // function giving a result for these inputs.
    return *kadu_kern::wettkampf_punkte(
        {.kennwert = "50m", .name = "Sprint", .kategorie = kadu_kern::Kategorie::sprint, .maennlich = false}, false,
        sekunden);
  }

  std::string id_;
};

// All steps work on one database and each leaves it as the next one expects, so their order
// matters. Stale points are set to 1 again and again, to make a missing recalculation visible.
TEST_F(Verlaufsseite, RueckgaengigJederArtMitNeuBerechnetenPunkten) {
  server_starten();
  const std::string schon = flash("error", "Diese Änderung wurde schon rückgängig gemacht.");

  // Ein Ergebnis, vom Tablet zurueckgenommen: die Punkte folgen der alten Leistung.
  const auto ergebnis = mit_db([&](Verbindung& db) {
    // The old state has to be read before the UPDATE, otherwise the undo would restore the changed
    // values.
    auto davor = kadu_daten::schnappschuss_teilnahme(db, 1).value();
    sql(db, "UPDATE teilnahme SET leistung = 9.9, punkte = 1 WHERE id = 1");
    return eintrag(db, "ergebnis", davor, kadu_daten::schnappschuss_teilnahme(db, 1).value());
  });
  // Undoing a result is also allowed from another device, unlike the deletion of a participant
  // further down.
  auto seite = rueckgaengig(ergebnis, "127.0.0.2");
  EXPECT_TRUE(enthaelt(seite, flash("success", "Ergebnis zurückgesetzt."))) << seite;
  // Compares the time as a whole number of tenths, 8.4 becoming 84, to avoid an exact comparison
  // of floating-point values.
  EXPECT_EQ(zahl(id_, "SELECT CAST(ROUND(leistung * 10) AS INTEGER) FROM teilnahme WHERE id = 1"), 84);
  EXPECT_EQ(punkte_von(1), sprintpunkte(8.4));
  // An entry can be undone once; the second attempt, here from the main computer, only gets the
  // message.
  EXPECT_TRUE(enthaelt(rueckgaengig(ergebnis), schon));

  // Ein angelegter Teilnehmer geht wieder.
  const auto angelegt = mit_db([&](Verbindung& db) {
    // The new participant is also assigned to a group, so removing them has to cope with an
    // existing assignment.
    sql(db, "INSERT INTO schueler VALUES (3, 'Cem', 'Cay', '5a', 'M', 2015, 0, NULL, NULL, 3);"
            "INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (3, 3, 1);");
    return eintrag(db, "schueler_anlegen", std::nullopt, schueler(db, 3));
  });
  EXPECT_TRUE(enthaelt(rueckgaengig(angelegt), flash("success", "Teilnehmer wieder entfernt.")));
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler WHERE id = 3"), 0);
  EXPECT_TRUE(enthaelt(rueckgaengig(angelegt), schon));

  // Eine Aenderung kommt zurueck.
  const auto geaendert = mit_db([&](Verbindung& db) {
    auto davor = schueler(db, 2);
    sql(db, "UPDATE schueler SET klasse = '5b' WHERE id = 2");
    return eintrag(db, "schueler_aendern", davor, schueler(db, 2));
  });
  EXPECT_TRUE(enthaelt(rueckgaengig(geaendert), flash("success", "Teilnehmerdaten zurückgesetzt.")));
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler WHERE id = 2 AND klasse = '5a'"), 1);

  // Eine entfernte Zuordnung kommt zurueck, die Riege wird neu gewertet.
  const auto entfernt = mit_db([&](Verbindung& db) {
    // This kind of entry stores the plain table row instead of a snapshot; it too must be read
    // before the DELETE.
    auto zeile = kadu_daten::zeile_als_json(db, "SELECT * FROM teilnahme WHERE id = 2").value().at(0);
    // The points of the other assignment in the group are spoilt as well. Restoring row 2 alone
    // would leave them at 1; only scoring the whole group again corrects them.
    sql(db, "DELETE FROM teilnahme WHERE id = 2; UPDATE teilnahme SET punkte = 1 WHERE id = 1");
    return eintrag(db, "teilnahme_entfernen", zeile, std::nullopt);
  });
  EXPECT_TRUE(enthaelt(rueckgaengig(entfernt), flash("success", "Riegen-Zuordnung wiederhergestellt.")));
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM teilnahme WHERE id = 2"), 1);
  EXPECT_EQ(punkte_von(1), sprintpunkte(8.4));

  // Ein geloeschter Teilnehmer: das Tablet darf nicht, der Hauptrechner schon.
  const auto geloescht = mit_db([&](Verbindung& db) {
    // The snapshot also covers the participant's assignments: after the undo, one assignment for
    // participant 2 exists again although it was deleted separately.
    auto davor = schueler(db, 2);
    sql(db, "DELETE FROM teilnahme WHERE schueler_id = 2; DELETE FROM schueler WHERE id = 2");
    return eintrag(db, "schueler_loeschen", davor, std::nullopt);
  });
  EXPECT_TRUE(enthaelt(rueckgaengig(geloescht, "127.0.0.2"),
                       flash("error", "Diese Änderung lässt sich nur direkt an diesem Rechner rückgängig machen, "
                                      "nicht über ein anderes Gerät im Netzwerk.")));
  // The refusal changed nothing and did not use up the entry, so the main computer can still undo
  // it right afterwards.
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM schueler WHERE id = 2"), 0);
  EXPECT_TRUE(enthaelt(rueckgaengig(geloescht), flash("success", "Teilnehmer wiederhergestellt.")));
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM teilnahme WHERE schueler_id = 2"), 1);

  // Alle Riegen kommen zurueck, mit Punkten.
  const auto riegen = mit_db([&](Verbindung& db) {
    // Run before the snapshot, so the stored points are already wrong. The right points after the
    // undo can then only come from a recalculation.
    sql(db, "UPDATE teilnahme SET punkte = 1");  // veraltet im Schnappschuss
    auto davor = kadu_daten::schnappschuss_riegen(db).value();
    sql(db, "DELETE FROM teilnahme; DELETE FROM riege");
    return eintrag(db, "riegen_loeschen", davor, std::nullopt);
  });
  EXPECT_TRUE(enthaelt(rueckgaengig(riegen), flash("success", "1 Riege wiederhergestellt.")));
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM teilnahme"), 2);
  EXPECT_EQ(punkte_von(1), sprintpunkte(8.4));

  // Kaputte, unbekannte und fehlende Eintraege.
  const auto kaputt = mit_db([&](Verbindung& db) {
    // Written directly with SQL, because the broken JSON in davor could not be passed as a
    // JsonWert. The id is then read as the highest one in the table.
    sql(db, "INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle, davor) VALUES "
            "('2026-06-18 10:00:00', 'teilnahme_entfernen', 'x', 'Hauptrechner', '{kaputt')");
    return *kadu_daten::frage_ganzzahl(db, "SELECT MAX(id) FROM aenderungsverlauf");
  });
  EXPECT_TRUE(enthaelt(rueckgaengig(kaputt), flash("error", "Der Eintrag ist unvollständig.")));
  const auto unbekannt = mit_db([&](Verbindung& db) { return eintrag(db, "umbenennen", JsonWert::object(), {}); });
  EXPECT_TRUE(enthaelt(rueckgaengig(unbekannt),
                       flash("error", "Diese Art von Änderung lässt sich nicht rückgängig machen.")));
  EXPECT_TRUE(enthaelt(rueckgaengig(99999), flash("error", "Diesen Eintrag gibt es nicht (mehr).")));
  // Not a number, negative, and too large for 64 bits: these paths are answered as an unknown page
  // with 404. The well-formed but unused 99999 above leads back to the log with a message instead.
  for (const char* pfad : {"/verlauf/abc/rueckgaengig", "/verlauf/-1/rueckgaengig", "/verlauf/99999999999999999999/rueckgaengig"}) {
    auto nicht_da = geraet().post(pfad);
    EXPECT_EQ(nicht_da.status, 404) << pfad;
    EXPECT_TRUE(enthaelt(nicht_da, "Seite nicht gefunden")) << pfad;
  }

  // Die Liste zeigt Art, Zeit und was schon zurueckgenommen ist.
  auto liste = veranstaltung_test::ohne_leerraum_zwischen_tags(geraet().get("/verlauf").koerper);
  // "Änderung" is the general label for kinds the page does not know, here the entry "umbenennen".
  for (const char* art : {"Ergebnis", "Teilnehmer angelegt", "Teilnehmer geändert", "Teilnehmer gelöscht",
                          "Riegen-Zuordnung entfernt", "Riegen gelöscht", "Änderung"}) {
    EXPECT_TRUE(enthaelt(liste, std::string("<td>") + art + "</td>")) << art;
  }
  // Ties together the fixed time of the entry, its kind and the mark that it was undone. The date
  // of the undo is fixed, its time of day is left open.
  static const std::regex zurueck(
      R"(<tr class="verlauf-zurueckgenommen"><td>18\.06\.2026, 10:00:00</td><td>Ergebnis</td>.*?<td>rückgängig gemacht<br>18\.06\.2026, \d\d:\d\d:\d\d</td></tr>)");
  EXPECT_TRUE(std::regex_search(liste, zurueck)) << liste;
  // A failed undo does not mark the entry as done, so its button remains.
  EXPECT_TRUE(enthaelt(liste, "action=\"/verlauf/" + std::to_string(kaputt) + "/rueckgaengig\""));
}

TEST_F(Verlaufsseite, SucheNurInDerBeschreibungHoechstens300) {
  mit_db([&](Verbindung& db) {
    // 500 entries for class 5a, numbered so that the order and the cut-off can be recognised in
    // the page.
    sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
            "INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle) "
            "SELECT '2026-06-18 10:00:00', 'ergebnis', 'Ergebnis Klasse 5a Nr. ' || i, 'Hauptrechner' FROM n");
    // 20 newer entries with an unreadable time. Their source contains "5a" and "Tablet" while
    // their description does not, so a search that also looked at the source would give different
    // counts.
    sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
            "INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle) "
            "SELECT 'gestern', 'schueler_anlegen', 'Bob Berg 6b Nr. ' || i, 'Gerät 5a-Tablet' FROM n");
    return 0;
  });
  server_starten();
  struct Fall {
    std::string suche;
    std::size_t zeilen;
    std::size_t bob;  // Zeilen der Klasse 6b
    std::string fuss;
  };
  // Without a search the newest 300 of 520 appear: Bob's 20 and 280 others. "  5A " is trimmed and
  // matched regardless of case, giving 500 hits of which 300 are shown. The last row finds 19, the
  // ten from 190 to 199, and Bob's 19, so 12. The second number in the footer is the total of all
  // entries, not of the hits.
  const Fall faelle[] = {
      {"", 300, 20, "300 von 520 Einträgen."},
      {"%20%205A%20", 300, 0, "300 von 520 Einträgen (gefiltert)."},
      {"%25_", 300, 20, "300 von 520 Einträgen (gefiltert)."},  // nur % und _: keine Suche
      {"tablet", 0, 0, ""},                                    // die Quelle wird nicht durchsucht
      {"NR.%2019", 12, 1, "12 von 520 Einträgen (gefiltert)."},  // 19, 190 bis 199 und Bobs 19
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.suche);
    // Searching is open to both devices and must give the same result.
    for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
      auto seite = geraet(quelle).get("/verlauf?q=" + fall.suche);
      ASSERT_EQ(seite.status, 200) << seite;
      // Every listed entry here has one undo button, so the buttons count the rows.
      EXPECT_EQ(vorkommen(seite.koerper, ">Rückgängig</button>"), fall.zeilen);
      EXPECT_EQ(vorkommen(seite.koerper, "Bob Berg 6b"), fall.bob);
      if (fall.zeilen > 0) {
        EXPECT_TRUE(enthaelt(seite, "<p class=\"verlauf-fuss\">" + fall.fuss + "</p>")) << seite;
      } else {
        // The word is fixed in the expected text because "tablet" is the only row without hits.
        EXPECT_TRUE(enthaelt(seite, "Keine Änderung passt zu „tablet“.")) << seite;
      }
    }
  }
  // Die neuesten zuerst; eine nicht lesbare Zeit bleibt, wie sie ist.
  auto alle = geraet().get("/verlauf?q=5a");
  EXPECT_LT(alle.koerper.find("Nr. 500<"), alle.koerper.find("Nr. 499<"));
  // Of the 500 hits the newest 300 are numbers 201 to 500, so 200 is the first one cut off. The
  // "<" behind the number makes sure the whole number is matched.
  EXPECT_EQ(alle.koerper.find("Nr. 200<"), std::string::npos);
  EXPECT_TRUE(enthaelt(geraet().get("/verlauf"), "<td>gestern</td>"));
  // The placeholders are ignored for the search, but the field still shows them as they were
  // typed.
  EXPECT_TRUE(enthaelt(geraet().get("/verlauf?q=%25_"), "value=\"%_\""));
}

TEST_F(Verlaufsseite, LeerenNurMitBestaetigungUndNurAmHauptrechner) {
  server_starten();
  EXPECT_TRUE(enthaelt(geraet().get("/verlauf"), "Es wurde noch nichts geändert."));
  // With an empty log there is nothing to clear, so the button is missing even on the main
  // computer.
  EXPECT_FALSE(enthaelt(geraet().get("/verlauf"), "Verlauf leeren"));
  // One entry is enough to make the button appear and to tell "cleared" from "left alone" by the
  // row count.
  mit_db([&](Verbindung& db) { return eintrag(db, "ergebnis", JsonWert::object(), JsonWert::object()); });
  EXPECT_TRUE(enthaelt(geraet().get("/verlauf"), "value=\"verlauf-leeren\""));
  EXPECT_FALSE(enthaelt(geraet("127.0.0.2").get("/verlauf"), "value=\"verlauf-leeren\""));

  auto hauptrechner = geraet();
  // A wrong value in the confirmation field counts like a missing one: redirect, message, and the
  // entry stays.
  auto ohne = hauptrechner.post("/verlauf/leeren", {{"bestaetigung", "ja"}});
  ASSERT_EQ(ohne.status, 302) << ohne;
  EXPECT_TRUE(enthaelt(hauptrechner.folgen(ohne), flash("error", "Bitte das Leeren des Verlaufs bestätigen.")));
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM aenderungsverlauf"), 1);

  auto mit = hauptrechner.post("/verlauf/leeren", {{"bestaetigung", "verlauf-leeren"}});
  ASSERT_EQ(mit.status, 302) << mit;
  EXPECT_EQ(mit.feld("location"), "/verlauf");
  EXPECT_TRUE(enthaelt(hauptrechner.folgen(mit),
                       flash("success", "Der Änderungsverlauf wurde geleert. Bisherige Änderungen lassen sich nicht "
                                        "mehr rückgängig machen.")));
  EXPECT_EQ(zahl(id_, "SELECT COUNT(*) FROM aenderungsverlauf"), 0);
}

TEST(VerlaufZeitpunkt, NurLesbareZeitenWerdenUmgeschrieben) {
  // Single digits are padded and several spaces are accepted. A day that does not exist, such as
  // 29 February 2026, hour 24, a T as separator or fractions of a second make the text unreadable.
  // It is then returned unchanged, so the list still shows something for such entries.
  const std::pair<const char*, const char*> faelle[] = {
      {"2026-12-14 15:40:00", "14.12.2026, 15:40:00"},
      {"2026-6-1 5:04:03", "01.06.2026, 05:04:03"},
      {"2026-06-18  10:00:00", "18.06.2026, 10:00:00"},
      {"2024-02-29 23:59:59", "29.02.2024, 23:59:59"},
      {"2026-02-29 10:00:00", "2026-02-29 10:00:00"},
      {"2026-06-18 24:00:00", "2026-06-18 24:00:00"},
      {"2026-06-18T10:00:00", "2026-06-18T10:00:00"},
      {"2026-06-18 10:00:00.5", "2026-06-18 10:00:00.5"},
      {"gestern", "gestern"},
      {"", ""},
  };
  for (const auto& [text, erwartet] : faelle) EXPECT_EQ(kadu_server::seiten::verlauf_zeitpunkt(text), erwartet) << text;
}

}  // namespace
