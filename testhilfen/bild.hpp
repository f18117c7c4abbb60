#pragma once

// Ein echtes kleines PNG, wie das Programm Stempel und Unterschrift speichert (8 Bit
// RGBA); fuer Tests, deren Bilder die Pruefungen der Bildschicht bestehen muessen.

#include "plattform/bild/bild.hpp"

#include <cstdint>
#include <string>

namespace testhilfen {

// breite x hoehe Punkte in einer Farbe; verschiedene Farben ergeben verschiedene Bytes.
inline std::string kleines_png(std::uint8_t rot = 200, std::uint32_t breite = 3, std::uint32_t hoehe = 2) {
  bild::Bild b{.breite = breite, .hoehe = hoehe, .farben = bild::Farben::Rgba, .werte = {}};
  std::vector<std::uint8_t> werte;
  for (std::uint32_t i = 0; i < breite * hoehe; ++i) werte.insert(werte.end(), {rot, 20, 30, 255});
  b.werte = std::move(werte);
  const auto png = bild::kodiere_png(b);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

}  // namespace testhilfen
