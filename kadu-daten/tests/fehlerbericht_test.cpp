/*
 * Checks the life of an error report: building its text from a context, appending it to
 * protokoll/error.log, trimming that log, reading back the newest report and deleting the file.
 * Building and appending are separate steps, so the size tests can append synthetic reports of an
 * exact length. Those must carry the same head and end lines as real ones. The tests work in a
 * folder supplied by the fixture and compare whole file contents where the order or loss of
 * reports matters.
 */
#include "kadu-daten/protokoll/fehlerbericht.hpp"

#include "kadu-daten/protokoll/protokoll.hpp"
#include "plattform/text/text.hpp"
#include "test_hilfen.hpp"

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;

class Fehlerbericht : public kadu_test::TempOrdner {
 protected:
  // Spelled out here rather than asked of the code under test, so a changed location makes the
  // tests fail.
  fs::path error_log() const { return ordner() / "protokoll" / "error.log"; }
  kadu_test::StellbareUhr uhr;
};

// Returns an empty string when the marker is missing. The comparison then fails with a readable
// message, whereas substr(npos) would throw std::out_of_range.
std::string zeilen_ab(const std::string& text, std::string_view marke) {
  const std::size_t pos = text.find(marke);
  return pos == std::string::npos ? std::string() : text.substr(pos);
}

TEST_F(Fehlerbericht, KennungAusZeitUndZufall) {
  const std::string a = fehlerbericht_kennung(uhr.uhr());
  // The stamp "20260627-090503-" takes 16 characters and four hex digits follow, which makes 20.
  // This has to be asserted first: on a shorter string the search from position 16 below would
  // return npos and pass without checking a digit.
  ASSERT_EQ(a.size(), 20u);
  EXPECT_EQ(a.substr(0, 16), "20260627-090503-");
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 16), std::string::npos);
}

TEST_F(Fehlerbericht, SeiteMitAllenAngaben) {
  const FehlerberichtKontext kontext{
      .laufzeit = 42,
      .suchparameter = {"klasse", "seite"},
      .zusatzzeilen = {{"Port", "8765"}, {"Zweite", "Zeile"}},
      .aufruf = "GET /schueler",
      .veranstaltungs_id = "herbst-2025",
      .browser = "Firefox",
      .hauptrechner = true,
  };
  const std::string bericht =
      schreibe_fehlerbericht("ID-1", FehlerberichtArt::Seite, kontext, "kaputt\xFF", ordner(), uhr.uhr());
  // The comparison stops after "linux x86_64, ", so the remainder of the system line is not
  // pinned.
  const std::string kopf =
      "==== Fehlerbericht ID-1 ====\n"
      "Zeitpunkt: 27.06.2026 09:05:03\n"
      "Art: Fehler beim Bearbeiten einer Seite\n"
      "Programm: Kadu-Tool v" KADU_VERSION "\n"
      "System: linux x86_64, ";
  ASSERT_EQ(bericht.substr(0, kopf.size()), kopf);
  // From here to the end the report is compared exactly, which fixes the order of the lines.
  // Suchparameter lists names without values, zusatzzeilen follow the built-in lines, and the byte
  // 0xFF from the message comes out as U+FFFD.
  EXPECT_EQ(zeilen_ab(bericht, "Aufruf: "),
            "Aufruf: GET /schueler\n"
            "Suchparameter (nur Namen): klasse, seite\n"
            "Aktive Veranstaltung (ID): herbst-2025\n"
            "Anfrage von: Hauptrechner\n"
            "Programm lief seit: 42 s\n"
            "Browser/Fenster: Firefox\n"
            "Port: 8765\n"
            "Zweite: Zeile\n"
            "\n"
            "--- Fehler ---\n"
            "kaputt\uFFFD\n"
            "\n"
            "--- Letzte Protokollzeilen ---\n"
            "(Protokoll leer)\n"
            "==== Ende ID-1 ====\n");

  const std::string ohne = schreibe_fehlerbericht("X", FehlerberichtArt::Panik, {.hauptrechner = false}, "f",
                                                  ordner(), uhr.uhr());
  EXPECT_NE(ohne.find("Art: Programmabsturz (Panik)\n"), std::string::npos);
  // A field that is not set drops its whole line: the error section follows directly after
  // "Anfrage von", with no runtime or browser line between them.
  EXPECT_NE(ohne.find("\nAnfrage von: anderem Geraet\n\n--- Fehler ---\nf\n"), std::string::npos);
  EXPECT_EQ(ohne.find("Aufruf"), std::string::npos);
}

