// Import und Korrektur ueber echtes HTTP: das Formular der Vorschau und der
// Ergebnisseite so gesendet, wie die Seite es zeigt, in eine echte verschluesselte
// Veranstaltung; danach die Karten im Importabschnitt.
#include "kadu-server/seiten/schueler_import.hpp"

#include <gtest/gtest.h>

#include "kadu-kern/import/import_fehler.hpp"
#include "kadu-server/seiten/tests/schueler_import_hilfen.hpp"
#include "testhilfen/xlsx.hpp"

namespace {

namespace fs = std::filesystem;
using import_test::Abschnitt;
using import_test::hochladen;
using import_test::Importseiten;
using import_test::setze;
using testclient::enthaelt;

constexpr const char* Kopf = "Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr;Behinderung\n";
// Compared with the raw location header, hence the plus sign for the space in the status text.
// Once the redirect is followed, the page shows it as "Import abgeschlossen.".
constexpr const char* Fertig = "/veranstaltung?status=Import+abgeschlossen.#schueler-import-section";

// Splits the run in two for the tests: vorschau stops at the form so that a test can change fields
// or the stashed file, while importieren posts the form untouched.
class Importlauf : public Importseiten {
 protected:
  // Laedt hoch und gibt das Formular der Vorschau.
  testclient::Paare vorschau(testclient::Seitenclient& client, const std::string& name, const std::string& inhalt) {
    auto antwort = hochladen(client, name, inhalt);
    EXPECT_EQ(antwort.status, 200) << antwort;
    return import_test::formular_von(antwort.koerper, import_test::ImportPfad);
  }
  testclient::Antwort importieren(testclient::Seitenclient& client, const std::string& name, const std::string& inhalt) {
    // The argument is evaluated first, so the upload is finished before the import is posted. Each
    // call uploads anew and works on its own stashed file.
    return client.post(std::string(import_test::ImportPfad), vorschau(client, name, inhalt));
  }
};

// Five new rows give a redirect and a card with the totals. The same list sent again must add
// nothing and still end in a redirect, because skipped rows are not errors.
TEST_F(Importlauf, GueltigeListeLandetInDerVeranstaltungUndEinZweiterImportUeberspringtAlle) {
  starten();
  auto client = this->client();
  std::string inhalt = Kopf;
  for (const char* name : {"Ada", "Bea", "Cem", "Dan", "Eva"}) inhalt += std::string(name) + ";Muster;5a;w;2015;\n";
  auto antwort = importieren(client, "liste.csv", inhalt);
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), Fertig);
  // A completed import removes its upload from the stash; the second import further down therefore
  // has to upload the list again.
  EXPECT_TRUE(abgelegt().empty());
  auto seite = client.folgen(antwort);
  // With the whitespace between tags gone, the card can be compared as one continuous string,
  // whatever the indentation of the template.
  const std::string karten = veranstaltung_test::ohne_leerraum_zwischen_tags(seite.koerper);
  EXPECT_NE(karten.find("<div class=\"ergebnis-karte ok\" role=\"status\"><p class=\"ergebnis-kopf\">5 Teilnehmer "
                        "importiert, 0 übersprungen.</p><p class=\"ergebnis-hinweis\">Insgesamt sind jetzt 5 Teilnehmer "
                        "in 1 Klasse angelegt.</p>"),
            std::string::npos)
      << seite;
  EXPECT_TRUE(enthaelt(seite, "Disziplinen auswählen")) << seite;
  EXPECT_TRUE(enthaelt(seite, "Import abgeschlossen."));
  EXPECT_EQ(teilnehmer().front(), "Ada Muster 5a W 2015 0 - 0 NULL");
  EXPECT_EQ(teilnehmer().size(), 5u);

  // One discipline in the event is enough to change the next step offered on the card:
  // "Disziplinen auswählen" before this insert, "Riegen bilden" after it.
  sql(id_, "INSERT INTO disziplin VALUES (1, 'sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', "
           "'KLEINER_IST_BESSER', '50m', 'W', 8, 13);");
  auto nochmal = client.folgen(importieren(client, "liste.csv", inhalt));
  EXPECT_TRUE(enthaelt(nochmal, "0 Teilnehmer importiert, 5 übersprungen.")) << nochmal;
  EXPECT_TRUE(enthaelt(nochmal, "Es gab nichts Neues: Alle Zeilen waren bereits vorhanden."));
  EXPECT_TRUE(enthaelt(nochmal, "Riegen bilden")) << nochmal;
  EXPECT_EQ(teilnehmer().size(), 5u);
}

