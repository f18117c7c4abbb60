#pragma once

#include <expected>
#include <string>
#include <string_view>

// Der Fehlertyp der Urkunden-PDFs.
namespace kadu_pdf {

enum class PdfFehlerArt {
  Schriftart,    // ein eingebauter Schnitt liess sich nicht lesen
  Papierformat,  // Seitenbreite oder -hoehe fehlt, ist 0, negativ oder unendlich
  Erzeugung,     // cairo meldet einen Fehler beim Zeichnen oder Abschliessen
  Bild,          // ein Bild, das gedruckt werden soll, laesst sich nicht lesen
};

class [[nodiscard]] PdfFehler {
 public:
  // `schnitt` ist der eingebettete Dateiname, `code` der FreeType-Fehlercode.
  static PdfFehler schriftart(std::string schnitt, int code);
  static PdfFehler papierformat(double breite_mm, double hoehe_mm);
  // `beschreibung` ist cairos eigener Text zum Status.
  static PdfFehler erzeugung(std::string beschreibung);
  // `feld` ist "schulstempel" oder "unterschrift", `ursache` der Anzeigetext der
  // Bildschicht, `detail` ihre Diagnose.
  static PdfFehler bild(std::string_view feld, std::string ursache, std::string_view detail);

  PdfFehlerArt art() const { return art_; }
  // Der Anzeigetext, etwa "ungueltiges Papierformat" oder "Der Schulstempel kann
  // nicht gedruckt werden: ...".
  std::string text() const;
  // Art und Inhalt, fuer Protokoll und Fehlerbericht.
  std::string diagnose() const { return diagnose_; }

 private:
  PdfFehler(PdfFehlerArt art, std::string detail, std::string diagnose, std::string feld = {})
      : art_(art), detail_(std::move(detail)), diagnose_(std::move(diagnose)), feld_(std::move(feld)) {}

  PdfFehlerArt art_;
  std::string detail_;
  std::string diagnose_;
  std::string feld_;  // Bild
};

template <class T>
using PdfErgebnis = std::expected<T, PdfFehler>;

}  // namespace kadu_pdf
