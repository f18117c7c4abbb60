#pragma once

#include <expected>
#include <string>

// Der Fehlertyp der Urkunden-PDFs.
namespace kadu_pdf {

enum class PdfFehlerArt {
  Schriftart,    // ein eingebauter Schnitt liess sich nicht lesen
  Papierformat,  // Seitenbreite oder -hoehe fehlt, ist 0, negativ oder unendlich
  Erzeugung,     // cairo meldet einen Fehler beim Zeichnen oder Abschliessen
};

class [[nodiscard]] PdfFehler {
 public:
  // `schnitt` ist der eingebettete Dateiname, `code` der FreeType-Fehlercode.
  static PdfFehler schriftart(std::string schnitt, int code);
  static PdfFehler papierformat(double breite_mm, double hoehe_mm);
  // `beschreibung` ist cairos eigener Text zum Status.
  static PdfFehler erzeugung(std::string beschreibung);

  PdfFehlerArt art() const { return art_; }
  // Der Anzeigetext, etwa "ungueltiges Papierformat".
  std::string text() const;
  // Art und Inhalt, fuer Protokoll und Fehlerbericht.
  std::string diagnose() const { return diagnose_; }

 private:
  PdfFehler(PdfFehlerArt art, std::string detail, std::string diagnose)
      : art_(art), detail_(std::move(detail)), diagnose_(std::move(diagnose)) {}

  PdfFehlerArt art_;
  std::string detail_;
  std::string diagnose_;
};

template <class T>
using PdfErgebnis = std::expected<T, PdfFehler>;

}  // namespace kadu_pdf