TEST_F(Fehlerbericht, NurDieLetzten40Protokollzeilen) {
  std::string log;
  for (int i = 1; i <= 100; ++i) log += "Zeile " + std::to_string(i) + (i == 70 ? "\r\n" : "\n");
  log.pop_back();  // letzte Zeile ohne Zeilenumbruch zaehlt mit
  schreibe(ordner() / "protokoll" / "kadu-tool.log", log);
  const std::string bericht = schreibe_fehlerbericht("I", FehlerberichtArt::Programmstart, {}, "f", ordner());
  std::string erwartet = "--- Letzte Protokollzeilen ---\n";
  for (int i = 61; i <= 100; ++i) erwartet += "Zeile " + std::to_string(i) + "\n";
  EXPECT_EQ(zeilen_ab(bericht, "--- Letzte"), erwartet + "==== Ende I ====\n");
}

// Builds a report of exactly groesse bytes, its final line break included. For the id "A" head and
// end take 26 and 17 bytes, so a size of 100000 gets 99957 filler characters. groesse must not be
// smaller than head plus end, because the unsigned subtraction would wrap around.
std::string bericht_der_groesse(const std::string& id, std::size_t groesse) {
  std::string b = "==== Fehlerbericht " + id + " ====\n";
  const std::string ende = "==== Ende " + id + " ====\n";
  b += std::string(groesse - b.size() - ende.size(), 'x') + ende;
  return b;
}

TEST_F(Fehlerbericht, KappungBehaeltDenNeuestenGanz) {
  // Nach jedem Bericht folgt ein Zeilenumbruch: drei Berichte ergeben 400001 Bytes.
  const std::string a = bericht_der_groesse("A", 100000), b = bericht_der_groesse("B", 150000),
                    c = bericht_der_groesse("C", 149998);
  haenge_fehlerbericht_an(ordner(), a);
  haenge_fehlerbericht_an(ordner(), b);
  EXPECT_EQ(fs::file_size(error_log()), 250002u);
  haenge_fehlerbericht_an(ordner(), c);
  // Dropping A, the oldest, is enough: B and C with their line breaks come to 300000 bytes.
  // Reports are removed whole, never cut in the middle.
  EXPECT_EQ(lies(error_log()), b + "\n" + c + "\n");

  // Ein einzelner Bericht ueber der Grenze bleibt ganz.
  const std::string gross = bericht_der_groesse("D", 500000);
  haenge_fehlerbericht_an(ordner(), gross);
  EXPECT_EQ(lies(error_log()), gross + "\n");
  // The oversized report enjoys no lasting protection: as soon as a newer one arrives, it is the
  // old one and goes.
  haenge_fehlerbericht_an(ordner(), a);
  EXPECT_EQ(lies(error_log()), a + "\n");
}