// A preview form is tied to one stashed upload and to the session that made it. Posting it twice,
// or from another session, leads back to the import section with a request to choose the file
// again.
TEST_F(Importlauf, DasFormularEinerVorschauGiltNurEinmal) {
  starten();
  auto client = this->client();
  auto formular = vorschau(client, "liste.csv", std::string(Kopf) + "Ada;Ahn;5a;w;2015;\n");
  ASSERT_EQ(client.post(std::string(import_test::ImportPfad), formular).status, 302);
  // The same pairs as before, but the first post has used up the file. The participant count of 1
  // below shows that the repeat stored nothing.
  auto wieder = client.post(std::string(import_test::ImportPfad), formular);
  ASSERT_EQ(wieder.status, 302) << wieder;
  EXPECT_EQ(wieder.feld("location"), std::string(Abschnitt));
  EXPECT_TRUE(enthaelt(client.folgen(wieder), "Die hochgeladene Datei wurde nicht (mehr) gefunden - bitte die "
                                              "Teilnehmerdatei erneut auswählen."));
  EXPECT_EQ(teilnehmer().size(), 1u);

  // Eine andere Sitzung kennt die Kennung nicht; ihre Datei bleibt fuer die eigene.
  auto andere = this->client();
  auto eigenes = vorschau(client, "liste.csv", std::string(Kopf) + "Bea;Berg;5a;w;2015;\n");
  auto fremd = andere.post(std::string(import_test::ImportPfad), eigenes);
  EXPECT_TRUE(enthaelt(andere.folgen(fremd), "nicht (mehr) gefunden"));
  // The foreign post must not delete the upload either: Bea's file is still in the stash for the
  // session that owns it.
  EXPECT_EQ(abgelegt().size(), 1u);
}

// Of the four rows, "Ada Ahn" is already in the table and the second "Bea Berg" repeats a row of
// the same file, so two are skipped. "ada Ahn" differs in case and counts as a new person. That
// makes 2 imported, and 3 participants in the classes 5a and 5b.
TEST_F(Importlauf, DoppelteUndBekannteWerdenUebersprungenNurGrossschreibungZaehltAlsNeu) {
  sql(id_, "INSERT INTO schueler VALUES (1, 'Ada', 'Ahn', '5a', 'W', 2015, 0, NULL, NULL, 0);");
  starten();
  auto client = this->client();
  auto seite = client.folgen(importieren(client, "liste.csv",
                                         std::string(Kopf) + "Ada;Ahn;5a;w;2015;\nada;Ahn;5a;w;2015;\n"
                                                             "Bea;Berg;5b;w;2015;\nBea;Berg;5b;w;2015;\n"));
  EXPECT_TRUE(enthaelt(seite, "2 Teilnehmer importiert, 2 übersprungen.")) << seite;
  EXPECT_TRUE(enthaelt(seite, "Insgesamt sind jetzt 3 Teilnehmer in 2 Klassen angelegt."));
  EXPECT_EQ(teilnehmer(), (std::vector<std::string>{"Ada Ahn 5a W 2015 0 - 0 NULL", "ada Ahn 5a W 2015 0 - 0 NULL",
                                                    "Bea Berg 5b W 2015 0 - 0 NULL"}));
}

