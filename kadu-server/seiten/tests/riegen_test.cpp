// Riegen bilden, alle Riegen loeschen und die Druckansicht ueber echtes HTTP gegen
// echte verschluesselte Datenbanken, vom Hauptrechner und von einem anderen Geraet.
#include "kadu-server/seiten/riegen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/tests/test_hilfen.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-server/seitendaten.hpp"
#include "kadu-server/seiten/tests/riegen_seiten_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using testclient::enthaelt;
using testclient::Paare;

// The same path serves two requests in these tests: GET returns the form with the criteria, POST
// forms the groups. Both have to refuse while no discipline exists.
constexpr const char* Bilden = "/veranstaltung/riegen-bilden";
constexpr const char* Loeschen = "/veranstaltung/riegen-loeschen";
// Compared with the Location header as a whole, fragment included, so a redirect to the page
// without the anchor would also fail.
constexpr const char* ZurRiegenKarte = "/veranstaltung#riegen-section";

// Fixture for the group pages. A test picks its data from the helpers, starts the server and then
// posts, and afterwards it checks both the answers and the rows in the encrypted database.
// Disciplines and pupils are separate helpers because some tests need one without the other.
class Riegenseiten : public riegen_seiten_test::MitVeranstaltung {
 protected:
  // Sprint 50 m fuer Mädchen und Jungen von 9 bis 12, wie die Matrix sie anlegt.
  void sprint_disziplinen() {
    // The two disciplines share the ages 9 to 12 and differ only in sex, so an 11-year-old fits
    // exactly one of them. That is why 20 pupils lead to 20 participations and not 40.
    sql("INSERT INTO disziplin VALUES (1, 'sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', "
        "'KLEINER_IST_BESSER', '50m', 'W', 9, 12)");
    sql("INSERT INTO disziplin VALUES (2, 'sprint_50m_m_9_12', 'Sprint', 'SPRINT', 'sekunden', "
        "'KLEINER_IST_BESSER', '50m', 'M', 9, 12)");
  }
  // 20 Teilnehmer, 11 Jahre alt: in 5a und 5b je fuenf Mädchen und fuenf Jungen.
  void kleine_schule() {
    std::string werte;
    // The index decides both attributes: i = 13 gives class 5b and, being odd, an M. Birth year
    // 2015 makes everyone 11 in the competition year 2026, and the last column, nummer, starts at
    // 0, which the forming treats as not yet numbered.
    for (int i = 0; i < 20; ++i) {
      const std::string klasse = i < 10 ? "5a" : "5b";
      const std::string geschlecht = i % 2 == 0 ? "W" : "M";
      // The separator is written before each row except the first, so the VALUES list has neither
      // a leading nor a trailing comma.
      werte += std::string(werte.empty() ? "" : ", ") + "('Vorname " + std::to_string(i) + "', 'Name" +
               std::to_string(i) + "', '" + klasse + "', '" + geschlecht + "', 2015, 0, 0)";
    }
    sql("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) VALUES " + werte);
  }
  // Die Meldungen des Riegenabschnitts nach einer Weiterleitung dorthin.
  std::string nach_post(testclient::Seitenclient& c, const char* pfad, const Paare& formular) {
    // The client that posted also follows the redirect, and callers compare the followed body as a
    // whole, so a surplus, missing or reordered message fails. The checks are EXPECT and not
    // ASSERT because gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    auto antwort = c.post(pfad, formular);
    EXPECT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), ZurRiegenKarte);
    return c.folgen(antwort).koerper;
  }
  std::vector<std::string> sicherungen() {
    // Backups lie in one folder per event id. The folder may not exist before the first backup,
    // and that case counts as an empty list instead of an error.
    const fs::path sicherungsordner = ordner() / kadu_daten::SicherungenOrdnername / id();
    return fs::exists(sicherungsordner) ? testhilfen::dateinamen(sicherungsordner) : std::vector<std::string>{};
  }
};

