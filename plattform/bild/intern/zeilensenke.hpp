#pragma once

#include "plattform/bild/bild.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

// Wohin die Dekodierer ihre Zeilen geben: von oben nach unten, je Zeile breite x
// Kanaele Werte, 16 Bit in der Byte-Reihenfolge des Rechners.
namespace bild::intern {

class Zeilensenke {
 public:
  virtual ~Zeilensenke() = default;
  virtual void zeile(const std::uint8_t* werte) = 0;
};

// Sammelt die Zeilen zu einem Bild der Zielgroesse; ist sie kleiner oder groesser
// als die Quelle, gehen die Zeilen durch den Dreiecksfilter.
class Bildsenke final : public Zeilensenke {
 public:
  Bildsenke(std::uint32_t breite, std::uint32_t hoehe, Farben farben, int bits, std::uint32_t ziel_breite,
            std::uint32_t ziel_hoehe);
  ~Bildsenke() override;
  void zeile(const std::uint8_t* werte) override;
  // Nach der letzten Zeile.
  Bild nimm();

 private:
  struct Zustand;
  std::unique_ptr<Zustand> zustand_;
};

// Die Groessenwahl von dekodiere: die Groesse des Kopfs.
inline std::pair<std::uint32_t, std::uint32_t> unveraendert(std::uint32_t breite, std::uint32_t hoehe) {
  return {breite, hoehe};
}

// Fragt die Groessenwahl und prueft ihre Antwort (beide Seiten mindestens 1).
std::pair<std::uint32_t, std::uint32_t> zielgroesse(const Groessenwahl& groesse, std::uint32_t breite,
                                                    std::uint32_t hoehe);

Ergebnis<Bild> dekodiere_png_zeilen(std::span<const std::uint8_t> bytes, const Groessenwahl& groesse, Grenzen grenzen);
Ergebnis<Bild> dekodiere_jpeg_zeilen(std::span<const std::uint8_t> bytes, const Groessenwahl& groesse, Grenzen grenzen);

}  // namespace bild::intern
