/*
 * Checks format detection, conversion to 8-bit RGB and RGBA, and triangle-filter scaling on tiny
 * images whose results can be worked out by hand. Tables of cases run through a loop with a trace
 * naming the failing case, and small helpers build the source images. Expected values are exact,
 * so a change in rounding, weights or normalisation shows up at once. The tests share no state and
 * can run in any order.
 */
#include "plattform/bild/bild.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bild::Bild;
using bild::Dateiformat;
using bild::Farben;

// Takes the length from the view, so zero bytes inside a signature are kept.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Format, NachDenErstenBytes) {
  struct Fall {
    std::string_view name;
    std::string_view anfang;
    Dateiformat erwartet;
  };
  using namespace std::string_view_literals;
  // The sv suffix matters: a plain literal would be cut at its first zero byte. Pairs of cases
  // mark the shortest accepted start: JPEG needs 3 bytes, and WebP 13, one more than the 12 up to
  // the end of its name.
  const Fall faelle[] = {
      {"PNG", "\x89PNG\r\n\x1a\n\0\0"sv, Dateiformat::Png},
      {"PNG ohne volle Signatur", "\x89PNG\r\n\x1a"sv, Dateiformat::Unbekannt},
      {"JPEG", "\xff\xd8\xff"sv, Dateiformat::Jpeg},
      {"JPEG zu kurz", "\xff\xd8"sv, Dateiformat::Unbekannt},
      {"GIF", "GIF89a"sv, Dateiformat::Gif},
      {"GIF zu kurz", "GIF"sv, Dateiformat::Unbekannt},
      {"BMP", "BM"sv, Dateiformat::Bmp},
      {"TIFF Intel", "II*\0"sv, Dateiformat::Tiff},
      {"TIFF Motorola", "MM\0*"sv, Dateiformat::Tiff},
      {"WebP", "RIFF\x10\0\0\0WEBPV"sv, Dateiformat::Webp},
      {"WebP zu kurz", "RIFF\x10\0\0\0WEBP"sv, Dateiformat::Unbekannt},
      {"WAVE", "RIFF\x10\0\0\0WAVEf"sv, Dateiformat::Unbekannt},
      {"ICO", "\0\0\1\0\1\0"sv, Dateiformat::Unbekannt},
      {"leer", ""sv, Dateiformat::Unbekannt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(bild::erkenne_format(bytes(f.anfang)), f.erwartet);
  }
  // Empty input has to be reported as an unknown format, not as a failed decode.
  auto leer = bild::dekodiere({});
  ASSERT_FALSE(leer);
  EXPECT_EQ(leer.error().art, bild::FehlerArt::Format);
}

// Sets the fields as given without checking them: the number of values must be width times height
// times channels. The vector's element type decides whether the image has 8 or 16 bits.
Bild bild8(std::uint32_t b, std::uint32_t h, Farben f, std::vector<std::uint8_t> werte) {
  return Bild{.breite = b, .hoehe = h, .farben = f, .werte = std::move(werte)};
}
Bild bild16(std::uint32_t b, std::uint32_t h, Farben f, std::vector<std::uint16_t> werte) {
  return Bild{.breite = b, .hoehe = h, .farben = f, .werte = std::move(werte)};
}