TEST_F(Importlauf, NachzueglerBekommenDieNummernNachDerHoechsten) {
  // The highest number in the table is 7, so the newcomers get 8 and 9 in file order. With an
  // existing number of 0, as in the test before, new rows stay at 0 and nobody is appended.
  sql(id_, "INSERT INTO schueler VALUES (1, 'Ada', 'Ahn', '5a', 'W', 2015, 0, NULL, NULL, 7);");
  starten();
  auto client = this->client();
  auto seite = client.folgen(
      importieren(client, "liste.csv", std::string(Kopf) + "Bea;Berg;5a;w;2015;\nCem;Cal;5a;m;2015;\n"));
  EXPECT_TRUE(enthaelt(seite, "2 Teilnehmer wurden als Nachzügler an die bestehende Teilnehmernummerierung angehängt."))
      << seite;
  EXPECT_EQ(teilnehmer(), (std::vector<std::string>{"Ada Ahn 5a W 2015 0 - 7 NULL", "Bea Berg 5a W 2015 0 - 8 NULL",
                                                    "Cem Cal 5a M 2015 0 - 9 NULL"}));
}

// Two ways to fail after the preview has succeeded: the file turns unreadable near its end, and
// the database refuses a row halfway through. Both must leave the table empty, not partly filled.
TEST_F(Importlauf, EinLeseFehlerOderEinAbbruchBeimEinfuegenLaesstKeineZeile) {
  starten();
  auto client = this->client();
  std::string gut = Kopf;
  for (int i = 2; i <= 40; ++i) gut += "Kind" + std::to_string(i) + ";Muster;5a;w;2015;\n";
  // Die Datei aendert sich zwischen Vorschau und Import: Zeile 40 oeffnet ein Zitat, das nie endet.
  auto formular = vorschau(client, "liste.csv", gut);
  ASSERT_EQ(abgelegt().size(), 1u);
  // Cuts the list at the start of its last row and puts that row back with an opening quote. The
  // 38 rows before it stay readable, so the error comes only after good rows.
  std::string kaputt = gut.substr(0, gut.rfind("Kind40")) + "\"Kind40;Muster;5a;w;2015;\n";
  // Written under the existing name, so the form obtained earlier still leads to this file. The
  // size check above guarantees that front() has an element.
  testhilfen::schreibe(ablageordner() / abgelegt().front(), kaputt);
  auto antwort = client.post(std::string(import_test::ImportPfad), formular);
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), std::string(Abschnitt));
  EXPECT_TRUE(enthaelt(client.folgen(antwort),
                       "Fehler beim Import: " + kadu_kern::ImportFehler::offenes_zitat(40).text()));
  // A failed run clears its upload as well, so trying again starts with a new upload.
  EXPECT_TRUE(abgelegt().empty());
  EXPECT_TRUE(teilnehmer().empty());

  // The trigger counts before each insert: with 0 and 1 rows present it lets the insert pass, with
  // 2 it aborts. RAISE(ABORT) undoes just the failing statement, so an empty table afterwards
  // proves that the two earlier inserts were rolled back with it.
  sql(id_, "CREATE TRIGGER dritter_scheitert BEFORE INSERT ON schueler "
           "WHEN (SELECT COUNT(*) FROM schueler) >= 2 BEGIN SELECT RAISE(ABORT, 'dritte Zeile abgelehnt'); END;");
  auto abbruch = client.folgen(importieren(client, "liste.csv", gut));
  EXPECT_TRUE(enthaelt(abbruch, "Fehler beim Import: ")) << abbruch;
  EXPECT_TRUE(enthaelt(abbruch, "dritte Zeile abgelehnt")) << abbruch;
  EXPECT_TRUE(teilnehmer().empty());
}

// What follows "geschlecht_" in a field name is read as a number. If that fails, the whole import
// stops with a message quoting the text, and the valid row for Ada is not stored either.
TEST_F(Importlauf, UnlesbareGeschlechtsnummerBeendetDenImportMitZitierterNummer) {
  struct Fall {
    std::string rest;
    std::string zitiert;
  };
  // The quoting follows Python's repr: single quotes by default, double quotes if the text
  // contains a single quote but no double one, and single quotes with a backslash if it contains
  // both. An empty suffix gives '', and control characters appear as escapes.
  const Fall faelle[] = {{"x", "'x'"}, {"a'b", "\"a'b\""}, {"a'b\"", "'a\\'b\"'"}, {"", "''"}, {"\t\x01", "'\\t\\x01'"}};
  starten();
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.zitiert);
    // A new session for each case keeps the outcome of one case out of the page of the next; the
    // event and its table are shared by the whole loop.
    auto client = this->client();
    auto formular = vorschau(client, "liste.csv", std::string(Kopf) + "Ada;Ahn;5a;w;2015;\n");
    formular.emplace_back("geschlecht_" + fall.rest, "w");
    auto seite = client.folgen(client.post(std::string(import_test::ImportPfad), formular));
    // The page escapes the quoted text, so the expectation is escaped too: 'x' is looked up as
    // &#39;x&#39;.
    EXPECT_TRUE(enthaelt(seite, "Fehler beim Import: invalid literal for int() with base 10: " +
                                    import_test::html_maskiert(fall.zitiert)))
        << seite;
    EXPECT_TRUE(abgelegt().empty());
  }
  EXPECT_TRUE(teilnehmer().empty());
}

