// Zeichnet die drei eingebauten Hintergrundvorlagen der Live-Vorschau: ein leeres
// Formular je Urkundentyp, eigene Zeichnung aus Flaechen, Linien und Kreisen. Die
// Felder liegen dort, wo das Standardlayout druckt (Jahr, Streichungen, Punkte,
// Name, Veranstalter und Datum, Stempel, Unterschrift); vorgedruckte Texte sind
// graue Balken. Aufruf ueber skripte/urkunden_vorlagen.sh.
#include "plattform/bild/bild.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Farbe {
  double r, g, b;
};

constexpr Farbe Papier{251, 248, 238};
constexpr Farbe Tinte{60, 60, 66};
constexpr Farbe Vordruck{196, 194, 188};

class Leinwand {
 public:
  Leinwand(std::uint32_t breite, std::uint32_t hoehe, double breite_mm, double hoehe_mm)
      : bild_(bild::neues_bild(breite, hoehe, bild::Farben::Rgb)),
        sx_(breite / breite_mm),
        sy_(hoehe / hoehe_mm) {}

  // Mischt die Farbe mit dem Anteil a (0 bis 1) in einen Bildpunkt.
  void punkt(long x, long y, Farbe f, double a) {
    if (x < 0 || y < 0 || x >= long(bild_.breite) || y >= long(bild_.hoehe) || a <= 0) return;
    a = std::min(a, 1.0);
    auto* p = std::get<0>(bild_.werte).data() + (std::size_t(y) * bild_.breite + std::size_t(x)) * 3;
    const double neu[3] = {f.r, f.g, f.b};
    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(p[k] * (1 - a) + neu[k] * a));
  }

  // Rechteck in Millimetern, Kanten mit Abdeckung geglaettet.
  void rechteck(double x0, double y0, double x1, double y1, Farbe f, double a = 1) {
    const double px0 = x0 * sx_, px1 = x1 * sx_, py0 = y0 * sy_, py1 = y1 * sy_;
    for (long y = long(std::floor(py0)); y < long(std::ceil(py1)); ++y) {
      const double dy = std::min<double>(y + 1, py1) - std::max<double>(y, py0);
      for (long x = long(std::floor(px0)); x < long(std::ceil(px1)); ++x) {
        const double dx = std::min<double>(x + 1, px1) - std::max<double>(x, px0);
        punkt(x, y, f, a * dx * dy);
      }
    }
  }

  // Rahmen aus vier Rechtecken, Staerke in Millimetern.
  void rahmen(double x0, double y0, double x1, double y1, double staerke, Farbe f) {
    rechteck(x0, y0, x1, y0 + staerke, f);
    rechteck(x0, y1 - staerke, x1, y1, f);
    rechteck(x0, y0, x0 + staerke, y1, f);
    rechteck(x1 - staerke, y0, x1, y1, f);
  }

  // Kreisring (innen 0: Scheibe) um (mx, my), Radien in Millimetern.
  void ring(double mx, double my, double r_aussen, double r_innen, Farbe f, double a = 1) {
    const double cx = mx * sx_, cy = my * sy_, ra = r_aussen * sx_, ri = r_innen * sx_;
    for (long y = long(cy - ra - 2); y <= long(cy + ra + 2); ++y) {
      for (long x = long(cx - ra - 2); x <= long(cx + ra + 2); ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const double abdeckung = std::clamp(ra - d + 0.5, 0.0, 1.0) * std::clamp(d - ri + 0.5, 0.0, 1.0);
        punkt(x, y, f, a * abdeckung);
      }
    }
  }

  // Gestrichelte waagrechte Linie.
  void strichlinie(double x0, double x1, double y, double staerke, double strich, Farbe f) {
    for (double x = x0; x < x1; x += 2 * strich) rechteck(x, y, std::min(x + strich, x1), y + staerke, f);
  }

  const bild::Bild& bild() const { return bild_; }

 private:
  bild::Bild bild_;
  double sx_, sy_;
};

// Ein Feld der Vorlage: die Lage des Urkundenblatts auf der Seite und die Stellen
// des Standardlayouts in Millimetern.
struct Form {
  const char* datei;
  std::uint32_t breite, hoehe;
  double breite_mm, hoehe_mm;
  double links;  // linker Rand des Urkundenblatts (bei der Ehrenurkunde die rechte Haelfte)
  Farbe farbe;
  double jahr_x, jahr_y, streich_x1, streich_x2, turnen_y, schwimmen_y, punkte_x, punkte_y, name_x, name_y,
      name_breite, veranstalter_x, veranstalter_y, stempel_x, unterschrift_x, bild_y;
};