TEST(Umwandeln, AchtBitMitUndOhneAlpha) {
  struct Fall {
    std::string_view name;
    Bild quelle;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> rgb;
  };
  // Going from 16 to 8 bits divides by 257 and rounds: 32896 gives exactly 128, 32767 gives
  // 127.498 and so 127, 65534 gives 254.996 and so 255. Cutting off the low byte would turn 129
  // into 0 instead of 1.
  const Fall faelle[] = {
      {"Grau", bild8(2, 1, Farben::Grau, {0, 200}), {0, 0, 0, 255, 200, 200, 200, 255}, {0, 0, 0, 200, 200, 200}},
      {"Grau mit Alpha", bild8(1, 1, Farben::GrauAlpha, {90, 7}), {90, 90, 90, 7}, {90, 90, 90}},
      {"RGB", bild8(1, 1, Farben::Rgb, {1, 2, 3}), {1, 2, 3, 255}, {1, 2, 3}},
      {"RGBA", bild8(1, 1, Farben::Rgba, {1, 2, 3, 0}), {1, 2, 3, 0}, {1, 2, 3}},
      // Auf den naechsten 8-Bit-Wert: 128/257 ist knapp unter einer Haelfte, 129/257 knapp darueber.
      {"16 Bit", bild16(2, 1, Farben::Rgba, {0, 128, 129, 65535, 32896, 32767, 257, 65534}),
       {0, 0, 1, 255, 128, 127, 1, 255}, {0, 0, 1, 128, 127, 1}},
      {"16 Bit Grau", bild16(1, 1, Farben::Grau, {65535}), {255, 255, 255, 255}, {255, 255, 255}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const Bild rgba = bild::als_rgba8(f.quelle);
    EXPECT_EQ(rgba.farben, Farben::Rgba);
    EXPECT_EQ(rgba.bits(), 8);
    EXPECT_EQ(rgba.werte8(), f.rgba);
    // Alpha is dropped, not blended in: grey 90 with alpha 7 stays 90, and a fully transparent
    // pixel keeps its colour.
    const Bild rgb = bild::als_rgb8(f.quelle);
    EXPECT_EQ(rgb.farben, Farben::Rgb);
    EXPECT_EQ(rgb.werte8(), f.rgb);
  }
}

// Eine Zeile (oder Spalte) von 4 auf 2: f = 2, Gewichte 1/8, 3/8, 3/8, 1/8, am Rand
// ohne den fehlenden Punkt neu normiert (3/7, 3/7, 1/7).
// Von 3 auf 2: f = 1,5, je zwei Punkte mit 5/8 und 3/8; der dritte liegt mit 1,75
// nicht mehr unter f. 37,5 und 162,5 runden aufwaerts.
TEST(Skalieren, DreiecksgewichteInBeidenRichtungen) {
  struct Fall {
    std::string_view name;
    std::vector<std::uint8_t> quelle;
    std::vector<std::uint8_t> erwartet;
  };
  // The first case by hand: (3 * 0 + 3 * 80 + 160) / 7 = 57.14 gives 57, and (80 + 3 * 160 + 3 *
  // 240) / 7 = 182.86 gives 183.
  const Fall faelle[] = {
      {"4 auf 2", {0, 80, 160, 240}, {57, 183}},
      {"3 auf 2", {0, 100, 200}, {38, 163}},
      {"gleiche Groesse", {0, 100, 200}, {0, 100, 200}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto n = static_cast<std::uint32_t>(f.quelle.size());
    const auto m = static_cast<std::uint32_t>(f.erwartet.size());
    EXPECT_EQ(bild::skaliere_dreieck(bild8(n, 1, Farben::Grau, f.quelle), m, 1).werte8(), f.erwartet);
    // The same numbers as a column. The side of length 1 keeps weight 1, so both directions must
    // agree exactly.
    EXPECT_EQ(bild::skaliere_dreieck(bild8(1, n, Farben::Grau, f.quelle), 1, m).werte8(), f.erwartet);
  }
}

TEST(Skalieren, KanaeleGetrenntUndSechzehnBitImEigenenBereich) {
  // Zwei Kanaele verschraenkt: jeder wird fuer sich gefiltert (Alpha 255, 255, 0, 0
  // ergibt 6/7 und 1/7 von 255).
  const Bild ga = bild8(4, 1, Farben::GrauAlpha, {0, 255, 80, 255, 160, 0, 240, 0});
  // Grey gives 57 and 183 as it does without alpha, so it is not weighted by alpha. Alpha itself
  // gives 218.57 and 36.43, rounded to 219 and 36.
  EXPECT_EQ(bild::skaliere_dreieck(ga, 2, 1).werte8(), (std::vector<std::uint8_t>{57, 219, 183, 36}));

  // These are 0, 80, 160 and 240 times 257. The results 102800 / 7 = 14685.7 and 328960 / 7 =
  // 46994.3 round to the expected values; a detour through 8 bits would give 57 * 257 = 14649
  // instead.
  const Bild tief = bild16(4, 1, Farben::Grau, {0, 20560, 41120, 61680});
  const Bild aus = bild::skaliere_dreieck(tief, 2, 1);
  EXPECT_EQ(aus.bits(), 16);
  EXPECT_EQ(aus.werte16(), (std::vector<std::uint16_t>{14686, 46994}));
}

// A weighted mean of equal values returns that value only if the weights sum to 1. The uneven
// ratios 301 to 27 and 7 to 1 give many different weight sets, so small errors in the sum have a
// chance to show.
TEST(Skalieren, GleichmaessigeFlaecheBleibtGleichUndSeitenBleibenMindestensEins) {
  Bild flaeche = bild::neues_bild(301, 7, Farben::Rgb);
  for (std::size_t i = 0; i < flaeche.anzahl_werte(); i += 3) {
    // Alternative 0 of the variant holds the 8-bit values; std::get would throw if the new image
    // had 16 bits.
    auto& w = std::get<0>(flaeche.werte);
    w[i] = 10;
    w[i + 1] = 128;
    w[i + 2] = 255;
  }
  const Bild klein = bild::skaliere_dreieck(flaeche, 27, 1);
  // Stops the test on a wrong size, because the loop below indexes up to two values past i.
  ASSERT_EQ(klein.anzahl_werte(), 27u * 3);
  for (std::size_t i = 0; i < klein.anzahl_werte(); i += 3) {
    SCOPED_TRACE(i);
    EXPECT_EQ(klein.werte8()[i], 10);
    EXPECT_EQ(klein.werte8()[i + 1], 128);
    EXPECT_EQ(klein.werte8()[i + 2], 255);
  }
}

}  // namespace
