/*
 * Exercises the JPEG side of bild, both writing with kodiere_jpeg and reading with dekodiere and
 * dekodiere_verkleinert. Test images are built in memory as flat colours or patterns and encoded,
 * while CMYK files come straight from libjpeg. Some tests then alter the finished bytes, by new
 * dimensions in the header, a cut or an Exif orientation, and check what the decoder makes of
 * them. Because JPEG is lossy, pixel checks use a tolerance or thresholds instead of equality.
 */
#include "plattform/bild/bild.hpp"
#include "plattform/bild/tests/dekodierfaelle.hpp"

#include "testhilfen/jpeg_marken.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using bild::Bild;
using bild::Farben;
using bild::FehlerArt;

// Ein gleichmaessiges Bild einer Farbe.
Bild flaeche(std::uint32_t b, std::uint32_t h, std::vector<std::uint8_t> punkt) {
  // The channel count doubles as the Farben value, so this relies on the enumerators being
  // numbered by channels: {77} gives 1, {200, 30, 90} gives 3.
  const auto farben = static_cast<Farben>(punkt.size());
  Bild bild = bild::neues_bild(b, h, farben);
  // Alternative 0 of the variant holds 8-bit values; std::get would throw if neues_bild had chosen
  // another depth.
  auto& w = std::get<0>(bild.werte);
  // The index wraps around the channels: with {200, 30, 90}, value 4 is punkt[1] = 30, the green
  // of the second pixel.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = punkt[i % punkt.size()];
  return bild;
}