// Follows the disability class on both ways to a correction: in the preview, and on the result
// page after a first run. Both must end with the same three participants.
TEST_F(Importlauf, KorrigierteZeilenBehaltenIhreBehinderungsklasse) {
  starten();
  auto client = this->client();
  // Zeile 3 fehlt nur das Geschlecht; ihre Behinderungsklasse steht in der Datei.
  const std::string inhalt = std::string(Kopf) + "Ada;Ahn;5a;w;2015;\nBea;Berg;5a;;2015;B1\nCem;Cal;5a;;2015;x9\n";

  // In der Vorschau korrigiert: die Klasse kommt aus der Zeile der Datei.
  auto formular = vorschau(client, "liste.csv", inhalt);
  setze(formular, "zeile_3_geschlecht", "w");
  setze(formular, "zeile_4_geschlecht", "m");
  auto seite = client.folgen(client.post(std::string(import_test::ImportPfad), formular));
  EXPECT_TRUE(enthaelt(seite, "3 Teilnehmer importiert, 0 übersprungen.")) << seite;
  // An unknown class is no reason to reject a row. Cem is stored without one, and the card names
  // the line and the value so that it can be added by hand.
  EXPECT_TRUE(enthaelt(seite, "Zeile 4 (Cem Cal): „x9“ nicht erkannt, keine Behinderungsklasse zugeordnet")) << seite;
  EXPECT_EQ(teilnehmer(), (std::vector<std::string>{"Ada Ahn 5a W 2015 0 - 0 NULL", "Bea Berg 5a W 2015 0 B1 0 NULL",
                                                    "Cem Cal 5a M 2015 0 - 0 NULL"}));

  // Ohne Korrektur auf die Ergebnisseite; deren Formular traegt die Klasse weiter.
  sql(id_, "DELETE FROM schueler");
  auto ergebnis = client.post(std::string(import_test::ImportPfad), vorschau(client, "liste.csv", inhalt));
  // Status 200 rather than 302: while rows are left to correct, the answer is the result page with
  // their form. The redirect comes when none remain.
  ASSERT_EQ(ergebnis.status, 200) << ergebnis;
  EXPECT_TRUE(enthaelt(ergebnis, "1 Teilnehmer importiert, 0 übersprungen (bereits vorhanden).")) << ergebnis;
  EXPECT_TRUE(enthaelt(ergebnis, "2 Zeilen konnten NICHT gespeichert werden,"));
  EXPECT_TRUE(enthaelt(ergebnis, "name=\"zeile_3_behinderungsklasse\" value=\"B1\""));
  // The unrecognised "x9" is not passed on as text; its field arrives empty, which later gives the
  // "-" in the list of participants.
  EXPECT_TRUE(enthaelt(ergebnis, "name=\"zeile_4_behinderungsklasse\" value=\"\""));
  auto korrektur = import_test::formular_von(ergebnis.koerper, import_test::KorrekturPfad);
  setze(korrektur, "zeile_3_geschlecht", "w");
  auto gespeichert = client.post(std::string(import_test::KorrekturPfad), korrektur);
  ASSERT_EQ(gespeichert.status, 200) << gespeichert;  // Zeile 4 fehlt noch immer das Geschlecht
  EXPECT_TRUE(enthaelt(gespeichert, "1 Zeile gespeichert, 1 weiterhin fehlerhaft.")) << gespeichert;
  EXPECT_TRUE(enthaelt(gespeichert, "1 Zeile jetzt gespeichert."));
  setze(korrektur, "zeile_4_geschlecht", "m");
  auto fertig = client.post(std::string(import_test::KorrekturPfad), korrektur);
  ASSERT_EQ(fertig.status, 302) << fertig;
  EXPECT_EQ(fertig.feld("location"), "/veranstaltung?status=Korrektur+abgeschlossen.#schueler-import-section");
  EXPECT_TRUE(enthaelt(client.folgen(fertig), "1 Zeile erfolgreich gespeichert, 1 bereits vorhanden."));
  EXPECT_EQ(teilnehmer(), (std::vector<std::string>{"Ada Ahn 5a W 2015 0 - 0 NULL", "Bea Berg 5a W 2015 0 B1 0 NULL",
                                                    "Cem Cal 5a M 2015 0 - 0 NULL"}));
}

