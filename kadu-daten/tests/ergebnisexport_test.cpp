// Die Ergebnistabelle und ihre CSV-Form auf echten verschluesselten Datenbanken,
// Byte fuer Byte; die Arbeitsmappe scheitert sauber an einem unbrauchbaren Ordner.
#include "kadu-daten/auswertung/ergebnisexport.hpp"

#include "auswertung_hilfen.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include <gtest/gtest.h>


namespace {

// The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding; without it
// umlauts may be shown wrongly.
const std::string Bom = "\xEF\xBB\xBF";
// Only the five columns ahead of the disciplines; the last three are written out in each test,
// because the discipline columns go in between.
const std::string Kopf = "Klasse;Nachname;Vorname;Geschlecht;Geburtsjahr;";

class Ergebnisexport : public kadu_test::MitVeranstaltung {
 protected:
  // Ein Teil der Mappe, die der echte Schreiber fuer die Tabelle der Veranstaltung schreibt.
  std::string mappenteil(const std::string& mappe, std::string_view name) {
    auto leser = zip_archiv::ZipLeser::oeffne(mappe);
    EXPECT_TRUE(leser);
    // EXPECT does not end the function, so a reader that failed to open has to be caught here
    // before it is used.
    if (!leser) return {};
    const auto index = leser->finde(name);
    EXPECT_TRUE(index) << name;
    if (!index) return {};
    auto text = leser->lies(*index, 1 << 24);
    EXPECT_TRUE(text) << name;
    return text.value_or("");
  }
  // Takes the same route through export_tabelle as the CSV helper and differs only in the final
  // writer. On a failure it returns empty bytes, which then cannot be opened as an archive.
  std::string mappe() {
    auto tabelle = kadu_daten::export_tabelle(db(), grundlage({.sprint_messgenauigkeit = "zehntel"}));
    EXPECT_TRUE(tabelle);
    if (!tabelle) return {};
    auto bytes = kadu_daten::xlsx_bytes(*tabelle, ordner());
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text);
    return bytes.value_or("");
  }

  std::string csv() {
    auto tabelle = kadu_daten::export_tabelle(db(), grundlage({.sprint_messgenauigkeit = "zehntel"}));
    EXPECT_TRUE(tabelle) << (tabelle ? "" : tabelle.error().vollstaendig());
    return tabelle ? kadu_daten::csv_text(*tabelle) : std::string();
  }
};

