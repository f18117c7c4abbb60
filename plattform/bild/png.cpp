// PNG ueber libpng 1.6. libpng meldet Fehler mit longjmp zum setjmp der
// jeweiligen Stufe: zwischen diesen Stellen stehen nur C-artige Rahmen ohne
// Destruktoren (die Stufen selbst, libpng, die Rueckrufe). Speicher und
// Aufraeumen gehoeren dem Aufrufer der Stufen.
#include "plattform/bild/bild.hpp"

#include "plattform/bild/intern/aufraeumen.hpp"
#include "plattform/bild/intern/fehler.hpp"
#include "plattform/bild/intern/zeilensenke.hpp"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace bild {

namespace {

// PNG stores 16-bit samples with the high byte first. On a little-endian machine both directions
// must swap the two bytes, so that the uint16_t values of a Bild are in native order.
constexpr bool KleinesEnde = std::endian::native == std::endian::little;

// Was Stufen und Rueckrufe teilen; ohne Destruktor.
struct PngLauf {
  // Both pointers stay null until their create call succeeds. The destroy functions of libpng
  // accept that, so one clean-up covers every stage of a failed start.
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Lives in the caller's frame, so the text written before the longjmp can still be read once the
  // stage has returned false.
  char meldung[200] = {};
  // Lesen
  const std::uint8_t* daten = nullptr;
  std::size_t groesse = 0;
  // Never greater than groesse; png_lesen relies on this when it subtracts.
  std::size_t position = 0;
  // Schreiben
  Bytes* ausgabe = nullptr;
};

// libpng requires that an error handler does not return. The text is copied first, cut to 199
// characters plus the terminator, and then control lands at the setjmp of the running stage, which
// returns false.
[[noreturn]] void png_fehler(png_structp png, png_const_charp text) {
  auto* lauf = static_cast<PngLauf*>(png_get_error_ptr(png));
  std::snprintf(lauf->meldung, sizeof lauf->meldung, "%s", text != nullptr ? text : "");
  png_longjmp(png, 1);
}

// Warnings are dropped and the run goes on; they never reach the result.
void png_warnung(png_structp, png_const_charp) {}

void png_lesen(png_structp png, png_bytep ziel, std::size_t anzahl) {
  auto* lauf = static_cast<PngLauf*>(png_get_io_ptr(png));
  // Compares with the remaining bytes instead of adding to position, which could overflow. With
  // groesse 100 and position 96, a request for 8 bytes fails because 4 < 8. png_error does not
  // return, so the copy below is not reached.
  if (lauf->groesse - lauf->position < anzahl) png_error(png, "Daten enden vor dem Bild");
  std::memcpy(ziel, lauf->daten + lauf->position, anzahl);
  lauf->position += anzahl;
}

// Ausnahmen duerfen nicht durch libpng laufen: hier gefangen, der Fehler folgt
// erst nach dem Ende dieses Rahmens.
bool anhaengen(Bytes& ausgabe, const png_byte* daten, std::size_t anzahl) noexcept {
  try {
    ausgabe.insert(ausgabe.end(), daten, daten + anzahl);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// After a failure the bytes already appended stay in the output, but kodiere_png then returns the
// error instead of them.
void png_schreiben(png_structp png, png_bytep daten, std::size_t anzahl) {
  auto* lauf = static_cast<PngLauf*>(png_get_io_ptr(png));
  if (!anhaengen(*lauf->ausgabe, daten, anzahl)) png_error(png, "kein Speicher fuer die Ausgabe");
}

// Memory needs no flushing, yet the function must exist: given a null pointer, libpng would fall
// back to its own flush, which treats the io pointer as a FILE.
void png_leeren(png_structp) {}

// Describes the rows as libpng delivers them after the conversions, not as the file stores them. A
// 4-bit palette image with transparency arrives here with 4 channels of 8 bits.
struct Kopf {
  std::uint32_t breite = 0;
  std::uint32_t hoehe = 0;
  int kanaele = 0;
  int bits = 0;
  std::size_t zeilenbytes = 0;
};

// Stufe 1: Kopf lesen und die Umwandlungen festlegen.
bool lies_kopf(PngLauf& lauf, Kopf& kopf) {
  // Every stage sets its own jump target, because a target from a function that has already
  // returned must not be used.
  if (setjmp(png_jmpbuf(lauf.png))) return false;
  png_set_read_fn(lauf.png, &lauf, png_lesen);
  png_read_info(lauf.png, lauf.info);
  const int farbtyp = png_get_color_type(lauf.png, lauf.info);
  const int tiefe = png_get_bit_depth(lauf.png, lauf.info);
  if (farbtyp == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(lauf.png);
  // Scales to the full range, so the 1 of a 1-bit image becomes 255, not 1.
  if (farbtyp == PNG_COLOR_TYPE_GRAY && tiefe < 8) png_set_expand_gray_1_2_4_to_8(lauf.png);
  // Adds an alpha channel: grey goes from 1 to 2 channels, RGB or an expanded palette from 3 to 4.
  if (png_get_valid(lauf.png, lauf.info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(lauf.png);
  if (tiefe == 16 && KleinesEnde) png_set_swap(lauf.png);
  png_set_interlace_handling(lauf.png);
  // Has to follow all the conversions above and precede the queries below, which otherwise would
  // still report the file's layout. For a palette image 10 pixels wide with 8-bit indices, the row
  // length changes here from 10 to 30 bytes.
  png_read_update_info(lauf.png, lauf.info);
  kopf.breite = png_get_image_width(lauf.png, lauf.info);
  kopf.hoehe = png_get_image_height(lauf.png, lauf.info);
  kopf.kanaele = png_get_channels(lauf.png, lauf.info);
  kopf.bits = png_get_bit_depth(lauf.png, lauf.info);
  kopf.zeilenbytes = png_get_rowbytes(lauf.png, lauf.info);
  return true;
}

// Stufe 2: alle Zeilen (auch die Durchgaenge des Interlacing) und der Rest bis
// IEND; was danach kommt, wird nicht gelesen.
bool lies_zeilen(PngLauf& lauf, png_bytepp zeilen) {
  // The caller owns the pointer array and the pixels. This frame holds nothing with a destructor
  // that the jump could skip.
  if (setjmp(png_jmpbuf(lauf.png))) return false;
  png_read_image(lauf.png, zeilen);
  png_read_end(lauf.png, nullptr);
  return true;
}

// Stufe 2 ohne Interlacing: eine Zeile nach der anderen in denselben Puffer, jede
// gleich an die Senke; dann der Rest bis IEND.
bool lies_zeilen_einzeln(PngLauf& lauf, png_bytep zeile, std::uint32_t hoehe, intern::Zeilensenke& senke) {
  if (setjmp(png_jmpbuf(lauf.png))) return false;
  for (std::uint32_t y = 0; y < hoehe; ++y) {
    png_read_row(lauf.png, zeile, nullptr);
    // Runs between two libpng calls, not inside one, so an exception from the sink would not pass
    // through libpng. The sink must be done with the row on return, since the next read overwrites
    // it.
    senke.zeile(zeile);
  }
  png_read_end(lauf.png, nullptr);
  return true;
}

bool schreibe_bild(PngLauf& lauf, const Bild& bild, png_bytepp zeilen) {
  if (setjmp(png_jmpbuf(lauf.png))) return false;
  // Indexed by channel count minus one, so the count must be 1 to 4: 3 channels pick entry 2, RGB.
  static constexpr int Farbtypen[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_write_fn(lauf.png, &lauf, png_schreiben, png_leeren);
  png_set_IHDR(lauf.png, lauf.info, bild.breite, bild.hoehe, bild.bits(), Farbtypen[bild.kanaele() - 1],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(lauf.png, lauf.info);
  // Must come after png_write_info: png_set_swap takes effect only if the writer already knows its
  // depth is 16, and that is set when the header is written.
  if (bild.bits() == 16 && KleinesEnde) png_set_swap(lauf.png);
  png_write_image(lauf.png, zeilen);
  png_write_end(lauf.png, nullptr);
  return true;
}

// The pointers refer into the given values and hold only while that buffer is neither moved nor
// resized. The const is cast away because libpng's row type has none; when encoding, the rows are
// only read. With 30 bytes per row, row 2 starts at byte 60.
template <class T>
std::vector<png_bytep> zeilenzeiger(T* werte, std::uint32_t hoehe, std::size_t zeilenbytes) {
  std::vector<png_bytep> zeilen(hoehe);
  auto* basis = reinterpret_cast<png_bytep>(const_cast<std::remove_const_t<T>*>(werte));
  for (std::uint32_t y = 0; y < hoehe; ++y) zeilen[y] = basis + std::size_t{y} * zeilenbytes;
  return zeilen;
}

}  // namespace

// The header is read first, then the memory need is checked, and only then are pixel buffers
// created. The limit applies to the full source image, even if the target is small or the rows are
// streamed.
Ergebnis<Bild> intern::dekodiere_png_zeilen(std::span<const std::uint8_t> bytes, const Groessenwahl& groesse,
                                            Grenzen grenzen) {
  PngLauf lauf;
  lauf.daten = bytes.data();
  lauf.groesse = bytes.size();
  // Captures lauf by reference and therefore sees the pointers that are created afterwards. It is
  // declared after lauf, so lauf still exists when it is destroyed.
  intern::Aufraeumen aufraeumen([&lauf] { png_destroy_read_struct(&lauf.png, &lauf.info, nullptr); });
  lauf.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &lauf, png_fehler, png_warnung);
  if (lauf.png == nullptr) return std::unexpected(intern::dekodierfehler("png_create_read_struct"));
  lauf.info = png_create_info_struct(lauf.png);
  if (lauf.info == nullptr) return std::unexpected(intern::dekodierfehler("png_create_info_struct"));

  Kopf kopf;
  if (!lies_kopf(lauf, kopf)) return std::unexpected(intern::dekodierfehler(lauf.meldung));
  // The cast to Farben and the division of bits by 8 below both depend on these ranges.
  if (kopf.kanaele < 1 || kopf.kanaele > 4 || (kopf.bits != 8 && kopf.bits != 16)) {
    return std::unexpected(intern::dekodierfehler("unerwartete Farbform nach dem Umwandeln"));
  }
  // One pixel takes channels times bytes per value: RGBA with 16 bits gives 4 * 2 = 8 bytes.
  const std::uint64_t bedarf = intern::bildbytes(kopf.breite, kopf.hoehe, std::uint64_t(kopf.kanaele) * (kopf.bits / 8));
  if (bedarf > grenzen.speicher) {
    return std::unexpected(intern::speicherfehler(bedarf, grenzen.speicher, kopf.breite, kopf.hoehe));
  }
  // The row buffer is sized by libpng's row length, while the sink counts values from width and
  // channels. Both must agree, or one would run past the other.
  if (kopf.zeilenbytes * kopf.hoehe != bedarf) {
    return std::unexpected(intern::dekodierfehler("Zeilenlaenge passt nicht zum Bild"));
  }
  const auto farben = static_cast<Farben>(kopf.kanaele);
  const auto [ziel_breite, ziel_hoehe] = intern::zielgroesse(groesse, kopf.breite, kopf.hoehe);

  // Without interlacing each row is final once read, so a single row buffer is enough and a
  // reduced image never needs the full source in memory.
  if (png_get_interlace_type(lauf.png, lauf.info) == PNG_INTERLACE_NONE) {
    intern::Bildsenke senke(kopf.breite, kopf.hoehe, farben, kopf.bits, ziel_breite, ziel_hoehe);
    // Als uint16_t angelegt, damit 16-Bit-Zeilen richtig ausgerichtet sind.
    std::vector<std::uint16_t> zeile((kopf.zeilenbytes + 1) / 2);
    if (!lies_zeilen_einzeln(lauf, reinterpret_cast<png_bytep>(zeile.data()), kopf.hoehe, senke)) {
      return std::unexpected(intern::dekodierfehler(lauf.meldung));
    }
    return senke.nimm();
  }
  // Interlacing: jeder Durchgang ergaenzt alle Zeilen, also erst das ganze Bild.
  Bild ganz = neues_bild(kopf.breite, kopf.hoehe, farben, kopf.bits);
  auto zeilen = std::visit(
      [&](auto& werte) { return zeilenzeiger(werte.data(), kopf.hoehe, kopf.zeilenbytes); }, ganz.werte);
  if (!lies_zeilen(lauf, zeilen.data())) return std::unexpected(intern::dekodierfehler(lauf.meldung));
  if (ziel_breite == kopf.breite && ziel_hoehe == kopf.hoehe) return ganz;
  intern::Bildsenke senke(kopf.breite, kopf.hoehe, farben, kopf.bits, ziel_breite, ziel_hoehe);
  // The pointers still refer into ganz, which has to stay alive and unmoved until the last row is
  // delivered.
  for (const png_bytep z : zeilen) senke.zeile(z);
  return senke.nimm();
}

Ergebnis<Bild> dekodiere_png(std::span<const std::uint8_t> bytes, Grenzen grenzen) {
  return intern::dekodiere_png_zeilen(bytes, intern::unveraendert, grenzen);
}

Ergebnis<Bytes> kodiere_png(const Bild& bild) {
  // A mismatch is a caller's mistake and throws, while failures in libpng come back as an error
  // value. The check also keeps the row pointers built below inside the buffer.
  if (bild.breite == 0 || bild.hoehe == 0 || std::visit([](const auto& w) { return w.size(); }, bild.werte) !=
                                                   bild.anzahl_werte()) {
    throw std::invalid_argument("kodiere_png: Groesse und Werte passen nicht zusammen");
  }
  Bytes ausgabe;
  PngLauf lauf;
  lauf.ausgabe = &ausgabe;
  intern::Aufraeumen aufraeumen([&lauf] { png_destroy_write_struct(&lauf.png, &lauf.info); });
  lauf.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &lauf, png_fehler, png_warnung);
  if (lauf.png == nullptr) return std::unexpected(intern::kodierfehler("png_create_write_struct"));
  lauf.info = png_create_info_struct(lauf.png);
  if (lauf.info == nullptr) return std::unexpected(intern::kodierfehler("png_create_info_struct"));

  // Rows lie without padding: 3 RGBA pixels of 16 bits take 3 * 4 * 2 = 24 bytes.
  const std::size_t zeilenbytes = std::size_t{bild.breite} * bild.kanaele() * static_cast<std::size_t>(bild.bits() / 8);
  auto zeilen = std::visit(
      [&](const auto& werte) { return zeilenzeiger(werte.data(), bild.hoehe, zeilenbytes); }, bild.werte);
  if (!schreibe_bild(lauf, bild, zeilen.data())) return std::unexpected(intern::kodierfehler(lauf.meldung));
  return ausgabe;
}

}  // namespace bild
