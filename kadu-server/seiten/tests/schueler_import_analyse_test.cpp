// Der Upload einer Teilnehmerliste und ihre Vorschau ueber echtes HTTP mit echten
// multipart-Koerpern in eine echte verschluesselte Veranstaltung.
#include "kadu-server/seiten/schueler_import.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>

#include "kadu-kern/import/import_fehler.hpp"
#include "kadu-server/seiten/tests/schueler_import_hilfen.hpp"
#include "kadu-server/sitzung.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/xlsx.hpp"

namespace {

namespace fs = std::filesystem;
using import_test::Abschnitt;
using import_test::hochladen;
using import_test::Importseiten;
using testclient::enthaelt;

constexpr const char* Kopf = "Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr\n";

// The number in the first name keeps the rows distinct; every other column is the same and valid.
// Each row ends with a line feed, so further lines can be appended directly.
std::string gueltige_zeilen(int anzahl) {
  std::string text;
  for (int i = 0; i < anzahl; ++i) text += "Kind" + std::to_string(i) + ";Muster;5a;w;2015\n";
  return text;
}

// Setzt die Aenderungszeit (ohne Verweisen zu folgen) auf jetzt minus `alter`.
void altern(const fs::path& pfad, std::chrono::seconds alter) {
  const auto zeit = std::chrono::system_clock::now() - alter;
  const auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(zeit.time_since_epoch()).count();
  // The first entry is the access time and the second the modification time; both get the same
  // whole second.
  const timeval zeiten[2] = {{sekunden, 0}, {sekunden, 0}};
  // lutimes changes a symbolic link itself, not its target. A failed ASSERT leaves just this
  // helper, and the calling test runs on with the failure recorded.
  ASSERT_EQ(::lutimes(pfad.c_str(), zeiten), 0) << pfad;
}

// Follows one upload from the page's count to the stored file and back to the form, then repeats
// it in the same session to show the replacement.
TEST_F(Importseiten, ZehnGueltigeZeilenGebenElfZeilenUndDieDateiLiegtGeschuetztUnterIhrerKennung) {
  starten();
  auto client = this->client();
  const std::string inhalt = std::string(Kopf) + gueltige_zeilen(10);
  auto antwort = hochladen(client, "liste.csv", inhalt);
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Gefunden: 11 Zeilen, davon 10 gültig.")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Teilnehmer werden importiert …"));

  const auto dateien = abgelegt();
  ASSERT_EQ(dateien.size(), 1u);
  // The stored name is a 32-character random-looking identifier plus the extension; nothing of
  // "liste" from the uploaded name survives in it.
  EXPECT_TRUE(std::regex_match(dateien[0], std::regex("[A-Za-z0-9_-]{32}\\.csv"))) << dateien[0];
  // The folder is open to its owner alone, and so is the file within it. The content must match
  // the upload byte for byte, before any decoding.
  EXPECT_EQ(testhilfen::rechte(ablageordner()), 0700u);
  EXPECT_EQ(testhilfen::rechte(ablageordner() / dateien[0]), 0600u);
  EXPECT_EQ(testhilfen::lies(ablageordner() / dateien[0]), inhalt);
  // Die Kennung im Formular ist die Kennung der Datei.
  const auto formular = import_test::formular_von(antwort.koerper, import_test::ImportPfad);
  ASSERT_FALSE(formular.empty());
  // The identifier must be the first pair of the form. Cutting the file name after 32 characters
  // removes ".csv" and leaves the identifier the import will send back.
  EXPECT_EQ(formular[0], (std::pair<std::string, std::string>{"import_kennung", dateien[0].substr(0, 32)}));

  // Ein zweiter Upload derselben Sitzung ersetzt die erste Datei; Grossbuchstaben zaehlen nicht.
  auto zweite = hochladen(client, "TEILNEHMER.CSV", inhalt);
  ASSERT_EQ(zweite.status, 200) << zweite;
  const auto danach = abgelegt();
  ASSERT_EQ(danach.size(), 1u);
  // One file remains, and it has a new name: the second upload gets its own identifier rather than
  // overwriting under the old one. The upper-case extension is stored in lower case.
  EXPECT_NE(danach[0], dateien[0]);
  EXPECT_TRUE(danach[0].ends_with(".csv"));
}