// Ein zu langer Vorname wird eine Problemzeile mit gekuerztem Text; die Korrektur
// lehnt denselben Text ab, bis er kurz genug ist. Laengeres kommt nie in die Datenbank.
TEST_F(Importlauf, ZuLangeFelderWerdenProblemzeilenUndNieGespeichert) {
  starten();
  auto client = this->client();
  const std::string lang(5000, 'X');
  const std::string inhalt = std::string(Kopf) + "Ada;Muster;5a;w;2015;\n" + lang + ";Muster;5a;w;2015;\n";
  const std::string grund = "Vorname ist zu lang (höchstens 100 Zeichen).";
  // 100 letters plus the ellipsis are 101 characters, one over the limit. A shortened name sent
  // back untouched is therefore refused and cannot be stored by accident.
  const std::string gekuerzt = std::string(100, 'X') + "…";

  auto vorschau_seite = hochladen(client, "liste.csv", inhalt);
  ASSERT_EQ(vorschau_seite.status, 200) << vorschau_seite;
  EXPECT_TRUE(enthaelt(vorschau_seite, grund)) << vorschau_seite;
  EXPECT_TRUE(enthaelt(vorschau_seite, "value=\"" + gekuerzt + "\""));
  // A run of 101 letters anywhere in the page would mean that the long text had slipped through
  // uncut in some other place.
  EXPECT_FALSE(enthaelt(vorschau_seite, std::string(101, 'X')));

  auto ergebnis = client.post(std::string(import_test::ImportPfad),
                              import_test::formular_von(vorschau_seite.koerper, import_test::ImportPfad));
  ASSERT_EQ(ergebnis.status, 200) << ergebnis;
  EXPECT_TRUE(enthaelt(ergebnis, grund)) << ergebnis;
  // The valid row for Ada is stored although its neighbour is rejected.
  EXPECT_EQ(teilnehmer().size(), 1u);

  // Unveraendert zurueckgesendet ist der Vorname mit "…" immer noch zu lang.
  auto korrektur = import_test::formular_von(ergebnis.koerper, import_test::KorrekturPfad);
  auto wieder = client.post(std::string(import_test::KorrekturPfad), korrektur);
  ASSERT_EQ(wieder.status, 200) << wieder;
  EXPECT_TRUE(enthaelt(wieder, grund)) << wieder;
  // Exactly 100 characters, the largest length accepted; this pins the limit as inclusive.
  import_test::setze(korrektur, "zeile_3_vorname", std::string(100, 'X'));
  auto gespeichert = client.post(std::string(import_test::KorrekturPfad), korrektur);
  ASSERT_EQ(gespeichert.status, 302) << gespeichert;
  EXPECT_EQ(teilnehmer().back(), std::string(100, 'X') + " Muster 5a W 2015 0 - 0 NULL");
  EXPECT_EQ(teilnehmer().size(), 2u);
}

