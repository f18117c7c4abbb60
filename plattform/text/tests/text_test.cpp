#include "plattform/text/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace textregeln;

TEST(Utf8, UngueltigeFolgenVerbrauchenIhrenGueltigenAnfang) {
  struct Fall {
    std::string_view bytes;
    std::string ersetzt;
    bool gueltig;
  };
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
  EXPECT_EQ(anzahl_zeichen("Aä€😀"), 4u);
  std::string s;
  for (char32_t z : {U'A', U'ä', U'€', U'😀'}) haenge_utf8_an(s, z);
  EXPECT_EQ(s, "Aä€😀");
}

TEST(Hex, BeideSchreibweisenLesenUndGewaehltSchreiben) {
  EXPECT_EQ(hex_byte("%aF", 1), 0xAF);
  EXPECT_EQ(hex_byte("%a", 1), std::nullopt);
  EXPECT_EQ(hex_byte("%ag", 1), std::nullopt);
  std::string s;
  haenge_hex_an(s, 0xC3);
  haenge_hex_an(s, 0x0A, HexSchreibung::Gross);
  EXPECT_EQ(s, "c30A");
}

TEST(Leerraum, UnicodeUndAscii) {
  EXPECT_EQ(trimme("\u3000 a b\u202F\n"), "a b");
  EXPECT_EQ(trimme("   "), "");
  EXPECT_EQ(trimme_ascii("\t a\u00A0 \r\n"), "a\u00A0");
  EXPECT_EQ(trimme_ascii_rechts(" a \n"), " a");
}

}  // namespace