// Two rules apply in turn. A cell starting with =, +, -, @, tab or carriage return gets an
// apostrophe, so that a spreadsheet takes it as text; then the result is quoted if it contains a
// separator, quote or line break. Thus =a;b first becomes '=a;b and is then quoted as a whole,
// apostrophe included. In x=1 the sign is not at the front, so nothing changes.
TEST(CsvZelle, FormelnWerdenTextUndTrennerGequotet) {
  struct Fall {
    std::string text;
    std::string feld;
  };
  const Fall faelle[] = {
      {"", ""},
      {"Max", "Max"},
      {"=Max", "'=Max"},
      {"+1", "'+1"},
      {"-3", "'-3"},
      {"@a", "'@a"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a;b", "\"a;b\""},
      {"Er sagte \"ja\"", "\"Er sagte \"\"ja\"\"\""},
      {"zwei\nZeilen", "\"zwei\nZeilen\""},
      {"=a;b", "\"'=a;b\""},
      {"x=1", "x=1"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(kadu_daten::csv_zelle(f.text), f.feld);
  }
}

TEST_F(Ergebnisexport, LeereVeranstaltungNurKopfzeile) {
  // With no disciplines, the fixed columns before and after them meet directly; the header line
  // also ends in CRLF.
  EXPECT_EQ(csv(), Bom + Kopf + "Gesamtpunkte;Platz gesamt;Urkunde\r\n");
}

TEST_F(Ergebnisexport, ZeilenByteFuerByte) {
  disziplin(1, "Sprint", "SPRINT", "50m", "W", "KLEINER_IST_BESSER", "sekunden");
  // Same title as the girls' sprint, so both share one column, and a row is filled from whichever
  // of the two the pupil took part in.
  disziplin(2, "Sprint", "SPRINT", "50m", "M", "KLEINER_IST_BESSER", "sekunden");
  disziplin(3, "Weitsprung", "SPRUNG", std::nullopt, "W", "GROESSER_IST_BESSER", "meter");
  // The semicolon in the name forces quotes around the title, and the empty unit leaves no
  // brackets behind it.
  disziplin(4, "Wurf;Stoß", "WURF", "", "W", "GROESSER_IST_BESSER", "");
  disziplin(5, "Ball", "WURF", "200g", "W");  // ohne Leistung: keine Spalte
  for (int d = 1; d <= 5; ++d) riege(d, d, d);
  schueler(1, "5a", "W", 2014, "NULL", "NULL", "Ahn", "=Max");
  schueler(2, "5a", "M", 2013, "NULL", "NULL", "Berg", "Bo", true);
  // Class and surname test the cell rules inside a full row: the class gets an apostrophe, the
  // surname is quoted with its inner quotes doubled.
  schueler(3, "-5b", "W", 2014, "NULL", "NULL", "Cid;\"C\"", "Cy");
  schueler(4, "10a", "M", 2014, "NULL", "NULL", "Dorn", "Dan");
  // Summen 30 (Ahn), 25 (Berg und Dorn); Cid ist unvollstaendig.
  teilnahme(1, 1, 1, "12.75", "10");
  teilnahme(2, 1, 3, "3.5", "10");
  teilnahme(3, 1, 4, "20", "10");
  teilnahme(4, 2, 2, "8.5", "10");
  teilnahme(5, 2, 3, "3", "5");
  // Must appear as 0,0000001: a stored exponent is written out in full, with a decimal comma.
  teilnahme(6, 2, 4, "1e-7", "10");
  // Dorn reaches 10 + 5 + 10 = 25 like Berg, so both stand at place 2.
  teilnahme(7, 4, 2, "9", "10");
  teilnahme(8, 4, 3, "2", "5");
  teilnahme(9, 4, 4, "10", "10");
  // A participation without a result leaves its cell empty, and Cid gets no total, place or
  // certificate either.
  teilnahme(10, 3, 1, "NULL");
  teilnahme(11, 3, 5, "NULL");
  // Zwei Teilnahmen unter einem Titel: die mit der kleineren id zaehlt.
  sql("PRAGMA foreign_keys = OFF");
  riege(6, 1, 6);
  // Another result of 99 for Ahn's sprint; the expected line still shows 12,75 and the total 30.
  teilnahme(12, 1, 6, "99");

  // The classes in the rows below run 5a, then 10a: the leading digits are compared as a number,
  // since by text 10a would come first.
  const std::string kopf = Kopf + "Sprint 50m (sekunden);Weitsprung (meter);\"Wurf;Stoß\";" +
                           "Gesamtpunkte;Platz gesamt;Urkunde\r\n";
  // "-5b" beginnt mit Text und kommt nach allen Klassen, die mit Ziffern beginnen.
  EXPECT_EQ(csv(), Bom + kopf +
                       "5a;Ahn;'=Max;w;2014;12,75;3,5;20;30;1;Teilnahmeurkunde\r\n"
                       "5a;Berg;Bo;divers;2013;8,5;3;0,0000001;25;2;Teilnahmeurkunde\r\n"
                       "10a;Dorn;Dan;m;2014;9;2;10;25;2;Teilnahmeurkunde\r\n"
                       "'-5b;\"Cid;\"\"C\"\"\";Cy;w;2014;;;;;;\r\n");
}

TEST_F(Ergebnisexport, ArbeitsmappeUnterEinemOrdnerUnterEinerDateiScheitertOhneReste) {
  auto tabelle = kadu_daten::export_tabelle(db(), grundlage({.sprint_messgenauigkeit = "zehntel"}));
  ASSERT_TRUE(tabelle);
  // A plain file stands where the path needs a folder, so creating anything below it fails with
  // ENOTDIR.
  kadu_test::schreibe(ordner() / "datei", "x");
  auto mappe = kadu_daten::xlsx_bytes(*tabelle, ordner() / "datei" / "tmp");
  ASSERT_FALSE(mappe);
  // The expected text is taken from the system as well, so the check does not depend on how the
  // platform words the error.
  EXPECT_EQ(mappe.error().text, std::error_code(ENOTDIR, std::system_category()).message());

  auto gut = kadu_daten::xlsx_bytes(*tabelle, ordner());
  ASSERT_TRUE(gut) << gut.error().text;
  // A workbook is a ZIP archive, and PK are the first two bytes of one.
  EXPECT_EQ(gut->substr(0, 2), "PK");
  for (const auto& e : std::filesystem::directory_iterator(ordner())) {
    // Looks for leftover working files after both calls, the failed one and the successful one.
    EXPECT_FALSE(e.path().filename().string().starts_with("xlsx-")) << e.path();
  }
}

TEST_F(Ergebnisexport, ArbeitsmappeMitZahlenTextenBreitenFilterUndFixierterKopfzeile) {
  {
    const std::string leer = mappe();
    EXPECT_NE(mappenteil(leer, "xl/workbook.xml").find("<sheet name=\"Ergebnisse\""), std::string::npos);
    const std::string blatt = mappenteil(leer, "xl/worksheets/sheet1.xml");
    // Eight fixed columns run from A to H, and with no pupils the filter covers the header row
    // alone.
    EXPECT_NE(blatt.find("<autoFilter ref=\"A1:H1\"/>"), std::string::npos) << blatt;
    EXPECT_NE(blatt.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
              std::string::npos)
        << blatt;
  }

  disziplin(1, "Sprint", "SPRINT", "50m", "W", "KLEINER_IST_BESSER", "sekunden");
  // The name is exactly 20 characters long, and the empty unit adds nothing to the title, so the
  // expected width is 20 + 3 = 23.
  disziplin(2, "Zwanzig Zeichen Name", "SPRUNG", std::nullopt, "W", "GROESSER_IST_BESSER", "");
  disziplin(3, "Wurf", "WURF", "200g", "W", "GROESSER_IST_BESSER", "meter");
  for (int d = 1; d <= 3; ++d) riege(d, d, d);
  schueler(1, "5a", "W", 2014, "NULL", "NULL", "Ahn", "=1+1");
  schueler(2, "5a", "W", 2014, "NULL", "NULL", "Berg", "Bo");
  teilnahme(1, 1, 1, "8.5", "10");
  teilnahme(2, 1, 2, "3", "10");
  teilnahme(3, 1, 3, "20", "10");
  teilnahme(4, 2, 1, "9", "10");
  const std::string bytes = mappe();
  const std::string blatt = mappenteil(bytes, "xl/worksheets/sheet1.xml");
  const std::string texte = mappenteil(bytes, "xl/sharedStrings.xml");
  // Elf Spalten: acht feste, dazwischen drei Disziplinen nach Bytes; Filter ueber alle drei Zeilen.
  EXPECT_NE(blatt.find("<autoFilter ref=\"A1:K3\"/>"), std::string::npos) << blatt;
  // Breiten aus den Titeln allein: "Klasse" 12, "Geschlecht" 13, "Geburtsjahr" 14,
  // der Titel mit 20 Zeichen 23, "Gesamtpunkte" 15; die Bibliothek legt ihre Polsterung dazu.
  for (const auto& [spalte, breite] : std::vector<std::pair<int, std::string>>{
           {1, "12.7109375"}, {4, "13.7109375"}, {5, "14.7109375"}, {8, "23.7109375"}, {9, "15.7109375"}}) {
    // The widths follow title length plus 3 with a lower limit of 12: "Geschlecht" gives 10 + 3 =
    // 13, while "Klasse" would give only 9 and is raised to 12.
    const std::string col = "<col min=\"" + std::to_string(spalte) + "\" max=\"" + std::to_string(spalte) +
                            "\" width=\"" + breite + "\"";
    EXPECT_NE(blatt.find(col), std::string::npos) << col << "\n" << blatt;
  }
  // Jahrgang, Leistung und Summe sind Zahlen, die Namen Texte, "=1+1" nie eine Formel.
  EXPECT_NE(blatt.find("<c r=\"E2\"><v>2014</v></c>"), std::string::npos) << blatt;
  EXPECT_NE(blatt.find("<c r=\"F2\"><v>8.5</v></c>"), std::string::npos) << blatt;
  // Column G holds Wurf, created third, because the titles are sorted: Sprint in F, Wurf in G, the
  // 20-character name in H.
  EXPECT_NE(blatt.find("<c r=\"G2\"><v>20</v></c>"), std::string::npos) << blatt;
  EXPECT_NE(blatt.find("<c r=\"I2\"><v>30</v></c>"), std::string::npos) << blatt;
  EXPECT_NE(blatt.find("<c r=\"J2\"><v>1</v></c>"), std::string::npos) << blatt;
  // The type s means that the cell holds only an index into the shared strings, so the text itself
  // has to be looked up in the other part.
  EXPECT_NE(blatt.find("<c r=\"C2\" t=\"s\">"), std::string::npos) << blatt;
  // A formula would be stored in an f element; its absence together with the plain text below
  // shows that =1+1 is never calculated.
  EXPECT_EQ(blatt.find("<f>"), std::string::npos);
  EXPECT_NE(texte.find("<t>=1+1</t>"), std::string::npos) << texte;
  // Berg ist nicht eingestuft und hat nur den Sprint: sonst gar keine Zelle.
  for (const char* zelle : {"r=\"G3\"", "r=\"H3\"", "r=\"I3\"", "r=\"J3\"", "r=\"K3\""}) {
    // Searches for the cell reference itself, so even an empty cell with a format would be
    // noticed.
    EXPECT_EQ(blatt.find(zelle), std::string::npos) << zelle << "\n" << blatt;
  }
  EXPECT_NE(blatt.find("<c r=\"F3\"><v>9</v></c>"), std::string::npos) << blatt;
}

}  // namespace
