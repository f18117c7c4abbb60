/*
 * Converts uploaded image bytes into the single form in which they are stored, reads stored images
 * back for preview and print, and deletes them. An upload passes through a byte limit, a signature
 * check, decoding with downscaling, conversion of the colour form, encoding and finally an atomic
 * write. Each step hands on a BildErgebnis, so the first failure ends the chain before the target
 * file is touched. The functions share no state; the caller supplies paths and bytes.
 */
#include "kadu-daten/urkunden/bilder.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "plattform/fernet/fernet.hpp"
#include "plattform/text/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <span>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// A view without ownership: the text must outlive the span.
std::span<const std::uint8_t> als_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string als_text(const bild::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string_view artname(BildFehlerArt art) {
  switch (art) {
    case BildFehlerArt::ZuGross:
      return "ZuGross";
    case BildFehlerArt::FremdesFormat:
      return "FremdesFormat";
    case BildFehlerArt::KeinBild:
      return "KeinBild";
    case BildFehlerArt::UeberSpeichergrenze:
      return "UeberSpeichergrenze";
    case BildFehlerArt::Verarbeitung:
      return "Verarbeitung";
    case BildFehlerArt::Speichern:
      return "Speichern";
    case BildFehlerArt::Entfernen:
      return "Entfernen";
  }
  // Reached only by a value outside the enumerators, since each case returns. Without a default,
  // compilers can warn when a new kind is not handled.
  return "?";
}

// Takes the finished conversion result, error included, so both storing functions share one path
// and a failed conversion leaves an existing file as it is.
BildErgebnis<void> schreibe_bilddatei(const fs::path& ziel, const BildErgebnis<std::string>& bytes) {
  if (!bytes) return std::unexpected(bytes.error());
  if (auto geschrieben = schreibe_atomar(ziel, *bytes, Dateirechte::Normal); !geschrieben) {
    return std::unexpected(BildFehler::speichern(geschrieben.error()));
  }
  return {};
}

}  // namespace

// Exact, case-sensitive counterpart of bildfeld_name; the two must keep the same spellings.
std::optional<Bildfeld> bildfeld_aus_name(std::string_view name) {
  if (name == "schulstempel") return Bildfeld::Schulstempel;
  if (name == "unterschrift") return Bildfeld::Unterschrift;
  return std::nullopt;
}

// Everything but Schulstempel counts as Unterschrift, here and in bildfeld_pfad. A third field
// would need its own branch in both.
std::string_view bildfeld_name(Bildfeld feld) {
  return feld == Bildfeld::Schulstempel ? "schulstempel" : "unterschrift";
}

// Whole-number division: 5 * 1024 * 1024 bytes become "5". A limit that is not a full multiple
// would be shown rounded down.
BildFehler BildFehler::zu_gross(std::size_t hoechstbytes) {
  return {BildFehlerArt::ZuGross,
          "Datei zu groß (maximal " + std::to_string(hoechstbytes / (1024 * 1024)) + " MB erlaubt).", {}};
}

BildFehler BildFehler::fremdes_format() {
  return {BildFehlerArt::FremdesFormat, "Nur JPEG- oder PNG-Dateien sind erlaubt.", {}};
}

BildFehler BildFehler::kein_bild(std::string detail) {
  return {BildFehlerArt::KeinBild, "Datei ist kein gültiges JPEG oder PNG.", std::move(detail)};
}

BildFehler BildFehler::ueber_speichergrenze(std::uint32_t breite, std::uint32_t hoehe, std::string detail) {
  return {BildFehlerArt::UeberSpeichergrenze,
          "Das Bild ist zu groß (" + std::to_string(breite) + " × " + std::to_string(hoehe) + " Pixel).",
          std::move(detail)};
}

BildFehler BildFehler::verarbeitung(std::string detail) {
  return {BildFehlerArt::Verarbeitung, "Bild konnte nicht verarbeitet werden.", std::move(detail)};
}

// The cause appears twice on purpose of use: its readable text goes into the message for the user,
// its diagnosis into the detail that diagnose() prints.
BildFehler BildFehler::speichern(const DatenFehler& fehler) {
  return {BildFehlerArt::Speichern, "Bild konnte nicht gespeichert werden: " + fehler.text(), fehler.diagnose()};
}

