/*
 * Tests the two guesses made on an imported text file: erkenne_encoding turns raw bytes into
 * normalised UTF-8, and erkenne_dialekt picks comma, semicolon or neither from the decoded text.
 * Both are heuristics, so the tables concentrate on ties and thresholds. Two independent
 * references back them up: ICU for the character tables and Python's csv.Sniffer for the
 * separator.
 */
#include "kadu-kern/import/import_text.hpp"

#include "import_hilfen.hpp"
#include "kadu-kern/intern/zeichensaetze.hpp"
#include "testhilfen/python.hpp"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kadu_kern {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the placeholder lets the calling comparison go on and fail as well.
std::string dekodiert(std::string_view bytes) {
  auto text = erkenne_encoding(bytes);
  EXPECT_TRUE(text) << text.error().diagnose();
  return text.value_or("<Fehler>");
}

TEST(ImportText, LeereDateiIstDerEinzigeFehler) {
  const auto leer = erkenne_encoding("");
  ASSERT_FALSE(leer);
  EXPECT_EQ(leer.error().text(), "Datei ist leer");
  // Auch Nullbytes und ein BOM allein sind ein Text.
  EXPECT_EQ(dekodiert(std::string_view("\0", 1)), std::string_view("\0", 1));
  // The BOM is removed, so the result is empty and yet not an error: the check for an empty file
  // looks at the bytes, not at the decoded text.
  EXPECT_EQ(dekodiert("\xEF\xBB\xBF"), "");
}