// Without disciplines there is nothing to split by, so the form and the forming itself must both
// turn the user back with the same hint and leave the table riege empty.
TEST_F(Riegenseiten, OhneDisziplinenZurueckZurRiegenKarteMitHinweis) {
  kleine_schule();
  starten();
  auto c = client();
  const std::string meldung =
      "error: Bitte zuerst über die Disziplinen-Matrix mindestens eine Disziplin anlegen, bevor Riegen gebildet "
      "werden können.\n";
  auto formular = c.get(Bilden);
  EXPECT_EQ(formular.status, 302) << formular;
  EXPECT_EQ(formular.feld("location"), ZurRiegenKarte);
  EXPECT_EQ(c.folgen(formular).koerper, meldung);
  EXPECT_EQ(nach_post(c, Bilden, {{"kriterien", "klasse"}}), meldung);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege"), 0);
  // The print view has no such guard: with no groups it still renders its heading, with a count of
  // 0 and no sheet below it.
  auto druck = c.get("/riegen");
  EXPECT_TRUE(enthaelt(druck, "<h1>Riegen (0)</h1>")) << druck;
  EXPECT_FALSE(enthaelt(druck, "class=\"riegenblatt\""));
}

TEST_F(Riegenseiten, FormularZeigtDieKriterienJeWertungssystem) {
  sprint_disziplinen();
  starten();
  auto tablet = client("127.0.0.2");
  auto seite = tablet.get(Bilden);
  ASSERT_EQ(seite.status, 200) << seite;
  for (const char* teil : {"<title>Riegen bilden Kadu-Tool</title>",
                           "action=\"/veranstaltung/riegen-bilden\" data-wartetext=\"Riegen werden gebildet …\"",
                           "<input type=\"checkbox\" name=\"kriterien\" value=\"altersklasse\" checked>",
                           "aria-label=\"Nach oben verschieben\">▲</button>",
                           "<strong>Aktuelle Reihenfolge:</strong> Klasse » Disziplin » Geschlecht » Altersklasse</p>",
                           "<strong>Wettkampfjahr für die Altersklassen-Berechnung:</strong> 2026 <small>"}) {
    EXPECT_TRUE(enthaelt(seite, teil)) << teil << seite;
  }
  EXPECT_FALSE(enthaelt(seite, "<strong>Hinweis:</strong>"));

  // The setting changes while the server is running, and the very next GET has to follow it, so
  // the value must not be remembered from the start.
  einstellung("wertungssystem", "wettbewerb");
  auto wettbewerb = tablet.get(Bilden);
  EXPECT_FALSE(enthaelt(wettbewerb, "value=\"altersklasse\"")) << wettbewerb;
  EXPECT_TRUE(enthaelt(wettbewerb, "Klasse » Disziplin » Geschlecht</p>"));
  EXPECT_TRUE(enthaelt(wettbewerb, "href=\"/veranstaltung#veranstaltungsdaten-section\">Vergleichsgruppe</a>"));
}

