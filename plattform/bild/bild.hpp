#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Bilder im Speicher: PNG (libpng 1.6) und JPEG (libjpeg-turbo) lesen und
// schreiben, Farbformen umwandeln, mit Dreiecksfilter verkleinern.
namespace bild {

enum class FehlerArt {
  Format,          // nach den ersten Bytes weder PNG noch JPEG
  Dekodierung,     // die Bibliothek lehnt die Daten ab, auch abgeschnittene
  Speichergrenze,  // das entpackte Bild braeuchte mehr als die Grenze
  Kodierung,       // der Kodierer meldet einen Fehler
};

struct Fehler {
  FehlerArt art;
  std::string text;    // deutscher Anzeigetext
  std::string detail;  // Diagnose: Meldung der Bibliothek, sonst leer
  // Speichergrenze: die Groesse aus dem Dateikopf, sonst 0.
  std::uint32_t breite = 0;
  std::uint32_t hoehe = 0;
};

template <class T>
using Ergebnis = std::expected<T, Fehler>;

using Bytes = std::vector<std::uint8_t>;

// Was die ersten Bytes einer Datei verraten.
enum class Dateiformat { Png, Jpeg, Gif, Bmp, Tiff, Webp, Unbekannt };
Dateiformat erkenne_format(std::span<const std::uint8_t> bytes);

// Die Kanaele eines Bildpunkts, in dieser Reihenfolge verschraenkt.
enum class Farben : std::uint8_t { Grau = 1, GrauAlpha = 2, Rgb = 3, Rgba = 4 };
constexpr std::size_t kanalzahl(Farben f) { return static_cast<std::size_t>(f); }
constexpr bool hat_alpha(Farben f) { return f == Farben::GrauAlpha || f == Farben::Rgba; }

// Zeile fuer Zeile ohne Auffuellung; 16-Bit-Werte in der Byte-Reihenfolge des Rechners.
struct Bild {
  std::uint32_t breite = 0;
  std::uint32_t hoehe = 0;
  Farben farben = Farben::Rgba;
  std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>> werte;

  int bits() const { return werte.index() == 0 ? 8 : 16; }
  std::size_t kanaele() const { return kanalzahl(farben); }
  std::size_t anzahl_werte() const { return std::size_t{breite} * hoehe * kanaele(); }
  const std::vector<std::uint8_t>& werte8() const { return std::get<0>(werte); }
  const std::vector<std::uint16_t>& werte16() const { return std::get<1>(werte); }
};

// Ein leeres Bild der Groesse mit Nullen.
Bild neues_bild(std::uint32_t breite, std::uint32_t hoehe, Farben farben, int bits = 8);

// So viel Speicher darf ein entpacktes Bild hoechstens brauchen.
inline constexpr std::uint64_t StandardSpeichergrenze = std::uint64_t{512} * 1024 * 1024;

struct Grenzen {
  std::uint64_t speicher = StandardSpeichergrenze;
};

// Nach den ersten Bytes als PNG oder JPEG; die Grenze gilt fuer Breite x Hoehe x
// Kanaele x Bytes je Wert aus dem Dateikopf und wird vor dem Anlegen geprueft.
// PNG: Palette wird RGB, tRNS wird Alpha, Grau unter 8 Bit wird 8 Bit, 16 Bit bleibt.
// JPEG: Grau oder RGB; CMYK (auch YCCK) wird RGB, bei Adobe-Marke invertiert gelesen;
// nach der EXIF-Orientierung aufrecht gedreht (die Groessenwahl sieht das aufrechte Bild).
// Daten, die vor ihrer Endmarke (IEND, EOI) aufhoeren, sind ein Fehler.
[[nodiscard]] Ergebnis<Bild> dekodiere(std::span<const std::uint8_t> bytes, Grenzen grenzen = {});
[[nodiscard]] Ergebnis<Bild> dekodiere_png(std::span<const std::uint8_t> bytes, Grenzen grenzen = {});
[[nodiscard]] Ergebnis<Bild> dekodiere_jpeg(std::span<const std::uint8_t> bytes, Grenzen grenzen = {});

// Die Groesse des Ergebnisses (Breite, Hoehe, beide mindestens 1) aus der Groesse im
// Dateikopf.
using Groessenwahl = std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t breite, std::uint32_t hoehe)>;

// Dasselbe wie skaliere_dreieck auf dem Ergebnis von dekodiere, Wert fuer Wert, aber
// beim Lesen: jede Zeile geht gleich in den Filter, das ganze Bild liegt nie im
// Speicher (ausser bei PNG mit Interlacing, das erst der letzte Durchgang fertig
// macht, und bei progressivem JPEG in libjpeg selbst, dort unter der Grenze). Die
// Grenze gilt wie bei dekodiere fuer das ganze entpackte Bild. Gibt groesse die
// Groesse des Kopfs zurueck, wird nichts gefiltert.
[[nodiscard]] Ergebnis<Bild> dekodiere_verkleinert(std::span<const std::uint8_t> bytes, const Groessenwahl& groesse,
                                                   Grenzen grenzen = {});

// 8 Bit je Kanal: Grau geht in Rot, Gruen und Blau, ohne Alpha wird es deckend
// (255), 16 Bit werden auf den naechsten 8-Bit-Wert gerundet. Schon passende
// Bilder werden nur verschoben.
Bild als_rgba8(Bild bild);
// Wie als_rgba8, aber ein Alphakanal faellt ersatzlos weg.
Bild als_rgb8(Bild bild);

// Dreiecksfilter, erst senkrecht auf die neue Hoehe, dann waagrecht auf die neue
// Breite; Zwischenwerte als float, gerundet und begrenzt erst im zweiten Durchgang.
// Je Richtung mit v = alt / neu und f = max(v, 1): Ausgabepunkt i hat seine Mitte
// bei (i + 0.5) * v, jeder Quellpunkt j mit |j + 0.5 - Mitte| < f zaehlt mit
// 1 - |j + 0.5 - Mitte| / f, die Gewichte durch ihre Summe geteilt.
// Beide Groessen muessen mindestens 1 sein.
Bild skaliere_dreieck(const Bild& quelle, std::uint32_t breite, std::uint32_t hoehe);

// PNG ohne Interlacing, jede Farbform mit 8 oder 16 Bit.
[[nodiscard]] Ergebnis<Bytes> kodiere_png(const Bild& bild);

struct JpegEinstellungen {
  int qualitaet = 85;
};
// Baseline-JPEG mit JFIF-Kopf aus Grau oder RGB mit 8 Bit: Tabellen des Anhangs K
// der JPEG-Norm, Quantisierung nach der ueblichen Qualitaetsregel (auf Baseline
// begrenzt), keine optimierten Huffman-Tabellen, alle Komponenten ohne Unterabtastung.
[[nodiscard]] Ergebnis<Bytes> kodiere_jpeg(const Bild& bild, JpegEinstellungen einstellungen = {});

}  // namespace bild