TEST_F(Importseiten, UmlauteKommenInJederErkanntenKodierungRichtigAn) {
  struct Fall {
    const char* name;
    std::string zeile;
  };
  // "Jürgen;Müßig;5a;m;" ohne Geburtsjahr: die Zeile steht zum Korrigieren auf der Seite.
  const Fall faelle[] = {
      {"UTF-8", "J\xC3\xBCrgen;M\xC3\xBC\xC3\x9Fig;5a;m;\n"},
      {"Windows-1252", "J\xFCrgen;M\xFC\xDFig;5a;m;\n"},
      {"Mac Roman", "J\x9Frgen;M\x9F\xA7ig;5a;m;\n"},
  };
  starten();
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    auto client = this->client();
    // Ada's row supplies the one valid row. Header, Ada and the faulty row make three lines, which
    // is why the fields to correct are named zeile_3. A new client in each round keeps the cases
    // in separate sessions.
    auto antwort = hochladen(client, "liste.csv", std::string(Kopf) + "Ada;Ahn;5a;w;2015\n" + fall.zeile);
    ASSERT_EQ(antwort.status, 200) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "Gefunden: 3 Zeilen, davon 1 gültig.")) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "name=\"zeile_3_vorname\" value=\"Jürgen\"")) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "name=\"zeile_3_nachname\" value=\"Müßig\"")) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "Geburtsjahr/-datum fehlt"));
  }
}

// Was eine Windows-1252-Datei nicht halten kann ("ı", "ğ"), hat das Programm, das sie
// schrieb, zu "?" gemacht: die Vorschau nennt die Zeilen und die Abhilfe, importiert
// werden sie trotzdem.
TEST_F(Importseiten, NamenMitFragezeichenNenntDieVorschauMitDerAbhilfe) {
  starten();
  auto client = this->client();
  const std::string inhalt = std::string(Kopf) +
                             "J\xFCrgen;M\xFC\xDFig;5a;m;2015\n"
                             "Emre;Y?lmaz;Kl. 7c;m;2013\n"
                             "Ida;Do?an;EF;w;2009\n"
                             "Ada;Ahn;5a;w;2015\n";
  auto antwort = hochladen(client, "schule.csv", inhalt);
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Gefunden: 5 Zeilen, davon 4 gültig.")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "<strong>In 2 Zeilen steht ein „?“ im Namen.</strong>")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Die Datei hat beim Speichern Buchstaben verloren")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "als „CSV UTF-8“ oder als Excel-Arbeitsmappe (.xlsx) speichern")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "<li>Zeile 3: Emre Y?lmaz (Kl. 7c)</li><li>Zeile 4: Ida Do?an (EF)</li>")) << antwort;
  EXPECT_FALSE(enthaelt(antwort, "Zeile 2: Jürgen")) << antwort;

  // The counter-check: a file without question marks, uploaded in the same session, must not show
  // the notice again.
  auto ohne = hochladen(client, "liste.csv", std::string(Kopf) + "Ada;Ahn;5a;w;2015\n");
  ASSERT_EQ(ohne.status, 200) << ohne;
  EXPECT_FALSE(enthaelt(ohne, "im Namen.")) << ohne;
}

TEST_F(Importseiten, OhneBrauchbareDateiGibtEsEinenHinweisUndNichtsWirdGespeichert) {
  struct Fall {
    const char* was;
    std::vector<testclient::Upload> dateien;
    const char* meldung;
  };
  // The cases fall into two groups with different messages: a file whose name has no accepted
  // extension, and no usable file at all. "csv" without a dot counts as a name without extension.
  // An empty file name is what a browser sends when nothing was chosen.
  const Fall faelle[] = {
      {"xls", {{"schueler_datei", "liste.xls", "a;b\n"}}, "Erlaubt sind .csv, .xlsx und .xlsm."},
      {"ohne Endung", {{"schueler_datei", "liste", "a;b\n"}}, "Erlaubt sind .csv, .xlsx und .xlsm."},
      {"zu kurz", {{"schueler_datei", "csv", "a;b\n"}}, "Erlaubt sind .csv, .xlsx und .xlsm."},
      {"leerer Dateiname", {{"schueler_datei", "", ""}}, "Bitte eine Teilnehmerdatei auswählen."},
      {"anderes Feld", {{"datei", "liste.csv", "a;b\n"}}, "Bitte eine Teilnehmerdatei auswählen."},
      {"gar keine Datei", {}, "Bitte eine Teilnehmerdatei auswählen."},
  };
  starten();
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.was);
    auto client = this->client();
    // The extra pair gives the body a part even in the case without files, so that it is still a
    // proper multipart request.
    auto antwort = client.post_multipart(std::string(import_test::AnalysePfad), {{"x", "y"}}, fall.dateien);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), std::string(Abschnitt));
    // The redirect itself carries no text; the message appears on the page it leads to, fetched by
    // the same client.
    auto seite = client.folgen(antwort);
    EXPECT_TRUE(enthaelt(seite, fall.meldung)) << seite;
    EXPECT_TRUE(abgelegt().empty());
  }
}

