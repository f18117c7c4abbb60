// Verarbeitung einer Hintergrundvorlage: ein Foto von 4000 x 3000 Punkten (JPEG,
// 4:2:0, Qualitaet 90, wie aus einer Kamera) wird dekodiert, auf 1800 x 1350
// verkleinert und als Baseline-JPEG (Qualitaet 85, 4:4:4) kodiert, ohne Schreiben.
// Referenz: libjpeg-turbo allein, dasselbe Foto dekodiert und ein Bild der
// Zielgroesse mit denselben Einstellungen kodiert (ohne Verkleinern).
//
// Dazu der Schulstempel: der Spitzenspeicher beim Speichern eines grauen PNG von
// 23170 x 23170 Punkten (knapp unter der Grenze des Dekodierers, als Datei ein
// halbes Megabyte) gegen 1 GiB, und eine Urkunde mit dem groessten Stempel, der
// gespeichert werden kann (2000 x 2000 Punkte), gegen dieselbe Urkunde ohne ihn.

#include <png.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_hilfen.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/urkunden/bilder.hpp"
#include "kadu-pdf/urkunden_pdf.hpp"

namespace {

// Bildinhalt mit Verlaeufen und Rauschen, damit das JPEG ungefaehr so gross wird
// wie ein Foto (nicht ein paar Kilobyte wie eine glatte Flaeche).
std::vector<std::uint8_t> foto_punkte(std::uint32_t breite, std::uint32_t hoehe) {
  // Widening to size_t before multiplying keeps the product out of 32-bit arithmetic; 4000 x 3000
  // points need 36,000,000 bytes.
  std::vector<std::uint8_t> punkte(std::size_t{breite} * hoehe * 3);
  // The fixed start value yields the same picture on every run, so times and file sizes stay
  // comparable.
  std::uint32_t zufall = 12345;
  for (std::uint32_t y = 0; y < hoehe; ++y) {
    for (std::uint32_t x = 0; x < breite; ++x) {
      zufall = zufall * 1664525u + 1013904223u;
      // The unsigned step above wraps modulo 2^32. Its top five bits give 0 to 31, so the noise
      // lies between -16 and 15, and all three channels of a point share it.
      const int rauschen = static_cast<int>(zufall >> 27) - 16;
      std::uint8_t* p = punkte.data() + (std::size_t{y} * breite + x) * 3;
      // Red rises from left to right: at x = 3999 of 4000 it is 199 + 30 = 229 before the noise.
      // Green does the same from top to bottom, and blue alternates between 60 and 180 in squares
      // of 64 points.
      p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 200 / breite) + 30 + rauschen, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 180 / hoehe) + 40 + rauschen, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(((x / 64 + y / 64) % 2) * 120) + 60 + rauschen, 0, 255));
    }
  }
  return punkte;
}

// Die Referenz hat keinen Fehlerweg: eine Meldung, dann Ende.
[[noreturn]] void jpeg_fehler(j_common_ptr info) {
  // libjpeg requires that error_exit does not return to it, so the process ends here. The buffer
  // has the length the library prescribes for format_message.
  char meldung[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, meldung);
  std::fprintf(stderr, "bild-bench: libjpeg: %s\n", meldung);
  std::exit(1);
}

