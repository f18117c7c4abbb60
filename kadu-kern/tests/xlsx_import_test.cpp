/*
 * Feeds workbooks to lies_xlsx and lies_xlsx_blatt and checks either the resulting table or the
 * exact error text. Two tests read files from the test data directory; the others build their
 * archives in memory from raw sheet XML, so a test controls row numbers, styles and part sizes
 * directly. An archive can also be altered after it is built, to plant false sizes, a bad checksum
 * or an encryption flag. The limits are tested from both sides where that is cheap: the largest
 * accepted input, then one step beyond it.
 */
#include "kadu-kern/import/xlsx_import.hpp"

#include "import_hilfen.hpp"
#include "kadu-kern/import/schueler_import.hpp"
#include "testhilfen/ordner.hpp"
#include "testhilfen/xlsx.hpp"
#include "testhilfen/zip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kadu_kern {
namespace {

using namespace zelle;
using testhilfen::XlsxMappe;

// KADU_TESTDATEN has to come from the build as a string naming the test data directory; name is
// relative to it.
std::string daten(const char* name) { return testhilfen::lies(std::string(KADU_TESTDATEN) + "/" + name); }

// Makes a workbook with a single sheet whose rows are the given XML, passed on as it is. The other
// fields keep their defaults, so a test can still set formate, texte or vor_blaettern before
// packing.
XlsxMappe blatt(std::string zeilen) {
  XlsxMappe m;
  m.blaetter = {{"Tabelle1", std::move(zeilen)}};
  return m;
}

// Success yields the marker "kein Fehler", so one EXPECT_EQ can state either outcome, and an
// unexpected success shows up as a readable difference instead of an access to a missing error.
std::string fehlertext(const std::string& bytes) {
  auto tabelle = lies_xlsx(bytes);
  if (tabelle) return "kein Fehler";
  return tabelle.error().text();
}

// Die Dateien hat LibreOffice Calc 7.4 (Debian 12) aus den flachen ODS-Dateien daneben
// geschrieben: tests/daten/umwandeln.py startet es ueber UNO, setzt das aktive Blatt
// und speichert mit den Filtern "Calc MS Excel 2007 XML" und "... VBA XML".
TEST(XlsxImport, LibreOfficeWerte) {
  // The sheet starts at B3, yet the positions stay absolute: two empty rows come first and column
  // A is Leer. The expected row types also pin that a pure time and a formula error arrive as
  // Text, while a date keeps its year beside the text.
  auto tabelle = lies_xlsx(daten("werte.xlsx"));
  ASSERT_TRUE(tabelle) << tabelle.error().diagnose();
  // Das dritte Blatt ist aktiv; es beginnt bei B3.
  const Tabelle erwartet{
      Tabellenzeile{},
      Tabellenzeile{},
      Tabellenzeile({Leer{}, Text{"Name"}, Text{"Geburtstag"}, Text{"Start"}, Text{"Jahrgang"}, Text{"Wert"},
                     Text{"Dabei"}, Text{"Quote"}}),
      Tabellenzeile({Leer{}, Text{"Anna Maria Muster"}, Datum{"2016-05-03 00:00:00", 2016}, Text{"08:30:00"},
                     Ganzzahl{2012}, Zahl{2012.5}, Wahrheitswert{true}, Text{"#DIV/0!"}}),
      Tabellenzeile({Leer{}, Text{"Ben Beispiel"}, Datum{"2011-12-24 00:00:00", 2011}, Leer{}, Ganzzahl{2011}, Leer{},
                     Wahrheitswert{false}}),
  };
  EXPECT_EQ(*tabelle, erwartet);
  // Both indices count from zero, so [3][2] is cell C4, the first date in the list.
  EXPECT_EQ(jahr_aus_zelle((*tabelle)[3][2]), 2016);
}

TEST(XlsxImport, LibreOfficeTeilnehmerlisteAlsXlsm) {
  auto tabelle = lies_xlsx(daten("teilnehmer.xlsm"));
  ASSERT_TRUE(tabelle) << tabelle.error().diagnose();
  // Works in place and has to run before the header is matched, so that column suggestions and
  // names both come from the normalised texts.
  tabelle_normalisieren(*tabelle);
  ASSERT_EQ(tabelle->size(), 4u);
  const auto vorschlaege = zuordnungen_vorschlagen((*tabelle)[0]);
  EXPECT_TRUE(fehlende_pflichtspalten(vorschlaege).empty());
  std::vector<ImportSchueler> schueler;
  ImportErgebnis ergebnis;
  // Row 0 holds the headings and was used for the column suggestions, so the pupils start at 1.
  for (std::size_t i = 1; i < tabelle->size(); ++i) {
    const Tabellenzeile& zeile = (*tabelle)[i];
    // i + 1 is the one-based row number: the first pupil has i = 1 and is reported as row 2.
    Importzeile z{static_cast<std::int64_t>(i + 1),
                  feldtext_aus_zeile(zeile, vorschlaege, Importfeld::vorname),
                  feldtext_aus_zeile(zeile, vorschlaege, Importfeld::nachname),
                  feldtext_aus_zeile(zeile, vorschlaege, Importfeld::klasse),
                  zelle_nach_feld(zeile, vorschlaege, Importfeld::geschlecht),
                  zelle_nach_feld(zeile, vorschlaege, Importfeld::geburtsdatum),
                  Leer{}};
    // A row yields a pupil or nothing, and ergebnis collects the failures on the side. That is why
    // both are checked afterwards: a rejected row would otherwise merely be absent from the list.
    if (auto s = zeilen_klassifizieren(ergebnis, z, {}, 2026)) schueler.push_back(*s);
  }
  EXPECT_TRUE(ergebnis.fehlgeschlagene_zeilen.empty());
  EXPECT_EQ(schueler, (std::vector<ImportSchueler>{
                          {"Jürgen", "Müller", "5a", 2015, Geschlecht::maennlich, false, std::nullopt},
                          {"Åsa", "Öztürk", "5a", 2014, Geschlecht::weiblich, false, std::nullopt},
                          {"Chris", "Weiß", "5a", 2015, Geschlecht::weiblich, true, std::nullopt},
                      }));
}

// A1 of the three sheets holds 1, 2 and 3, so the value read reveals which sheet was chosen.
// activeTab counts from zero: "2" selects the third sheet and gives 3. A value that cannot be
// used, such as 7 with three sheets, -1 or a number too large to parse, falls back to the first
// sheet and gives 1.
TEST(XlsxImport, AktivesBlatt) {
  struct Fall {
    const char* name;
    std::string vor_blaettern;
    std::int64_t wert;  // der Wert in A1 des gelesenen Blatts
  };
  const Fall faelle[] = {
      {"activeTab 2", "<bookViews><workbookView xWindow=\"0\" activeTab=\"2\"/></bookViews>", 3},
      {"mit Schraegstrich", "<bookViews><workbookView activeTab=\"1\"/></bookViews>", 2},
      {"ausserhalb", "<bookViews><workbookView activeTab=\"7\"/></bookViews>", 1},
      {"fehlt", "<bookViews><workbookView xWindow=\"0\"/></bookViews>", 1},
      {"ohne workbookView", "", 1},
      {"keine Zahl", "<bookViews><workbookView activeTab=\"-1\"/></bookViews>", 1},
      {"zu gross", "<bookViews><workbookView activeTab=\"99999999999999999999\"/></bookViews>", 1},
      {"einfache Anfuehrungszeichen", "<bookViews><workbookView activeTab='2'/></bookViews>", 1},
      {"erstes Stueck zaehlt", "<bookViews><workbookView activeTab=\"x\" activeTab=\"2\"/></bookViews>", 1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    XlsxMappe m;
    m.blaetter = {{"A", "<row><c><v>1</v></c></row>"}, {"B", "<row><c><v>2</v></c></row>"},
                  {"C", "<row><c><v>3</v></c></row>"}};
    m.vor_blaettern = f.vor_blaettern;
    auto tabelle = lies_xlsx(testhilfen::xlsx(m));
    // Ein doppeltes Attribut ist kein wohlgeformtes XML: das sagt schon die Mappe.
    if (std::string_view(f.name) == "erstes Stueck zaehlt") {
      ASSERT_FALSE(tabelle);
      // Skips the value comparison, because there is no table to look into; the wert of this case
      // is not used.
      continue;
    }
    ASSERT_TRUE(tabelle) << tabelle.error().diagnose();
    EXPECT_EQ((*tabelle)[0][0], Zellwert(Ganzzahl{f.wert}));
  }
  XlsxMappe ohne;
  ohne.blaetter.clear();
  // With no sheet there is nothing to fall back to, so this is an error and not an empty table.
  EXPECT_EQ(fehlertext(testhilfen::xlsx(ohne)), "Die Datei enthaelt kein Tabellenblatt");

  // Welches Blatt gelesen wurde, fuer die Vorschau.
  XlsxMappe drei;
  // The other two sheets are empty, so the choice must follow activeTab and not the first sheet
  // with content.
  drei.blaetter = {{"A", "<row><c><v>1</v></c></row>"}, {"B", ""}, {"C", ""}};
  drei.vor_blaettern = "<bookViews><workbookView activeTab=\"2\"/></bookViews>";
  auto aktiv = lies_xlsx_blatt(testhilfen::xlsx(drei));
  ASSERT_TRUE(aktiv);
  EXPECT_EQ(aktiv->name, "C");
  EXPECT_TRUE(aktiv->aktiv);
  // The sheets not read keep their workbook order, without the chosen one.
  EXPECT_EQ(aktiv->andere, (std::vector<std::string>{"A", "B"}));
  drei.vor_blaettern = "<bookViews><workbookView activeTab=\"7\"/></bookViews>";
  auto erstes = lies_xlsx_blatt(testhilfen::xlsx(drei));
  ASSERT_TRUE(erstes);
  EXPECT_EQ(erstes->name, "A");
  // The fallback to the first sheet is reported as not active, which lets a caller tell it from a
  // sheet the workbook really marks.
  EXPECT_FALSE(erstes->aktiv);
  EXPECT_EQ(erstes->tabelle[0][0], Zellwert(Ganzzahl{1}));
}

// The same kind of number is read as a value or as a date depending on the cell's style. Whole
// numbers become Ganzzahl up to fifteen digits, from 1E15 on they stay Zahl. With a date style, a
// value that rounds to less than one day is a time and becomes Text, while serials beyond the year
// 9999 come back as the number written out.
TEST(XlsxImport, WerteUndDaten) {
  struct Fall {
    const char* v;
    bool datum;
    Zellwert wert;
  };
  // Times are the fraction of a day, rounded to milliseconds: 0.354166666666667 * 24 is 8.5 hours,
  // so 08:30:00, and 2958465.9999999 lies 0.00864 s before midnight, so 23:59:59.991. Serial 60 is
  // the 29 February 1900 that spreadsheets count but the calendar lacks; it shares 28 February
  // with serial 59, and 61 is 1 March.
  const Fall faelle[] = {
      {"2012", false, Ganzzahl{2012}},
      {"2012.0", false, Ganzzahl{2012}},
      {"-0", false, Ganzzahl{0}},
      {"2012.5", false, Zahl{2012.5}},
      {"999999999999999", false, Ganzzahl{999999999999999}},
      {"1E15", false, Zahl{1e15}},
      {"1e300", false, Zahl{1e300}},
      {"42493", true, Datum{"2016-05-03 00:00:00", 2016}},
      {"42493.295138888889", true, Datum{"2016-05-03 07:05:00", 2016}},
      {"0.354166666666667", true, Text{"08:30:00"}},
      {"0", true, Text{"00:00:00"}},
      {"0.5000028935185185", true, Text{"12:00:00.250000"}},
      {"0.99999999999", true, Datum{"1900-01-01 00:00:00", 1900}},  // rundet auf den naechsten Tag
      {"1", true, Datum{"1900-01-01 00:00:00", 1900}},
      {"59", true, Datum{"1900-02-28 00:00:00", 1900}},
      {"60", true, Datum{"1900-02-28 00:00:00", 1900}},
      {"61", true, Datum{"1900-03-01 00:00:00", 1900}},
      {"-1", true, Datum{"1899-12-30 00:00:00", 1899}},
      {"2958465.9999999", true, Datum{"9999-12-31 23:59:59.991000", 9999}},
      {"2958466", true, Text{"2958466"}},
      {"1e12", true, Text{"1000000000000"}},
      {"-5e9", true, Text{"-5000000000"}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.v);
    // s is a zero-based index into cellXfs: 1 picks the entry with number format 14, a built-in
    // date format. Without s the cell uses entry 0, the general format.
    XlsxMappe m = blatt(std::string("<row><c") + (f.datum ? " s=\"1\"" : "") + "><v>" + f.v + "</v></c></row>");
    m.formate = "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
    auto tabelle = lies_xlsx(testhilfen::xlsx(m));
    ASSERT_TRUE(tabelle) << tabelle.error().diagnose();
    EXPECT_EQ((*tabelle)[0][0], f.wert);
  }

  // Im Datumssystem 1904 ist Tag 0 der 1. 1. 1904.
  for (const char* wert : {"1", "true"}) {
    // One row covers both kinds: serial 1 is the day after day 0, hence 2 January 1904, and 0.75
    // is 18 hours and stays a pure time. The flag has to work in both XML spellings of true.
    XlsxMappe m = blatt("<row><c s=\"1\"><v>1</v></c><c s=\"1\"><v>0.75</v></c></row>");
    m.formate = "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/></cellXfs>";
    m.vor_blaettern = std::string("<workbookPr date1904=\"") + wert + "\"/>";
    auto tabelle = lies_xlsx(testhilfen::xlsx(m));
    ASSERT_TRUE(tabelle) << tabelle.error().diagnose();
    EXPECT_EQ((*tabelle)[0], Tabellenzeile({Datum{"1904-01-02 00:00:00", 1904}, Text{"18:00:00"}}));
  }
}

TEST(XlsxImport, ZeilenMitLeerDazwischen) {
  // Covers gaps and disorder at once: row 1 is absent, C2 comes before A2 and appears twice, B4
  // has a style but no value, and the cells of row 5 carry no reference and are therefore counted
  // from the left. Row r="2" lands at index 1.
  const XlsxMappe m = blatt(
      "<row r=\"2\"><c r=\"C2\"><v>1</v></c><c r=\"A2\"><v>2</v></c><c r=\"C2\"><v>3</v></c></row>"
      "<row r=\"4\"><c r=\"B4\" s=\"1\"/></row>"
      "<row r=\"5\"><c><v>4</v></c><c><v>5</v></c></row>");
  auto tabelle = lies_xlsx(testhilfen::xlsx(m));
  ASSERT_TRUE(tabelle) << tabelle.error().diagnose();
  // Eine spaetere Zelle an derselben Stelle gewinnt; eine nur formatierte zaehlt nicht.
  const Tabelle erwartet{Tabellenzeile{}, Tabellenzeile({Ganzzahl{2}, Leer{}, Ganzzahl{3}}), Tabellenzeile{},
                         Tabellenzeile{}, Tabellenzeile({Ganzzahl{4}, Ganzzahl{5}})};
  EXPECT_EQ(*tabelle, erwartet);
}

TEST(XlsxImport, ZeilenUndSpaltenAnDerGrenze) {
  const auto tabelle = [](const std::string& zeilen) { return lies_xlsx(testhilfen::xlsx(blatt(zeilen))); };
  // A single cell in the last permitted row is enough to make the table 200000 rows long; the rows
  // above it are filled in as empty.
  auto unten = tabelle("<row r=\"200000\"><c r=\"A200000\"><v>1</v></c></row>");
  ASSERT_TRUE(unten) << unten.error().diagnose();
  EXPECT_EQ(unten->size(), 200000u);
  // Column letters are base 26 with A = 1: ALL is 1 * 676 + 12 * 26 + 12 = 1000, the last
  // permitted column. ALM, used below, is 1001.
  auto rechts = tabelle("<row r=\"1\"><c r=\"ALL1\"><v>1</v></c></row>");
  ASSERT_TRUE(rechts) << rechts.error().diagnose();
  EXPECT_EQ((*rechts)[0].laenge(), 1000u);
  // Nur formatierte Zellen jenseits der Grenzen stoeren nicht.
  EXPECT_TRUE(tabelle("<row r=\"200001\"><c r=\"ALM200001\" s=\"1\"/></row><row r=\"1\"><c><v>1</v></c></row>"));

  for (const char* zeilen : {"<row r=\"200001\"><c r=\"A200001\"><v>1</v></c></row>",
                             "<row r=\"1\"><c r=\"ALM1\"><v>1</v></c></row>",
                             "<row r=\"1\"><c r=\"XFD1048576\" t=\"inlineStr\"><is><t>x</t></is></c></row>"}) {
    // Row and column are exceeded separately first; XFD1048576 is the last cell the format itself
    // allows and exceeds both, here with an inline text instead of a number.
    SCOPED_TRACE(zeilen);
    EXPECT_EQ(fehlertext(testhilfen::xlsx(blatt(zeilen))), "Die Tabelle ist zu gross (zu viele Zeilen oder Spalten).");
  }
}

// Die grossen Archive sind unkomprimiert gebaut (das geht schnell), viele Eintraege
// zeigen denselben Puffer; gezaehlt wird ohnehin, was entpackt herauskommt.
TEST(XlsxImport, TeileAnDerGrenze) {
  // Unpacked list of name and content. The views made from it below point into this list, so it
  // must outlive the calls to mit.
  const auto mappe = testhilfen::xlsx_teile(blatt("<row><c><v>1</v></c></row>"));
  std::string archiv;
  // Appends the extra parts to the valid workbook, so a rejection can only come from them. archiv
  // is shared by the calls and rewritten on each one.
  const auto mit = [&](const std::vector<std::pair<std::string, std::string_view>>& weitere) {
    std::vector<std::pair<std::string, std::string_view>> teile(mappe.begin(), mappe.end());
    teile.insert(teile.end(), weitere.begin(), weitere.end());
    testhilfen::gespeichertes_zip(teile, archiv);
    return fehlertext(archiv);
  };
  // Die Mappe selbst hat drei Teile.
  std::vector<std::pair<std::string, std::string_view>> viele;
  // 9997 extra parts and the workbook's own three make 10000, the highest accepted number; the
  // next one tips it over.
  for (int i = 0; i < 9997; ++i) viele.emplace_back("xl/media/" + std::to_string(i), "");
  EXPECT_EQ(mit(viele), "kein Fehler");
  viele.emplace_back("xl/media/mehr", "");
  EXPECT_EQ(mit(viele), "Die Datei enthaelt zu viele Teile.");

  const std::string bombe_text = "Die Datei ist entpackt viel zu gross (Zip-Bombe?).";
  // One byte above the limit for a single part. Dropping the first byte through substr(1) gives
  // exactly the limit without a second large buffer, and the mebibyte view below borrows from the
  // same string.
  const std::string gross(XlsxHoechsteBytesJeTeil + 1, 'g');
  EXPECT_EQ(mit({{"xl/media/gross.bin", std::string_view(gross).substr(1)}}), "kein Fehler");
  EXPECT_EQ(mit({{"xl/media/gross.bin", gross}}), bombe_text);

  // In allem hoechstens 128 MiB, die Teile der Mappe eingerechnet.
  std::uint64_t bytes_der_mappe = 0;
  for (const auto& [name, inhalt] : mappe) bytes_der_mappe += inhalt.size();
  const std::string_view mebibyte = std::string_view(gross).substr(0, 1 << 20);
  std::vector<std::pair<std::string, std::string_view>> kleine;
  for (int i = 0; i < 127; ++i) kleine.emplace_back("xl/media/" + std::to_string(i), mebibyte);
  // Fills up to exactly 128 MiB: 127 parts of 1 MiB, then 1 MiB less the size of the workbook's
  // own parts. This needs a workbook smaller than 1 MiB, otherwise substr would throw. Starting
  // one byte earlier makes the total one byte too large.
  kleine.emplace_back("xl/media/rest", mebibyte.substr(bytes_der_mappe));
  EXPECT_EQ(mit(kleine), "kein Fehler");
  kleine.back().second = mebibyte.substr(bytes_der_mappe - 1);
  EXPECT_EQ(mit(kleine), bombe_text);
}

// Ein geteilter Text von 60 MiB packt auf wenige Kilobyte; jede Zelle, die ihn nennt,
// bekaeme eine eigene Kopie. Gezaehlt wird der Text, den die Zellen zusammen bringen.
TEST(XlsxImport, GeteilterRiesentextInVielenZellen) {
  const std::string zu_viel =
      "Die Tabelle enthält zu viel Text (mehr als 64 MiB in allen Zellen zusammen); bitte nur die Teilnehmerliste "
      "speichern und erneut hochladen.";
  // Each cell has t="s", so its value 0 is an index into the shared texts and not a number; all
  // cells name the same text.
  const auto mappe = [](std::size_t textbytes, int zeilen, int spalten) {
    std::string blattzeilen;
    for (int z = 1; z <= zeilen; ++z) {
      blattzeilen += "<row r=\"" + std::to_string(z) + "\">";
      for (int s = 0; s < spalten; ++s) blattzeilen += "<c t=\"s\"><v>0</v></c>";
      blattzeilen += "</row>";
    }
    XlsxMappe m = blatt(std::move(blattzeilen));
    m.texte = {"<t>" + std::string(textbytes, 'n') + "</t>"};
    return testhilfen::xlsx(m);
  };
  // 5000 cells of 60 MiB would need about 293 GiB as copies. The text itself stays below the limit
  // for one part, so the archive checks let it through and the sum over the cells has to stop it:
  // the second cell already brings 120 MiB.
  const std::string feindlich = mappe(60 << 20, 1000, 5);
  // Confirms that the archive really is small, so its packed size gives no hint of the cost.
  ASSERT_LT(feindlich.size(), 400000u);
  auto fehler = lies_xlsx(feindlich);
  ASSERT_FALSE(fehler);
  EXPECT_EQ(fehler.error().art(), ImportFehlerArt::ZuVielText);
  EXPECT_EQ(fehler.error().text(), zu_viel);

  // Die Grenze selbst (genau so viele Bytes gehen noch) prueft der Test des Tabellenlesers.
}

TEST(XlsxImport, GroessenangabenWerdenNichtGeglaubt) {
  // Deflate: 64 MiB und ein Byte packen auf wenige Kilobyte. Die Groessen im Archiv
  // behaupten 100 Bytes; gezaehlt wird, was entpackt herauskommt.
  XlsxMappe m = blatt("<row><c><v>1</v></c></row>");
  m.weitere = {{"xl/media/gross.bin", std::string(XlsxHoechsteBytesJeTeil + 1, 'x')}};
  std::string bytes = testhilfen::xlsx(m);
  ASSERT_LT(bytes.size(), 200000u);
  for (const auto& e : testhilfen::zentralverzeichnis(bytes)) {
    if (e.name != "xl/media/gross.bin") continue;
    // By the zip layout the unpacked size stands 8 bytes after the checksum in the central
    // directory and 22 bytes into the local header. Both are changed so that the two headers agree
    // on the false value.
    for (std::size_t stelle : {e.crc_stelle + 8, e.lokal_stelle + 22}) {
      // The field is four bytes, lowest first, so 100, 0, 0, 0 reads as 100.
      bytes[stelle] = 100;
      bytes[stelle + 1] = bytes[stelle + 2] = bytes[stelle + 3] = 0;
    }
  }
  EXPECT_EQ(fehlertext(bytes), "Die Datei ist entpackt viel zu gross (Zip-Bombe?).");
}

TEST(XlsxImport, TexteDerZipSchicht) {
  // Errors from the zip library keep its English wording, whereas the importer's own messages are
  // German. A CSV file given as a workbook ends here.
  EXPECT_EQ(fehlertext("Vorname;Nachname\nAnna;Muster\n"), "Not a zip archive");
  // Null Bytes sind fuer libzip ein leeres Archiv.
  EXPECT_EQ(fehlertext(""), "Die Arbeitsmappe ist unvollständig: „xl/workbook.xml“ fehlt.");

  std::string crc = testhilfen::xlsx(blatt("<row><c><v>1</v></c></row>"));
  // The content still unpacks; the mismatch shows when the checksum of the sheet is compared after
  // reading.
  testhilfen::verfaelsche_crc(crc, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(fehlertext(crc), "CRC error");

  // Das Bit "verschluesselt" im Kopf des Eintrags, lokal und im zentralen Verzeichnis.
  std::string verschluesselt = testhilfen::xlsx(blatt("<row><c><v>1</v></c></row>"));
  for (const auto& e : testhilfen::zentralverzeichnis(verschluesselt)) {
    if (e.name != "xl/worksheets/sheet1.xml") continue;
    // The flag field lies 8 bytes before the checksum in the central directory and 6 bytes into
    // the local header; its lowest bit means encrypted. The OR leaves the other flags as they
    // were.
    verschluesselt[e.crc_stelle - 8] = static_cast<char>(verschluesselt[e.crc_stelle - 8] | 1);
    verschluesselt[e.lokal_stelle + 6] = static_cast<char>(verschluesselt[e.lokal_stelle + 6] | 1);
  }
  EXPECT_EQ(fehlertext(verschluesselt), "No password provided");
}

}  // namespace
}  // namespace kadu_kern