// Follows one set of pupils through several runs. The rule behind all of them is that forming only
// adds what is missing: a pupil who already has a group keeps it, whatever the criteria or the
// pupil's data say now.
TEST_F(Riegenseiten, BildenInDerGepostetenReihenfolgeMitZahlenUndNummern) {
  sprint_disziplinen();
  kleine_schule();
  starten();
  auto tablet = client("127.0.0.2");
  // The count after the 403 matters as much as the status, since it shows that the request was
  // turned away before anything was formed.
  auto abgewiesen = tablet.post(Bilden, {{"kriterien", "klasse"}});
  EXPECT_EQ(abgewiesen.status, 403);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege"), 0);

  auto c = client();
  // Repeated fields named "kriterien" form an ordered list. Two sexes times two classes make 4
  // groups of 5 pupils, and the numbering is reported because all 20 pupils started with number 0.
  EXPECT_EQ(nach_post(c, Bilden, {{"kriterien", "geschlecht"}, {"kriterien", "klasse"}}),
            "riegen-ergebnis: Riegen gebildet: 4 neue Riegen, 20 neue Teilnahmen.\n"
            "riegen-hinweis: Insgesamt gibt es jetzt 4 Riegen mit 20 Teilnehmern.\n"
            "riegen-hinweis: 20 Teilnehmer wurden nummeriert (Teilnehmernummer, sortiert nach Klasse, Nachname, "
            "Vorname).\n");
  // The criteria are stored as JSON text and compared character by character, including the blank
  // after the comma. The posted order is kept, so sex comes before class although the form offers
  // class first.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE kriterien = '[\"geschlecht\", \"klasse\"]'"), 4);
  // The group name joins the values in the order of the criteria, with the sex in lower case:
  // girls of 5a become 'w - 5a', not '5a - w'.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE klasse IN ('w - 5a', 'w - 5b', 'm - 5a', 'm - 5b')"), 4);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE nummer = 0"), 0);

  // The same request again must change nothing. It reports 0 new groups and participations but
  // still gives the totals, and the numbering line is gone because nobody has number 0 any more.
  EXPECT_EQ(nach_post(c, Bilden, {{"kriterien", "geschlecht"}, {"kriterien", "klasse"}}),
            "riegen-ergebnis: Riegen gebildet: 0 neue Riegen, 0 neue Teilnahmen.\n"
            "riegen-hinweis: Es gab nichts Neues zu bilden: Alle Teilnehmer sind bereits eingeteilt.\n"
            "riegen-hinweis: Insgesamt gibt es jetzt 4 Riegen mit 20 Teilnehmern.\n");
  // Andere Kriterien: niemand bekommt eine zweite Teilnahme, die Meldung sagt, wie man neu einteilt.
  EXPECT_EQ(nach_post(c, Bilden, {{"kriterien", "klasse"}}),
            "riegen-ergebnis: Riegen gebildet: 0 neue Riegen, 0 neue Teilnahmen.\n"
            "riegen-hinweis: Es gab nichts Neues zu bilden: Alle Teilnehmer sind bereits eingeteilt.\n"
            "riegen-hinweis: Insgesamt gibt es jetzt 4 Riegen mit 20 Teilnehmern.\n"
            "riegen-hinweis-warnung: 20 Teilnehmer behalten ihre bisherige Riege, obwohl die Gruppe nach diesen "
            "Kriterien jetzt eine andere ist. Um nach den neuen Kriterien neu einzuteilen, zuerst alle Riegen "
            "löschen.\n");
  // Splitting by class alone would put everyone in a group with another name, '5a' instead of 'w -
  // 5a' for example, which is why all 20 are reported. The unchanged count proves that nobody was
  // added to a second group.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 20);
  // Eine geaenderte Klasse: der Teilnehmer bleibt in seiner Riege und wird gezaehlt.
  sql("UPDATE schueler SET klasse = '5b' WHERE id = (SELECT MIN(id) FROM schueler WHERE klasse = '5a')");
  // Only the pupil moved from 5a to 5b now differs from the stored group, so the warning counts 1
  // and has to use the singular wording.
  EXPECT_EQ(nach_post(c, Bilden, {{"kriterien", "geschlecht"}, {"kriterien", "klasse"}}),
            "riegen-ergebnis: Riegen gebildet: 0 neue Riegen, 0 neue Teilnahmen.\n"
            "riegen-hinweis: Es gab nichts Neues zu bilden: Alle Teilnehmer sind bereits eingeteilt.\n"
            "riegen-hinweis: Insgesamt gibt es jetzt 4 Riegen mit 20 Teilnehmern.\n"
            "riegen-hinweis-warnung: 1 Teilnehmer behält seine bisherige Riege, obwohl die Gruppe nach diesen "
            "Kriterien jetzt eine andere ist. Um nach den neuen Kriterien neu einzuteilen, zuerst alle Riegen "
            "löschen.\n");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 20);

  auto druck = tablet.get("/riegen");
  ASSERT_EQ(druck.status, 200) << druck;
  EXPECT_TRUE(enthaelt(druck, "<h1>Riegen (4)</h1>"));
  EXPECT_TRUE(enthaelt(druck, "<span class=\"riegenblatt-beschreibung\">Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a"
                              "</span>"))
      << druck;
}