// CMYK-JPEG direkt mit libjpeg, mit oder ohne Adobe-Marke; die Werte gehen so in
// die Datei, wie sie hier stehen.
std::vector<std::uint8_t> cmyk_jpeg(std::uint32_t b, std::uint32_t h, std::vector<std::uint8_t> punkt, bool adobe) {
  jpeg_compress_struct info{};
  jpeg_error_mgr fehler{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&fehler);
  jpeg_create_compress(&info);
  unsigned char* puffer = nullptr;
  unsigned long groesse = 0;
  // libjpeg allocates the buffer itself and may replace it as it grows, so puffer and groesse are
  // final only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &puffer, &groesse);
  info.image_width = b;
  info.image_height = h;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // Reads in_color_space, so that must be set first; settings made before this call, such as the
  // quality or the marker, would be overwritten.
  jpeg_set_defaults(&info);
  // Quality 100 keeps quantization losses small enough for the narrow tolerance in the comparison.
  jpeg_set_quality(&info, 100, TRUE);
  // For CMYK the defaults switch the marker on, so the case without it has to turn it off here.
  info.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> zeile;
  for (std::uint32_t x = 0; x < b; ++x) zeile.insert(zeile.end(), punkt.begin(), punkt.end());
  // jpeg_write_scanlines advances next_scanline, which ends the loop; the same row is sent h
  // times.
  while (info.next_scanline < h) {
    JSAMPROW z = zeile.data();
    jpeg_write_scanlines(&info, &z, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> aus(puffer, puffer + groesse);
  // The memory destination uses malloc, and jpeg_destroy_compress leaves this buffer to the
  // caller.
  std::free(puffer);
  return aus;
}

// The channel count is checked first, since the modulo below would otherwise pair values of
// different channels. A failed ASSERT leaves only this helper, not the calling test.
void erwarte_nahe(const Bild& b, const std::vector<std::uint8_t>& punkt, int abweichung) {
  ASSERT_EQ(b.kanaele(), punkt.size());
  for (std::size_t i = 0; i < b.anzahl_werte(); ++i) {
    ASSERT_NEAR(b.werte8()[i], punkt[i % punkt.size()], abweichung) << "Wert " << i;
  }
}

TEST(Jpeg, GrauRgbUndCmykLesen) {
  struct Fall {
    std::string_view name;
    std::vector<std::uint8_t> datei;
    Farben farben;
    std::vector<std::uint8_t> punkt;
  };
  // With the Adobe marker, an expected RGB value is stored ink times stored K over 255: 255 * 128
  // / 255 = 128 and 128 * 128 / 255 = 64. Without it, larger values mean more ink, so full magenta
  // alone removes green and leaves 255, 0, 255.
  const Fall faelle[] = {
      {"Grau", bild::kodiere_jpeg(flaeche(16, 8, {77})).value(), Farben::Grau, {77}},
      {"RGB", bild::kodiere_jpeg(flaeche(16, 8, {200, 30, 90})).value(), Farben::Rgb, {200, 30, 90}},
      // Mit Adobe-Marke invertiert: 255, 0, 0, 255 ist reines Rot (C = 0, M = Y = 1, K = 0).
      {"CMYK Adobe", cmyk_jpeg(16, 8, {255, 0, 0, 255}, true), Farben::Rgb, {255, 0, 0}},
      {"CMYK Adobe halb", cmyk_jpeg(16, 8, {255, 255, 128, 128}, true), Farben::Rgb, {128, 128, 64}},
      {"CMYK gerade", cmyk_jpeg(16, 8, {0, 255, 0, 0}, false), Farben::Rgb, {255, 0, 255}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto b = bild::dekodiere(f.datei);
    ASSERT_TRUE(b) << b.error().detail;
    EXPECT_EQ(b->breite, 16u);
    EXPECT_EQ(b->hoehe, 8u);
    EXPECT_EQ(b->farben, f.farben);
    erwarte_nahe(*b, f.punkt, 3);
  }
}

TEST(Jpeg, KodiererSchreibtBaselineMitJfifVollerAufloesungUndTabellenDesAnhangs) {
  // 33 x 17 is no multiple of the 8 x 8 blocks, so the header must carry the true size and not the
  // padded one.
  const auto rgb = bild::kodiere_jpeg(flaeche(33, 17, {10, 20, 30}));
  ASSERT_TRUE(rgb) << rgb.error().detail;
  // No options were passed above, so 85 is the quality expected by default.
  testhilfen::erwarte_baseline_jpeg(*rgb, 85, 33, 17, 3);
  const auto grau = bild::kodiere_jpeg(flaeche(5, 3, {9}), {.qualitaet = 50});
  ASSERT_TRUE(grau);
  testhilfen::erwarte_baseline_jpeg(*grau, 50, 5, 3, 1);
}

// Setzt Hoehe und Breite im SOF0.
std::vector<std::uint8_t> mit_groesse(std::vector<std::uint8_t> jpeg, std::uint16_t breite, std::uint16_t hoehe) {
  // The search starts behind the two SOI bytes, and its bound keeps i + 8, the last byte written,
  // inside the data.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // Marker, segment length and precision take five bytes, then height and width follow, high
      // byte first: 60000 becomes 0xEA, 0x60.
      jpeg[i + 5] = static_cast<std::uint8_t>(hoehe >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(hoehe);
      jpeg[i + 7] = static_cast<std::uint8_t>(breite >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(breite);
      return jpeg;
    }
  }
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded and the
  // unchanged bytes go back.
  ADD_FAILURE() << "kein SOF0";
  return jpeg;
}

TEST(Jpeg, SpeichergrenzeAusDemKopfVorDemAnlegen) {
  // 7 x 5 RGB: 105 Bytes; 60000 x 60000 x 3 sind gut 10 GB.
  const auto jpeg = bild::kodiere_jpeg(flaeche(7, 5, {1, 2, 3})).value();
  // Only the header of the second file claims 60000 x 60000; its image data still belongs to 7 x
  // 5.
  bild_test::erwarte_speichergrenze(jpeg, 105, mit_groesse(jpeg, 60000, 60000), 60000);
}

TEST(Jpeg, VerkleinertBeimLesenWieGanzGelesen) {
  Bild muster = bild::neues_bild(37, 29, Farben::Rgb);
  auto& w = std::get<0>(muster.werte);
  // Neighbouring values differ strongly, so a shifted row or column would show. The cast keeps the
  // low byte: i = 32 gives 1184 ^ 1 = 1185, stored as 161.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 5));
  bild_test::erwarte_verkleinert_wie_ganz(bild::kodiere_jpeg(muster).value());
  bild_test::erwarte_verkleinert_wie_ganz(bild::kodiere_jpeg(flaeche(21, 11, {90})).value());
  // Adds the four-channel source to the RGB and grey ones; the odd sizes leave partly filled
  // blocks at the edges.
  bild_test::erwarte_verkleinert_wie_ganz(cmyk_jpeg(19, 13, {10, 200, 30, 40}, true));
}

TEST(Jpeg, AbgeschnittenIstEinFehlerBisZurEndmarke) {
  // Ein Bild mit Inhalt, damit die Bilddaten nicht in wenige Bytes passen.
  Bild muster = bild::neues_bild(64, 64, Farben::Rgb);
  auto& w = std::get<0>(muster.werte);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 5));
  const auto jpeg = bild::kodiere_jpeg(muster).value();
  // The cuts run from front to back: three bytes are SOI plus the first byte of the next marker,
  // and the last case drops just the two bytes of EOI. Each case copies its part, so jpeg stays
  // whole for the call below.
  const bild_test::KaputtFall faelle[] = {
      {"nur SOI", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 3)},
      {"im Kopf abgeschnitten", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 100)},
      {"in den Bilddaten abgeschnitten", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"ohne EOI", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end() - 2)},
  };
  bild_test::erwarte_dekodierfehler(faelle, jpeg);
}