TEST(ImportText, ZeichensatzUndNormalform) {
  struct Fall {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::string liste_utf8 = "Vorname;Nachname\nJürgen;Müller\nÅsa;Øberg\n";
  // UTF-8 is tried strictly first; only if it fails do the single-byte character sets compete by
  // their umlaut score. In FC FC 81 the byte 81 rules out Windows-1252, and ISO 8859-1 wins with
  // two ü and a control character.
  const Fall faelle[] = {
      {"UTF-8 ohne BOM", liste_utf8, liste_utf8},
      {"UTF-8 mit BOM", "\xEF\xBB\xBF" + liste_utf8, liste_utf8},
      {"ASCII", "Name,Klasse\r\nAnna,5a\r\n", "Name,Klasse\r\nAnna,5a\r\n"},
      {"NFD wird NFC", "Ma\xCC\x88rz", "März"},
      {"Windows-1252", "J\xFCrgen;M\xFCller\n", "Jürgen;Müller\n"},
      // Windows-1252, Mac Roman und ISO 8859-1 werten hier alle 0.5: der erste bleibt.
      {"Gleichstand", "\xE4\x80", "ä€"},
      {"Mac Roman", "J\x9Frgen;M\x8Aller", "Jürgen;Mäller"},
      {"0x81 gibt es in Windows-1252 nicht", "\x81sa", "Åsa"},
      {"ISO 8859-1, wo die anderen verlieren", "\xFC\xFC\x81", "üü\xC2\x81"},
      // Kein gueltiges UTF-8: das BOM wird wie jedes andere Byte gelesen.
      {"BOM vor Windows-1252", "\xEF\xBB\xBFM\xFCller", "ï»¿Müller"},
      // Strenges UTF-8: ueberlange Form, Surrogat, ueber U+10FFFF.
      {"ueberlang", "\xC0\xAF", "À¯"},
      {"Surrogat", "\xED\xA0\x80", "Ì†Ä"},
      {"ueber U+10FFFF", "\xF4\x90\x80\x80", "ÙêÄÄ"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(dekodiert(f.bytes), f.text);
  }
}

// The score is the share of German umlauts and ß among the non-ASCII characters: in "ä€ß™" two of
// four count, giving 0.5. Pure ASCII scores 1.0, which also avoids dividing by zero.
TEST(ImportText, UmlautWertung) {
  EXPECT_EQ(umlaut_wertung("Anna;Muster"), 1.0);
  EXPECT_EQ(umlaut_wertung("Jürgen"), 1.0);
  EXPECT_EQ(umlaut_wertung("Š"), 0.0);
  EXPECT_EQ(umlaut_wertung("ä€ß™"), 0.5);
}

// Die eigenen Tabellen gegen die Konverter von ICU: Mac Roman ganz, Windows-1252
// ueberall dort, wo die Codepage ein Zeichen hat.
std::string mit_icu(const char* name, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> quelle(ucnv_open(name, &status), &ucnv_close);
  std::unique_ptr<UConverter, decltype(&ucnv_close)> ziel(ucnv_open("UTF-8", &status), &ucnv_close);
  // One check covers both opens, because ICU functions do nothing when the status passed in
  // already holds an error.
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  // Four bytes per input byte is the longest UTF-8 sequence, so the conversion cannot run out of
  // room; the surplus is cut off below by the returned length.
  std::string text(bytes.size() * 4, '\0');
  const auto laenge = ucnv_convert("UTF-8", name, text.data(), static_cast<int32_t>(text.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  text.resize(static_cast<std::size_t>(laenge));
  return text;
}

TEST(ImportText, ZeichensatztabellenWieIcu) {
  std::string alle;
  // The counter is an int because a byte-sized one would wrap before reaching 256 and the loop
  // would not end.
  for (int b = 0; b < 256; ++b) alle.push_back(static_cast<char>(b));
  EXPECT_EQ(intern::als_mac_roman(alle), mit_icu("macintosh", alle));
  EXPECT_EQ(intern::als_latin1(alle), mit_icu("ISO-8859-1", alle));

  std::string belegt;
  for (int b = 0; b < 256; ++b) {
    // These five bytes have no character in Windows-1252. Converting each byte on its own ties a
    // failure to that byte; the assigned ones are collected for the comparison with ICU.
    const bool unbelegt = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    const std::string einzeln(1, static_cast<char>(b));
    EXPECT_EQ(intern::als_windows1252(einzeln).has_value(), !unbelegt) << b;
    if (!unbelegt) belegt += einzeln;
  }
  EXPECT_EQ(intern::als_windows1252(belegt).value(), mit_icu("windows-1252", belegt));
}

// ---------------------------------------------------------------- Trennzeichen

std::string hex(std::string_view bytes) {
  static constexpr char Ziffern[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Without the cast a signed char above 0x7F would be negative and index in front of the table.
    // 0xE4 becomes "e4".
    text.push_back(Ziffern[static_cast<unsigned char>(c) >> 4]);
    text.push_back(Ziffern[static_cast<unsigned char>(c) & 15]);
  }
  return text;
}

// The word has to match what the Python script below prints when the sniffer gives up.
std::string als_text(std::optional<char> trenner) { return trenner ? std::string(1, *trenner) : "keins"; }

std::string wiederholt(std::string_view text, int mal) {
  std::string ergebnis;
  for (int i = 0; i < mal; ++i) ergebnis += text;
  return ergebnis;
}

TEST(ImportText, Trennzeichen) {
  struct Fall {
    const char* name;
    std::string text;
    std::optional<char> trenner;
  };
  // Lines that deviate are subtracted from those that agree: 19 − 1 = 18 of 20 is 0.90 and fails,
  // 29 − 1 = 28 of 30 is about 0.93 and passes. In the case with a changing separator the first
  // ten lines already settle on the semicolon, so the thirty comma lines after them no longer
  // matter.
  const Fall faelle[] = {
      {"Semikolon je Zeile", "Vorname;Nachname;Klasse\nAnna;Muster;5a\nBen;Beispiel;5b\n", ';'},
      {"gleich viele Kommas und Semikolons", "a,b;c\nd,e;f\ng,h;i\n", ','},
      {"Zitate mit Semikolon, Kommas in jeder Zeile",
       "\"Name, Vorname\";\"Klasse\"\n\"Muster, Anna\";\"5a\"\n\"Beispiel, Ben\";\"5b\"\n", ';'},
      {"Zitate mit Komma", "\"a\",\"b\",\"c\"\n", ','},
      {"Tabulator", "Vorname\tNachname\nAnna\tMuster\n", std::nullopt},
      {"eine Spalte", "Name\nAnna\nBen\n", std::nullopt},
      {"leer", "", std::nullopt},
      {"nur Leerzeilen", "\n\n\n", std::nullopt},
      {"eine Zeile ohne Zitate", "a;b", ';'},
      // Ein Zitatmuster trifft, nennt aber weder Komma noch Semikolon: dann zaehlen die Zeilen.
      {"Zitat mit Tabulator", "\"a\"\t\"b\"\t\"c\"\nx;y\nx;y\n", std::nullopt},
      {"Zitat mit Tabulator, Semikolons stetig", "\"a\"\t\"b\"\t\"c\";1\nx;y\nx;y\n", ';'},
      // Die Zeilen ohne Semikolon zaehlen gegen den Modus: 18 von 20 reicht nicht.
      {"19 von 20 Zeilen", "x\n" + wiederholt("a;b\n", 19), std::nullopt},
      {"29 von 30 Zeilen", "x\n" + wiederholt("a;b\n", 29), ';'},
      // 182/200 ist genau 0.91; die letzte Stufe liegt durch Rundung knapp darunter.
      {"191 von 200 Zeilen", wiederholt("x\n", 9) + wiederholt("a;b\n", 191), ';'},
      {"Modus aus dem ersten Stueck", wiederholt("a;b\n", 10) + wiederholt("a,b,c\n", 30), ';'},
      {"CR bleibt in der Zeile", "a;b\r\nc;d\r\n", ';'},
  };
  std::vector<std::string> proben;
  std::string erwartet;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(als_text(erkenne_dialekt(f.text)), als_text(f.trenner));
    // Hex carries line breaks, quotes and tabs unharmed through the command line.
    proben.push_back(hex(f.text));
    erwartet += als_text(f.trenner) + "\n";
  }
  // Gegenprobe: der Sniffer der Python-Standardbibliothek auf Komma und Semikolon.
  const auto lauf = testhilfen::python(
      "import csv,sys\n"
      "for a in sys.argv[1:]:\n"
      " t=bytes.fromhex(a).decode()[:2000]\n"
      " try: print(csv.Sniffer().sniff(t, delimiters=\",;\").delimiter)\n"
      " except csv.Error: print(\"keins\")\n",
      proben);
  // Stops here if the script failed, since its output would then say nothing about the separators.
  ASSERT_EQ(lauf.status, 0) << lauf.ausgabe;
  EXPECT_EQ(lauf.ausgabe, erwartet);
}

TEST(ImportText, TrennzeichenNurAusDenErsten2000Zeichen) {
  // 1000 Umlaute sind 2000 Bytes, aber nur 1000 Zeichen: die Semikolons danach zaehlen.
  const std::string kurz = wiederholt("ä", 1000) + ";x\n" + wiederholt("a;b\n", 5);
  EXPECT_EQ(als_text(erkenne_dialekt(kurz)), ";");
  // Here the 2000 umlauts fill the window completely, so no separator is seen although six lines
  // contain one.
  const std::string lang = wiederholt("ä", 2000) + ";x\n" + wiederholt("a;b\n", 5);
  EXPECT_EQ(als_text(erkenne_dialekt(lang)), "keins");
}

}  // namespace
}  // namespace kadu_kern
