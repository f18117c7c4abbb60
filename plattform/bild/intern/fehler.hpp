#pragma once

#include "plattform/bild/bild.hpp"

#include <cstdint>
#include <string>

// Die Fehler der Bildschicht an einer Stelle, fuer PNG und JPEG gleich.
namespace bild::intern {

inline Fehler formatfehler() { return {FehlerArt::Format, "Die Daten sind weder PNG noch JPEG.", {}}; }

inline Fehler dekodierfehler(std::string detail) {
  return {FehlerArt::Dekodierung, "Das Bild lässt sich nicht lesen.", std::move(detail)};
}

inline Fehler speicherfehler(std::uint64_t bedarf, std::uint64_t grenze, std::uint32_t breite, std::uint32_t hoehe) {
  return {FehlerArt::Speichergrenze, "Das Bild ist entpackt zu groß.",
          std::to_string(bedarf) + " Bytes, erlaubt sind " + std::to_string(grenze), breite, hoehe};
}

inline Fehler kodierfehler(std::string detail) {
  return {FehlerArt::Kodierung, "Das Bild lässt sich nicht schreiben.", std::move(detail)};
}

// Breite x Hoehe x Bytes je Bildpunkt; statt eines Ueberlaufs der groesste Wert.
inline std::uint64_t bildbytes(std::uint32_t breite, std::uint32_t hoehe, std::uint64_t bytes_je_punkt) {
  const std::uint64_t punkte = std::uint64_t{breite} * hoehe;  // < 2^64
  if (bytes_je_punkt != 0 && punkte > UINT64_MAX / bytes_je_punkt) return UINT64_MAX;
  return punkte * bytes_je_punkt;
}

}  // namespace bild::intern