BildFehler BildFehler::entfernen(const DatenFehler& fehler) {
  return {BildFehlerArt::Entfernen, "Datei konnte nicht entfernt werden: " + fehler.text(), fehler.diagnose()};
}

// Without a detail, as for zu_gross, only the name of the kind remains, with no empty brackets.
std::string BildFehler::diagnose() const {
  std::string s(artname(art_));
  if (!detail_.empty()) s += "(" + textregeln::als_literal(detail_) + ")";
  return s;
}

fs::path bildfeld_pfad(const VeranstaltungsPfade& pfade, Bildfeld feld) {
  return feld == Bildfeld::Schulstempel ? pfade.schulstempel : pfade.unterschrift;
}

// The type's id is part of the file name, so changing an id would leave templates already stored
// under the old name unfound.
fs::path vorlage_pfad(const VeranstaltungsPfade& pfade, kadu_kern::Urkundentyp typ) {
  return pfade.urkunden_layout.parent_path() / ("urkunden_vorlage_" + std::string(kadu_kern::id(typ)) + ".jpg");
}

std::optional<std::string> lies_bilddatei(const fs::path& pfad) {
  auto bytes = lies_datei(pfad);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> bild_laden(const VeranstaltungsPfade& pfade, Bildfeld feld) {
  return lies_bilddatei(bildfeld_pfad(pfade, feld));
}

std::string vorschau_text(std::string_view bytes) {
  return std::string(VorschauPraefix) + fernet::base64_kodiere(als_bytes(bytes), fernet::Alphabet::Standard);
}

std::optional<std::string> bild_vorschau_base64(const VeranstaltungsPfade& pfade, Bildfeld feld) {
  auto bytes = bild_laden(pfade, feld);
  if (!bytes) return std::nullopt;
  return vorschau_text(*bytes);
}

namespace {

// Fremde Formate nach den ersten Bytes, dann beim Lesen auf die gewaehlte Groesse.
BildErgebnis<bild::Bild> dekodieren(std::string_view bytes, const bild::Groessenwahl& groesse) {
  // Runs before the decoder, so a GIF is answered with the permitted formats, while bytes without
  // a known signature are reported as no image.
  switch (bild::erkenne_format(als_bytes(bytes))) {
    case bild::Dateiformat::Gif:
    case bild::Dateiformat::Bmp:
    case bild::Dateiformat::Tiff:
    case bild::Dateiformat::Webp:
      return std::unexpected(BildFehler::fremdes_format());
    case bild::Dateiformat::Png:
    case bild::Dateiformat::Jpeg:
      break;
    case bild::Dateiformat::Unbekannt:
      return std::unexpected(BildFehler::kein_bild("weder PNG- noch JPEG-Signatur"));
  }
  auto dekodiert = bild::dekodiere_verkleinert(als_bytes(bytes), groesse);
  if (!dekodiert) {
    const bild::Fehler& f = dekodiert.error();
    // Only this error passes on width and height, which the user's message needs. Other decoder
    // errors become KeinBild, with their text kept in the detail.
    if (f.art == bild::FehlerArt::Speichergrenze) {
      return std::unexpected(BildFehler::ueber_speichergrenze(f.breite, f.hoehe, f.detail));
    }
    return std::unexpected(BildFehler::kein_bild(f.text + " " + f.detail));
  }
  return std::move(*dekodiert);
}

}  // namespace

BildErgebnis<bild::Bild> bild_dekodieren(std::string_view bytes, std::uint32_t hoechstseite) {
  return dekodieren(bytes, [hoechstseite](std::uint32_t b, std::uint32_t h) {
    return verkleinerte_groesse(b, h, hoechstseite);
  });
}

// The size callback does two jobs: it records the file's size in druck and picks the target size.
// For 2000 × 1001 and breite 472 the image becomes 472 × 236, while druck keeps 2000 and 1001, so
// rounding does not distort the printed proportions.
BildErgebnis<Druckbild> druckbild_dekodieren(std::string_view bytes, std::uint32_t breite) {
  Druckbild druck;
  auto dekodiert =
      dekodieren(bytes, [&druck, breite](std::uint32_t b, std::uint32_t h) -> std::pair<std::uint32_t, std::uint32_t> {
        druck.breite = b;
        druck.hoehe = h;
        // A breite of 0 means no limit. Past this line b is greater than breite and so never 0 in
        // the division.
        if (b <= breite || breite == 0) return {b, h};
        const double r = static_cast<double>(breite) / b;
        // A flat image of 5000 × 1 at breite 472 would round to height 0; the lower bound keeps
        // one row.
        return {breite, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(h * r)))};
      });
  if (!dekodiert) return std::unexpected(dekodiert.error());
  druck.bild = std::move(*dekodiert);
  return druck;
}