TEST_F(Importseiten, EinKoerperUeberDerGrenzeZaehltAlsKeineDatei) {
  auto& server = starten();
  // One byte over the limit is the smallest body that must be refused.
  const std::uint64_t laenge = kadu_server::UploadKoerpergrenze + 1;
  const std::string grenze = "----Grenze";
  // Der Dateiteil steht vollstaendig vorn; nur das Ganze ist zu gross.
  const std::string vorn = "--" + grenze +
                           "\r\nContent-Disposition: form-data; name=\"schueler_datei\"; filename=\"liste.csv\"\r\n\r\n" +
                           Kopf + gueltige_zeilen(1) + "\r\n--" + grenze +
                           "\r\nContent-Disposition: form-data; name=\"fuellung\"\r\n\r\n";
  // The request is written by hand over a raw connection, so that the oversized body can be sent
  // in blocks instead of being built in memory as a whole.
  testclient::Verbindung v(server.port());
  v.senden("POST " + std::string(import_test::AnalysePfad) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\nContent-Type: "
           "multipart/form-data; boundary=" + grenze + "\r\nContent-Length: " + std::to_string(laenge) + "\r\n\r\n");
  v.senden(vorn);
  const std::string stueck(1 << 20, 'x');
  // The filling brings the body to exactly the announced length: vorn is subtracted first and the
  // last block is cut to what is left. The subtraction is unsigned, so vorn has to stay shorter
  // than laenge. No closing boundary follows.
  for (std::uint64_t rest = laenge - vorn.size(); rest > 0;) {
    const auto n = std::min<std::uint64_t>(rest, stueck.size());
    v.senden(std::string_view(stueck).substr(0, n));
    rest -= n;
  }
  auto antwort = v.lesen();
  // The reply is the same redirect as for a form without a file, and the complete file part at the
  // front must not have been stored.
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), std::string(Abschnitt));
  EXPECT_TRUE(abgelegt().empty());
}

// An empty file passes the extension check and is stored, then fails when its encoding is
// determined. That error is shown on the preview page itself with status 200, and the import
// button is missing.
TEST_F(Importseiten, LeereDateiZeigtDenKodierungsfehlerUndBleibtLiegen) {
  starten();
  auto client = this->client();
  auto antwort = hochladen(client, "leer.csv", "");
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Fehler bei der Analyse:"));
  EXPECT_TRUE(enthaelt(antwort, "<li>Encoding-Fehler: Datei ist leer</li>")) << antwort;
  EXPECT_FALSE(enthaelt(antwort, "Import durchführen"));
  EXPECT_EQ(abgelegt().size(), 1u);
}

