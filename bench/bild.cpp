// Verarbeitung einer Hintergrundvorlage: ein Foto von 4000 x 3000 Punkten (JPEG,
// 4:2:0, Qualitaet 90, wie aus einer Kamera) wird dekodiert, auf 1800 x 1350
// verkleinert und als Baseline-JPEG (Qualitaet 85, 4:4:4) kodiert, ohne Schreiben.
// Referenz: libjpeg-turbo allein, dasselbe Foto dekodiert und ein Bild der
// Zielgroesse mit denselben Einstellungen kodiert (ohne Verkleinern).

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_hilfen.hpp"
#include "kadu-daten/urkunden/bilder.hpp"

namespace {

// Bildinhalt mit Verlaeufen und Rauschen, damit das JPEG ungefaehr so gross wird
// wie ein Foto (nicht ein paar Kilobyte wie eine glatte Flaeche).
std::vector<std::uint8_t> foto_punkte(std::uint32_t breite, std::uint32_t hoehe) {
  std::vector<std::uint8_t> punkte(std::size_t{breite} * hoehe * 3);
  std::uint32_t zufall = 12345;
  for (std::uint32_t y = 0; y < hoehe; ++y) {
    for (std::uint32_t x = 0; x < breite; ++x) {
      zufall = zufall * 1664525u + 1013904223u;
      const int rauschen = static_cast<int>(zufall >> 27) - 16;
      std::uint8_t* p = punkte.data() + (std::size_t{y} * breite + x) * 3;
      p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 200 / breite) + 30 + rauschen, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 180 / hoehe) + 40 + rauschen, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(((x / 64 + y / 64) % 2) * 120) + 60 + rauschen, 0, 255));
    }
  }
  return punkte;
}

// Die Referenz hat keinen Fehlerweg: eine Meldung, dann Ende.
[[noreturn]] void jpeg_fehler(j_common_ptr info) {
  char meldung[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, meldung);
  std::fprintf(stderr, "bild-bench: libjpeg: %s\n", meldung);
  std::exit(1);
}

std::string kodiere_roh(const std::vector<std::uint8_t>& punkte, std::uint32_t breite, std::uint32_t hoehe,
                        int qualitaet, bool volle_aufloesung) {
  jpeg_compress_struct info{};
  jpeg_error_mgr fehler{};
  info.err = jpeg_std_error(&fehler);
  fehler.error_exit = jpeg_fehler;
  jpeg_create_compress(&info);
  unsigned char* puffer = nullptr;
  unsigned long groesse = 0;
  jpeg_mem_dest(&info, &puffer, &groesse);
  info.image_width = breite;
  info.image_height = hoehe;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, qualitaet, TRUE);
  if (volle_aufloesung) {
    for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < hoehe) {
    auto* zeile = const_cast<JSAMPROW>(punkte.data() + std::size_t{info.next_scanline} * breite * 3);
    jpeg_write_scanlines(&info, &zeile, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string aus(reinterpret_cast<const char*>(puffer), groesse);
  std::free(puffer);
  return aus;
}

std::vector<std::uint8_t> dekodiere_roh(const std::string& jpeg) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr fehler{};
  info.err = jpeg_std_error(&fehler);
  fehler.error_exit = jpeg_fehler;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  std::vector<std::uint8_t> punkte(std::size_t{info.output_width} * info.output_height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW zeile = punkte.data() + std::size_t{info.output_scanline} * info.output_width * 3;
    jpeg_read_scanlines(&info, &zeile, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return punkte;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  // Im Kurzlauf ein kleineres Foto, das trotzdem verkleinert wird.
  const std::uint32_t breite = lauf.waehle(2000u, 4000u);
  const std::uint32_t hoehe = lauf.waehle(1500u, 3000u);
  const int runden = lauf.waehle(1, 7);

  const std::string foto = kodiere_roh(foto_punkte(breite, hoehe), breite, hoehe, 90, false);
  const auto [ziel_b, ziel_h] = kadu_daten::vorlagen_groesse(breite, hoehe);
  const std::vector<std::uint8_t> zielbild = foto_punkte(ziel_b, ziel_h);
  std::printf("Foto %u x %u, %zu Bytes; Vorlage %u x %u\n", breite, hoehe, foto.size(), ziel_b, ziel_h);

  std::size_t ergebnis_bytes = 0;
  const double wir = bench::median_mikrosekunden(
      [&] {
        auto jpeg = kadu_daten::vorlagen_jpeg(foto);
        if (!jpeg) throw std::runtime_error(jpeg.error().text());
        ergebnis_bytes = jpeg->size();
      },
      runden);
  const double referenz = bench::median_mikrosekunden(
      [&] {
        const auto punkte = dekodiere_roh(foto);
        const auto jpeg = kodiere_roh(zielbild, ziel_b, ziel_h, 85, true);
        if (punkte.empty() || jpeg.empty()) throw std::runtime_error("leeres Ergebnis");
      },
      runden);
  std::printf("Vorlage %zu Bytes\n", ergebnis_bytes);
  bench::verhaeltnis_zeile("Vorlage verarbeiten (Dekodieren, Verkleinern, JPEG)", wir / 1000, referenz / 1000, "ms",
                           3.0);
  return 0;
}
