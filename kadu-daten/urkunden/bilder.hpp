#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-kern/modell.hpp"
#include "plattform/bild/bild.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Die Bilder der Urkunden einer Veranstaltung: Schulstempel und Unterschrift als
// PNG, eigene Hintergrundvorlagen je Urkundentyp als JPEG. Hochgeladene Bytes
// werden nur nach ihren ersten Bytes erkannt, nie nach Name oder Inhaltstyp, und
// jede Art wird in genau einer Form gespeichert.
namespace kadu_daten {

inline constexpr std::string_view KeineDateiText = "Keine Datei ausgewählt.";

// Stempel und Unterschrift: hoechstens so gross, gespeichert als PNG (8 Bit RGBA)
// mit hoechstens BildHoechstseite Punkten auf der laengeren Seite. Gedruckt sind
// sie wenige Zentimeter breit (40 mm bei 300 dpi sind 472 Punkte).
inline constexpr std::size_t BildHoechstbytes = std::size_t{5} * 1024 * 1024;
inline constexpr std::uint32_t BildHoechstseite = 2000;
// So gross kann ein gespeichertes Stempel- oder Unterschriftsbild werden: ein
// hochgeladenes JPEG unter BildHoechstbytes wird als PNG (8 Bit RGBA) oft groesser.
// Ungepackt sind es vier Bytes je Punkt und ein Filterbyte je Zeile; die Reserve
// deckt die Bloecke von zlib und die Abschnitte der PNG-Datei.
inline constexpr std::size_t GespeichertesBildHoechstbytes = std::size_t{17} * 1024 * 1024;
static_assert(GespeichertesBildHoechstbytes >
              std::size_t{BildHoechstseite} * BildHoechstseite * 4 + BildHoechstseite + std::size_t{512} * 1024);
// Hintergrundvorlagen: hoechstens so gross, gespeichert als JPEG mit hoechstens
// VorlageHoechstseite Punkten auf der laengeren Seite.
inline constexpr std::size_t VorlageHoechstbytes = std::size_t{15} * 1024 * 1024;
inline constexpr std::uint32_t VorlageHoechstseite = 1800;
inline constexpr int VorlageJpegQualitaet = 85;

// Der Anfang der Vorschau eines gespeicherten Bilds; er nennt PNG, was immer die Datei ist.
inline constexpr std::string_view VorschauPraefix = "data:image/png;base64,";

enum class Bildfeld { Schulstempel, Unterschrift };

// "schulstempel" oder "unterschrift", sonst nichts.
std::optional<Bildfeld> bildfeld_aus_name(std::string_view name);
std::string_view bildfeld_name(Bildfeld feld);

enum class BildFehlerArt {
  ZuGross,       // mehr Bytes als erlaubt
  FremdesFormat, // GIF, BMP, TIFF oder WebP
  KeinBild,      // weder PNG noch JPEG oder nicht lesbar
  UeberSpeichergrenze,  // entpackt ueber der Speichergrenze des Dekodierers
  Verarbeitung,  // das JPEG liess sich nicht schreiben
  Speichern,     // die Datei liess sich nicht schreiben
  Entfernen,     // die Datei liess sich nicht loeschen (fehlend zaehlt nicht)
};

// Eine Ablehnung mit dem Text fuer den Benutzer.
class [[nodiscard]] BildFehler {
 public:
  static BildFehler zu_gross(std::size_t hoechstbytes);
  static BildFehler fremdes_format();
  static BildFehler kein_bild(std::string detail);
  // "Das Bild ist zu groß (30000 × 30000 Pixel)."
  static BildFehler ueber_speichergrenze(std::uint32_t breite, std::uint32_t hoehe, std::string detail);
  static BildFehler verarbeitung(std::string detail);
  static BildFehler speichern(const DatenFehler& fehler);
  static BildFehler entfernen(const DatenFehler& fehler);

  BildFehlerArt art() const { return art_; }
  // Der deutsche Anzeigetext, etwa "Datei zu groß (maximal 5 MB erlaubt)."
  const std::string& text() const { return text_; }
  // Art und Ursache (Meldung der Bildschicht oder Diagnose des Speicherfehlers).
  std::string diagnose() const;