// Unlike the empty file, a CSV syntax error leads to a redirect, and neither the file nor the
// session's identifier may remain. The message is shown on the page that follows.
TEST_F(Importseiten, EinCsvFehlerVerwirftDateiUndKennung) {
  struct Fall {
    const char* was;
    std::string inhalt;
    std::string meldung;
  };
  const Fall faelle[] = {
      {"einzelnes CR", "Vorname;Nachname\rAda;Ahn\r", kadu_kern::ImportFehler::zeilenumbruch().text()},
      {"offenes Zitat", std::string(Kopf) + gueltige_zeilen(3) + "\"Ada;Ahn;5a;w;2015\n",
       kadu_kern::ImportFehler::offenes_zitat(5).text()},
  };
  starten();
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.was);
    auto client = this->client();
    auto antwort = hochladen(client, "liste.csv", fall.inhalt);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), std::string(Abschnitt));
    EXPECT_TRUE(abgelegt().empty());
    auto seite = client.folgen(antwort);
    EXPECT_TRUE(enthaelt(seite, "Fehler bei der Analyse: " + fall.meldung)) << seite;
    // The session is looked up by the cookie's value, the part behind the equals sign. An
    // identifier left there would point to a file that has just been deleted.
    EXPECT_FALSE(zustand().sitzungen->wert(client.cookie().substr(client.cookie().find('=') + 1),
                                           kadu_server::sitzung::ImportKennung));
  }
  // The cases above take their expected text from the same function as the server, so they would
  // not notice a changed wording. This comparison pins it.
  EXPECT_EQ(kadu_kern::ImportFehler::zeilenumbruch().text(),
            "new-line character seen in unquoted field - do you need to open the file in universal-newline mode?");
}