// Here the result is looked up in the rendered management page instead of in bare message lines,
// to check where it appears and in what order.
TEST_F(Riegenseiten, DieVerwaltungsseiteZeigtDasErgebnisInDerRiegenKarte) {
  sprint_disziplinen();
  kleine_schule();
  // Born in 2000, this pupil is 26 in 2026 and fits no discipline for ages 9 to 12. The pupil
  // raises the total to 21 but not the 20 participations, and so triggers the warning about one
  // person without a group.
  sql("INSERT INTO schueler VALUES (99, 'Ohne', 'Riege', '5a', 'W', 2000, 0, NULL, NULL, 0)");
  starten(true);
  auto c = client();
  auto antwort = c.post(Bilden, {{"kriterien", "klasse"}});
  ASSERT_EQ(antwort.feld("location"), ZurRiegenKarte) << antwort;
  auto seite = c.folgen(antwort);
  ASSERT_EQ(seite.status, 200) << seite;
  // An ASSERT, because the two searches below start at this position and would mean nothing
  // without it. Four groups come from two classes times two disciplines.
  const auto karte = seite.koerper.find("<p class=\"ergebnis-kopf\">Riegen gebildet: 4 neue Riegen, 20 neue Teilnahmen.</p>");
  ASSERT_NE(karte, std::string::npos) << seite;
  const auto summe = seite.koerper.find("Insgesamt gibt es jetzt 4 Riegen mit 21 Teilnehmern.", karte);
  const auto warnung = seite.koerper.find("<p class=\"ergebnis-hinweis warnung\">Achtung: 1 Teilnehmer", karte);
  // If the total were missing, its position would be npos, the largest value, and this comparison
  // would fail. A missing warning would let it pass, though, so the next line checks the warning
  // separately.
  EXPECT_LT(summe, warnung);
  EXPECT_NE(warnung, std::string::npos);
  EXPECT_TRUE(enthaelt(seite, "href=\"/riegen\">Riegen ansehen und drucken</a>"));
  // Der Seitenrahmen zeigt die Meldungen der Riegen-Karte nicht noch einmal oben.
  EXPECT_FALSE(enthaelt(seite, "flash-riegen"));
}

// Two pupils and four disciplines are chosen so that one run yields every kind of hint:
// disciplines without participants, age groups lacking a kind of discipline, and a pupil left
// over.
TEST_F(Riegenseiten, HinweiseZuLeerenDisziplinenUndTeilnehmernOhneRiege) {
  sprint_disziplinen();
  // The key ends in 9_99, but the age columns say 13 to 15, and the expected texts follow the
  // columns. In the next row the upper limit 99 is shown as an open end, "ab 16 Jahren".
  sql("INSERT INTO disziplin VALUES (3, 'weitsprung_w_9_99', 'Weitsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER', NULL, 'W', 13, 15)");
  sql("INSERT INTO disziplin VALUES (4, 'hochsprung_m_9_99', 'Hochsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER', NULL, 'M', 16, 99)");
  // This pupil already has number 7 and must keep it, so only the second one is counted as newly
  // numbered. Numbering therefore does not depend on having a group, because the second pupil gets
  // none.
  sql("INSERT INTO schueler VALUES (1, 'A', 'Abel', '5a', 'W', 2015, 0, NULL, NULL, 7)");
  sql("INSERT INTO schueler VALUES (2, 'B', 'Berg', '9a', 'M', 2013, 0, NULL, NULL, 0)");  // 13: nichts passt
  starten();
  auto c = client();
  // Eine doppelt gepostete "altersklasse" geht zweimal an die Bildung.
  EXPECT_EQ(nach_post(c, Bilden, {{"kriterien", "altersklasse"}, {"kriterien", "altersklasse"}}),
            "riegen-ergebnis: Riegen gebildet: 1 neue Riege, 1 neue Teilnahme. 3 Disziplinen ohne Teilnehmer.\n"
            "riegen-hinweis: Insgesamt gibt es jetzt 1 Riege mit 2 Teilnehmern.\n"
            "riegen-hinweis: 1 Teilnehmer wurde nummeriert (Teilnehmernummer, sortiert nach Klasse, Nachname, "
            "Vorname).\n"
            "riegen-hinweis: Ohne Teilnehmer: Sprint (Jungen, 9–12 Jahre); Weitsprung (Mädchen, 13–15 Jahre); "
            "Hochsprung (Jungen, ab 16 Jahren).\n"
            "riegen-hinweis-warnung: Mädchen 13-15: kein Sprint gewählt.\n"
            "riegen-hinweis-warnung: Mädchen 9-12: kein Sprung gewählt.\n"
            "riegen-hinweis-warnung: Jungen 16-20+: kein Sprint gewählt.\n"
            "riegen-hinweis-warnung: Jungen 9-12: kein Sprung gewählt.\n"
            "riegen-hinweis-warnung: Achtung: 1 Teilnehmer ist keiner Riege zugeordnet. Das kann an fehlenden Angaben "
            "(z. B. Klasse, Geschlecht oder Geburtsjahr) liegen. Bitte unter \"Teilnehmer\" prüfen.\n");
  // The duplicate reaches the stored criteria as well: the list is kept as posted and not reduced
  // to distinct values.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE kriterien = '[\"altersklasse\", \"altersklasse\"]'"), 1);

  // Im Wettbewerb faellt "altersklasse" weg, auch gross geschrieben; gemischt ist es der Wettkampf.
  for (const char* wettbewerb : {"wettbewerb", "WETTBEWERB"}) {
    // Once "altersklasse" is dropped, the posted list is empty, and the answer has to be the same
    // as for a form without any criterion.
    SCOPED_TRACE(wettbewerb);
    einstellung("wertungssystem", wettbewerb);
    EXPECT_EQ(nach_post(c, Bilden, {{"kriterien", "altersklasse"}}),
              "riegen-fehler: Bitte mindestens ein Kriterium auswählen.\n");
    EXPECT_EQ(nach_post(c, Bilden, {}), "riegen-fehler: Bitte mindestens ein Kriterium auswählen.\n");
  }
  einstellung("wertungssystem", "Wettbewerb");
  EXPECT_TRUE(nach_post(c, Bilden, {{"kriterien", "altersklasse"}}).starts_with("riegen-ergebnis: Riegen gebildet: "));
}

