/*
 * Recognises image data by its leading bytes, hands PNG and JPEG to their decoders, and converts
 * decoded images to 8-bit RGB or RGBA. Both decoding entry points dispatch on the same
 * recognition, so a known format without a decoder, such as GIF, gives the same format error as
 * unknown data. The conversions share one pixel loop that writes into a newly allocated image. No
 * state is kept between calls.
 */
#include "plattform/bild/bild.hpp"

#include "plattform/bild/intern/fehler.hpp"
#include "plattform/bild/intern/zeilensenke.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace bild {

namespace {

bool beginnt_mit(std::span<const std::uint8_t> bytes, std::size_t ab, std::string_view muster) {
  if (bytes.size() < ab + muster.size()) return false;
  // The cast matters where char is signed: 0x89 would otherwise be negative and never equal the
  // byte 137.
  return std::equal(muster.begin(), muster.end(), bytes.begin() + static_cast<std::ptrdiff_t>(ab),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Rounds to nearest, since 65535 = 255 * 257: 128 gives 256 / 257 = 0, 129 gives 1, and 65535
// gives 255.
std::uint8_t auf_8_bit(std::uint16_t wert) { return static_cast<std::uint8_t>((wert + 128u) / 257u); }

// Liest Wert k des Punkts p als 8 Bit, gleich ob das Bild 8 oder 16 Bit hat.
template <class Zugriff>
Bild umwandeln(const Bild& quelle, Farben ziel, Zugriff&& wert) {
  Bild aus = neues_bild(quelle.breite, quelle.hoehe, ziel);
  // Index 0 holds the 8-bit values, which neues_bild creates by default.
  auto& werte = std::get<0>(aus.werte);
  const std::size_t punkte = std::size_t{quelle.breite} * quelle.hoehe;
  const std::size_t kq = quelle.kanaele();
  const std::size_t kz = kanalzahl(ziel);
  const bool grau = quelle.farben == Farben::Grau || quelle.farben == Farben::GrauAlpha;
  const bool alpha = hat_alpha(quelle.farben);
  for (std::size_t p = 0; p < punkte; ++p) {
    const std::size_t q = p * kq;
    std::uint8_t* z = werte.data() + p * kz;
    if (grau) {
      // Writes three channels, so the target must be Rgb or Rgba.
      z[0] = z[1] = z[2] = wert(q);
    } else {
      z[0] = wert(q);
      z[1] = wert(q + 1);
      z[2] = wert(q + 2);
    }
    // Alpha is the last source channel: offset 1 for GrauAlpha, 3 for Rgba.
    if (kz == 4) z[3] = alpha ? wert(q + kq - 1) : 255;
  }
  return aus;
}

Bild umwandeln(const Bild& quelle, Farben ziel) {
  if (quelle.bits() == 8) {
    const auto& w = quelle.werte8();
    return umwandeln(quelle, ziel, [&w](std::size_t i) { return w[i]; });
  }
  const auto& w = quelle.werte16();
  return umwandeln(quelle, ziel, [&w](std::size_t i) { return auf_8_bit(w[i]); });
}

}  // namespace

Dateiformat erkenne_format(std::span<const std::uint8_t> bytes) {
  if (beginnt_mit(bytes, 0, "\x89PNG\r\n\x1a\n")) return Dateiformat::Png;
  if (beginnt_mit(bytes, 0, "\xff\xd8\xff")) return Dateiformat::Jpeg;
  if (beginnt_mit(bytes, 0, "GIF8")) return Dateiformat::Gif;
  if (beginnt_mit(bytes, 0, "BM")) return Dateiformat::Bmp;
  // The explicit length keeps the zero bytes; without it "MM\0*" would shrink to "MM".
  if (beginnt_mit(bytes, 0, std::string_view("II*\0", 4)) || beginnt_mit(bytes, 0, std::string_view("MM\0*", 4))) {
    return Dateiformat::Tiff;
  }
  // "RIFF", Laenge, "WEBP" und mindestens ein Byte des ersten Blocks.
  if (bytes.size() >= 13 && beginnt_mit(bytes, 0, "RIFF") && beginnt_mit(bytes, 8, "WEBP")) return Dateiformat::Webp;
  return Dateiformat::Unbekannt;
}

Bild neues_bild(std::uint32_t breite, std::uint32_t hoehe, Farben farben, int bits) {
  Bild b{.breite = breite, .hoehe = hoehe, .farben = farben, .werte = {}};
  if (bits == 16) {
    // The vector type chosen here is what bits() later reports.
    b.werte = std::vector<std::uint16_t>(b.anzahl_werte());
  } else if (bits == 8) {
    b.werte = std::vector<std::uint8_t>(b.anzahl_werte());
  } else {
    throw std::invalid_argument("Bildtiefe muss 8 oder 16 Bit sein");
  }
  return b;
}

Ergebnis<Bild> dekodiere(std::span<const std::uint8_t> bytes, Grenzen grenzen) {
  switch (erkenne_format(bytes)) {
    case Dateiformat::Png:
      return dekodiere_png(bytes, grenzen);
    case Dateiformat::Jpeg:
      return dekodiere_jpeg(bytes, grenzen);
    default:
      return std::unexpected(intern::formatfehler());
  }
}

Ergebnis<Bild> dekodiere_verkleinert(std::span<const std::uint8_t> bytes, const Groessenwahl& groesse,
                                     Grenzen grenzen) {
  switch (erkenne_format(bytes)) {
    case Dateiformat::Png:
      return intern::dekodiere_png_zeilen(bytes, groesse, grenzen);
    case Dateiformat::Jpeg:
      return intern::dekodiere_jpeg_zeilen(bytes, groesse, grenzen);
    default:
      return std::unexpected(intern::formatfehler());
  }
}

Bild als_rgba8(Bild bild) {
  // Both conditions are needed: 16-bit RGBA still has to be reduced to 8 bits.
  if (bild.farben == Farben::Rgba && bild.bits() == 8) return bild;
  return umwandeln(bild, Farben::Rgba);
}

Bild als_rgb8(Bild bild) {
  if (bild.farben == Farben::Rgb && bild.bits() == 8) return bild;
  return umwandeln(bild, Farben::Rgb);
}

}  // namespace bild
