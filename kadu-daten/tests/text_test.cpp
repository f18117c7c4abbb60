/*
 * Checks the text helpers and the error type with tables of input and expected output. The tests
 * share no state and need no database, so they can run in any order. Emphasis lies on the borders:
 * the ends of the number range, characters next to a digit block, broken UTF-8 and characters that
 * need escaping.
 */
#include "kadu-daten/grundlagen/text.hpp"

#include "kadu-daten/grundlagen/fehler.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kadu_daten {
namespace {

using namespace std::string_literals;

// Surrounding white space, one sign and single underscores between digits are accepted. The range
// is symmetric: -9223372036854775807 is read, but the smallest int64 value, one lower, is rejected
// like any overflow.
TEST(Ganzzahl, LiestNachDenAltenRegeln) {
  struct Fall {
    const char* text;
    std::optional<std::int64_t> wert;
  };
  const Fall faelle[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"-0", 0},
      {"1_000", 1000},
      {"\u3000\u00a012\u2029", 12},
      {"\u0664\u0662", 42},                     // arabisch-indisch
      {"\uff11\uff19", 19},                      // Vollbreite
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775807", -std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"- 5", std::nullopt},
      {"+-5", std::nullopt},
      {"\xB2", std::nullopt},                    // kein UTF-8
      {"\U0001D7CE", std::nullopt},              // mathematische Ziffer: Unicode-Ziffer, aber kein bekannter Block
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.text);
    EXPECT_EQ(lies_ganzzahl(fall.text), fall.wert);
  }
}

// Tests both edges of digit blocks: U+1819 is the last Mongolian digit and U+181A lies just behind
// it, while '/' lies just before '0'. A superscript two does not count as a digit.
TEST(Ganzzahl, Ziffernwert) {
  EXPECT_EQ(ziffernwert(U'\u00B2'), std::nullopt);
  EXPECT_EQ(ziffernwert(U'\uFF15'), 5);
  EXPECT_EQ(ziffernwert(U'\u0967'), 1);
  EXPECT_EQ(ziffernwert(U'\u1819'), 9);
  EXPECT_EQ(ziffernwert(U'\u181A'), std::nullopt);
  EXPECT_EQ(ziffernwert(U'/'), std::nullopt);
}

// A cut-off but so far valid sequence yields one replacement character. In ED A0 80 the second
// byte is already not allowed after ED, so each of the three bytes is replaced separately. The
// literal "\xFF" "b" is split because a hex escape would otherwise swallow the b.
TEST(Text, Utf8MitErsatz) {
  EXPECT_EQ(utf8_ersetzt("a\xC3\xA4"), "a\xC3\xA4");
  EXPECT_EQ(utf8_ersetzt("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(utf8_ersetzt("\xE2\x82"), "\uFFFD");            // abgeschnittene Folge: ein Ersatz
  EXPECT_EQ(utf8_ersetzt("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // Ersatzhaelfte
  EXPECT_TRUE(ist_utf8("\uFFFD"));
  EXPECT_FALSE(ist_utf8("\xC0\x80"));
  EXPECT_EQ(trimme("\u2003 x y\n\u0085"), "x y");
}

// Output is in lower case, input may mix both. "abc" fails for its odd length; the two bytes of
// "ä" have an even length and fail because they are no hex digits.
TEST(Text, HexHinUndZurueck) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(als_hex(bytes), "000fa0ff");
  EXPECT_EQ(hex_bytes("000FA0ff"), bytes);
  EXPECT_EQ(hex_bytes("abc"), std::nullopt);
  EXPECT_EQ(hex_bytes("zz"), std::nullopt);
  EXPECT_EQ(hex_bytes("\xC3\xA4"), std::nullopt);
  EXPECT_EQ(hex_byte("0a", 1), std::nullopt);
}

TEST(DatenFehler, AnzeigeUndDiagnose) {
  struct Fall {
    DatenFehler fehler;
    std::string text;
    std::string diagnose;
  };
  // The s suffix keeps the zero byte inside the string; a plain literal would end there. The
  // escaping in diagnose covers the whole message, whereas text() leaves the quotes of "Bitte
  // \"x\"." alone.
  const Fall faelle[] = {
      {DatenFehler::wert("disziplin.kategorie", "ABC"), "Unerwarteter Wert \"ABC\" in disziplin.kategorie",
       "Wert { spalte: \"disziplin.kategorie\", wert: \"ABC\" }"},
      {DatenFehler::wert("schueler.geschlecht", "a\"b\\c\n\r\t\x01\x7f\0ü"s),
       "Unerwarteter Wert \"a\\\"b\\\\c\\n\\r\\t\\u{1}\\u{7f}\\0ü\" in schueler.geschlecht",
       "Wert { spalte: \"schueler.geschlecht\", wert: \"a\\\"b\\\\c\\n\\r\\t\\u{1}\\u{7f}\\0ü\" }"},
      {DatenFehler::falscher_schluessel(),
       "Die Datenbank laesst sich mit diesem Schluessel nicht oeffnen (falscher Schluessel oder keine "
       "Kadu-Tool-Datenbank).",
       "FalscherSchluessel"},
      {veranstaltungsfehler("Bitte \"x\"."), "Bitte \"x\".", "Veranstaltung(\"Bitte \\\"x\\\".\")"},
      {DatenFehler::schluessel("S"), "S", "Schluessel(\"S\")"},
      {DatenFehler::sqlite(1, "no such table: x"), "Datenbankfehler: no such table: x",
       "Sqlite(SqliteFehler { code: 1, meldung: \"no such table: x\" })"},
  };
  for (const auto& fall : faelle) {
    EXPECT_EQ(fall.fehler.text(), fall.text);
    EXPECT_EQ(fall.fehler.diagnose(), fall.diagnose);
    EXPECT_EQ(fall.fehler.vollstaendig(), fall.diagnose + "\n" + fall.text);
  }
  // Just the beginnings are compared, so the test holds whatever wording follows for ENOENT.
  const auto datei = DatenFehler::datei_errno(ENOENT);
  EXPECT_EQ(datei.art(), DatenFehlerArt::Datei);
  EXPECT_TRUE(datei.text().starts_with("Dateifehler: ")) << datei.text();
  EXPECT_TRUE(datei.diagnose().starts_with("Datei(")) << datei.diagnose();
}

}  // namespace
}  // namespace kadu_daten