// Covers what surrounds a deletion: refusal for other devices, a backup beforehand, a history
// entry holding the old state, and removal of the test data marker.
TEST_F(Riegenseiten, LoeschenSichertVorherSchreibtDenVerlaufUndEntferntDieMarkierung) {
  sprint_disziplinen();
  kleine_schule();
  starten();
  auto c = client();
  ASSERT_TRUE(nach_post(c, Bilden, {{"kriterien", "geschlecht"}, {"kriterien", "klasse"}}).starts_with("riegen-ergebnis"));
  // Gives one participation a result, so that the saved state further down can be shown to contain
  // results and not just the assignment.
  sql("UPDATE teilnahme SET leistung = 8.4 WHERE id = 1");
  const fs::path markierung = kadu_server::testdaten_markierung_pfad(*kadu_daten::veranstaltungs_pfade(ablage(), id()));
  rahmen_test::schreibe(markierung, "Testdaten erzeugt\n");

  auto tablet = client("127.0.0.2");
  // The confirmation word is correct here, so only the calling device can be the reason for the
  // 403.
  EXPECT_EQ(tablet.post(Loeschen, {{"bestaetigung", "riegen-loeschen"}}).status, 403);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege"), 4);

  EXPECT_EQ(nach_post(c, Loeschen, {{"bestaetigung", "riegen-loeschen"}}), "riegen-ergebnis: 4 Riegen gelöscht.\n");
  // Counts cannot be negative, so a sum of 0 means that both tables are empty.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege") + zahl("SELECT COUNT(*) FROM teilnahme"), 0);
  EXPECT_FALSE(fs::exists(markierung));
  const auto dateien = sicherungen();
  ASSERT_EQ(dateien.size(), 1u);
  EXPECT_TRUE(dateien[0].starts_with("vor-aktion_riegen-loeschen_")) << dateien[0];

  auto verbindung = db();
  auto eintraege = kadu_daten::lade_aenderungen(verbindung, std::nullopt);
  ASSERT_TRUE(eintraege);
  ASSERT_EQ(eintraege->size(), 1u);
  EXPECT_EQ((*eintraege)[0].art, "riegen_loeschen");
  EXPECT_EQ((*eintraege)[0].beschreibung, "Alle Riegen gelöscht (4)");
  EXPECT_EQ((*eintraege)[0].quelle, "Hauptrechner");
  auto zeilen = kadu_daten::zeile_als_json(verbindung, "SELECT davor, danach FROM aenderungsverlauf");
  ASSERT_TRUE(zeilen);
  // The column holds JSON as text inside a row that is itself returned as JSON, so the string is
  // taken out first and then parsed a second time.
  const auto davor = nlohmann::json::parse((*zeilen)[0]["davor"].get<std::string>());
  EXPECT_EQ(davor["riegen"].size(), 4u);
  EXPECT_EQ(davor["teilnahmen"].size(), 20u);
  EXPECT_EQ(davor["teilnahmen"][0]["leistung"], 8.4);
  EXPECT_TRUE((*zeilen)[0]["danach"].is_null());

  // Ohne Riegen: wieder eine Sicherung, aber kein Verlaufseintrag.
  rahmen_test::schreibe(markierung, "Testdaten erzeugt\n");
  // A deletion that finds nothing still makes its backup and clears the marker, so there are now 2
  // backups. The history stays at 1 entry, because there is no earlier state to record.
  EXPECT_EQ(nach_post(c, Loeschen, {{"bestaetigung", "riegen-loeschen"}}), "riegen-ergebnis: 0 Riegen gelöscht.\n");
  EXPECT_EQ(sicherungen().size(), 2u);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM aenderungsverlauf"), 1);
  EXPECT_FALSE(fs::exists(markierung));
}