 private:
  BildFehler(BildFehlerArt art, std::string text, std::string detail)
      : art_(art), text_(std::move(text)), detail_(std::move(detail)) {}
  BildFehlerArt art_;
  std::string text_;
  std::string detail_;
};

template <class T>
using BildErgebnis = std::expected<T, BildFehler>;

// Pfade in der Veranstaltung.
std::filesystem::path bildfeld_pfad(const VeranstaltungsPfade& pfade, Bildfeld feld);
// "urkunden_vorlage_<typ>.jpg" neben "urkunden_layout.json".
std::filesystem::path vorlage_pfad(const VeranstaltungsPfade& pfade, kadu_kern::Urkundentyp typ);

// Die Bytes der Datei, ungeprueft; nichts, wenn sie sich nicht lesen laesst (auch fehlend).
std::optional<std::string> lies_bilddatei(const std::filesystem::path& pfad);
std::optional<std::string> bild_laden(const VeranstaltungsPfade& pfade, Bildfeld feld);
// VorschauPraefix und die Bytes in Base64 (Standardalphabet, mit '=' aufgefuellt).
std::string vorschau_text(std::string_view bytes);
std::optional<std::string> bild_vorschau_base64(const VeranstaltungsPfade& pfade, Bildfeld feld);

// Fremde Formate nach den ersten Bytes, dann PNG oder JPEG dekodiert, in der Farbform
// der Datei. Ist die laengere Seite ueber `hoechstseite`, wird beim Lesen auf
// verkleinerte_groesse gefiltert (Dreiecksfilter), ohne das ganze Bild je zu
// halten; ueber bild::StandardSpeichergrenze entpackt ist es trotzdem zu gross.
BildErgebnis<bild::Bild> bild_dekodieren(std::string_view bytes, std::uint32_t hoechstseite);

// Ein gespeichertes Stempel- oder Unterschriftsbild fuer den Druck: wie
// bild_dekodieren, aber auf hoechstens `breite` Punkte Breite verkleinert (nie
// vergroessert), die Hoehe in den Proportionen des Bilds.
struct Druckbild {
  bild::Bild bild;
  // Die Groesse in der Datei: ihre Proportionen gelten, nicht die gerundeten.
  std::uint32_t breite = 0;
  std::uint32_t hoehe = 0;
};
BildErgebnis<Druckbild> druckbild_dekodieren(std::string_view bytes, std::uint32_t breite);

// Die Groesse, auf die ein Bild mit der laengeren Seite ueber `hoechstseite`
// verkleinert wird: mal r = min(hoechstseite / b, hoechstseite / h), kaufmaennisch
// gerundet und mindestens 1; sonst unveraendert.
std::pair<std::uint32_t, std::uint32_t> verkleinerte_groesse(std::uint32_t breite, std::uint32_t hoehe,
                                                             std::uint32_t hoechstseite);

// Stempel und Unterschrift, wie sie gespeichert werden, auch fuer jeden anderen Weg,
// auf dem ein solches Bild in eine Veranstaltung kommt: hoechstens BildHoechstbytes,
// in den Grenzen des Dekodierers lesbar, auf hoechstens BildHoechstseite verkleinert,
// 8 Bit RGBA (16 Bit gerundet), als PNG kodiert.
BildErgebnis<std::string> normalisiertes_png(std::string_view bytes);
// Dasselbe, atomar (nicht privat) an den Zielpfad geschrieben.
BildErgebnis<void> bild_normalisieren(const std::filesystem::path& ziel, std::string_view bytes);

// Die Groesse einer Vorlage: verkleinerte_groesse mit VorlageHoechstseite.
std::pair<std::uint32_t, std::uint32_t> vorlagen_groesse(std::uint32_t breite, std::uint32_t hoehe);
// Hintergrundvorlagen: Groesse pruefen, dekodieren, wenn noetig verkleinern,
// ohne Alpha auf 8 Bit RGB, Baseline-JPEG mit Qualitaet 85.
BildErgebnis<std::string> vorlagen_jpeg(std::string_view bytes);
// Dasselbe, atomar (nicht privat) an den Zielpfad geschrieben.
BildErgebnis<void> bild_verarbeiten(const std::filesystem::path& ziel, std::string_view bytes);

// Loescht eine Bild- oder Vorlagendatei; eine fehlende ist kein Fehler, jede
// andere Ursache (etwa ein Ordner an ihrer Stelle) schon.
BildErgebnis<void> bilddatei_entfernen(const std::filesystem::path& pfad);

}  // namespace kadu_daten