// Eine Zeile mit vollem Geburtsdatum, der nur die Klasse fehlt: wer nur die Klasse
// nachtraegt, verliert weder Jahr noch Geschlecht, Vermerk divers oder Behinderungsklasse.
TEST_F(Importlauf, WerNurDieKlasseKorrigiertBehaeltAlleWerteDerDatei) {
  starten();
  auto client = this->client();
  const std::string inhalt =
      "Vorname;Nachname;Klasse;Geschlecht;Geburtsdatum;Behinderung\n"
      "Ada;Ahn;;weiblich;22.03.2014;B1\n"
      "Bo;Berg;;divers (m);2014-05-03;\n";
  // "weiblich" becomes W and "divers (m)" becomes M with the divers mark set to 1. From 22.03.2014
  // and 2014-05-03 the year 2014 is kept. The class 5c comes from the correction.
  const std::vector<std::string> erwartet{"Ada Ahn 5c W 2014 0 B1 0 NULL", "Bo Berg 5c M 2014 1 - 0 NULL"};

  // In der Vorschau.
  auto formular = vorschau(client, "liste.csv", inhalt);
  // The form has to contain these fields even though they are not faulty; otherwise a correction
  // of the class alone would send the row back without them.
  for (const char* feld : {"zeile_2_geburtsdatum", "zeile_3_geburtsdatum", "zeile_2_geschlecht", "zeile_3_geschlecht"}) {
    SCOPED_TRACE(feld);
    EXPECT_TRUE(std::ranges::any_of(formular, [&](const auto& p) { return p.first == feld; }));
  }
  // Counting to exactly 1 also rules out a repeated pair. The field holds the year 2014, not the
  // full date from the file.
  EXPECT_TRUE(std::ranges::count(formular, std::pair<std::string, std::string>{"zeile_2_geburtsdatum", "2014"}) == 1);
  EXPECT_TRUE(std::ranges::count(formular, std::pair<std::string, std::string>{"zeile_2_geschlecht", "w"}) == 1);
  EXPECT_TRUE(std::ranges::count(formular, std::pair<std::string, std::string>{"zeile_3_geschlecht", "m"}) == 1);
  setze(formular, "zeile_2_klasse", "5c");
  setze(formular, "zeile_3_klasse", "5c");
  auto fertig = client.post(std::string(import_test::ImportPfad), formular);
  ASSERT_EQ(fertig.status, 302) << fertig;
  EXPECT_EQ(teilnehmer(), erwartet);

  // Auf der Ergebnisseite, nach einem Lauf ohne Korrektur.
  sql(id_, "DELETE FROM schueler");
  auto vorschauformular = vorschau(client, "liste.csv", inhalt);
  // Without the row fields the import has nothing but the file to go by, as in a run where nobody
  // corrected anything. The remaining pairs still identify the upload.
  std::erase_if(vorschauformular, [](const auto& paar) { return paar.first.starts_with("zeile_"); });
  auto ergebnis = client.post(std::string(import_test::ImportPfad), vorschauformular);
  ASSERT_EQ(ergebnis.status, 200) << ergebnis;
  auto korrektur = import_test::formular_von(ergebnis.koerper, import_test::KorrekturPfad);
  setze(korrektur, "zeile_2_klasse", "5c");
  setze(korrektur, "zeile_3_klasse", "5c");
  auto gespeichert = client.post(std::string(import_test::KorrekturPfad), korrektur);
  // Both rows are complete now, so nothing is left to show and the answer is a redirect.
  ASSERT_EQ(gespeichert.status, 302) << gespeichert;
  EXPECT_EQ(teilnehmer(), erwartet);
}