TEST_F(Riegenseiten, OhneGenauesBestaetigungswortWirdNichtsGeloescht) {
  sprint_disziplinen();
  kleine_schule();
  starten();
  auto c = client();
  ASSERT_TRUE(nach_post(c, Bilden, {{"kriterien", "klasse"}}).starts_with("riegen-ergebnis"));
  // Each form is a near miss. In the second, the correct word comes after an empty value, so the
  // first value has to count. The others show that letter case matters and that a leading blank is
  // not trimmed.
  const std::vector<Paare> formulare = {
      {},
      {{"bestaetigung", ""}, {"bestaetigung", "riegen-loeschen"}},
      {{"bestaetigung", "Riegen-loeschen"}},
      {{"bestaetigung", " riegen-loeschen"}},
      {{"bestaetigung", "alles-loeschen"}},
  };
  for (const auto& formular : formulare) {
    // The first form has no fields, and calling front() on an empty vector is undefined, hence the
    // replacement text.
    SCOPED_TRACE(formular.empty() ? "<leer>" : formular.front().second);
    EXPECT_EQ(nach_post(c, Loeschen, formular), "error: Bitte das Löschen der Riegen bestätigen.\n");
  }
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege"), 4);
  // No backup may exist either: the confirmation is checked before the backup is made, so a
  // mistyped word leaves no files behind.
  EXPECT_TRUE(sicherungen().empty());
}

// The backup is a precondition of the deletion. If it cannot be written, the groups and
// participations must stay as they are and the user gets the reason.
TEST_F(Riegenseiten, MisslingtDieSicherungWirdNichtsGeloescht) {
  sprint_disziplinen();
  kleine_schule();
  // Der Sicherungsordner auf einem winzigen, bald vollen Dateisystem.
  const kadu_test::KleinesDateisystem klein(ordner() / kadu_daten::SicherungenOrdnername, 16 * 1024);
  // The backup folder has only 16 * 1024 = 16384 bytes, too few for the backup. Where the small
  // file system cannot be mounted, the backup would succeed and the expected error would never
  // come, so the test is skipped.
  if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs kann hier nicht eingehaengt werden");
  starten();
  auto c = client();
  ASSERT_TRUE(nach_post(c, Bilden, {{"kriterien", "klasse"}}).starts_with("riegen-ergebnis"));
  EXPECT_EQ(nach_post(c, Loeschen, {{"bestaetigung", "riegen-loeschen"}}),
            "error: Vor dieser Aktion konnte keine Sicherung angelegt werden - sie wurde deshalb nicht ausgeführt. "
            "Bitte prüfe, ob auf dem Datenträger genug Platz ist, und versuche es erneut.\n");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege"), 4);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 20);
}

