/*
 * Checks the workbook reader from the outside, on files built in memory. blatt puts row XML into a
 * one-sheet workbook, testhilfen::xlsx turns it into bytes, and zellen opens those bytes and pulls
 * cells until the end or the first error. beschreibe turns each cell into a short string, and
 * errors become strings starting with "Fehler: ", so good and broken workbooks are compared in the
 * same way. The last two tests call the number format check and the escape decoder directly.
 */
#include "plattform/xlsx-leser/xlsx_leser.hpp"

#include "testhilfen/xlsx.hpp"
#include "testhilfen/zip.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

namespace xlsx_leser {
namespace {

using testhilfen::XlsxMappe;

// Inherits from several lambdas and exposes all their call operators, so std::visit picks one by
// the type held. A cell type that no lambda accepts fails to compile, so beschreibe has to be
// extended along with the variant.
template <class... F>
struct Besucher : F... {
  using F::operator()...;
};

// to_chars writes the shortest text that reads back as the same double, so 1.5E-3 shows as
// "0.0015" and 2012 without decimals. It adds no terminating zero, hence the string is cut at
// ende.
std::string zahltext(double x) {
  std::array<char, 64> puffer{};
  const auto [ende, f] = std::to_chars(puffer.data(), puffer.data() + puffer.size(), x);
  return std::string(puffer.data(), ende);
}

// "Zeile:Spalte Art(Wert)", damit Tabellen von Zellen lesbar bleiben.
std::string beschreibe(const Zelle& z) {
  // Rows and columns are printed as stored, counted from 0: cell A1 appears as "0:0" and E3 as
  // "2:4".
  const std::string ort = std::to_string(z.zeile) + ":" + std::to_string(z.spalte) + " ";
  return ort + std::visit(Besucher{
                              [](const wert::Zahl& w) { return "Zahl(" + zahltext(w.wert) + ")"; },
                              [](const wert::Text& w) { return "Text(" + w.wert + ")"; },
                              [](const wert::Wahrheitswert& w) { return std::string(w.wert ? "Wahr" : "Falsch"); },
                              [](const wert::DatumZeit& w) {
                                return "DatumZeit(" + zahltext(w.tage) + (w.datum1904 ? ", 1904)" : ")");
                              },
                              [](const wert::IsoText& w) { return "IsoText(" + w.wert + ")"; },
                              [](const wert::Fehler& w) { return "Fehler(" + std::to_string(static_cast<int>(w.art)) + ")"; },
                          },
                          z.wert);
}

// Alle Zellen des Blatts oder der erste Fehler.
std::vector<std::string> zellen(const std::string& bytes, const std::string& blatt = "Tabelle1") {
  auto mappe = Arbeitsmappe::oeffne(bytes);
  if (!mappe) return {"Fehler: " + mappe.error().text};
  auto leser = mappe->zellen(blatt);
  if (!leser) return {"Fehler: " + leser.error().text};
  std::vector<std::string> ergebnis;
  for (;;) {
    // The result has two layers: the outer one is empty on an error, the inner one is empty at the
    // end of the sheet. The order of the two checks matters, because the inner value exists only
    // when there was no error.
    auto zelle = leser->naechste();
    if (!zelle) {
      // The error is added behind the cells already read, so tests of failures look at the last
      // entry.
      ergebnis.push_back("Fehler: " + zelle.error().text);
      return ergebnis;
    }
    if (!*zelle) return ergebnis;
    ergebnis.push_back(beschreibe(**zelle));
  }
}

XlsxMappe blatt(std::string zeilen) {
  XlsxMappe m;
  m.blaetter = {{"Tabelle1", std::move(zeilen)}};
  return m;
}

TEST(XlsxLeser, Zelltypen) {
  XlsxMappe m = blatt(
      "<row r=\"1\">"
      "<c r=\"A1\" t=\"s\"><v>0</v></c>"
      "<c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
      "<c r=\"D1\" t=\"str\"><f>A1</f><v>_x0041_rechnet</v></c>"
      "<c r=\"E1\" t=\"b\"><v>1</v></c>"
      "<c r=\"F1\" t=\"b\"><v>false</v></c>"
      "<c r=\"G1\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"H1\" t=\"e\"><v>#GETTING_DATA</v></c>"
      "<c r=\"I1\" t=\"d\"><v>2016-05-03T07:05:00</v></c>"
      "<c r=\"J1\"><v>2012</v></c>"
      "<c r=\"K1\" t=\"n\"><v>1.5E-3</v></c>"
      "<c r=\"L1\" s=\"1\"><v>42493.5</v></c>"
      "<c r=\"M1\" s=\"2\"><v>42493.5</v></c>"
      "<c r=\"N1\" s=\"1\"/>"                       // nur formatiert: kein Eintrag
      "<c r=\"O1\" t=\"s\"><v></v></c>"             // ohne Wert
      "<c r=\"P1\" t=\"str\"><v></v></c>"           // leeres Formelergebnis
      "<c r=\"Q1\" s=\"99\"><v>7</v></c>"           // Format ausserhalb der Liste
      "</row>");
  // The second shared text consists of two formatted runs that must be joined to "Maria", while
  // the phonetic "MA" in rPh must not be added. The first one checks that its outer spaces
  // survive.
  m.texte = {"<t xml:space=\"preserve\"> Anna </t>",
             "<r><t>Ma</t></r><r><rPr><b/></rPr><t>ria</t></r><rPh sb=\"0\" eb=\"1\"><t>MA</t></rPh>"};
  // A cell's s attribute counts entries of cellXfs from 0, so s="1" is the date format 164 and
  // s="2" has no number format. The entry in cellStyleXfs is a trap: if it were counted too, every
  // index would shift by one and M1 would come out as the date instead of L1.
  m.formate = "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"DD.MM.YYYY\"/></numFmts>"
              "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
              "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf/></cellXfs>";
  // The list jumps from 0:12 to 0:15 because N1 and O1 yield no cell, whereas the empty formula
  // result in P1 is kept as an empty text. The error values are compared by their enum numbers, so
  // reordering that enum breaks this test.
  EXPECT_EQ(zellen(testhilfen::xlsx(m)),
            (std::vector<std::string>{"0:0 Text( Anna )", "0:1 Text(Maria)", "0:2 Text(inline)", "0:3 Text(Arechnet)",
                                      "0:4 Wahr", "0:5 Falsch", "0:6 Fehler(0)", "0:7 Fehler(7)",
                                      "0:8 IsoText(2016-05-03T07:05:00)", "0:9 Zahl(2012)", "0:10 Zahl(0.0015)",
                                      "0:11 DatumZeit(42493.5)", "0:12 Zahl(42493.5)", "0:15 Text()",
                                      "0:16 Zahl(7)"}));
}

// Missing positions continue from the previous ones: the cell after E3 lands in column 5, and the
// row after r="3" gets index 3. An explicit reference may skip ahead.
TEST(XlsxLeser, ZellenOhneBezugUndZeilenOhneNummer) {
  const XlsxMappe m = blatt(
      "<row><c><v>1</v></c><c><v>2</v></c></row>"
      "<row r=\"3\"><c><v>3</v></c><c r=\"E3\"><v>4</v></c><c><v>5</v></c></row>"
      "<row><c><v>6</v></c></row>"
      "<row r=\"9\"><c r=\"xfd9\"><v>7</v></c><c r=\"AAAAAAAAAAAAAAAAAAAA9\"><v>8</v></c></row>");
  // "xfd" is read regardless of case: 24*676 + 6*26 + 4 = 16384, so index 16383. Twenty letters A
  // exceed 64 bits; the expected 18446744073709551614 is 2^64 - 2, the largest column number less
  // one, which shows that the count stops at the maximum and does not wrap.
  EXPECT_EQ(zellen(testhilfen::xlsx(m)),
            (std::vector<std::string>{"0:0 Zahl(1)", "0:1 Zahl(2)", "2:0 Zahl(3)", "2:4 Zahl(4)", "2:5 Zahl(5)",
                                      "3:0 Zahl(6)", "8:16383 Zahl(7)", "8:18446744073709551614 Zahl(8)"}));
}

TEST(XlsxLeser, BlaetterInMappenreihenfolgeUeberDieBeziehungen) {
  XlsxMappe m;
  m.blaetter = {{"Zweites", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"},
                {"Erstes", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}};
  m.vor_blaettern = "<workbookPr date1904=\"true\"/>";
  // Die Beziehungen nennen die Blaetter mit absolutem und relativem Pfad.
  auto teile = testhilfen::xlsx_teile(m);
  // Replaces the relationships part, which sits at index 1, so this depends on the order in which
  // xlsx_teile returns its parts.
  teile[1].second = std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                "<Relationship Id=\"rId2\" Target=\"./worksheets/../worksheets/sheet1.xml\" Type=\"") +
                    testhilfen::XlsxBeziehung + "/worksheet\"/><Relationship Id=\"rId1\" Target=\"/xl/worksheets/sheet2.xml\" Type=\"" +
                    testhilfen::XlsxBeziehung + "/worksheet\"/></Relationships>";
  const std::string bytes = testhilfen::zip_aus(teile);
  auto mappe = Arbeitsmappe::oeffne(bytes);
  ASSERT_TRUE(mappe) << mappe.error().text;
  EXPECT_EQ(mappe->blattnamen(), (std::vector<std::string>{"Zweites", "Erstes"}));
  EXPECT_TRUE(mappe->datum1904());
  // The relationships cross the sheets over: "Zweites" points to sheet2.xml, which holds 1, and
  // "Erstes" to sheet1.xml, which holds 2. A reader that paired names with files by position would
  // return the values the other way round.
  EXPECT_EQ(zellen(bytes, "Zweites"), std::vector<std::string>{"0:0 Zahl(1)"});
  EXPECT_EQ(zellen(bytes, "Erstes"), std::vector<std::string>{"0:0 Zahl(2)"});
  EXPECT_EQ(zellen(bytes, "Drittes"), std::vector<std::string>{"Fehler: Das Tabellenblatt „Drittes“ gibt es nicht."});
}

TEST(XlsxLeser, Fehler) {
  XlsxMappe doctype_blatt = blatt("");
  auto teile = testhilfen::xlsx_teile(doctype_blatt);
  // Index 2 is the sheet itself. The nested entities would expand to text if they were processed;
  // the test expects the DOCTYPE to be refused, so no cell text comes of them.
  teile[2].second = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                    "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData></worksheet>";
  XlsxMappe doctype_texte = blatt("");
  doctype_texte.texte = {"<t>a</t>"};
  auto texte_teile = testhilfen::xlsx_teile(doctype_texte);
  // Here the declaration refers to an external file and defines no entities, and it must be
  // refused all the same.
  texte_teile[3].second = "<!DOCTYPE sst SYSTEM \"http://example.invalid/x.dtd\"><sst/>";
  // Shared texts are counted from 0, so index 1 is already past the end of a list with one entry.
  XlsxMappe geteilt = blatt("<row><c t=\"s\"><v>1</v></c></row>");
  geteilt.texte = {"<t>einer</t>"};

  struct Fall {
    const char* name;
    std::string bytes;
    std::string fehler;
  };
  // Each case expects one exact message, so changes to the wording must be made here as well. A
  // cell with a reference is named by it, as in "Zelle B2", and one without by row and column
  // counted from 1.
  const Fall faelle[] = {
      {"kein ZIP", "Vorname;Nachname\nAnna;Muster\n", "Fehler: Not a zip archive"},
      {"ohne Mappe", testhilfen::zip_aus({{"a.txt", "x"}}),
       "Fehler: Die Arbeitsmappe ist unvollständig: „xl/workbook.xml“ fehlt."},
      {"DOCTYPE im Blatt", testhilfen::zip_aus(teile),
       "Fehler: „xl/worksheets/sheet1.xml“ enthält eine DOCTYPE-Deklaration; solche Dateien werden nicht gelesen."},
      {"DOCTYPE in den Texten", testhilfen::zip_aus(texte_teile),
       "Fehler: „xl/sharedStrings.xml“ enthält eine DOCTYPE-Deklaration; solche Dateien werden nicht gelesen."},
      {"geteilter Text fehlt", testhilfen::xlsx(geteilt),
       "Fehler: Zelle Zeile 1, Spalte 1 in „xl/worksheets/sheet1.xml“: der geteilte Text „1“ fehlt (die Mappe hat 1)."},
      {"kaputtes XML", testhilfen::xlsx(blatt("<row><c><v>1</v></row>")),
       "Fehler: Fehler im XML von „xl/worksheets/sheet1.xml“ (Zeile 1): mismatched tag"},
      {"Zellbezug", testhilfen::xlsx(blatt("<row><c r=\"1A\"><v>1</v></c></row>")),
       "Fehler: Ungültiger Zellbezug „1A“ in „xl/worksheets/sheet1.xml“."},
      {"Zeile 0", testhilfen::xlsx(blatt("<row r=\"0\"/>")),
       "Fehler: Ungültige Zeilennummer „0“ in „xl/worksheets/sheet1.xml“."},
      {"keine Zahl", testhilfen::xlsx(blatt("<row><c r=\"B2\"><v>zwei</v></c></row>")),
       "Fehler: Zelle B2 in „xl/worksheets/sheet1.xml“: keine Zahl: „zwei“."},
      {"Fehlerwert", testhilfen::xlsx(blatt("<row><c r=\"A1\" t=\"e\"><v>#SPILL!</v></c></row>")),
       "Fehler: Zelle A1 in „xl/worksheets/sheet1.xml“: unbekannter Fehlerwert „#SPILL!“."},
      {"Wahrheitswert", testhilfen::xlsx(blatt("<row><c r=\"A1\" t=\"b\"><v>2</v></c></row>")),
       "Fehler: Zelle A1 in „xl/worksheets/sheet1.xml“: kein Wahrheitswert: „2“."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto gelesen = zellen(f.bytes);
    // Has to stop the test when it fails, because back() on an empty vector is undefined.
    ASSERT_FALSE(gelesen.empty());
    EXPECT_EQ(gelesen.back(), f.fehler);
  }

  // Eine falsche Pruefsumme meldet libzip am Ende des Blatts.
  std::string crc = testhilfen::xlsx(blatt("<row><c><v>1</v></c></row>"));
  testhilfen::verfaelsche_crc(crc, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(zellen(crc).back(), "Fehler: CRC error");
}

// Jede Zelle, die einen geteilten Text nennt, bekommt eine Kopie; die Grenze zaehlt
// die Kopien und greift, bevor die naechste angelegt wird.
TEST(XlsxLeser, TextgrenzeZaehltJedeKopieEinesGeteiltenTexts) {
  // The same shared text is used in A1 and B1, so its ten bytes must count twice although the file
  // stores them once.
  XlsxMappe m = blatt(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"B2\" t=\"str\"><v>fx</v></c>"
      "<c r=\"C2\" t=\"d\"><v>2016-05-03</v></c><c r=\"D2\"><v>12</v></c></row>");
  m.texte = {"<t>zehn Bytes</t>"};
  const std::string bytes = testhilfen::xlsx(m);
  auto mappe = Arbeitsmappe::oeffne(bytes);
  ASSERT_TRUE(mappe) << mappe.error().text;
  // 2 x 10 + 6 + 2 + 10 Bytes Text; Zahlen zaehlen nicht.
  const auto lies = [&](std::uint64_t grenze) {
    // Each call starts a new reader on the same open workbook with its own limit, so the runs do
    // not affect one another.
    auto leser = mappe->zellen("Tabelle1", {.text_bytes = grenze});
    EXPECT_TRUE(leser);
    std::vector<std::string> gelesen;
    for (;;) {
      auto zelle = leser->naechste();
      if (!zelle) {
        EXPECT_EQ(zelle.error().art, FehlerArt::ZuVielText);
        gelesen.push_back("Fehler: " + zelle.error().text);
        return gelesen;
      }
      if (!*zelle) return gelesen;
      gelesen.push_back(beschreibe(**zelle));
    }
  };
  // The limit is inclusive: exactly 38 bytes still deliver all six cells. With 37 the date text
  // fails, since 28 + 10 = 38, and with 19 it is already the second copy of the shared text, since
  // 10 + 10 = 20.
  EXPECT_EQ(lies(38).size(), 6u);
  // Ein Fehler beendet das Lesen; Zellen davor im selben Stueck XML kommen nicht mehr.
  EXPECT_EQ(lies(37).back(), "Fehler: Die Zellen von „xl/worksheets/sheet1.xml“ enthalten mehr als 37 Bytes Text.");
  EXPECT_EQ(lies(19).back(), "Fehler: Die Zellen von „xl/worksheets/sheet1.xml“ enthalten mehr als 19 Bytes Text.");
}

TEST(XlsxLeser, Datumsformate) {
  struct Fall {
    std::uint32_t nummer;
    std::optional<std::string_view> code;
    bool datum;
  };
  // The entries without a code probe the edges of the built-in date ranges, such as 14 to 22, 27
  // to 36 and 50 to 58. With number 164 the code decides: date letters count only outside quotes,
  // backslash escapes and brackets, so "[Red]0.00" and "\d0" are no dates. An elapsed time "[h]"
  // is one, but "[hh]" is not.
  const Fall faelle[] = {
      {0, std::nullopt, false},       {13, std::nullopt, false},      {14, std::nullopt, true},
      {22, std::nullopt, true},       {23, std::nullopt, false},      {27, std::nullopt, true},
      {36, std::nullopt, true},       {37, std::nullopt, false},      {45, std::nullopt, true},
      {47, std::nullopt, true},       {49, std::nullopt, false},      {50, std::nullopt, true},
      {58, std::nullopt, true},       {59, std::nullopt, false},      {164, "General", false},
      {164, "GENERAL", false},        {164, "dd\\.mm\\.yyyy", true},   {164, "DD.MM.YYYY", true},
      {164, "hh:mm", true},           {164, "[h]", true},             {164, "[hh]", false},
      {164, "[Red]0.00", false},      {164, "[$-407]0.00", false},    {164, "0.00E+00", false},
      {164, "#,##0 \"Stück\"", false}, {164, "\\d0", false},           {164, "@", false},
      {164, "[$-F800]dddd", true},    {164, "0.00 \"m\"", false},     {164, "\"Tag\" d", true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.nummer) + " " + std::string(f.code.value_or("-")));
    EXPECT_EQ(ist_datumsformat(f.nummer, f.code), f.datum);
  }
}

TEST(XlsxLeser, XStringEscapes) {
  EXPECT_EQ(entschluessele_xstring("a_x000D_b"), "a\rb");
  // _x005F_ yields the underscore, and the result is not decoded a second time, so the escape
  // behind it stays as plain text.
  EXPECT_EQ(entschluessele_xstring("_x005F_x000D_"), "_x000D_");  // ein maskierter Unterstrich
  EXPECT_EQ(entschluessele_xstring("_x00e4__x00C4_"), "äÄ");
  // Two escapes form a surrogate pair: 0x3D << 10 plus 0x200 plus 0x10000 gives 0x1F600, which is
  // F0 9F 98 80 in UTF-8. In the next line the first half stands alone and becomes U+FFFD, while
  // the "x" after it is kept.
  EXPECT_EQ(entschluessele_xstring("_xD83D__xDE00_"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(entschluessele_xstring("_xD83D_x"), "\xEF\xBF\xBDx");
  // An escape needs exactly four hex digits and the closing underscore; anything else stays as it
  // was written.
  EXPECT_EQ(entschluessele_xstring("_x00G1_ _x12_ _x0041"), "_x00G1_ _x12_ _x0041");
}

}  // namespace
}  // namespace xlsx_leser