// Was die Datei in Geschlecht und Geburtsangabe hatte, bleibt im Grund stehen, auch
// wenn die Korrektur das Feld leer laesst: in der Vorschau, nach dem ersten Lauf und
// nach einer weiteren Korrektur. Vier Ziffern stehen im Jahresfeld, welches Jahr sie
// auch ergeben.
TEST_F(Importlauf, KorrekturzeilenBehaltenDenWertDerDateiImGrund) {
  starten();
  auto client = this->client();
  const std::string inhalt = std::string(Kopf) +
                             "Ada;Ahn;5a;w;2015;\n"
                             "Ida;Datum;5a;w;15.05.2105;\n"
                             "Tom;Jahr;5a;m;2103;\n"
                             "Kai;Kein;5a;x;2015;\n";
  // jahr is what the year field of the page must contain, which need not be the value quoted in
  // grund.
  struct Zeile {
    int nummer;
    std::string grund;
    std::string jahr;
  };
  const Zeile zeilen[] = {
      {3, "Geburtsjahr/-datum nicht erkannt (Wert: „15.05.2105“)", ""},
      {4, "Geburtsjahr/-datum nicht erkannt (Wert: „2103“)", "2103"},
      {5, "Geschlecht nicht erkannt (Wert: „x“)", "2015"},
  };
  // Run on three pages in turn. The surrounding td tags make the reason fill its cell, so an
  // additional reason in the same row would fail the check.
  const auto pruefe = [&](const testclient::Antwort& seite) {
    for (const auto& z : zeilen) {
      SCOPED_TRACE(z.nummer);
      EXPECT_TRUE(enthaelt(seite, "<td>" + z.grund + "</td>")) << seite;
      EXPECT_TRUE(enthaelt(seite, "name=\"zeile_" + std::to_string(z.nummer) + "_geburtsdatum\" value=\"" + z.jahr + "\""))
          << seite;
    }
    // "fehlt" in place of "nicht erkannt" would mean that the file's value was lost on the way and
    // the empty form field was judged instead.
    EXPECT_FALSE(enthaelt(seite, "Geburtsjahr/-datum fehlt")) << seite;
    EXPECT_FALSE(enthaelt(seite, "Geschlecht fehlt")) << seite;
  };

  auto vorschau_seite = hochladen(client, "liste.csv", inhalt);
  ASSERT_EQ(vorschau_seite.status, 200) << vorschau_seite;
  {
    // The block ends the trace label before the next page is checked, so a failure names just the
    // stage it belongs to.
    SCOPED_TRACE("Vorschau");
    pruefe(vorschau_seite);
  }
  // Unveraendert abgeschickt: die Ergebnisseite nennt dieselben Gruende.
  auto ergebnis = client.post(std::string(import_test::ImportPfad),
                              import_test::formular_von(vorschau_seite.koerper, import_test::ImportPfad));
  ASSERT_EQ(ergebnis.status, 200) << ergebnis;
  {
    SCOPED_TRACE("erster Lauf");
    pruefe(ergebnis);
  }
  // The form goes back unchanged a second time, now through the correction path, and the reasons
  // must still quote the file.
  auto wieder = client.post(std::string(import_test::KorrekturPfad),
                            import_test::formular_von(ergebnis.koerper, import_test::KorrekturPfad));
  ASSERT_EQ(wieder.status, 200) << wieder;
  {
    SCOPED_TRACE("Korrektur");
    pruefe(wieder);
  }
  // Was eingetragen ist, gilt.
  auto korrektur = import_test::formular_von(wieder.koerper, import_test::KorrekturPfad);
  setze(korrektur, "zeile_3_geburtsdatum", "2015");
  setze(korrektur, "zeile_4_geburtsdatum", "2013");
  setze(korrektur, "zeile_5_geschlecht", "m");
  auto fertig = client.post(std::string(import_test::KorrekturPfad), korrektur);
  ASSERT_EQ(fertig.status, 302) << fertig;
  // Ada from the first run plus the three corrected rows.
  EXPECT_EQ(teilnehmer().size(), 4u);
}

