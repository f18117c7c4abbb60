#pragma once

// Aendert die Groesse im IHDR eines fertigen PNG und rechnet dessen CRC neu: ein
// kleines Bild, dessen Kopf ein riesiges verspricht.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testhilfen {

// CRC-32 der PNG-Bloecke (Polynom 0xEDB88320).
inline std::uint32_t png_crc32(const std::uint8_t* daten, std::size_t anzahl) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < anzahl; ++i) {
    crc ^= daten[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

template <class Bytes>
Bytes png_mit_groesse(Bytes png, std::uint32_t breite, std::uint32_t hoehe) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<typename Bytes::value_type>(breite >> (24 - 8 * i));
    png[20 + i] = static_cast<typename Bytes::value_type>(hoehe >> (24 - 8 * i));
  }
  const std::uint32_t crc = png_crc32(reinterpret_cast<const std::uint8_t*>(png.data()) + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<typename Bytes::value_type>(crc >> (24 - 8 * i));
  return png;
}

}  // namespace testhilfen
