#pragma once

#include "plattform/bild/bild.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace bild_test {

struct KaputtFall {
  std::string_view name;
  std::vector<std::uint8_t> daten;
};

// Jeder Fall ist ein Dekodierfehler mit der Meldung der Bibliothek; Bytes nach
// der Endmarke des heilen Bilds stoeren dagegen nicht.
inline void erwarte_dekodierfehler(std::span<const KaputtFall> faelle, std::vector<std::uint8_t> heil) {
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto b = bild::dekodiere(f.daten);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().art, bild::FehlerArt::Dekodierung);
    EXPECT_FALSE(b.error().detail.empty());
  }
  heil.resize(heil.size() + 100, 0);
  EXPECT_TRUE(bild::dekodiere(heil));
}

// Genau `bedarf` Bytes entpackt: mit dieser Grenze lesbar, mit einem Byte weniger
// nicht; ein Kopf, der ein riesiges Bild verspricht, scheitert an der Grenze, bevor
// Speicher dafuer angelegt oder ein Bildpunkt gelesen wird.
inline void erwarte_speichergrenze(const std::vector<std::uint8_t>& datei, std::uint64_t bedarf,
                                   const std::vector<std::uint8_t>& riesiger_kopf) {
  EXPECT_TRUE(bild::dekodiere(datei, {.speicher = bedarf}));
  for (const auto& [daten, grenze] : {std::pair{datei, bedarf - 1}, std::pair{riesiger_kopf, bild::StandardSpeichergrenze}}) {
    auto b = bild::dekodiere(daten, {.speicher = grenze});
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().art, bild::FehlerArt::Speichergrenze);
  }
}

}  // namespace bild_test