TEST_F(Fehlerbericht, MisslungenesKuerzenVerliertKeinenBericht) {
  // Platz fuer beide Berichte, aber nicht mehr fuer die gekuerzte Fassung daneben.
  const fs::path daten = ordner() / "klein";
  // 500 * 1024 is 512000 bytes. Both reports with their line breaks need 450002, which leaves
  // 61998, too little for a second file holding even B alone with its 200001.
  const kadu_test::KleinesDateisystem klein(daten, 500 * 1024);
  if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  const std::string a = bericht_der_groesse("A", 250000), b = bericht_der_groesse("B", 200000);
  haenge_fehlerbericht_an(daten, a);
  haenge_fehlerbericht_an(daten, b);
  EXPECT_EQ(lies(daten / "protokoll" / "error.log"), a + "\n" + b + "\n");
  // The failed attempt must not leave a partial file beside the log, where it would go on using up
  // the scarce space.
  EXPECT_EQ(kadu_test::dateinamen(daten / "protokoll"), std::vector<std::string>{"error.log"});
}

TEST_F(Fehlerbericht, LetzterBerichtUndLoeschen) {
  EXPECT_EQ(letzter_fehlerbericht(ordner()), std::nullopt);
  EXPECT_EQ(lies_fehlerlog(ordner()), "");
  for (const char* id : {"1", "2", "3"}) {
    haenge_fehlerbericht_an(ordner(), schreibe_fehlerbericht(id, FehlerberichtArt::Seite, {}, id, ordner()));
  }
  const auto letzter = letzter_fehlerbericht(ordner());
  ASSERT_TRUE(letzter);
  EXPECT_TRUE(letzter->starts_with("==== Fehlerbericht 3 ====\n"));
  // Three line breaks: the report ends with one, appending adds the second, and
  // letzter_fehlerbericht itself contributes the third.
  EXPECT_TRUE(letzter->ends_with("==== Ende 3 ====\n\n\n"));

  schreibe(error_log(), "kein Kopf\n");
  EXPECT_EQ(letzter_fehlerbericht(ordner()), std::nullopt);
  EXPECT_EQ(loesche_fehlerberichte(ordner()), true);
  // The return value tells whether there was something to delete, so a second call gives false and
  // is not an error.
  EXPECT_EQ(loesche_fehlerberichte(ordner()), false);
  EXPECT_FALSE(fs::exists(error_log()));
}

// Ungueltiges UTF-8 in einem Feld der Anfrage macht die Datei nicht ungueltig; sie
// bleibt unter ihrer Grenze, auch wenn ein aelteres Programm schon kaputte Bytes hineinschrieb.
TEST_F(Fehlerbericht, UngueltigesUtf8InJedemFeldHaeltDieGrenze) {
  // 0xff is never valid in UTF-8. 0xc3 announces a second byte, but "(" cannot be one, so just the
  // 0xc3 is replaced and "(" survives. That gives two U+FFFD in the result.
  const std::string kaputt = "a\xff\xc3(b";
  const FehlerberichtKontext kontext{.suchparameter = {kaputt},
                                     .zusatzzeilen = {{kaputt, kaputt}},
                                     .aufruf = "GET /" + kaputt,
                                     .veranstaltungs_id = kaputt,
                                     .browser = kaputt};
  const std::string bericht = schreibe_fehlerbericht("K" + kaputt, FehlerberichtArt::Seite, kontext, kaputt, ordner());
  EXPECT_TRUE(textregeln::ist_utf8(bericht));
  EXPECT_TRUE(bericht.contains("Aufruf: GET /a\uFFFD\uFFFD(b\n")) << bericht;

  schreibe(error_log(), "==== Fehlerbericht alt ====\n\xff\n" + std::string(300000, 'x') + "\n");
  haenge_fehlerbericht_an(ordner(), bericht);
  haenge_fehlerbericht_an(ordner(), bericht_der_groesse("G", 200000));
  // U+FFFD takes three bytes where the broken byte took one, so cleaning can lengthen the content.
  // The limit must therefore hold for the cleaned text, not for the size measured before.
  EXPECT_LE(fs::file_size(error_log()), FehlerlogMaxGroesse);
  EXPECT_TRUE(textregeln::ist_utf8(lies(error_log())));
}

}  // namespace
}  // namespace kadu_daten
