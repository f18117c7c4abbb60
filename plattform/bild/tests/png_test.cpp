/*
 * Exercises the PNG side of bild: writing with kodiere_png, and reading whole or reduced. Images
 * that bild can write go through a round trip and must come back identical, as PNG is lossless.
 * Palettes, tRNS, low bit depths and Adam7 are described in a RohPng and written by schreibe_roh
 * through libpng, then decoded and compared with known pixels. Further tests damage finished files
 * or change their dimensions to check the error paths.
 */
#include "plattform/bild/bild.hpp"
#include "plattform/bild/tests/dekodierfaelle.hpp"

#include "testhilfen/png_kopf.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using bild::Bild;
using bild::Farben;
using bild::FehlerArt;

// Schreibt ein PNG direkt mit libpng, fuer Formen, die kodiere_png nicht schreibt.
struct RohPng {
  // The defaults describe a single 8-bit RGB pixel, so a test names just what differs.
  std::uint32_t breite = 1;
  std::uint32_t hoehe = 1;
  int farbtyp = PNG_COLOR_TYPE_RGB;
  int tiefe = 8;
  int interlace = PNG_INTERLACE_NONE;
  // The row length is not stored: schreibe_roh divides this size by hoehe, so rows must be equally
  // long and include their padding bits.
  std::vector<std::uint8_t> zeilen{};  // gepackt, Zeile fuer Zeile
  std::vector<png_color> palette{};
  // Alpha per palette entry, in palette order; trns_farbe is the other form of tRNS and names one
  // transparent colour for images without a palette.
  std::vector<png_byte> trns_palette{};
  std::optional<png_color_16> trns_farbe{};
};

// Write callback for libpng, which calls it repeatedly with pieces of the file; the io pointer is
// the vector given to png_set_write_fn.
void anhaengen(png_structp png, png_bytep d, std::size_t n) {
  auto* aus = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  aus->insert(aus->end(), d, d + n);
}

std::vector<std::uint8_t> schreibe_roh(const RohPng& r) {
  std::vector<std::uint8_t> aus;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, where setjmp then returns nonzero. The
  // test is marked as failed and gets an empty file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng schreibt das Testbild nicht";
    return {};
  }
  png_set_write_fn(png, &aus, anhaengen, nullptr);
  png_set_IHDR(png, info, r.breite, r.hoehe, r.tiefe, r.farbtyp, r.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!r.palette.empty()) png_set_PLTE(png, info, r.palette.data(), static_cast<int>(r.palette.size()));
  if (!r.trns_palette.empty()) {
    png_set_tRNS(png, info, r.trns_palette.data(), static_cast<int>(r.trns_palette.size()), nullptr);
  }
  if (r.trns_farbe) {
    png_color_16 farbe = *r.trns_farbe;
    png_set_tRNS(png, info, nullptr, 0, &farbe);
  }
  // Writes the chunks ahead of the image data, so header, palette and transparency must be set
  // before it.
  png_write_info(png, info);
  // Three 4-bit pixels in one row take 2 / 1 = 2 bytes; the 3 x 3 RGB image takes 27 / 3 = 9.
  // hoehe must not be zero.
  const std::size_t zeilenbytes = r.zeilen.size() / r.hoehe;
  std::vector<png_bytep> zeiger(r.hoehe);
  // The row pointer type is not const, but libpng only reads the rows when writing.
  for (std::uint32_t y = 0; y < r.hoehe; ++y) zeiger[y] = const_cast<png_bytep>(r.zeilen.data() + y * zeilenbytes);
  // Takes complete rows in normal order and runs the Adam7 passes itself, so zeilen is laid out
  // alike with and without interlacing.
  png_write_image(png, zeiger.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return aus;
}

// The vector's element type selects the 8-bit alternative of werte.
Bild bild8(std::uint32_t b, std::uint32_t h, Farben f, std::vector<std::uint8_t> w) {
  return Bild{.breite = b, .hoehe = h, .farben = f, .werte = std::move(w)};
}

