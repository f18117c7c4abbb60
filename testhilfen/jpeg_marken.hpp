#pragma once

// Liest die Marken eines JPEG bis zum ersten Scan selbst, ohne libjpeg, damit
// Tests den Aufbau eines geschriebenen JPEG unabhaengig pruefen koennen.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace testhilfen {

struct JpegKomponente {
  int id = 0;
  int h = 0;  // Abtastfaktoren
  int v = 0;
  int quant_tabelle = 0;
};

struct JpegMarken {
  bool jfif = false;             // APP0 "JFIF\0" gleich nach SOI
  bool adobe = false;            // APP14 "Adobe"
  std::vector<int> sof;          // alle Rahmenmarken (0xC0 Baseline, 0xC2 progressiv ...)
  int bits = 0;
  int breite = 0;
  int hoehe = 0;
  std::vector<JpegKomponente> komponenten;
  std::map<int, std::array<int, 64>> quant;          // Tabelle -> Werte in Zickzack-Folge
  std::map<int, std::array<int, 16>> huffman_laengen;  // Klasse * 16 + Tabelle -> Codes je Laenge
  std::map<int, std::vector<int>> huffman_werte;
};

inline std::optional<JpegMarken> lies_jpeg_marken(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  JpegMarken m;
  std::size_t i = 2;
  bool erste = true;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return std::nullopt;
    const int marke = b[i + 1];
    if (marke == 0xD9 || marke == 0xDA) return m;
    const std::size_t laenge = std::size_t{b[i + 2]} << 8 | b[i + 3];
    if (laenge < 2 || i + 2 + laenge > b.size()) return std::nullopt;
    const auto inhalt = b.subspan(i + 4, laenge - 2);
    auto text_ab = [&](std::string_view t) {
      return inhalt.size() >= t.size() && std::equal(t.begin(), t.end(), inhalt.begin(), [](char c, std::uint8_t x) {
               return static_cast<std::uint8_t>(c) == x;
             });
    };
    if (marke == 0xE0 && erste && text_ab(std::string_view("JFIF\0", 5))) m.jfif = true;
    if (marke == 0xEE && text_ab("Adobe")) m.adobe = true;
    if (marke >= 0xC0 && marke <= 0xCF && marke != 0xC4 && marke != 0xC8 && marke != 0xCC) {
      m.sof.push_back(marke);
      m.bits = inhalt[0];
      m.hoehe = inhalt[1] << 8 | inhalt[2];
      m.breite = inhalt[3] << 8 | inhalt[4];
      for (int k = 0; k < inhalt[5]; ++k) {
        const auto* c = &inhalt[6 + static_cast<std::size_t>(k) * 3];
        m.komponenten.push_back({c[0], c[1] >> 4, c[1] & 15, c[2]});
      }
    }
    if (marke == 0xDB) {
      for (std::size_t p = 0; p < inhalt.size();) {
        const int genauigkeit = inhalt[p] >> 4;
        std::array<int, 64> werte{};
        for (std::size_t k = 0; k < 64; ++k) {
          werte[k] = genauigkeit ? (inhalt[p + 1 + 2 * k] << 8 | inhalt[p + 2 + 2 * k]) : inhalt[p + 1 + k];
        }
        m.quant[inhalt[p] & 15] = werte;
        p += 1 + (genauigkeit ? 128 : 64);
      }
    }
    if (marke == 0xC4) {
      for (std::size_t p = 0; p < inhalt.size();) {
        const int schluessel = (inhalt[p] >> 4) * 16 + (inhalt[p] & 15);
        std::array<int, 16> laengen{};
        int anzahl = 0;
        for (std::size_t k = 0; k < 16; ++k) anzahl += laengen[k] = inhalt[p + 1 + k];
        m.huffman_laengen[schluessel] = laengen;
        m.huffman_werte[schluessel] =
            std::vector<int>(inhalt.begin() + static_cast<std::ptrdiff_t>(p + 17),
                             inhalt.begin() + static_cast<std::ptrdiff_t>(p + 17 + static_cast<std::size_t>(anzahl)));
        p += 17 + static_cast<std::size_t>(anzahl);
      }
    }
    erste = false;
    i += 2 + laenge;
  }
  return std::nullopt;
}