// The groups are inserted by hand here, so that ids, members and kinds of discipline are fixed and
// one page shows both a jump sheet and a sprint sheet.
TEST_F(Riegenseiten, DruckansichtJeKategorieUndFuerJedesGeraet) {
  sprint_disziplinen();
  // The ages 8 to 99 have to appear as "ab 8 Jahren", whereas the sprint with 9 to 12 shows both
  // limits.
  sql("INSERT INTO disziplin VALUES (3, 'weitsprung_w_9_99', 'Weitsprung', 'SPRUNG', 'meter', "
      "'GROESSER_IST_BESSER', NULL, 'W', 8, 99)");
  sql("INSERT INTO schueler VALUES (1, 'Anna Lena Marie', 'Zorn', '5a', 'W', 2015, 0, NULL, NULL, 3)");
  // Markup in the surname checks that names are escaped in the table. The sorting check below also
  // relies on "Berg" standing before "Zorn".
  sql("INSERT INTO schueler VALUES (2, 'Ben', '<b>Berg</b>', '5a', 'W', 2015, 0, NULL, NULL, 4)");
  sql("INSERT INTO riege VALUES (1, 3, '5a', '[\"klasse\"]', 1, 0)");
  sql("INSERT INTO riege VALUES (2, 1, 'w - 5a', '[\"geschlecht\", \"klasse\"]', 2, 0)");
  // The first pupil belongs to both groups, the second only to group 1. Group 1 is the long jump
  // and group 2 the sprint.
  sql("INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (1, 1, 1), (2, 2, 1), (3, 1, 2)");
  starten();
  auto seite = client("127.0.0.2").get("/riegen");
  ASSERT_EQ(seite.status, 200) << seite;
  // The main computer gets the same page byte for byte, so nothing in the print view depends on
  // the calling device.
  EXPECT_EQ(client().get("/riegen").koerper, seite.koerper);
  for (const char* teil : {
           "<title>Riegen-Druckansicht Kadu-Tool</title>",
           "href=\"/static/css/riegen.css\"",
           "<h1>Riegen (2)</h1>",
           "<section class=\"riegenblatt\" id=\"riege-1\">",
           "<h2><a href=\"/erfassung/1\">Riege 1</a></h2>",
           "Weitsprung | ab 8 Jahren | Mädchen | Klasse 5a</span>",
           "<th class=\"spalte-ergebnis\">1. Versuch</th>",
           "<th class=\"spalte-ergebnis\">Bestes Ergebnis</th>",
           "data-href=\"/schueler/2/ergebnisse?von=riegen&amp;riege=1\"",
           "<td>&lt;b&gt;Berg&lt;/b&gt;</td>",
           "<td>Anna L. M.</td>",
           "Sprint | 50m | 9–12 Jahre | Mädchen | Klasse 5a</span>",
           "<p class=\"messmethode-zeile\">Messmethode: <span class=\"ankreuzfeld\">□</span> manuell",
       }) {
    EXPECT_TRUE(enthaelt(seite, teil)) << teil << seite;
  }
  // Berg vor Zorn; im Sprung keine Zeile fuer die Messmethode.
  EXPECT_LT(seite.koerper.find("Berg"), seite.koerper.find("Zorn"));
  // First and last hit at the same position means exactly one hit, since the list above already
  // made sure that there is one. The next two lines place it after the start of group 2, the
  // sprint.
  EXPECT_EQ(seite.koerper.find("messmethode-zeile\">"), seite.koerper.rfind("messmethode-zeile\">"));
  EXPECT_LT(seite.koerper.find("id=\"riege-1\""), seite.koerper.find("messmethode-zeile\">"));
  EXPECT_LT(seite.koerper.find("id=\"riege-2\""), seite.koerper.find("messmethode-zeile\">"));
}

}  // namespace
