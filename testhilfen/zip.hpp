#pragma once

// Ein eigener kleiner Leser des zentralen ZIP-Verzeichnisses, unabhaengig von libzip:
// so pruefen Tests, was ein Archiv wirklich enthaelt, und verfaelschen es gezielt.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testhilfen {

struct ZipVerzeichnisEintrag {
  std::string name;
  std::uint16_t methode = 0;     // 8: deflate
  std::uint16_t dos_zeit = 0;
  std::uint16_t dos_datum = 0;
  std::uint16_t hersteller = 0;  // "version made by"
  std::uint32_t attribute = 0;   // externe Attribute
  std::uint16_t extra_laenge = 0;
  std::size_t crc_stelle = 0;    // Offset der CRC-32 im zentralen Verzeichnis
  std::size_t lokal_stelle = 0;  // Offset des lokalen Kopfs
};

inline std::uint32_t le_zahl(std::string_view b, std::size_t pos, int n) {
  std::uint32_t wert = 0;
  for (int i = n - 1; i >= 0; --i) wert = (wert << 8) | static_cast<unsigned char>(b.at(pos + static_cast<std::size_t>(i)));
  return wert;
}

inline std::vector<ZipVerzeichnisEintrag> zentralverzeichnis(std::string_view zip) {
  std::vector<ZipVerzeichnisEintrag> eintraege;
  const std::size_t ende = zip.rfind(std::string_view("PK\x05\x06", 4));
  if (ende == std::string_view::npos) {
    ADD_FAILURE() << "kein Ende des zentralen Verzeichnisses";
    return eintraege;
  }
  const std::uint32_t anzahl = le_zahl(zip, ende + 10, 2);
  std::size_t pos = le_zahl(zip, ende + 16, 4);
  for (std::uint32_t i = 0; i < anzahl; ++i) {
    EXPECT_EQ(le_zahl(zip, pos, 4), 0x02014b50u);
    ZipVerzeichnisEintrag e;
    e.hersteller = static_cast<std::uint16_t>(le_zahl(zip, pos + 4, 2));
    e.methode = static_cast<std::uint16_t>(le_zahl(zip, pos + 10, 2));
    e.dos_zeit = static_cast<std::uint16_t>(le_zahl(zip, pos + 12, 2));
    e.dos_datum = static_cast<std::uint16_t>(le_zahl(zip, pos + 14, 2));
    e.crc_stelle = pos + 16;
    const std::uint32_t name_laenge = le_zahl(zip, pos + 28, 2);
    e.extra_laenge = static_cast<std::uint16_t>(le_zahl(zip, pos + 30, 2));
    const std::uint32_t kommentar = le_zahl(zip, pos + 32, 2);
    e.attribute = le_zahl(zip, pos + 38, 4);
    e.lokal_stelle = le_zahl(zip, pos + 42, 4);
    e.name = std::string(zip.substr(pos + 46, name_laenge));
    eintraege.push_back(e);
    pos += 46 + name_laenge + e.extra_laenge + kommentar;
  }
  return eintraege;
}

inline std::vector<std::string> eintragsnamen(std::string_view zip) {
  std::vector<std::string> namen;
  for (const auto& e : zentralverzeichnis(zip)) namen.push_back(e.name);
  return namen;
}

// Verfaelscht die CRC-32 eines Eintrags im lokalen Kopf und im zentralen Verzeichnis.
inline void verfaelsche_crc(std::string& zip, std::string_view name) {
  for (const auto& e : zentralverzeichnis(zip)) {
    if (e.name != name) continue;
    zip[e.crc_stelle] = static_cast<char>(zip[e.crc_stelle] ^ 0x55);
    zip[e.lokal_stelle + 14] = static_cast<char>(zip[e.lokal_stelle + 14] ^ 0x55);
    return;
  }
  ADD_FAILURE() << "kein Eintrag " << name;
}

}  // namespace testhilfen