std::pair<std::uint32_t, std::uint32_t> verkleinerte_groesse(std::uint32_t breite, std::uint32_t hoehe,
                                                             std::uint32_t hoechstseite) {
  // Here 0 does not switch the limit off: sides above 0 would both shrink to 1.
  if (std::max(breite, hoehe) <= hoechstseite) return {breite, hoehe};
  // The smaller ratio belongs to the longer side. For 3000 × 1500 and a limit of 2000, r is 2/3
  // and the result 2000 × 1000.
  const double r = std::min(static_cast<double>(hoechstseite) / breite, static_cast<double>(hoechstseite) / hoehe);
  // std::round rundet Haelften von null weg; r <= 1, also kein Ueberlauf.
  auto seite = [r](std::uint32_t s) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(s * r))); };
  return {seite(breite), seite(hoehe)};
}

BildErgebnis<std::string> normalisiertes_png(std::string_view bytes) {
  // Checked on the packed bytes before any decoding; exactly BildHoechstbytes is still accepted.
  if (bytes.size() > BildHoechstbytes) return std::unexpected(BildFehler::zu_gross(BildHoechstbytes));
  auto dekodiert = bild_dekodieren(bytes, BildHoechstseite);
  if (!dekodiert) return std::unexpected(dekodiert.error());
  const auto png = bild::kodiere_png(bild::als_rgba8(std::move(*dekodiert)));
  // A failed PNG encoding is reported as KeinBild, whereas vorlagen_jpeg reports a failed encoding
  // as Verarbeitung.
  if (!png) return std::unexpected(BildFehler::kein_bild(png.error().text + " " + png.error().detail));
  return als_text(*png);
}

BildErgebnis<void> bild_normalisieren(const fs::path& ziel, std::string_view bytes) {
  return schreibe_bilddatei(ziel, normalisiertes_png(bytes));
}

std::pair<std::uint32_t, std::uint32_t> vorlagen_groesse(std::uint32_t breite, std::uint32_t hoehe) {
  return verkleinerte_groesse(breite, hoehe, VorlageHoechstseite);
}

BildErgebnis<std::string> vorlagen_jpeg(std::string_view bytes) {
  if (bytes.size() > VorlageHoechstbytes) return std::unexpected(BildFehler::zu_gross(VorlageHoechstbytes));
  auto dekodiert = bild_dekodieren(bytes, VorlageHoechstseite);
  if (!dekodiert) return std::unexpected(dekodiert.error());
  // JPEG has no alpha channel, so the image must be RGB before encoding.
  const auto jpeg = bild::kodiere_jpeg(bild::als_rgb8(std::move(*dekodiert)), {.qualitaet = VorlageJpegQualitaet});
  if (!jpeg) return std::unexpected(BildFehler::verarbeitung(jpeg.error().detail));
  return als_text(*jpeg);
}

BildErgebnis<void> bild_verarbeiten(const fs::path& ziel, std::string_view bytes) {
  return schreibe_bilddatei(ziel, vorlagen_jpeg(bytes));
}

BildErgebnis<void> bilddatei_entfernen(const fs::path& pfad) {
  // unlink statt remove: ein Ordner an der Stelle der Datei wird nie geloescht.
  if (::unlink(pfad.c_str()) == 0) return {};
  // Saved at once, because later calls may overwrite errno.
  const int nummer = errno;
  // Already gone counts as done, so removing twice succeeds both times.
  if (nummer == ENOENT) return {};
  return std::unexpected(BildFehler::entfernen(DatenFehler::datei_errno(nummer, pfad)));
}

}  // namespace kadu_daten
