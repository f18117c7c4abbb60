/*
 * Checks three certificate backgrounds built into the server. Each is fetched by name and its raw
 * JPEG data checked for baseline coding, size and three channels, then the same bytes go through
 * the decoder, which must give an RGB image of the same width and height.
 */
#include "kadu-server/statisch.hpp"

#include "plattform/bild/bild.hpp"
#include "testhilfen/jpeg_marken.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace {

// Die eingebauten Hintergrundvorlagen der Vorschau: Baseline-JPEG mit drei
// Farbkanaelen in der Groesse ihres Vordrucks.
TEST(EingebauteVorlagen, BaselineRgbInDerGroesseIhresVordrucks) {
  struct Fall {
    std::string_view name;
    std::uint32_t breite, hoehe;
  };
  const Fall faelle[] = {
      {"images/urkunden/vorlage-ehren.jpg", 1300, 919},
      {"images/urkunden/vorlage-sieger.jpg", 886, 1300},
      {"images/urkunden/vorlage-teilnahme.jpg", 900, 1300},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto bytes = kadu_server::statische_bytes(f.name);
    ASSERT_TRUE(bytes.has_value());
    // The span copies nothing; it only presents the built-in bytes as unsigned ones for the two
    // checks below.
    const std::span<const std::uint8_t> daten(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    testhilfen::erwarte_baseline_jpeg(daten, 85, static_cast<int>(f.breite), static_cast<int>(f.hoehe), 3);
    const auto bild = bild::dekodiere(daten);
    ASSERT_TRUE(bild) << bild.error().detail;
    EXPECT_EQ(bild->farben, bild::Farben::Rgb);
    EXPECT_EQ(bild->breite, f.breite);
    EXPECT_EQ(bild->hoehe, f.hoehe);
  }
}

}  // namespace