TEST_F(Importlauf, KorrekturenGeltenInAufsteigenderZeilenfolge) {
  starten();
  auto client = this->client();
  auto seite = client.post(std::string(import_test::KorrekturPfad),
                           {{"zeile_12_vorname", "Zoe"}, {"zeile_12_nachname", "Zorn"}, {"zeile_12_klasse", "6a"},
                            {"zeile_3_vorname", "Ada"}, {"zeile_3_nachname", "Ahn"}, {"zeile_3_klasse", "5a"},
                            {"zeile_3_geburtsdatum", "2015"}});
  ASSERT_EQ(seite.status, 200) << seite;
  // Both rows are incomplete on purpose: neither has a gender, and Zoe has no year either. Nothing
  // is saved, and both reappear in the form where their order can be compared.
  EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-error\">0 Zeilen gespeichert, 2 weiterhin fehlerhaft.</div>"))
      << seite;
  const auto drei = seite.koerper.find("name=\"zeile_3_vorname\"");
  const auto zwoelf = seite.koerper.find("name=\"zeile_12_vorname\"");
  ASSERT_NE(drei, std::string::npos);
  ASSERT_NE(zwoelf, std::string::npos);
  EXPECT_LT(drei, zwoelf);

  // "x" is not a line number, so this field counts as no row at all, and the answer is a redirect
  // with a notice instead of a form.
  auto leer = client.post(std::string(import_test::KorrekturPfad), {{"zeile_x_vorname", "Ada"}});
  ASSERT_EQ(leer.status, 302) << leer;
  EXPECT_TRUE(enthaelt(client.folgen(leer), "Keine Zeilen zum Speichern übermittelt."));
}

// Takes workbooks through the same route as the text lists: first a file with three good rows,
// then a small one built here with an empty cell and a date cell.
TEST_F(Importlauf, ArbeitsmappeVonDerVorschauBisZurKarte) {
  starten();
  auto client = this->client();
  auto antwort = importieren(client, "teilnehmer.xlsm",
                             testhilfen::lies(fs::path(KADU_QUELLORDNER) / "kadu-kern/tests/daten/teilnehmer.xlsm"));
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), Fertig);
  EXPECT_TRUE(enthaelt(client.folgen(antwort), "3 Teilnehmer importiert, 0 übersprungen."));
  EXPECT_EQ(teilnehmer().size(), 3u);

  // Eine leere Geschlechtszelle fehlt im Lauf wie in der Vorschau; ein Datum steht in
  // den Gruenden deutsch da.
  testhilfen::XlsxMappe m;
  // The shared strings of the workbook. Cells with t="s" refer to them by position: 0 to 4 are the
  // headings, 5 to 7 the name and class in row 2.
  m.texte = {"<t>Vorname</t>", "<t>Nachname</t>", "<t>Klasse</t>", "<t>Geschlecht</t>", "<t>Geburtsdatum</t>",
             "<t>Ida</t>",     "<t>Ihm</t>",      "<t>5c</t>"};
  // Number format 14 is a built-in date format. The date cell selects it with s="1", the second
  // entry; without it, 75011 would be a plain number.
  m.formate = "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
  // Row 2 has no cell D2 at all, which is how an empty gender looks in the file. In E2 the serial
  // number 75011 is 15 May 2105, a year the import refuses.
  m.blaetter[0].zeilen =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
      "<c r=\"D1\" t=\"s\"><v>3</v></c><c r=\"E1\" t=\"s\"><v>4</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>5</v></c><c r=\"B2\" t=\"s\"><v>6</v></c><c r=\"C2\" t=\"s\"><v>7</v></c>"
      "<c r=\"E2\" s=\"1\"><v>75011</v></c></row>";
  const std::string grund = "Geschlecht fehlt; Geburtsjahr/-datum nicht erkannt (Wert: „15.05.2105“)";
  auto vorschauseite = hochladen(client, "liste.xlsx", testhilfen::xlsx(m));
  EXPECT_TRUE(enthaelt(vorschauseite, "<td>" + grund + "</td>")) << vorschauseite;
  auto formular = import_test::formular_von(vorschauseite.koerper, import_test::ImportPfad);
  // Forces the run to read the workbook itself, so the reason on the result page comes from the
  // cells and not from fields the preview had filled.
  std::erase_if(formular, [](const auto& paar) { return paar.first.starts_with("zeile_"); });
  auto ergebnis = client.post(std::string(import_test::ImportPfad), formular);
  ASSERT_EQ(ergebnis.status, 200) << ergebnis;
  EXPECT_TRUE(enthaelt(ergebnis, "<td>" + grund + "</td>")) << ergebnis;
  // The missing cell must count as absent and not turn into a word, and the date must not show up
  // in ISO form anywhere on the page.
  EXPECT_FALSE(enthaelt(ergebnis, "None"));
  EXPECT_FALSE(enthaelt(ergebnis, "2105-05-15"));
}

}  // namespace