// Die Beispieltabellen der JPEG-Norm (ITU-T T.81 Anhang K.1), zeilenweise.
inline constexpr std::array<int, 64> AnhangKHelligkeit{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35,  55,  64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
inline constexpr std::array<int, 64> AnhangKFarbe{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Zeilenweiser Index je Stelle der Zickzack-Folge.
inline constexpr std::array<int, 64> ZickZack{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Eine Tabelle des Anhangs nach der ueblichen Qualitaetsregel, in Zickzack-Folge.
inline std::array<int, 64> skalierte_tabelle(const std::array<int, 64>& tabelle, int qualitaet) {
  const int faktor = qualitaet < 50 ? 5000 / qualitaet : 200 - 2 * qualitaet;
  std::array<int, 64> aus{};
  for (std::size_t k = 0; k < 64; ++k) {
    aus[k] = std::clamp((tabelle[static_cast<std::size_t>(ZickZack[k])] * faktor + 50) / 100, 1, 255);
  }
  return aus;
}

// Codes je Laenge der Huffman-Beispieltabellen (Anhang K.3): Gleichstrom, Wechselstrom.
inline constexpr std::array<int, 16> AnhangKGleichHelligkeit{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<int, 16> AnhangKGleichFarbe{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
inline constexpr std::array<int, 16> AnhangKWechselHelligkeit{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
inline constexpr std::array<int, 16> AnhangKWechselFarbe{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};

// Baseline (nur SOF0), JFIF, 8 Bit, alle Komponenten 1 x 1, die Quantisierung des
// Anhangs mit der Qualitaet und seine Huffman-Tabellen (also keine optimierten).
inline void erwarte_baseline_jpeg(std::span<const std::uint8_t> jpeg, int qualitaet, int breite, int hoehe,
                                  std::size_t komponenten) {
  const auto m = lies_jpeg_marken(jpeg);
  ASSERT_TRUE(m.has_value()) << "keine lesbaren JPEG-Marken";
  auto laengen = [&m](int schluessel) {
    const auto gefunden = m->huffman_laengen.find(schluessel);
    return gefunden == m->huffman_laengen.end() ? std::array<int, 16>{} : gefunden->second;
  };
  EXPECT_TRUE(m->jfif);
  EXPECT_EQ(m->sof, std::vector<int>{0xC0});
  EXPECT_EQ(m->bits, 8);
  EXPECT_EQ(m->breite, breite);
  EXPECT_EQ(m->hoehe, hoehe);
  ASSERT_EQ(m->komponenten.size(), komponenten);
  for (const auto& k : m->komponenten) {
    SCOPED_TRACE(k.id);
    EXPECT_EQ(k.h, 1);
    EXPECT_EQ(k.v, 1);
  }
  ASSERT_TRUE(m->quant.contains(0));
  EXPECT_EQ(m->quant.at(0), skalierte_tabelle(AnhangKHelligkeit, qualitaet));
  EXPECT_EQ(laengen(0x00), AnhangKGleichHelligkeit);
  EXPECT_EQ(laengen(0x10), AnhangKWechselHelligkeit);
  if (komponenten == 3) {
    EXPECT_EQ(m->komponenten[1].quant_tabelle, 1);
    EXPECT_EQ(m->komponenten[2].quant_tabelle, 1);
    ASSERT_TRUE(m->quant.contains(1));
    EXPECT_EQ(m->quant.at(1), skalierte_tabelle(AnhangKFarbe, qualitaet));
    EXPECT_EQ(laengen(0x01), AnhangKGleichFarbe);
    EXPECT_EQ(laengen(0x11), AnhangKWechselFarbe);
  }
}

// Ein EXIF-Block (APP1) mit nur der Orientierung, gleich hinter dem JFIF-Kopf eingefuegt,
// so wie eine Kamera ihn schreibt; `intel` waehlt die Byte-Reihenfolge "II" statt "MM".
inline std::vector<std::uint8_t> mit_exif_orientierung(std::vector<std::uint8_t> jpeg, int orientierung, bool intel) {
  const auto u16 = [intel](int wert) {
    const auto hi = static_cast<std::uint8_t>(wert >> 8), lo = static_cast<std::uint8_t>(wert & 0xFF);
    return intel ? std::vector<std::uint8_t>{lo, hi} : std::vector<std::uint8_t>{hi, lo};
  };
  std::vector<std::uint8_t> tiff = intel ? std::vector<std::uint8_t>{'I', 'I'} : std::vector<std::uint8_t>{'M', 'M'};
  const auto dazu = [&tiff](const std::vector<std::uint8_t>& t) { tiff.insert(tiff.end(), t.begin(), t.end()); };
  dazu(u16(42));
  dazu(intel ? std::vector<std::uint8_t>{8, 0, 0, 0} : std::vector<std::uint8_t>{0, 0, 0, 8});
  dazu(u16(1));                                                                    // ein Eintrag
  dazu(u16(0x0112));                                                               // Orientierung
  dazu(u16(3));                                                                    // SHORT
  dazu(intel ? std::vector<std::uint8_t>{1, 0, 0, 0} : std::vector<std::uint8_t>{0, 0, 0, 1});
  dazu(u16(orientierung));
  dazu({0, 0, 0, 0, 0, 0});  // Rest des Wertfelds, kein weiteres IFD
  std::vector<std::uint8_t> app1{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  const std::size_t laenge = app1.size() - 2;
  app1[2] = static_cast<std::uint8_t>(laenge >> 8);
  app1[3] = static_cast<std::uint8_t>(laenge & 0xFF);
  const std::size_t nach_jfif = 4 + (std::size_t{jpeg[4]} << 8 | jpeg[5]);
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(nach_jfif), app1.begin(), app1.end());
  return jpeg;
}

}  // namespace testhilfen