void zeichne_blatt(Leinwand& l, const Form& f) {
  const double x0 = f.links, x1 = f.links + 145.25, mitte = (x0 + x1) / 2;
  // Zierrahmen: breites Band, schmale Linie innen, Scheiben in den Ecken.
  l.rahmen(x0 + 4, 4, x1 - 4, f.hoehe_mm - 4, 2, f.farbe);
  l.rahmen(x0 + 7.5, 7.5, x1 - 7.5, f.hoehe_mm - 7.5, 0.5, f.farbe);
  for (double ex : {x0 + 5, x1 - 5}) {
    for (double ey : {5.0, f.hoehe_mm - 5}) {
      l.ring(ex, ey, 3.6, 0, f.farbe);
      l.ring(ex, ey, 1.8, 0, Papier);
    }
  }
  const double innen0 = x0 + 12, innen1 = x1 - 12;
  // Kopf: Zeichen und Balken fuer den vorgedruckten Titel.
  l.ring(mitte, 22, 7.5, 5.8, f.farbe);
  l.ring(mitte, 22, 3.2, 0, f.farbe);
  l.rechteck(mitte - 42, 33, mitte + 42, 42, f.farbe, 0.85);
  l.rechteck(mitte - 30, 46, mitte + 30, 49, Vordruck);
  // Jahr: vorgedruckter Text davor, Feld fuer die zwei Ziffern.
  l.rechteck(f.jahr_x - 48, f.jahr_y - 3.6, f.jahr_x - 4, f.jahr_y - 0.6, Vordruck);
  l.rechteck(f.jahr_x - 1, f.jahr_y + 1, f.jahr_x + 10, f.jahr_y + 1.4, Tinte);
  // Sportarten, zwei davon werden gestrichen.
  const double sportarten[] = {f.turnen_y - 10.5, f.turnen_y, f.schwimmen_y};
  for (double y : sportarten) l.rechteck(f.streich_x1, y - 1.6, f.streich_x2, y + 1.4, Vordruck);
  l.rechteck(innen0 + 8, f.turnen_y - 1.6, f.streich_x1 - 6, f.turnen_y + 1.4, Vordruck);
  // Punkte: Linie, die am Punktewert endet, dahinter der vorgedruckte Text.
  l.rechteck(f.punkte_x - 20, f.punkte_y + 1.2, f.punkte_x + 1, f.punkte_y + 1.6, Tinte);
  l.rechteck(f.punkte_x + 4, f.punkte_y - 3, f.punkte_x + 22, f.punkte_y, Vordruck);
  // Name: Linie unter der Grundlinie (im Rahmen), darunter die Erklaerung.
  l.rechteck(std::max(f.name_x - f.name_breite / 2, innen0), f.name_y + 1.5,
             std::min(f.name_x + f.name_breite / 2, innen1), f.name_y + 1.9, Tinte);
  l.rechteck(f.name_x - 14, f.name_y + 4, f.name_x + 14, f.name_y + 6, Vordruck);
  // Glueckwunsch-Zeilen des Vordrucks.
  for (double y : {145.0, 152.0, 159.0}) {
    l.rechteck(mitte - 45 + (y - 145) * 1.5, y, mitte + 45 - (y - 145) * 1.5, y + 2.4, Vordruck);
  }
  // Veranstalter und Datum; Stempel und Unterschrift stehen darueber bis zur Unterkante.
  l.strichlinie(f.veranstalter_x, innen1, f.veranstalter_y + 1.5, 0.35, 1.2, Tinte);
  l.ring(f.stempel_x + 20, f.bild_y - 15, 10.5, 10.1, Vordruck);
  l.rechteck(f.unterschrift_x, f.bild_y - 7, std::min(f.unterschrift_x + 36, innen1), f.bild_y - 6.6, Tinte);
  l.rechteck(f.unterschrift_x + 8, f.bild_y - 5.4, f.unterschrift_x + 28, f.bild_y - 3.8, Vordruck);
}

// Die linke Haelfte der Ehrenurkunde: Schmuckseite mit Kranz aus Scheiben.
void zeichne_schmuckseite(Leinwand& l, const Form& f) {
  const double mx = f.links / 2, my = f.hoehe_mm / 2;
  l.rahmen(4, 4, f.links - 6, f.hoehe_mm - 4, 2, f.farbe);
  l.ring(mx, my, 38, 36.5, f.farbe);
  l.ring(mx, my, 30, 0, f.farbe, 0.18);
  for (int i = 0; i < 24; ++i) {
    const double w = i * 3.14159265358979 / 12;
    l.ring(mx + 44 * std::cos(w), my + 44 * std::sin(w), 2.4, 0, f.farbe);
  }
  l.rechteck(mx - 40, my + 56, mx + 40, my + 64, f.farbe, 0.85);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: %s <zielordner>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path ziel = argv[1];
  const Form formen[] = {
      {"vorlage-ehren.jpg", 1300, 919, 298.25, 210, 153, {186, 146, 38},
       265.5, 64.5, 224, 249, 83.5, 93.5, 239, 109, 248, 131.5, 125, 210, 184, 210, 250, 205},
      {"vorlage-sieger.jpg", 886, 1300, 145.25, 210, 0, {92, 124, 170},
       112, 62.5, 71, 96, 81.5, 92, 82, 107, 96, 127, 92, 54.5, 184, 54.5, 95, 205},
      {"vorlage-teilnahme.jpg", 900, 1300, 145.25, 210, 0, {84, 146, 98},
       112, 62.5, 73, 96, 81.5, 92, 82, 107, 96, 127, 92, 54.5, 184, 54.5, 95, 205},
  };
  for (const Form& f : formen) {
    Leinwand l(f.breite, f.hoehe, f.breite_mm, f.hoehe_mm);
    l.rechteck(0, 0, f.breite_mm, f.hoehe_mm, Papier);
    if (f.links > 0) {
      zeichne_schmuckseite(l, f);
      l.rechteck(f.links - 2.2, 8, f.links - 1.8, f.hoehe_mm - 8, Vordruck);  // Falz
    }
    zeichne_blatt(l, f);
    auto jpeg = bild::kodiere_jpeg(l.bild(), {.qualitaet = 85});
    if (!jpeg) {
      std::fprintf(stderr, "%s: %s\n", f.datei, jpeg.error().detail.c_str());
      return 1;
    }
    std::ofstream aus(ziel / f.datei, std::ios::binary | std::ios::trunc);
    aus.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    if (!aus) {
      std::fprintf(stderr, "%s laesst sich nicht schreiben\n", (ziel / f.datei).c_str());
      return 1;
    }
    std::printf("%s: %u x %u, %zu Bytes\n", f.datei, f.breite, f.hoehe, jpeg->size());
  }
  return 0;
}
