#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-pdf/pdf_fehler.hpp"

// Aus cairo und FreeType nur die Namen der Typen; die Header bleiben in den .cpp.
typedef struct _cairo_font_face cairo_font_face_t;

// Die Schriften einer Zeichnung und die Textmaschine darauf: Glyphen mit
// Ersatzschrift, Vorschuebe, Breiten. Kein Kerning, keine Ligaturen: jedes
// Zeichen wird genau eine Glyphe.
namespace kadu_pdf::intern {

struct Glyphe {
  std::uint32_t id = 0;
  std::uint32_t byte_anfang = 0;  // das Zeichen im Text seines Laufs (UTF-8)
  std::uint32_t byte_laenge = 0;
  double vorschub_em = 0;
};

// Aufeinanderfolgende Zeichen desselben Schnitts.
struct Textlauf {
  std::string text;
  std::vector<Glyphe> glyphen;
  bool ersatz = false;  // Ersatzschrift DejaVu Sans statt der gewaehlten
};

// Die vier Schnitte einer Zeichnung: gewaehlte Schrift normal und fett, dann die
// Ersatzschrift normal und fett. Jede Zeichnung liest sie mit einer eigenen
// FreeType-Bibliothek neu; cairo gibt ihre Schriften oft erst in einer spaeteren
// Zeichnung frei. Die Einstiege des Ziels tun all das nur unter der Zeichensperre.
// Summe der Vorschuebe aller Glyphen aller Laeufe, in em.
double summe_em(const std::vector<Textlauf>& laeufe);

class Schriftsatz {
 public:
  // Die Zeile der Schrifttabelle mit dieser Kennung, unbekannte: die erste.
  static PdfErgebnis<Schriftsatz> laden(std::string_view id);

  Schriftsatz(Schriftsatz&&) noexcept;
  Schriftsatz& operator=(Schriftsatz&&) noexcept;
  ~Schriftsatz();

  std::vector<Textlauf> glyphenlauf(std::string_view text, bool fett) const;
  // Groesse mal Summe der Vorschuebe aller Glyphen, in Punkt.
  double textbreite(std::string_view text, bool fett, double groesse) const;
  // Die Schrift fuer cairo; sie lebt, solange cairo sie braucht.
  cairo_font_face_t* cairo_schrift(bool fett, bool ersatz) const;

  struct Schnitt;

 private:
  Schriftsatz();
  const Schnitt& schnitt(bool fett, bool ersatz) const;

  std::array<std::unique_ptr<Schnitt>, 4> schnitte_;
};

}  // namespace kadu_pdf::intern