TEST(Png, JedeFarbformMitAchtUndSechzehnBitHinUndZurueck) {
  const std::vector<Bild> bilder = {
      bild8(3, 2, Farben::Grau, {0, 1, 2, 253, 254, 255}),
      bild8(2, 1, Farben::GrauAlpha, {10, 0, 20, 255}),
      bild8(1, 2, Farben::Rgb, {1, 2, 3, 4, 5, 6}),
      bild8(2, 2, Farben::Rgba, {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 9, 9, 9, 1}),
      // Hohes und niedriges Byte verschieden: eine vertauschte Byte-Reihenfolge faellt auf.
      Bild{.breite = 2, .hoehe = 1, .farben = Farben::Rgb, .werte = std::vector<std::uint16_t>{0x1234, 0xFF00, 1, 0, 65535, 0x00FF}},
      Bild{.breite = 1, .hoehe = 1, .farben = Farben::GrauAlpha, .werte = std::vector<std::uint16_t>{0xABCD, 0x0102}},
  };
  for (const auto& b : bilder) {
    // Channels and depth in one number: 316 means RGB with 16 bits.
    SCOPED_TRACE(static_cast<int>(b.farben) * 100 + b.bits());
    auto png = bild::kodiere_png(b);
    ASSERT_TRUE(png) << png.error().detail;
    // IHDR: Tiefe, Farbtyp, kein Interlacing.
    ASSERT_GT(png->size(), 29u);
    // The signature takes 8 bytes, chunk length and type 8 more, width and height another 8, which
    // puts the depth at offset 24 and the interlace method at 28.
    EXPECT_EQ((*png)[24], b.bits());
    EXPECT_EQ((*png)[28], 0);
    auto zurueck = bild::dekodiere(*png);
    ASSERT_TRUE(zurueck) << zurueck.error().detail;
    EXPECT_EQ(zurueck->breite, b.breite);
    EXPECT_EQ(zurueck->hoehe, b.hoehe);
    EXPECT_EQ(zurueck->farben, b.farben);
    // Comparing the variants also compares their alternative, so 16-bit values returned as 8-bit
    // would fail.
    EXPECT_EQ(zurueck->werte, b.werte);
  }
  const auto rgba = bild::kodiere_png(bild8(1, 1, Farben::Rgba, {1, 2, 3, 4}));
  ASSERT_TRUE(rgba);
  // The colour type follows the depth, at offset 25.
  EXPECT_EQ((*rgba)[25], PNG_COLOR_TYPE_RGB_ALPHA);
}

