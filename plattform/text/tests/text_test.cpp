/*
 * Pins down the text rules with tables of input and exact result: UTF-8 checking and repair, hex,
 * trimming, reading integers, and folding text for search or ASCII. The tests share no state and
 * call free functions directly. Most tables set accepted input beside near misses, so a loosened
 * rule shows up as a failed row. SCOPED_TRACE names the row in several of the loops.
 */
#include "plattform/text/text.hpp"
#include "plattform/text/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace textregeln;

TEST(Utf8, UngueltigeFolgenVerbrauchenIhrenGueltigenAnfang) {
  struct Fall {
    std::string_view bytes;
    std::string ersetzt;
    bool gueltig;
  };
  // One replacement character stands for the longest valid beginning of a sequence. E2 82 could
  // start a three-byte character, so both bytes yield one. C0 can start nothing, and A0 may not
  // follow ED, so there each byte yields its own. A replacement character already in the input is
  // valid text.
  const Fall faelle[] = {
      {.bytes = "Müller", .ersetzt = "Müller", .gueltig = true},
      {.bytes = "\xEF\xBF\xBD", .ersetzt = "\xEF\xBF\xBD", .gueltig = true},
      {.bytes = "a\xC3", .ersetzt = "a\xEF\xBF\xBD", .gueltig = false},
      {.bytes = "\xE2\x82x", .ersetzt = "\xEF\xBF\xBDx", .gueltig = false},
      {.bytes = "\xC0\xAF", .ersetzt = "\xEF\xBF\xBD\xEF\xBF\xBD", .gueltig = false},      // Ueberlangform
      {.bytes = "\xED\xA0\x80", .ersetzt = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", .gueltig = false},  // Ersatzhaelfte
      {.bytes = "\xF4\x90\x80\x80", .ersetzt = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", .gueltig = false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.bytes));
    EXPECT_EQ(ist_utf8(f.bytes), f.gueltig);
    EXPECT_EQ(utf8_ersetzt(f.bytes), f.ersetzt);
  }
  // The four characters take 1, 2, 3 and 4 bytes, so every encoded length is covered in both
  // directions.
  EXPECT_EQ(anzahl_zeichen("Aä€😀"), 4u);
  std::string s;
  for (char32_t z : {U'A', U'ä', U'€', U'😀'}) haenge_utf8_an(s, z);
  EXPECT_EQ(s, "Aä€😀");
}

TEST(Hex, BeideSchreibweisenLesenUndGewaehltSchreiben) {
  // The second argument is the offset of the first digit, here just behind the percent sign. Two
  // digits must follow, in either case.
  EXPECT_EQ(hex_byte("%aF", 1), 0xAF);
  EXPECT_EQ(hex_byte("%a", 1), std::nullopt);
  EXPECT_EQ(hex_byte("%ag", 1), std::nullopt);
  std::string s;
  // Lower case is the default, and both calls append to the same string.
  haenge_hex_an(s, 0xC3);
  haenge_hex_an(s, 0x0A, HexSchreibung::Gross);
  EXPECT_EQ(s, "c30A");
}

TEST(Leerraum, UnicodeUndAscii) {
  EXPECT_EQ(trimme("\u3000 a b\u202F\n"), "a b");
  EXPECT_EQ(trimme("   "), "");
  // The ASCII variant stops at the no-break space, which therefore stays, while trimme also
  // removes Unicode spaces.
  EXPECT_EQ(trimme_ascii("\t a\u00A0 \r\n"), "a\u00A0");
  EXPECT_EQ(trimme_ascii_rechts(" a \n"), " a");
}

TEST(Ganzzahl, LiestNachDenAltenRegeln) {
  struct Fall {
    const char* text;
    std::optional<std::int64_t> wert;
  };
  // Outer spaces, one sign and single underscores between digits are accepted, as are digits of
  // some other scripts. The range is symmetric: -9223372036854775807 is read, but one less is
  // refused although int64_t could hold it.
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

TEST(Ganzzahl, NurAsciiZiffern) {
  struct Fall {
    std::string text;
    std::optional<std::int64_t> id;
  };
  // Stricter than lies_ganzzahl: no sign, no spaces, no foreign digits. Leading zeros are allowed,
  // and values above INT64_MAX give nullopt instead of wrapping.
  const Fall faelle[] = {
      {"7", 7},          {"007", 7},         {"9223372036854775807", INT64_MAX},
      {"", std::nullopt}, {"+7", std::nullopt}, {"-7", std::nullopt},
      {" 7", std::nullopt}, {"7 ", std::nullopt}, {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"\xD9\xA3", std::nullopt},  // arabisch-indische Drei
  };
  for (const auto& f : faelle) EXPECT_EQ(lies_ascii_ziffern(f.text), f.id) << f.text;
}

TEST(Ganzzahl, Ziffernwert) {
  // A superscript two is not a decimal digit here. The later rows test block edges: U+1819 is the
  // last Mongolian digit, U+181A lies just behind it, and the slash lies just before 0.
  EXPECT_EQ(ziffernwert(U'\u00B2'), std::nullopt);
  EXPECT_EQ(ziffernwert(U'\uFF15'), 5);
  EXPECT_EQ(ziffernwert(U'\u0967'), 1);
  EXPECT_EQ(ziffernwert(U'\u1819'), 9);
  EXPECT_EQ(ziffernwert(U'\u181A'), std::nullopt);
  EXPECT_EQ(ziffernwert(U'/'), std::nullopt);
}

TEST(Text, Utf8MitErsatz) {
  EXPECT_EQ(utf8_ersetzt("a\xC3\xA4"), "a\xC3\xA4");
  EXPECT_EQ(utf8_ersetzt("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(utf8_ersetzt("\xE2\x82"), "\uFFFD");            // abgeschnittene Folge: ein Ersatz
  EXPECT_EQ(utf8_ersetzt("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // Ersatzhaelfte
  EXPECT_TRUE(ist_utf8("\uFFFD"));
  // C0 80 is an overlong form of the null character and therefore invalid.
  EXPECT_FALSE(ist_utf8("\xC0\x80"));
  EXPECT_EQ(trimme("\u2003 x y\n\u0085"), "x y");
}

TEST(Text, HexHinUndZurueck) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(als_hex(bytes), "000fa0ff");
  EXPECT_EQ(hex_bytes("000FA0ff"), bytes);
  // An odd number of digits is refused as a whole; no partial result is returned.
  EXPECT_EQ(hex_bytes("abc"), std::nullopt);
  EXPECT_EQ(hex_bytes("zz"), std::nullopt);
  // Two bytes, so the length is even, but neither is a hex digit.
  EXPECT_EQ(hex_bytes("\xC3\xA4"), std::nullopt);
  EXPECT_EQ(hex_byte("0a", 1), std::nullopt);
}

}  // namespace

// Suchen vergleichen, was eine deutsche Tastatur tippen kann, mit dem Geschriebenen.
TEST(Unicode, SuchformFaltetSchreibungUndZeichen) {
  // Case and accents disappear, also when the accent is a separate combining character, and one
  // letter may become two, as with ß and Æ. Greek loses its accents but keeps its script.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"Yılmaz-Groß", "yilmaz-gross"}, {"Çelik", "celik"},     {"Müller", "muller"},
      {"MÜLLER", "muller"},            {"Øster", "oster"},     {"Łukasz Đorđe", "lukasz dorde"},
      {"Ærø", "aero"},                 {"e\u0301cole", "ecole"}, {"ﬁ", "fi"},
      {"Ωμέγα", "ωμεγα"},              {"7b", "7b"},
  };
  for (const auto& [text, erwartet] : faelle) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(textregeln::suchform(text), erwartet);
  }
}

TEST(Unicode, AsciiUmschrift) {
  // Unlike suchform, case is kept and German umlauts gain an e: Müller gives Mueller here and
  // muller there. Other accents are simply dropped, and Greek and Cyrillic are written in Latin
  // letters.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"Fußmann", "Fussmann"}, {"Doğan", "Dogan"}, {"Søren", "Soren"},   {"Müller", "Mueller"},
      {"Łódź", "Lodz"},        {"Ωμέγα", "Omega"}, {"Иван", "Ivan"},     {"a?b", "a?b"},
      // Deutsch umgeschrieben, auch mit getrennt geschriebenem Trema; der Rest wie sonst.
      {"Weiße Möwe", "Weisse Moewe"}, {"ÄÖÜäöü", "AeOeUeaeoeue"}, {"Mu\u0308ller", "Mueller"},
      {"Jörg Ümit Özdemir", "Joerg Uemit Oezdemir"}, {"Ælfrid Çelik", "AElfrid Celik"},
  };
  for (const auto& [text, erwartet] : faelle) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(textregeln::ascii_umschrift(text), erwartet);
  }
}
