// JPEG ueber libjpeg-turbo. Wie bei PNG: Fehler springen mit longjmp zum setjmp
// der jeweiligen Stufe, dazwischen nur Rahmen ohne Destruktoren; Speicher und
// Aufraeumen gehoeren dem Aufrufer der Stufen.
#include "plattform/bild/bild.hpp"

#include "plattform/bild/intern/aufraeumen.hpp"
#include "plattform/bild/intern/fehler.hpp"
#include "plattform/bild/intern/zeilensenke.hpp"

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <stdexcept>

namespace bild {

namespace {

// Die Fehlerverwaltung von libjpeg mit Sprungziel und letzter Meldung.
struct JpegFehler {
  jpeg_error_mgr basis;  // muss vorne stehen: libjpeg kennt nur diesen Teil
  std::jmp_buf sprung;
  char meldung[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_abbrechen(j_common_ptr info) {
  auto* fehler = reinterpret_cast<JpegFehler*>(info->err);
  (*info->err->format_message)(info, fehler->meldung);
  std::longjmp(fehler->sprung, 1);
}

// Warnungen nie auf stderr. Abgeschnittene Daten (bis zur fehlenden Endmarke)
// fuellt libjpeg sonst grau auf; so ein Bild gilt hier als nicht lesbar.
void jpeg_meldung(j_common_ptr info, int stufe) {
  if (stufe >= 0) return;
  if (info->err->msg_code == JWRN_JPEG_EOF) jpeg_abbrechen(info);
  ++info->err->num_warnings;
}

void jpeg_fehlerverwaltung(JpegFehler& fehler, jpeg_error_mgr*& ziel) {
  ziel = jpeg_std_error(&fehler.basis);
  fehler.basis.error_exit = jpeg_abbrechen;
  fehler.basis.emit_message = jpeg_meldung;
  fehler.basis.output_message = [](j_common_ptr) {};
}

struct JpegLeser {
  jpeg_decompress_struct info;  // mem == nullptr: nie angelegt
  JpegFehler fehler;
};

struct JpegKopf {
  std::uint32_t breite = 0;
  std::uint32_t hoehe = 0;
  int kanaele = 0;
  bool cmyk = false;
  bool adobe = false;
  int orientierung = 1;  // EXIF, 1 bis 8
};

// Die Orientierung aus dem EXIF-Block (APP1 "Exif\0\0", TIFF-Kopf, erstes IFD, Tag
// 0x0112); 1 (aufrecht), wo er fehlt oder nicht stimmt.
int exif_orientierung(const std::uint8_t* daten, std::size_t laenge) {
  if (laenge < 6 + 8 || std::memcmp(daten, "Exif\0\0", 6) != 0) return 1;
  const std::uint8_t* tiff = daten + 6;
  const std::size_t n = laenge - 6;
  const bool intel = tiff[0] == 'I' && tiff[1] == 'I';
  if (!intel && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto u16 = [&](std::size_t at) -> std::uint32_t {
    return intel ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
  };
  const auto u32 = [&](std::size_t at) -> std::uint32_t {
    return intel ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const std::size_t ifd = u32(4);
  if (ifd > n || n - ifd < 2) return 1;
  const std::size_t eintraege = u16(ifd);
  for (std::size_t i = 0; i < eintraege; ++i) {
    const std::size_t at = ifd + 2 + i * 12;
    if (at > n || n - at < 12) return 1;
    if (u16(at) != 0x0112) continue;
    // SHORT, ein Wert, links im Wertfeld.
    if (u16(at + 2) != 3 || u32(at + 4) != 1) return 1;
    const std::uint32_t wert = u16(at + 8);
    return wert >= 1 && wert <= 8 ? static_cast<int>(wert) : 1;
  }
  return 1;
}

// Die Orientierungen 5 bis 8 tauschen Breite und Hoehe.
bool tauscht_seiten(int orientierung) { return orientierung >= 5; }

// Das Bild, wie es aufrecht steht: jeder Zielpunkt (x, y) aus dem Quellpunkt, den die
// EXIF-Orientierung dort hinstellt (2 spiegelt waagrecht, 3 dreht um 180 Grad, 6 um
// 90 Grad im Uhrzeigersinn, 8 gegen ihn, 4, 5 und 7 entsprechend).
Bild aufrecht(Bild quelle, int orientierung) {
  if (orientierung <= 1 || orientierung > 8) return quelle;
  const std::uint32_t w = quelle.breite;
  const std::uint32_t h = quelle.hoehe;
  const bool tausch = tauscht_seiten(orientierung);
  Bild ziel = neues_bild(tausch ? h : w, tausch ? w : h, quelle.farben);
  const std::size_t k = quelle.kanaele();
  const auto& von = quelle.werte8();
  auto& nach = std::get<0>(ziel.werte);
  for (std::uint32_t y = 0; y < ziel.hoehe; ++y) {
    for (std::uint32_t x = 0; x < ziel.breite; ++x) {
      std::uint32_t sx = x, sy = y;
      switch (orientierung) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      const std::uint8_t* q = von.data() + (std::size_t{sy} * w + sx) * k;
      std::copy(q, q + k, nach.data() + (std::size_t{y} * ziel.breite + x) * k);
    }
  }
  return ziel;
}

// Stufe 1: Kopf lesen, Ausgabefarben waehlen, Groesse berechnen.
bool lies_kopf(JpegLeser& leser, std::span<const std::uint8_t> bytes, std::uint64_t grenze, JpegKopf& kopf) {
  if (setjmp(leser.fehler.sprung)) return false;
  jpeg_create_decompress(&leser.info);
  jpeg_mem_src(&leser.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&leser.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&leser.info, TRUE);
  for (jpeg_saved_marker_ptr m = leser.info.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    kopf.orientierung = exif_orientierung(m->data, m->data_length);
    if (kopf.orientierung != 1) break;
  }
  switch (leser.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      leser.info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      leser.info.out_color_space = JCS_CMYK;
      break;
    default:
      leser.info.out_color_space = JCS_RGB;
      break;
  }
  // Auch die Puffer fuer mehrteilige (progressive) Bilder bleiben unter der Grenze.
  leser.info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(grenze, LONG_MAX));
  jpeg_calc_output_dimensions(&leser.info);
  kopf.breite = leser.info.output_width;
  kopf.hoehe = leser.info.output_height;
  kopf.kanaele = leser.info.out_color_components;
  kopf.cmyk = leser.info.out_color_space == JCS_CMYK;
  kopf.adobe = leser.info.saw_Adobe_marker != 0;
  return true;
}

std::uint8_t mal(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

// CMYK auf RGB ohne Farbprofil, eine Zeile. Mit Adobe-Marke stehen die Werte
// invertiert in der Datei (so schreiben es die ueblichen Programme), sonst gerade.
void cmyk_zu_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t breite, bool invertiert) {
  for (std::size_t p = 0; p < breite; ++p) {
    unsigned c = cmyk[p * 4], m = cmyk[p * 4 + 1], y = cmyk[p * 4 + 2], k = cmyk[p * 4 + 3];
    if (!invertiert) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[p * 3] = mal(c, k);
    rgb[p * 3 + 1] = mal(m, k);
    rgb[p * 3 + 2] = mal(y, k);
  }
}

// Stufe 2: eine Zeile nach der anderen in denselben Puffer und gleich an die Senke;
// CMYK geht erst durch rgb.
bool lies_zeilen(JpegLeser& leser, const JpegKopf& kopf, std::uint8_t* zeile, std::uint8_t* rgb,
                 intern::Zeilensenke& senke) {
  if (setjmp(leser.fehler.sprung)) return false;
  jpeg_start_decompress(&leser.info);
  if (leser.info.output_width != kopf.breite || leser.info.output_height != kopf.hoehe ||
      leser.info.output_components != kopf.kanaele) {
    ERREXIT(&leser.info, JERR_BAD_LENGTH);
  }
  while (leser.info.output_scanline < leser.info.output_height) {
    JSAMPROW z = zeile;
    jpeg_read_scanlines(&leser.info, &z, 1);
    if (kopf.cmyk) {
      cmyk_zu_rgb(zeile, rgb, kopf.breite, kopf.adobe);
      senke.zeile(rgb);
    } else {
      senke.zeile(zeile);
    }
  }
  jpeg_finish_decompress(&leser.info);
  return true;
}

struct JpegSchreiber {
  jpeg_compress_struct info;
  JpegFehler fehler;
  unsigned char* puffer = nullptr;  // von libjpeg mit malloc angelegt
  unsigned long groesse = 0;
};

bool schreibe_bild(JpegSchreiber& s, const Bild& bild, int qualitaet) {
  if (setjmp(s.fehler.sprung)) return false;
  jpeg_create_compress(&s.info);
  jpeg_mem_dest(&s.info, &s.puffer, &s.groesse);
  s.info.image_width = bild.breite;
  s.info.image_height = bild.hoehe;
  s.info.input_components = static_cast<int>(bild.kanaele());
  s.info.in_color_space = bild.farben == Farben::Grau ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s.info);
  jpeg_set_quality(&s.info, qualitaet, TRUE);
  for (int i = 0; i < s.info.num_components; ++i) {
    s.info.comp_info[i].h_samp_factor = 1;
    s.info.comp_info[i].v_samp_factor = 1;
  }
  s.info.optimize_coding = FALSE;
  s.info.write_JFIF_header = TRUE;
  s.info.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&s.info, TRUE);
  const std::size_t zeilenbytes = std::size_t{bild.breite} * bild.kanaele();
  auto* basis = const_cast<std::uint8_t*>(bild.werte8().data());
  JSAMPROW zeilen[16];
  while (s.info.next_scanline < s.info.image_height) {
    const JDIMENSION anzahl = std::min<JDIMENSION>(s.info.image_height - s.info.next_scanline, 16);
    for (JDIMENSION i = 0; i < anzahl; ++i) zeilen[i] = basis + std::size_t{s.info.next_scanline + i} * zeilenbytes;
    jpeg_write_scanlines(&s.info, zeilen, anzahl);
  }
  jpeg_finish_compress(&s.info);
  return true;
}

}  // namespace

Ergebnis<Bild> intern::dekodiere_jpeg_zeilen(std::span<const std::uint8_t> bytes, const Groessenwahl& groesse,
                                             Grenzen grenzen) {
  JpegLeser leser{};
  jpeg_fehlerverwaltung(leser.fehler, leser.info.err);
  intern::Aufraeumen aufraeumen([&leser] { jpeg_destroy_decompress(&leser.info); });
  JpegKopf kopf;
  if (!lies_kopf(leser, bytes, grenzen.speicher, kopf)) {
    return std::unexpected(intern::dekodierfehler(leser.fehler.meldung));
  }
  const std::uint64_t bedarf = intern::bildbytes(kopf.breite, kopf.hoehe, static_cast<std::uint64_t>(kopf.kanaele));
  if (bedarf > grenzen.speicher) {
    return std::unexpected(intern::speicherfehler(bedarf, grenzen.speicher, kopf.breite, kopf.hoehe));
  }
  if (kopf.kanaele != 1 && kopf.kanaele != 3 && kopf.kanaele != 4) {
    return std::unexpected(intern::dekodierfehler("unerwartete Zahl von Farbkomponenten"));
  }
  // Die Groessenwahl sieht das Bild aufrecht; gefiltert wird beim Lesen in der Lage
  // der Datei, gedreht erst das fertige (kleinere) Bild.
  const bool tausch = tauscht_seiten(kopf.orientierung);
  auto [ziel_breite, ziel_hoehe] = tausch ? intern::zielgroesse(groesse, kopf.hoehe, kopf.breite)
                                          : intern::zielgroesse(groesse, kopf.breite, kopf.hoehe);
  if (tausch) std::swap(ziel_breite, ziel_hoehe);
  intern::Bildsenke senke(kopf.breite, kopf.hoehe, kopf.kanaele == 1 ? Farben::Grau : Farben::Rgb, 8, ziel_breite,
                          ziel_hoehe);
  std::vector<std::uint8_t> zeile(std::size_t{kopf.breite} * static_cast<std::size_t>(kopf.kanaele));
  std::vector<std::uint8_t> rgb(kopf.cmyk ? std::size_t{kopf.breite} * 3 : 0);
  if (!lies_zeilen(leser, kopf, zeile.data(), rgb.data(), senke)) {
    return std::unexpected(intern::dekodierfehler(leser.fehler.meldung));
  }
  return aufrecht(senke.nimm(), kopf.orientierung);
}

Ergebnis<Bild> dekodiere_jpeg(std::span<const std::uint8_t> bytes, Grenzen grenzen) {
  return intern::dekodiere_jpeg_zeilen(bytes, intern::unveraendert, grenzen);
}

Ergebnis<Bytes> kodiere_jpeg(const Bild& bild, JpegEinstellungen einstellungen) {
  if ((bild.farben != Farben::Grau && bild.farben != Farben::Rgb) || bild.bits() != 8) {
    throw std::invalid_argument("kodiere_jpeg: nur Grau oder RGB mit 8 Bit");
  }
  if (bild.breite == 0 || bild.hoehe == 0 || bild.werte8().size() != bild.anzahl_werte()) {
    throw std::invalid_argument("kodiere_jpeg: Groesse und Werte passen nicht zusammen");
  }
  JpegSchreiber s{};
  jpeg_fehlerverwaltung(s.fehler, s.info.err);
  intern::Aufraeumen aufraeumen([&s] {
    jpeg_destroy_compress(&s.info);
    std::free(s.puffer);
  });
  if (!schreibe_bild(s, bild, einstellungen.qualitaet)) return std::unexpected(intern::kodierfehler(s.fehler.meldung));
  return Bytes(s.puffer, s.puffer + s.groesse);
}

}  // namespace bild