TEST(Png, PaletteTrnsGrauUnterAchtBitUndInterlacing) {
  struct Fall {
    std::string_view name;
    RohPng roh;
    Farben farben;
    std::vector<std::uint8_t> werte;
  };
  // Two indices share a byte, high half first: 0x01, 0x20 reads as 0, 1, 2 and a filler of four
  // bits.
  RohPng palette{.breite = 3, .farbtyp = PNG_COLOR_TYPE_PALETTE, .tiefe = 4, .zeilen = {0x01, 0x20}};
  palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  palette.trns_palette = {0, 128};  // Eintrag 2 ohne Angabe: deckend
  // Copied before clearing, so the two palette cases differ in tRNS alone.
  RohPng palette_ohne_trns = palette;
  palette_ohne_trns.trns_palette.clear();
  RohPng grau_trns{.breite = 2, .farbtyp = PNG_COLOR_TYPE_GRAY, .zeilen = {7, 9}};
  // The last member is the grey value: pixels of exactly 9 become transparent, while 7 stays
  // opaque.
  grau_trns.trns_farbe = png_color_16{0, 0, 0, 0, 9};
  RohPng interlaced{.breite = 3, .hoehe = 3, .interlace = PNG_INTERLACE_ADAM7};
  // 3 x 3 pixels with three channels give 27 bytes; the largest is 26 * 9 = 234, so no value
  // repeats.
  for (std::uint8_t i = 0; i < 27; ++i) interlaced.zeilen.push_back(static_cast<std::uint8_t>(i * 9));

  // In the 2-bit case 0x1B is 00 01 10 11 in binary, and the levels 0 to 3 are stretched by 85 to
  // 0, 85, 170 and 255.
  const Fall faelle[] = {
      {"Palette mit tRNS", palette, Farben::Rgba, {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255}},
      {"Palette ohne tRNS", palette_ohne_trns, Farben::Rgb, {255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"Grau 2 Bit", RohPng{.breite = 4, .farbtyp = PNG_COLOR_TYPE_GRAY, .tiefe = 2, .zeilen = {0x1B}},
       Farben::Grau, {0, 85, 170, 255}},
      {"Grau mit tRNS-Farbe", grau_trns, Farben::GrauAlpha, {7, 255, 9, 0}},
      {"Adam7", interlaced, Farben::Rgb, interlaced.zeilen},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto b = bild::dekodiere(schreibe_roh(f.roh));
    ASSERT_TRUE(b) << b.error().detail;
    EXPECT_EQ(b->farben, f.farben);
    // Depths below 8 are expected to be widened, so even the 2-bit and 4-bit sources arrive with 8
    // bits.
    EXPECT_EQ(b->bits(), 8);
    EXPECT_EQ(b->werte8(), f.werte);
  }
}

std::vector<std::uint8_t> mit_groesse(std::vector<std::uint8_t> png, std::uint32_t breite, std::uint32_t hoehe) {
  return testhilfen::png_mit_groesse(std::move(png), breite, hoehe);
}

TEST(Png, SpeichergrenzeAusDemKopfVorDemAnlegen) {
  // 7 x 5 RGBA mit 16 Bit: 280 Bytes; 30000 x 30000 RGBA sind 3,6 GB.
  const auto png = bild::kodiere_png(bild::neues_bild(7, 5, Farben::Rgba, 16)).value();
  // The second file declares the large size while carrying the data of a small image, so the limit
  // has to act on the declared size.
  bild_test::erwarte_speichergrenze(png, 280, mit_groesse(png, 30000, 30000), 30000);
}

// Zeile fuer Zeile gelesen und gefiltert, auch mit 16 Bit und Interlacing.
TEST(Png, VerkleinertBeimLesenWieGanzGelesen) {
  for (const Farben farben : {Farben::Grau, Farben::GrauAlpha, Farben::Rgb, Farben::Rgba}) {
    for (const int bits : {8, 16}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(farben)) + " Kanaele, " + std::to_string(bits) + " Bit");
      Bild muster = bild::neues_bild(23, 17, farben, bits);
      // The element type depends on bits, so the lambda is instantiated for both alternatives and
      // fills whichever one is present.
      std::visit(
          [](auto& w) {
            // The product is shifted first and then cut to the element width: i = 1 gives
            // 20737779, stored as 243 in 8 bits or 28403 in 16. decltype(w[i]) is a reference,
            // which must be stripped before the cast.
            for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::remove_reference_t<decltype(w[i])>>(i * 2654435761u >> 7);
          },
          muster.werte);
      bild_test::erwarte_verkleinert_wie_ganz(bild::kodiere_png(muster).value());
    }
  }
  RohPng interlaced{.breite = 9, .hoehe = 7, .interlace = PNG_INTERLACE_ADAM7};
  // 9 * 7 * 3 = 189 still fits the 8-bit counter; a limit above 255 would never be reached. The
  // values themselves may wrap, as 20 * 13 = 260 becomes 4.
  for (std::uint8_t i = 0; i < 9 * 7 * 3; ++i) interlaced.zeilen.push_back(static_cast<std::uint8_t>(i * 13));
  bild_test::erwarte_verkleinert_wie_ganz(schreibe_roh(interlaced));
}

TEST(Png, KaputteDatenSindDekodierfehler) {
  const auto png = bild::kodiere_png(bild::neues_bild(40, 30, Farben::Rgb)).value();
  auto crc_falsch = png;
  // Offset 29 is the first CRC byte: 8 for the signature, 8 for length and type, 13 for the header
  // data.
  crc_falsch[29] ^= 0xFF;
  // An IEND chunk is 12 bytes long, so cutting 12 removes exactly that chunk and cutting 20
  // reaches 8 bytes into the one before it. A width of zero is forbidden by the PNG format.
  const bild_test::KaputtFall faelle[] = {
      {"nur die Signatur", std::vector<std::uint8_t>(png.begin(), png.begin() + 8)},
      {"mitten im Bild abgeschnitten", std::vector<std::uint8_t>(png.begin(), png.end() - 20)},
      {"ohne IEND", std::vector<std::uint8_t>(png.begin(), png.end() - 12)},
      {"CRC des Kopfs falsch", crc_falsch},
      {"Breite null", mit_groesse(png, 0, 30)},
  };
  bild_test::erwarte_dekodierfehler(faelle, png);
}

}  // namespace