// Ein weisses Bild mit einem roten Block in der Ecke, die `rechts` und `unten` nennen.
Bild mit_roter_ecke(std::uint32_t b, std::uint32_t h, bool rechts, bool unten) {
  Bild bild = flaeche(b, h, {255, 255, 255});
  auto& w = std::get<0>(bild.werte);
  // The block covers a quarter of each side, 12 x 8 pixels in a 48 x 32 image; sides under 4 would
  // give no block.
  for (std::uint32_t y = 0; y < h / 4; ++y) {
    for (std::uint32_t x = 0; x < b / 4; ++x) {
      // Counting from the far edge mirrors the block: with b = 48 and rechts set, x = 0 lands on
      // column 47.
      const std::uint32_t px = rechts ? b - 1 - x : x, py = unten ? h - 1 - y : y;
      std::uint8_t* p = w.data() + (std::size_t{py} * b + px) * 3;
      // Red stays at 255 from the white ground, so clearing green and blue is enough.
      p[1] = p[2] = 0;
    }
  }
  return bild;
}

// The thresholds leave room for JPEG losses; white fails on green and blue. The caller must keep x
// and y inside the image.
bool rot(const Bild& bild, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = bild.werte8().data() + (std::size_t{y} * bild.breite + x) * bild.kanaele();
  return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

// Aufrecht steht das Bild 48 x 32 mit dem roten Block oben links. Gespeichert hat die
// Kamera es gedreht: um 180 Grad (3), im Sensor hochkant und fuer die Anzeige im
// Uhrzeigersinn zu drehen (6, der Block unten links) oder gegen ihn (8, oben rechts).
TEST(Jpeg, ExifOrientierungWirdAufrechtGelesen) {
  struct Fall {
    int orientierung;
    Bild gespeichert;
  };
  const Fall faelle[] = {
      {1, mit_roter_ecke(48, 32, false, false)},
      {3, mit_roter_ecke(48, 32, true, true)},
      {6, mit_roter_ecke(32, 48, false, true)},
      {8, mit_roter_ecke(32, 48, true, false)},
  };
  for (const auto& f : faelle) {
    // Exif data may be little-endian (II) or big-endian (MM), so each orientation is read in both
    // byte orders.
    for (const bool intel : {false, true}) {
      SCOPED_TRACE("Orientierung " + std::to_string(f.orientierung) + (intel ? " II" : " MM"));
      const auto jpeg = testhilfen::mit_exif_orientierung(bild::kodiere_jpeg(f.gespeichert, {.qualitaet = 95}).value(), f.orientierung, intel);
      const auto ganz = bild::dekodiere(jpeg).value();
      ASSERT_EQ(ganz.breite, 48u);
      ASSERT_EQ(ganz.hoehe, 32u);
      // (2, 2) lies well inside the 12 x 8 block and the other points sit near the remaining
      // corners, so a wrong rotation moves the red away from here.
      EXPECT_TRUE(rot(ganz, 2, 2));
      EXPECT_FALSE(rot(ganz, 45, 2));
      EXPECT_FALSE(rot(ganz, 2, 29));
      EXPECT_FALSE(rot(ganz, 45, 29));
      // Verkleinert beim Lesen: die Groessenwahl sieht das aufrechte Bild.
      std::pair<std::uint32_t, std::uint32_t> gesehen;
      const auto klein = bild::dekodiere_verkleinert(jpeg, [&gesehen](std::uint32_t b, std::uint32_t h) {
                           gesehen = {b, h};
                           return std::pair<std::uint32_t, std::uint32_t>{b / 2, h / 2};
                         }).value();
      // For orientations 6 and 8 the file stores 32 x 48, so a callback given the stored size
      // would fail here.
      EXPECT_EQ(gesehen, (std::pair<std::uint32_t, std::uint32_t>{48, 32}));
      ASSERT_EQ(klein.breite, 24u);
      ASSERT_EQ(klein.hoehe, 16u);
      // Halving shrinks the block to 6 x 4 pixels, which still contains (1, 1).
      EXPECT_TRUE(rot(klein, 1, 1));
      EXPECT_FALSE(rot(klein, 22, 14));
    }
  }
}

}  // namespace