TEST_F(Importseiten, VorschauNenntUnklareGeschlechterMehrdeutigeUndFehlendeSpalten) {
  // The clock is fixed because the page derives years from it: for 2026 the range is 2006 to 2021,
  // that is 20 to 5 years back, and the example year is 2016. With the real clock the expectations
  // would expire.
  starten(veranstaltung_test::feste_uhr(2026, 5, 4));
  auto client = this->client();
  // Name und Vorname fuellen beide den Vornamen; eine Geschlechtsspalte fehlt in der zweiten Datei.
  auto antwort = hochladen(client, "liste.csv",
                           "Name;Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr\n"
                           "Ada;Ada;Ahn;5a;divers;2015\n"
                           "Bea;Bea;Berg;5a;divers (w);2015\n"
                           "Cem;Cem;<b>Cal</b>;5a;w;\n");
  ASSERT_EQ(antwort.status, 200) << antwort;
  // Blank space between tags is removed so that the option list can be compared as one string,
  // independent of the template's indentation.
  const std::string seite = veranstaltung_test::ohne_leerraum_zwischen_tags(antwort.koerper);
  EXPECT_TRUE(enthaelt(antwort, "Gefunden: 4 Zeilen, davon 1 gültig.")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Geschlecht unklar (Wert: „divers“) - bitte weiblich oder männlich wählen"));
  EXPECT_TRUE(enthaelt(antwort, "Achtung: 1 mehrdeutige Spalte erkannt."));
  EXPECT_TRUE(enthaelt(antwort, "Achtung: 2 Zeilen mit fehlendem"));
  // The ambiguous column stays open to a choice, but the field it was matched to is already
  // selected.
  EXPECT_NE(seite.find("name=\"spalte_Vorname\"><option value=\"\">-- Bitte wählen --</option><option value=\"vorname\" "
                       "selected>Vorname</option>"),
            std::string::npos)
      << seite;
  // Das Jahresfeld fuer 2026: der Bereich 2006 bis 2021 steht daneben, aber keine
  // Pruefung des Browsers haelt den Import der anderen Zeilen auf.
  EXPECT_TRUE(enthaelt(antwort, "type=\"text\" name=\"zeile_2_geburtsdatum\" value=\"2015\" inputmode=\"numeric\" "
                                "placeholder=\"z.B. 2016\""))
      << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Übernommen werden Geburtsjahre von 2006 bis 2021."));
  // The leading blank ties the search to an attribute, so that words in the text which merely
  // contain these letters do not match.
  for (const char* pruefung : {" min=", " max=", " required", "type=\"number\""}) {
    EXPECT_FALSE(enthaelt(antwort, pruefung)) << pruefung;
  }
  // Text from the file comes back as a form value, so its markup must be escaped; the raw tag must
  // not occur anywhere on the page.
  EXPECT_TRUE(enthaelt(antwort, "value=\"&lt;b&gt;Cal&lt;/b&gt;\"")) << antwort;
  EXPECT_FALSE(enthaelt(antwort, "<b>Cal</b>"));

  // Ohne Geschlechtsspalte ist jede Zeile ein Fehler: eine Erklaerung statt Korrekturliste und Import.
  auto ohne = hochladen(client, "liste.csv", "Vorname;Nachname;Klasse;Jahrgang\nAda;Ahn;5a;2015\n");
  ASSERT_EQ(ohne.status, 200) << ohne;
  EXPECT_TRUE(enthaelt(ohne, "Keine Spalte gefunden für: Geschlecht.")) << ohne;
  EXPECT_TRUE(enthaelt(ohne, "<li>Geschlecht: „sex“, „geschl“ oder „geschlecht“</li>")) << ohne;
  EXPECT_TRUE(enthaelt(ohne, "In der ersten Zeile steht: „Vorname“, „Nachname“, „Klasse“, „Jahrgang“."));
  EXPECT_TRUE(enthaelt(ohne, "Gefunden: 2 Zeilen, davon 0 gültig."));
  EXPECT_FALSE(enthaelt(ohne, "Datei-Analyse erfolgreich!"));
  EXPECT_FALSE(enthaelt(ohne, "name=\"zeile_"));
  EXPECT_FALSE(enthaelt(ohne, std::string(import_test::ImportPfad)));
}

// Eine Mappe mit zwei Titelzeilen ueber dem Kopf: die erste Zeile bleibt der Kopf,
// und die Seite sagt, warum nichts zu importieren ist und was zu tun ist.
TEST_F(Importseiten, TitelzeilenUeberDemKopfWerdenErklaertStattImportiert) {
  starten();
  auto client = this->client();
  // Builds a row of inline strings, one cell per text from column A on. The column letter is
  // computed from one character, so at most 26 texts fit, and the texts go into the XML unescaped.
  auto zeile = [](int nummer, std::vector<std::string> texte) {
    std::string xml = "<row r=\"" + std::to_string(nummer) + "\">";
    for (std::size_t i = 0; i < texte.size(); ++i) {
      xml += "<c r=\"" + std::string(1, static_cast<char>('A' + i)) + std::to_string(nummer) +
             "\" t=\"inlineStr\"><is><t>" + texte[i] + "</t></is></c>";
    }
    return xml + "</row>";
  };
  testhilfen::XlsxMappe m;
  m.blaetter[0].zeilen = zeile(1, {"Teilnehmerliste Klassen 5 bis 10"}) + zeile(2, {"Stand: 1. August"}) +
                         zeile(3, {"Vorname", "Nachname", "Klasse", "Geschlecht", "Jahrgang"}) +
                         zeile(4, {"Ada", "Ahn", "5a", "w", "2015"}) + zeile(5, {"Bea", "Berg", "5a", "w", "2015"});
  auto antwort = hochladen(client, "liste.xlsx", testhilfen::xlsx(m));
  ASSERT_EQ(antwort.status, 200) << antwort;
  // Klasse is not listed as missing, which fits the word "Klassen" in the title line. A title can
  // thus match a column by accident without making the file importable.
  EXPECT_TRUE(enthaelt(antwort, "Keine Spalte gefunden für: Vorname, Nachname, Geschlecht.")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Gefunden: 5 Zeilen, davon 0 gültig."));
  EXPECT_TRUE(enthaelt(antwort, "<li>Vorname: eine Überschrift mit „vorname“</li>"));
  EXPECT_TRUE(enthaelt(antwort, "In der ersten Zeile steht: „Teilnehmerliste Klassen 5 bis 10“."));
  EXPECT_TRUE(enthaelt(antwort, "Die Spaltenüberschriften müssen in der ersten Zeile stehen; steht darüber ein Titel, "
                                "bitte diese Zeile löschen und die Datei erneut hochladen."));
  EXPECT_FALSE(enthaelt(antwort, "Datei-Analyse erfolgreich!"));
  EXPECT_FALSE(enthaelt(antwort, "name=\"zeile_"));
  EXPECT_FALSE(enthaelt(antwort, "Import durchführen"));
  EXPECT_TRUE(enthaelt(antwort, "Gelesen: Blatt „Tabelle1“ (das aktive Blatt der Datei)."));
}

// Eine CSV-Liste, die eine Tabellenkalkulation ohne Aufteilen geoeffnet und gespeichert
// hat: alles steht in Spalte A. Die Seite nennt diese Ursache, nicht den Titel.
TEST_F(Importseiten, EineSpalteMitTrennzeichenWirdAlsUngeteilteListeErklaert) {
  starten();
  auto client = this->client();
  // Puts the whole line into cell A of its row, which is how an unsplit CSV line looks in a
  // workbook.
  auto zeile = [](int nummer, const std::string& text) {
    return "<row r=\"" + std::to_string(nummer) + "\"><c r=\"A" + std::to_string(nummer) +
           "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
  };
  testhilfen::XlsxMappe m;
  m.blaetter[0].zeilen = zeile(1, "Vorname;Nachname;Klasse;Geschlecht;Jahrgang") + zeile(2, "Ada;Ahn;5a;w;2015");
  auto antwort = hochladen(client, "liste.xlsx", testhilfen::xlsx(m));
  ASSERT_EQ(antwort.status, 200) << antwort;
  // Vorname is not reported missing, because the single cell contains that word; one cell cannot
  // serve the other columns as well. The page then has to prefer the separator explanation to the
  // title hint, which is checked below.
  EXPECT_TRUE(enthaelt(antwort, "Keine Spalte gefunden für: Nachname, Klasse, Geschlecht.")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Die ganze erste Zeile steht in einer einzigen Spalte, durch „;“ getrennt")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Bitte die Liste als CSV-Datei speichern und diese hochladen, oder die Spalte in der "
                                "Tabellenkalkulation aufteilen"));
  EXPECT_FALSE(enthaelt(antwort, "steht darüber ein Titel"));
  EXPECT_FALSE(enthaelt(antwort, "Import durchführen"));
}

// Ist ein Hinweisblatt das aktive, nennt die Vorschau es und die anderen Blaetter.
TEST_F(Importseiten, DieVorschauNenntDasGeleseneBlatt) {
  starten();
  auto client = this->client();
  testhilfen::XlsxMappe m;
  // The sheet with the header comes first and the notes second, so a reader that simply took the
  // first sheet would fail here.
  m.blaetter = {{"Teilnehmer", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Vorname</t></is></c></row>"},
                {"Hinweise", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Bitte ausfüllen</t></is></c></row>"}};
  // activeTab counts from zero, so 1 selects "Hinweise".
  m.vor_blaettern = "<bookViews><workbookView activeTab=\"1\"/></bookViews>";
  auto antwort = hochladen(client, "liste.xlsx", testhilfen::xlsx(m));
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Gelesen: Blatt „Hinweise“ (das aktive Blatt der Datei); weitere Blätter: "
                                "„Teilnehmer“.")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "In der ersten Zeile steht: „Bitte ausfüllen“."));
}

TEST_F(Importseiten, ArbeitsmappenZeigenIhreZeilen) {
  starten();
  auto client = this->client();
  // This workbook is a file from the source tree, read through the path set at build time; the
  // second one is built here cell by cell.
  auto mappe = hochladen(client, "teilnehmer.xlsm",
                         testhilfen::lies(fs::path(KADU_QUELLORDNER) / "kadu-kern/tests/daten/teilnehmer.xlsm"));
  ASSERT_EQ(mappe.status, 200) << mappe;
  EXPECT_TRUE(enthaelt(mappe, "Gefunden: 4 Zeilen, davon 3 gültig.")) << mappe;
  EXPECT_TRUE(abgelegt().front().ends_with(".xlsm"));

  // Die dritte Zeile ist leer und behaelt ihre Nummer; ein Kopf "Geburtsdatum" liefert das Jahr.
  testhilfen::XlsxMappe m;
  // The shared strings are addressed by their zero-based place: 0 to 4 are the header, 5 to 8
  // Ada's row and 9 is "Bea". Inserting a text in between would shift the numbers used below.
  m.texte = {"<t>Vorname</t>", "<t>Nachname</t>", "<t>Klasse</t>", "<t>Geschlecht</t>", "<t>Geburtsdatum</t>",
             "<t>Ada</t>",     "<t>Ahn</t>",      "<t>5a</t>",     "<t>w</t>",          "<t>Bea</t>"};
  auto zelle_t = [](const char* ref, int text) {
    return std::string("<c r=\"") + ref + "\" t=\"s\"><v>" + std::to_string(text) + "</v></c>";
  };
  // Without a t attribute the cell is a number, so the year arrives as a numeric value and not as
  // text.
  auto zelle_n = [](const char* ref, const char* wert) {
    return std::string("<c r=\"") + ref + "\"><v>" + wert + "</v></c>";
  };
  // Row 3 is left out and row 4 has no cell B4. The gap still counts, giving 4 lines, and Bea
  // keeps line number 4 in the field names while her missing surname is reported.
  m.blaetter[0].zeilen = "<row r=\"1\">" + zelle_t("A1", 0) + zelle_t("B1", 1) + zelle_t("C1", 2) + zelle_t("D1", 3) +
                         zelle_t("E1", 4) + "</row>" + "<row r=\"2\">" + zelle_t("A2", 5) + zelle_t("B2", 6) +
                         zelle_t("C2", 7) + zelle_t("D2", 8) + zelle_n("E2", "2015") + "</row>" + "<row r=\"4\">" +
                         zelle_t("A4", 9) + zelle_t("C4", 7) + zelle_t("D4", 8) + zelle_n("E4", "2014") + "</row>";
  auto gebaut = hochladen(client, "liste.xlsx", testhilfen::xlsx(m));
  ASSERT_EQ(gebaut.status, 200) << gebaut;
  EXPECT_TRUE(enthaelt(gebaut, "Gefunden: 4 Zeilen, davon 1 gültig.")) << gebaut;
  EXPECT_TRUE(enthaelt(gebaut, "name=\"zeile_4_vorname\" value=\"Bea\"")) << gebaut;
  EXPECT_TRUE(enthaelt(gebaut, "<td>Nachname fehlt</td>")) << gebaut;
  EXPECT_TRUE(enthaelt(gebaut, "name=\"zeile_4_geburtsdatum\" value=\"2014\"")) << gebaut;

  // An unreadable workbook is answered like an empty file, with the error on the preview page, and
  // not with the redirect used for CSV syntax errors.
  auto kaputt = hochladen(client, "liste.xlsx", "kein zip");
  ASSERT_EQ(kaputt.status, 200) << kaputt;
  EXPECT_TRUE(enthaelt(kaputt, "<li>Datei nicht lesbar: ")) << kaputt;
}

TEST_F(Importseiten, AlteDateienRaeumtDerNaechsteUploadWegVerweiseUndOrdnerNicht) {
  // The folder and its contents are prepared before the server starts, so that the upload finds
  // them as leftovers.
  fs::create_directories(ablageordner() / "unterordner");
  testhilfen::schreibe(ablageordner() / "alt.csv", "a");
  testhilfen::schreibe(ablageordner() / "frisch.csv", "b");
  fs::create_symlink(ablageordner() / "frisch.csv", ablageordner() / "verweis.csv");
  // Seven hours is old enough for removal and five is not, so the age limit lies between them. The
  // link is aged by itself; if the time went to its target, frisch.csv would become seven hours
  // old as well.
  altern(ablageordner() / "alt.csv", std::chrono::hours(7));
  altern(ablageordner() / "frisch.csv", std::chrono::hours(5));
  altern(ablageordner() / "verweis.csv", std::chrono::hours(7));
  altern(ablageordner() / "unterordner", std::chrono::hours(7));
  starten();
  auto client = this->client();
  ASSERT_EQ(hochladen(client, "liste.csv", std::string(Kopf) + gueltige_zeilen(1)).status, 200);
  auto dateien = abgelegt();
  // Four entries remain: frisch.csv, the link, the subfolder and the new upload. The link and the
  // subfolder stay despite their age.
  ASSERT_EQ(dateien.size(), 4u);
  EXPECT_EQ(std::count(dateien.begin(), dateien.end(), "alt.csv"), 0);
  for (const char* bleibt : {"frisch.csv", "verweis.csv", "unterordner"}) {
    EXPECT_EQ(std::count(dateien.begin(), dateien.end(), bleibt), 1) << bleibt;
  }
}

// The client uses a second loopback address and so counts as another device. It is refused before
// anything is written: not even the storage folder may have been created.
TEST_F(Importseiten, AndereGeraeteLadenNichtsHoch) {
  starten();
  auto tablet = client("127.0.0.2");
  auto antwort = hochladen(tablet, "liste.csv", std::string(Kopf) + gueltige_zeilen(1));
  ASSERT_EQ(antwort.status, 403) << antwort;
  EXPECT_FALSE(fs::exists(ablageordner()));
}

}  // namespace
