#pragma once

#include "plattform/bild/bild.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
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
// Speicher dafuer angelegt oder ein Bildpunkt gelesen wird, auch beim Verkleinern,
// und der Fehler nennt die Groesse aus dem Kopf.
inline void erwarte_speichergrenze(const std::vector<std::uint8_t>& datei, std::uint64_t bedarf,
                                   const std::vector<std::uint8_t>& riesiger_kopf, std::uint32_t riesig) {
  EXPECT_TRUE(bild::dekodiere(datei, {.speicher = bedarf}));
  const auto klein = [](std::uint32_t, std::uint32_t) { return std::pair<std::uint32_t, std::uint32_t>{1, 1}; };
  for (const auto& [daten, grenze] : {std::pair{datei, bedarf - 1}, std::pair{riesiger_kopf, bild::StandardSpeichergrenze}}) {
    for (const auto& b : {bild::dekodiere(daten, {.speicher = grenze}),
                          bild::dekodiere_verkleinert(daten, klein, {.speicher = grenze})}) {
      ASSERT_FALSE(b);
      EXPECT_EQ(b.error().art, bild::FehlerArt::Speichergrenze);
      if (grenze == bild::StandardSpeichergrenze) {
        EXPECT_EQ(b.error().breite, riesig);
        EXPECT_EQ(b.error().hoehe, riesig);
      }
    }
  }
}

// dekodiere_verkleinert rechnet Wert fuer Wert wie das ganze Bild mit skaliere_dreieck,
// und ohne Aenderung der Groesse wie dekodiere.
inline void erwarte_verkleinert_wie_ganz(const std::vector<std::uint8_t>& datei) {
  const auto ganz = bild::dekodiere(datei);
  ASSERT_TRUE(ganz) << ganz.error().detail;
  const std::pair<std::uint32_t, std::uint32_t> groessen[] = {
      {ganz->breite, ganz->hoehe}, {1, 1}, {(ganz->breite + 2) / 3, (ganz->hoehe + 1) / 2}, {ganz->breite * 2, 3}};
  for (const auto& [breite, hoehe] : groessen) {
    SCOPED_TRACE(std::to_string(breite) + " x " + std::to_string(hoehe));
    std::pair<std::uint32_t, std::uint32_t> gefragt;
    const auto verkleinert = bild::dekodiere_verkleinert(datei, [&](std::uint32_t b, std::uint32_t h) {
      gefragt = {b, h};
      return std::pair{breite, hoehe};
    });
    ASSERT_TRUE(verkleinert) << verkleinert.error().detail;
    EXPECT_EQ(gefragt, (std::pair{ganz->breite, ganz->hoehe}));
    const bild::Bild erwartet =
        breite == ganz->breite && hoehe == ganz->hoehe ? *ganz : bild::skaliere_dreieck(*ganz, breite, hoehe);
    EXPECT_EQ(verkleinert->breite, erwartet.breite);
    EXPECT_EQ(verkleinert->hoehe, erwartet.hoehe);
    EXPECT_EQ(verkleinert->farben, erwartet.farben);
    EXPECT_TRUE(verkleinert->werte == erwartet.werte);
  }
}

}  // namespace bild_test
