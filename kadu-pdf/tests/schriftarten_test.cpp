/*
 * Checks the font list SCHRIFTARTEN by reading the raw TrueType bytes of its entries. u32 and u16
 * decode big-endian numbers, name_eintrag uses them to go from the table directory to a string in
 * the name table, and the test compares those strings, the ids and the display names with a fixed
 * list, for the regular and the bold cut.
 */
#include "kadu-pdf/schriftarten.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The casts through uint8_t stop a byte of 0x80 or more from being sign-extended where char is
// signed. The caller must keep p + 3 inside d.
std::uint32_t u32(std::string_view d, std::size_t p) {
  return (std::uint32_t(std::uint8_t(d[p])) << 24) | (std::uint32_t(std::uint8_t(d[p + 1])) << 16) |
         (std::uint32_t(std::uint8_t(d[p + 2])) << 8) | std::uint8_t(d[p + 3]);
}
std::uint16_t u16(std::string_view d, std::size_t p) {
  return static_cast<std::uint16_t>((std::uint8_t(d[p]) << 8) | std::uint8_t(d[p + 1]));
}

// Ein Eintrag der name-Tabelle (Windows, Unicode), als ASCII gelesen.
std::string name_eintrag(std::string_view ttf, std::uint16_t kennung) {
  std::uint16_t tabellen = u16(ttf, 4);
  for (std::uint16_t i = 0; i < tabellen; ++i) {
    // The directory follows a 12-byte header with 16 bytes per table, so table 2 has its record at
    // 12 + 32 = 44 and its file offset at 44 + 8.
    std::size_t eintrag = 12 + 16u * i;
    if (ttf.substr(eintrag, 4) != "name") continue;
    std::size_t basis = u32(ttf, eintrag + 8);
    std::uint16_t anzahl = u16(ttf, basis + 2);
    std::size_t texte = basis + u16(ttf, basis + 4);
    for (std::uint16_t n = 0; n < anzahl; ++n) {
      std::size_t satz = basis + 6 + 12u * n;
      if (u16(ttf, satz) != 3 || u16(ttf, satz + 6) != kennung) continue;
      std::size_t laenge = u16(ttf, satz + 8);
      std::size_t start = texte + u16(ttf, satz + 10);
      std::string text;
      // Takes the low byte of each UTF-16BE unit; "Bold" occupies 8 bytes and is read at offsets
      // 1, 3, 5 and 7.
      for (std::size_t k = 0; k + 1 < laenge; k += 2) text += ttf[start + k + 1];
      return text;
    }
  }
  return {};
}

TEST(Schriftarten, SechsSchriftenInFesterReihenfolgeMitRichtigenSchnitten) {
  struct Erwartet {
    std::string_view id, anzeigename, familie, regulaer;
  };
  const Erwartet erwartet[] = {
      {"liberation-sans", "Liberation Sans", "Liberation Sans", "Regular"},
      {"noto-sans", "Noto Sans", "Noto Sans", "Regular"},
      {"open-sans", "Open Sans", "Open Sans", "Regular"},
      {"roboto", "Roboto", "Roboto", "Regular"},
      {"ibm-plex-sans", "IBM Plex Sans", "IBM Plex Sans", "Regular"},
      {"dejavu-sans", "DejaVu Sans", "DejaVu Sans", "Book"},
  };
  // Must stop the test on failure, because the loop below indexes entries 0 to 5.
  ASSERT_EQ(kadu_pdf::SCHRIFTARTEN.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& s = kadu_pdf::SCHRIFTARTEN[i];
    SCOPED_TRACE(std::string(s.id));
    EXPECT_EQ(s.id, erwartet[i].id);
    EXPECT_EQ(s.anzeigename, erwartet[i].anzeigename);
    for (auto schnitt : {s.regulaer, s.fett}) {
      ASSERT_GT(schnitt.size(), 1000u);
      // TrueType-Umrisse, keine WOFF- oder CFF-Datei.
      EXPECT_EQ(u32(schnitt, 0), 0x00010000u);
      EXPECT_EQ(name_eintrag(schnitt, 1), erwartet[i].familie);
    }
    EXPECT_EQ(name_eintrag(s.regulaer, 2), erwartet[i].regulaer);
    EXPECT_EQ(name_eintrag(s.fett, 2), "Bold");
  }
}

}  // namespace
