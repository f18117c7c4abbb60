#pragma once

// Ein eigener kleiner Leser des zentralen ZIP-Verzeichnisses und ein Schreiber
// unkomprimierter Archive, unabhaengig von libzip: so pruefen Tests, was ein Archiv
// wirklich enthaelt, verfaelschen es gezielt und bauen grosse Archive schnell.

#include <gtest/gtest.h>

#include <cstddef>
#include <array>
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

inline std::uint32_t crc32(std::string_view daten) {
  static const std::array<std::uint32_t, 256> tabelle = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char b : daten) crc = tabelle[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Schreibt ein Archiv mit unkomprimierten Eintraegen (Methode 0, ohne ZIP64: unter
// 65536 Eintraegen und 4 GiB) nach ziel; viel schneller als deflate. Die Inhalte sind
// Ansichten, damit viele Eintraege denselben Puffer zeigen koennen; ziel behaelt
// seinen Speicher fuer das naechste Archiv.
inline void gespeichertes_zip(const std::vector<std::pair<std::string, std::string_view>>& eintraege,
                              std::string& ziel) {
  const auto zahl = [](std::string& aus, std::uint32_t wert, int bytes) {
    for (int i = 0; i < bytes; ++i) aus.push_back(static_cast<char>((wert >> (8 * i)) & 0xFF));
  };
  const auto kopf = [&](std::string& aus, std::uint32_t crc, std::uint32_t groesse, std::size_t namenslaenge) {
    zahl(aus, 0, 2);     // Merkmale
    zahl(aus, 0, 2);     // Methode: gespeichert
    zahl(aus, 0, 2);     // Zeit
    zahl(aus, 0x21, 2);  // 1980-01-01
    zahl(aus, crc, 4);
    zahl(aus, groesse, 4);
    zahl(aus, groesse, 4);
    zahl(aus, static_cast<std::uint32_t>(namenslaenge), 2);
    zahl(aus, 0, 2);  // Zusatzfeld
  };
  std::size_t groesse = 22;
  for (const auto& [name, inhalt] : eintraege) groesse += 76 + 2 * name.size() + inhalt.size();
  ziel.clear();
  ziel.reserve(groesse);
  std::string verzeichnis;
  // Dieselbe Ansicht mehrfach: die Pruefsumme nur einmal rechnen.
  const char* letzter_anfang = nullptr;
  std::size_t letzte_laenge = 0;
  std::uint32_t letzte_crc = 0;
  for (const auto& [name, inhalt] : eintraege) {
    if (inhalt.data() != letzter_anfang || inhalt.size() != letzte_laenge) {
      letzter_anfang = inhalt.data();
      letzte_laenge = inhalt.size();
      letzte_crc = crc32(inhalt);
    }
    const auto laenge = static_cast<std::uint32_t>(inhalt.size());
    const auto lokal = static_cast<std::uint32_t>(ziel.size());
    zahl(ziel, 0x04034b50u, 4);
    zahl(ziel, 20, 2);  // benoetigte Version
    kopf(ziel, letzte_crc, laenge, name.size());
    ziel += name;
    ziel += inhalt;

    zahl(verzeichnis, 0x02014b50u, 4);
    zahl(verzeichnis, 20, 2);  // erstellt mit
    zahl(verzeichnis, 20, 2);  // benoetigte Version
    kopf(verzeichnis, letzte_crc, laenge, name.size());
    zahl(verzeichnis, 0, 2);  // Kommentar
    zahl(verzeichnis, 0, 2);  // Platte
    zahl(verzeichnis, 0, 2);  // interne Attribute
    zahl(verzeichnis, 0, 4);  // externe Attribute
    zahl(verzeichnis, lokal, 4);
    verzeichnis += name;
  }
  const auto anfang = static_cast<std::uint32_t>(ziel.size());
  ziel += verzeichnis;
  zahl(ziel, 0x06054b50u, 4);
  zahl(ziel, 0, 2);
  zahl(ziel, 0, 2);
  zahl(ziel, static_cast<std::uint32_t>(eintraege.size()), 2);
  zahl(ziel, static_cast<std::uint32_t>(eintraege.size()), 2);
  zahl(ziel, static_cast<std::uint32_t>(verzeichnis.size()), 4);
  zahl(ziel, anfang, 4);
  zahl(ziel, 0, 2);
}

}  // namespace testhilfen
