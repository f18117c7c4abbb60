#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-pdf/intern/layoutwerte.hpp"
#include "kadu-pdf/intern/schriftsatz.hpp"
#include "kadu-pdf/pdf_fehler.hpp"

// Aus cairo nur die Namen der Typen; der Header bleibt in dokument.cpp.
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

// Ein PDF-Dokument im Speicher und das Zeichnen darauf. Ursprung oben links,
// y waechst nach unten, alle Masse in Punkt (ausser wo ein Name mm sagt).
namespace kadu_pdf::intern {

struct CairoLoescher {
  void operator()(cairo_t* kontext) const;
  void operator()(cairo_surface_t* flaeche) const;
};

struct Farbe {
  double rot = 0, gruen = 0, blau = 0;
};
// "#rrggbb"; nur fuer die eingebauten Farbkonstanten.
Farbe farbe_lesen(std::string_view hex);

struct Stift {
  Farbe farbe;
  std::vector<double> strich;  // an, aus, ... in Punkt; leer: durchgezogen
  double breite = 1;
};
Stift linienstift(std::string_view farbe, std::vector<double> strich, double breite);

// Gedruckt wird ein Bild mit hoechstens so vielen Punkten je Zoll; mehr sieht auf
// dem Papier niemand, und cairo rechnet fuer jede Seite mit jedem Punkt.
inline constexpr double DruckDpi = 300;

// Ein gespeichertes Bild, bereit fuer cairo.
struct UrkundenBild {
  std::shared_ptr<cairo_surface_t> flaeche;
  // Die Groesse des gespeicherten Bilds: sie gibt die Proportionen.
  double breite_px = 0;
  double hoehe_px = 0;
  // Die Punkte der Flaeche, fuer den Druck verkleinert.
  double flaeche_breite = 0;
  double flaeche_hoehe = 0;
};
// Keine Bytes: nichts. Sonst das Bild, fuer `druckbreite_mm` bei DruckDpi
// verkleinert (nie vergroessert); ein Bild, das sich nicht lesen laesst, ist ein
// Fehler, der `feld` ("schulstempel", "unterschrift") nennt.
PdfErgebnis<std::optional<UrkundenBild>> bild_einbetten(std::string_view feld, const std::optional<std::string>& bytes,
                                                        double druckbreite_mm);

// Die Zeichenflaeche einer Seite mit eigener Fuellung und eigenem Stift (cairo
// kennt nur eine Quelle fuer beides).
class Zeichenflaeche {
 public:
  explicit Zeichenflaeche(cairo_t* kontext) : kontext_(kontext) {}

  void fuellung(std::optional<Farbe> farbe) { fuellung_ = farbe; }
  void stift(std::optional<Stift> stift) { stift_ = std::move(stift); }

  // Gerade Linie mit dem aktuellen Stift; ohne Stift nichts.
  void linie(double x1, double y1, double x2, double y2);
  // Gefuellt mit der aktuellen Fuellung ohne Umriss, sonst umrissen ohne Fuellung.
  void rechteck(bool gefuellt, double x, double y, double breite, double hoehe);
  // Gefuellter Kreis aus vier kubischen Bezierboegen.
  void punkt(double x, double y, double radius);
  // Das Bild in einem Kasten, dessen linke untere Ecke (x, y) ist.
  void bild(const UrkundenBild& bild, double x, double y, double breite, double hoehe);

  // Ein Text mit der aktuellen Fuellung, ohne Fuellung schwarz. x in Punkt, y in mm.
  void text(const Schriftsatz& schriften, std::string_view text, bool fett, Ausrichtung ausrichtung, double x_pt,
            double y_mm, double groesse);
  // Wie text, aber waagrecht auf genau `breite_pt` gestaucht und mittig auf x_pt.
  void text_gestaucht(const Schriftsatz& schriften, std::string_view text, bool fett, double x_pt, double y_mm,
                      double groesse, double breite_pt);

 private:
  void quelle(const Farbe& farbe);
  void laeufe_zeigen(const Schriftsatz& schriften, const std::vector<Textlauf>& laeufe, bool fett, double x,
                     double y, double groesse);

  cairo_t* kontext_;
  std::optional<Farbe> fuellung_;
  std::optional<Stift> stift_;
};

// Ein PDF-Dokument, das in Bytes im Speicher entsteht. cairo-Fehler bleiben an
// Kontext und Flaeche haengen: nach jeder Seite und am Ende werden beide geprueft.
class Dokument {
 public:
  static PdfErgebnis<Dokument> anlegen();

  // Eine neue Seite; Breite und Hoehe in Punkt muessen groesser als 0 und endlich sein.
  PdfErgebnis<Zeichenflaeche> seite_anlegen(double breite_mm, double hoehe_mm);
  PdfErgebnis<void> seite_abschliessen();
  // Schliesst das Dokument ab und gibt seine Bytes.
  PdfErgebnis<std::string> abschliessen();

 private:
  Dokument() = default;
  PdfErgebnis<void> pruefen() const;

  std::unique_ptr<std::string> bytes_;  // Ziel des Schreibstroms, fest im Speicher
  std::unique_ptr<cairo_surface_t, CairoLoescher> flaeche_;
  std::unique_ptr<cairo_t, CairoLoescher> kontext_;
};

}  // namespace kadu_pdf::intern