// Encodes RGB rows into a JPEG in memory. It serves both to make the test photo, with reduced
// colour resolution, and as the encoding half of the reference, with full colour resolution.
std::string kodiere_roh(const std::vector<std::uint8_t>& punkte, std::uint32_t breite, std::uint32_t hoehe,
                        int qualitaet, bool volle_aufloesung) {
  jpeg_compress_struct info{};
  jpeg_error_mgr fehler{};
  // The error manager must be in place before jpeg_create_compress, which can already report
  // errors. jpeg_std_error fills in all the handlers, so the own error_exit is set after it.
  info.err = jpeg_std_error(&fehler);
  fehler.error_exit = jpeg_fehler;
  jpeg_create_compress(&info);
  unsigned char* puffer = nullptr;
  unsigned long groesse = 0;
  // With a null pointer and size 0 the library allocates the buffer itself and enlarges it as
  // needed; freeing it is left to the caller.
  jpeg_mem_dest(&info, &puffer, &groesse);
  info.image_width = breite;
  info.image_height = hoehe;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already and overwrites the other parameters, so quality and
  // sampling have to follow it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, qualitaet, TRUE);
  if (volle_aufloesung) {
    // The defaults store colour at half resolution in both directions (4:2:0). Factors of 1 for
    // all components give 4:4:4.
    for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < hoehe) {
    // The library's interface wants a non-const pointer but only reads the row.
    // jpeg_write_scanlines advances next_scanline, which drives the loop.
    auto* zeile = const_cast<JSAMPROW>(punkte.data() + std::size_t{info.next_scanline} * breite * 3);
    jpeg_write_scanlines(&info, &zeile, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // puffer and groesse are final only after jpeg_finish_compress, so the copy is made here; the
  // buffer comes from malloc and is returned with free.
  std::string aus(reinterpret_cast<const char*>(puffer), groesse);
  std::free(puffer);
  return aus;
}

// The decoding half of the reference: the full picture as RGB, three bytes per point, without any
// scaling.
std::vector<std::uint8_t> dekodiere_roh(const std::string& jpeg) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr fehler{};
  info.err = jpeg_std_error(&fehler);
  fehler.error_exit = jpeg_fehler;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  // Belongs between the two calls: jpeg_read_header sets a default colour space, and
  // jpeg_start_decompress fixes the output format and the output size used below.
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

[[noreturn]] void abbruch(const std::string& text) {
  std::fprintf(stderr, "bild-bench: %s\n", text.c_str());
  std::exit(1);
}

void png_anhaengen(png_structp png, png_bytep daten, std::size_t anzahl) {
  // The pointer is the one handed to png_set_write_fn, so libpng's output is appended to the
  // string in graues_png.
  auto* aus = static_cast<std::string*>(png_get_io_ptr(png));
  aus->append(reinterpret_cast<const char*>(daten), anzahl);
}

// Ein graues PNG, Zeile fuer Zeile geschrieben: das Bild selbst liegt nie im Speicher.
std::string graues_png(std::uint32_t seite) {
  std::string aus;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A later libpng error jumps back to this setjmp, which then returns non-zero and leads to
  // abbruch. The null tests come first so that png_jmpbuf is not applied to a null pointer.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) abbruch("libpng schreibt das graue PNG nicht");
  png_set_write_fn(png, &aus, png_anhaengen, nullptr);
  png_set_IHDR(png, info, seite, seite, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> zeile(seite);
  for (std::uint32_t y = 0; y < seite; ++y) {
    // A whole row has one grey value, from 64 at the top to 191 at the bottom (23169 * 128 / 23170
    // = 127). Such rows compress very well, which keeps the file small despite its many points.
    std::fill(zeile.begin(), zeile.end(), static_cast<std::uint8_t>(64 + y * 128 / seite));
    png_write_row(png, zeile.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return aus;
}

// The peak since the start of the process, which never falls again. Linux reports ru_maxrss in
// KiB, so dividing by 1024 gives MiB.
double spitzenspeicher_mib() {
  rusage nutzung{};
  ::getrusage(RUSAGE_SELF, &nutzung);
  return static_cast<double>(nutzung.ru_maxrss) / 1024.0;
}

// Ein Stempel, wie ihn eine Schule einscannt: ein blauer Ring mit Schrift auf
// durchsichtigem Grund, die Kanten weich.
bild::Bild stempel(std::uint32_t seite) {
  bild::Bild b = bild::neues_bild(seite, seite, bild::Farben::Rgba);
  auto& w = std::get<0>(b.werte);
  const double mitte = seite / 2.0;
  for (std::uint32_t y = 0; y < seite; ++y) {
    for (std::uint32_t x = 0; x < seite; ++x) {
      const double dx = x - mitte, dy = y - mitte;
      // Distance from the centre as a share of half the side: 0 in the middle, 1 at the middle of
      // an edge, more in the corners. The outer ring is strongest at 0.92 and fades to nothing
      // 0.025 away from it, at 0.895 and 0.945.
      const double r = std::sqrt(dx * dx + dy * dy) / mitte;
      // Aussen- und Innenring, dazwischen Striche wie Buchstaben.
      double deckung = std::clamp(1.0 - std::abs(r - 0.92) * 40, 0.0, 1.0) +
                       std::clamp(1.0 - std::abs(r - 0.62) * 60, 0.0, 1.0);
      // Fills every third cell of a 37 x 53 grid between the rings, shifted from row to row. A
      // coverage of 0.8 becomes an alpha of 204.
      if (r > 0.66 && r < 0.88 && (x / 37 + y / 53) % 3 == 0) deckung += 0.8;
      std::uint8_t* p = w.data() + (std::size_t{y} * seite + x) * 4;
      p[0] = 30;
      p[1] = 60;
      p[2] = 170;
      // The contributions can add up to more than 1, so they are limited before scaling to 0 to
      // 255. Colour is the same everywhere; only alpha draws the shape.
      p[3] = static_cast<std::uint8_t>(std::clamp(deckung, 0.0, 1.0) * 255);
    }
  }
  return b;
}

void stempel_messen(const bench::Lauf& lauf, int runden) {
  // Speicher: das graue Riesenbild durch den ganzen Weg des Hochladens ohne Schreiben.
  const std::uint32_t seite = lauf.waehle(4000u, 23170u);
  // Built before the first reading, so the memory for the file itself is already part of the
  // starting value.
  const std::string grau = graues_png(seite);
  const double vorher = spitzenspeicher_mib();
  const auto gespeichert = kadu_daten::normalisiertes_png(grau);
  if (!gespeichert) abbruch("Stempel: " + gespeichert.error().diagnose());
  // Shows only what goes beyond the earlier peak. Work that fits below that peak would count as 0,
  // which is why this measurement runs before anything large.
  const double zusaetzlich = spitzenspeicher_mib() - vorher;
  std::printf("Stempel %u x %u grau, %zu Bytes; gespeichert %zu Bytes, Spitzenspeicher %.1f MiB mehr\n", seite, seite,
              grau.size(), gespeichert->size(), zusaetzlich);
  // The reference is the limit itself, 1024 MiB, so the factor is the share of it in use: 512 MiB
  // would print 0.50.
  bench::verhaeltnis_zeile("Stempel " + std::to_string(seite) + " x " + std::to_string(seite) +
                               " grau speichern: Spitzenspeicher gegen 1 GiB",
                           zusaetzlich, 1024, "MiB", 1.0);

  // Zeit: eine Urkunde mit dem groessten gespeicherten Stempel gegen eine ohne.
  // Groesser hochgeladen, als 2000 x 2000 gespeichert.
  const auto hochgeladen = bild::kodiere_png(stempel(lauf.waehle(600u, 2400u)));
  if (!hochgeladen) abbruch("Stempel kodieren");
  // Takes the stamp through the same function as the grey picture above, so the certificates are
  // rendered with what would really be stored and not with the raw upload.
  const auto groesster = kadu_daten::normalisiertes_png(
      std::string_view(reinterpret_cast<const char*>(hochgeladen->data()), hochgeladen->size()));
  if (!groesster) abbruch("Stempel: " + groesster.error().diagnose());
  // The layout keeps the stamp active in both measurements; whether one is drawn depends on the
  // image in eingabe alone.
  auto layout = kadu_daten::lies_json_text(R"({"teilnahme": {
      "seite": {"breite_mm": 145.25, "hoehe_mm": 210},
      "jahr": {"x": 112, "y": 62.5, "groesse": 12, "zentriert": false},
      "punkte": {"x": 82, "y": 107, "groesse": 12, "rechtsbuendig": true},
      "name": {"x": 96, "y": 127, "breite_mm": 92, "groesse": 14, "zentriert": true},
      "veranstalter_datum": {"x": 54.5, "y": 184, "groesse": 12, "zentriert": false},
      "schulstempel": {"aktiv": true, "x": 54.5, "y": 205, "breite_mm": 40}}})");
  if (!layout) abbruch("Layout");
  kadu_pdf::UrkundenPdfEingabe eingabe{.layout = std::make_shared<const kadu_daten::JsonWert>(std::move(*layout)),
                                      .veranstalter = "Velmar für Sport",
                                      .datum = "18.06.2026",
                                      .jahr = "26",
                                      .schulstempel = *groesster,
                                      .unterschrift = std::nullopt};
  const kadu_pdf::UrkundenDatensatz urkunde{.typ = "teilnahme",
                                            .vorname = "Ole",
                                            .nachname = "Sommerfeld",
                                            .klasse = "5a",
                                            .leistungen = {},
                                            .alle_leistungen = {},
                                            .punkte = 812};
  // Captures eingabe by reference, so the same lambda renders with or without the stamp, depending
  // on what eingabe holds at the time of the call.
  const auto eine = [&] {
    if (!kadu_pdf::rendere_eine_urkunde(eingabe, urkunde)) abbruch("rendere_eine_urkunde");
  };
  // A single certificate is quick, so it gets three times the rounds: 15 in the full run and 3 in
  // the short one.
  const double mit = bench::median_mikrosekunden(eine, runden * 3);
  // Must come after the run with the stamp and before the one without; the image remains available
  // in groesster.
  eingabe.schulstempel.reset();
  const double ohne = bench::median_mikrosekunden(eine, runden * 3);
  std::printf("Urkunde mit Stempel (%zu Bytes PNG): %.3f ms, ohne: %.3f ms\n", groesster->size(), mit / 1000,
              ohne / 1000);
  bench::verhaeltnis_zeile("Eine Urkunde mit dem groessten Stempel gegen eine ohne", mit / 1000, ohne / 1000, "ms",
                           1.5);

  // Alle Urkunden eines Typs in einem PDF: der Stempel wird einmal gelesen.
  const std::vector<kadu_pdf::UrkundenDatensatz> alle(lauf.waehle<std::size_t>(5, 500), urkunde);
  // All entries are copies of one record, so the two measurements differ only in the stamp.
  const auto viele = [&] {
    if (!kadu_pdf::rendere_urkunden(eingabe, alle)) abbruch("rendere_urkunden");
  };
  // Here the order is reversed: eingabe still has no stamp from the measurement above, and the
  // next line puts it back for the second run.
  const double viele_ohne = bench::median_mikrosekunden(viele, runden);
  eingabe.schulstempel = *groesster;
  const double viele_mit = bench::median_mikrosekunden(viele, runden);
  bench::verhaeltnis_zeile(std::to_string(alle.size()) + " Urkunden in einem PDF mit dem groessten Stempel gegen ohne",
                           viele_mit / 1000, viele_ohne / 1000, "ms", 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  // Zuerst, solange der Spitzenspeicher des Prozesses noch nichts anderes zeigt.
  stempel_messen(lauf, lauf.waehle(1, 5));
  // Im Kurzlauf ein kleineres Foto, das trotzdem verkleinert wird.
  const std::uint32_t breite = lauf.waehle(2000u, 4000u);
  const std::uint32_t hoehe = lauf.waehle(1500u, 3000u);
  const int runden = lauf.waehle(1, 7);

  // Generated and encoded once, outside the timing; both sides then decode exactly these bytes.
  const std::string foto = kodiere_roh(foto_punkte(breite, hoehe), breite, hoehe, 90, false);
  const auto [ziel_b, ziel_h] = kadu_daten::vorlagen_groesse(breite, hoehe);
  // The reference gets a ready picture of the target size instead of a scaled one, so its time
  // holds decoding and encoding but no scaling. The size comes from the same function family that
  // makes the template, so both sides are meant to encode equally many points.
  const std::vector<std::uint8_t> zielbild = foto_punkte(ziel_b, ziel_h);
  std::printf("Foto %u x %u, %zu Bytes; Vorlage %u x %u\n", breite, hoehe, foto.size(), ziel_b, ziel_h);

  std::size_t ergebnis_bytes = 0;
  const double wir = bench::median_mikrosekunden(
      [&] {
        auto jpeg = kadu_daten::vorlagen_jpeg(foto);
        if (!jpeg) throw std::runtime_error(jpeg.error().text());
        // Kept for the line printed after the measurement; each round overwrites it with the same
        // picture's size.
        ergebnis_bytes = jpeg->size();
      },
      runden);
  const double referenz = bench::median_mikrosekunden(
      [&] {
        const auto punkte = dekodiere_roh(foto);
        const auto jpeg = kodiere_roh(zielbild, ziel_b, ziel_h, 85, true);
        // Looks at both results, so an empty picture cannot pass as a very fast reference.
        if (punkte.empty() || jpeg.empty()) throw std::runtime_error("leeres Ergebnis");
      },
      runden);
  std::printf("Vorlage %zu Bytes\n", ergebnis_bytes);
  // Microseconds become milliseconds on both sides. With 150 ms against 60 ms the factor would be
  // 2.50 and within the target of at most 3.0, which leaves room for the scaling the reference
  // does not do.
  bench::verhaeltnis_zeile("Vorlage verarbeiten (Dekodieren, Verkleinern, JPEG)", wir / 1000, referenz / 1000, "ms",
                           3.0);
  return 0;
}
