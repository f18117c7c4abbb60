/*
 * Draws the variable data of one certificate onto a page surface, at positions, sizes and
 * alignments read from the JSON object of its type. druckbilder_laden runs once per document and
 * embeds the images; zeichne_urkunde then runs per page and draws year, strike-out lines, points,
 * name, organiser line, class and results in that order. It leaves the images to the caller, which
 * places them afterwards through zeichne_bild, with bildbreite_mm deciding whether they are
 * printed. Layout positions are in mm and font sizes in pt; the text calls take x in pt but y in
 * mm, while lines and images take both in pt.
 */
#include "kadu-pdf/intern/urkunde.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "plattform/text/text.hpp"

namespace kadu_pdf::intern {

namespace {

constexpr std::string_view Schwarz = "#000000";
constexpr double DreiMmPt = 8.503937;
constexpr std::string_view SchmalesLeerzeichen = "\u202F";

// Splits at runs of whitespace, by decoded character rather than by byte; anfang is npos while no
// word is open. The returned views point into text, which must outlive them.
std::vector<std::string_view> woerter(std::string_view text) {
  std::vector<std::string_view> teile;
  std::size_t anfang = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    // naechstes_zeichen moves pos past the character, so its start is kept here; cutting at pos
    // would leave the separating space on the word.
    const std::size_t hier = pos;
    const bool leer = textregeln::ist_leerraum(textregeln::naechstes_zeichen(text, pos));
    if (leer && anfang != std::string_view::npos) {
      teile.push_back(text.substr(anfang, hier - anfang));
      anfang = std::string_view::npos;
    } else if (!leer && anfang == std::string_view::npos) {
      anfang = hier;
    }
  }
  if (anfang != std::string_view::npos) teile.push_back(text.substr(anfang));
  return teile;
}

// Fits the bold name into its box in stages: the full name at the layout size, then shortened
// given names at that size, then a smaller size, and at last squeezing. Each stage starts only
// when the one before was too wide.
void zeichne_name(Zeichenflaeche& flaeche, const Schriftsatz& schriften, const JsonWert* typobjekt,
                  std::string_view vorname, std::string_view nachname) {
  const JsonWert* el = element(typobjekt, "name");
  const double x = zahl(el, "x");
  const double y = zahl(el, "y");
  const Ausrichtung richtung = ausrichtung(el, Ausrichtung::Mitte);
  // Der Kasten reicht hoechstens bis 5 mm vor den Seitenrand, ist aber nie schmaler als 10 mm.
  double breite_mm = zahl(el, "breite_mm", 100);
  if (const double seite = seitengroesse(typobjekt).breite_mm; seite > 0) {
    double platz = seite - 5 - x;
    if (richtung == Ausrichtung::Rechts) platz = x - 5;
    // Centred text grows to both sides, so the nearer edge counts twice: on a page 210 mm wide
    // with x = 30 the room is 2 * min(25, 175) = 50 mm, which cuts the default width of 100 to 50.
    if (richtung == Ausrichtung::Mitte) platz = 2 * std::min(x - 5, seite - 5 - x);
    breite_mm = std::min(breite_mm, std::max(platz, 10.0));
  }
  const double grenze = pt(breite_mm);

  double groesse = zahl(el, "groesse");
  std::string name(textregeln::trimme(std::string(vorname) + " " + std::string(nachname)));
  if (!(schriften.textbreite(name, true, groesse) <= grenze)) {
    name = gekuerzter_name(vorname, nachname);
    // The width in em does not depend on the size, so one measurement serves the whole search for
    // a size: width in pt is groesse * em.
    const double em = summe_em(schriften.glyphenlauf(name, true));
    if (!(groesse * em <= grenze)) groesse = namensgroesse(groesse, em, grenze);
  }
  if (schriften.textbreite(name, true, groesse) <= grenze) {
    flaeche.text(schriften, name, true, richtung, pt(x), y, groesse);
  } else {
    // Passt er auch bei 7 pt nicht, wird er auf genau die Kastenbreite gestaucht.
    flaeche.text_gestaucht(schriften, name, true, pt(x), y, groesse, grenze);
  }
}

struct Leistungszeile {
  std::string beschriftung;  // mit ":" oder die ganze Zeile
  bool geteilt = false;
  std::string wert;
  std::string einheit;
};

// Splits a line at its first ": " and the rest at its first blank or narrow space, so "Weitsprung:
// 3,45 m" gives "Weitsprung:", "3,45" and "m". Without ": " the whole line becomes the label and
// geteilt stays false.
Leistungszeile zerlege(std::string_view zeile) {
  const std::size_t trenner = zeile.find(": ");
  Leistungszeile teile;
  if (trenner == std::string_view::npos) {
    teile.beschriftung = zeile;
    return teile;
  }
  teile.beschriftung = std::string(zeile.substr(0, trenner)) + ":";
  teile.geteilt = true;
  const std::string_view rest = zeile.substr(trenner + 2);
  const std::size_t blank = rest.find(' ');
  const std::size_t schmal = rest.find(SchmalesLeerzeichen);
  if (blank == std::string_view::npos && schmal == std::string_view::npos) {
    teile.wert = rest;
  } else if (schmal == std::string_view::npos || (blank != std::string_view::npos && blank < schmal)) {
    teile.wert = rest.substr(0, blank);
    teile.einheit = rest.substr(blank + 1);
  } else {
    teile.wert = rest.substr(0, schmal);
    // The narrow space takes several bytes in UTF-8, so its full size is skipped; skipping one
    // byte would leave broken text in the unit.
    teile.einheit = rest.substr(schmal + SchmalesLeerzeichen.size());
  }
  return teile;
}

// Measures all lines first and draws them second, because the column positions depend on the
// widest label and the widest value. An inactive field or an empty list prints nothing, not even
// the heading.
void zeichne_leistungen(Zeichenflaeche& flaeche, const Schriftsatz& schriften, const JsonWert* el,
                        const UrkundenDatensatz& urkunde) {
  if (el == nullptr || !flag(el, "aktiv")) return;
  const auto& zeilen = flag(el, "alle") ? urkunde.alle_leistungen : urkunde.leistungen;
  if (zeilen.empty()) return;
  const double groesse = zahl(el, "groesse");
  const double x = zahl(el, "x");
  const double y = zahl(el, "y");
  // Line spacing is 1.25 times the font size, turned into mm because y is in mm: 12 pt gives 15
  // pt, about 5.3 mm.
  const double zeilenhoehe = 1.25 * groesse / MmZuPt;

  std::vector<Leistungszeile> teile;
  double breite_beschriftung = 0;
  double breite_wert = 0;
  for (const auto& zeile : zeilen) {
    teile.push_back(zerlege(zeile));
    // Unsplit lines do not count towards the columns, so a long free text cannot push the values
    // to the right.
    if (!teile.back().geteilt) continue;
    breite_beschriftung = std::max(breite_beschriftung, schriften.textbreite(teile.back().beschriftung, false, groesse));
    breite_wert = std::max(breite_wert, schriften.textbreite(teile.back().wert, false, groesse));
  }
  const double x0 = pt(x);
  // x1 is the right edge of the values, which are right-aligned so that their ends line up; the
  // units start a sixth of the font size behind it.
  const double x1 = x0 + breite_beschriftung + DreiMmPt + breite_wert;
  const double x2 = x1 + groesse / 6;
  // Die letzte Zeile steht auf y, der Block waechst nach oben.
  const std::size_t n = teile.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double zeile_y = y - static_cast<double>(n - 1 - i) * zeilenhoehe;
    flaeche.text(schriften, teile[i].beschriftung, false, Ausrichtung::Links, x0, zeile_y, groesse);
    if (!teile[i].geteilt) continue;
    flaeche.text(schriften, teile[i].wert, false, Ausrichtung::Rechts, x1, zeile_y, groesse);
    if (!teile[i].einheit.empty()) {
      flaeche.text(schriften, teile[i].einheit, false, Ausrichtung::Links, x2, zeile_y, groesse);
    }
  }
  // The heading takes the line above the first result: with three lines these stand at y - 2, y -
  // 1 and y line heights, and the heading at y - 3.
  flaeche.text(schriften, "Leistungen:", false, Ausrichtung::Links, x0, y - static_cast<double>(n) * zeilenhoehe,
               groesse);
}

}  // namespace

// Keeps the first given name and cuts each further one to its initial: "Anna Maria Luise" and
// "Muster" become "Anna M. L. Muster". Hyphenated names count as one word and stay whole in first
// place. The final trim removes the leading space that an empty given name leaves.
std::string gekuerzter_name(std::string_view vorname, std::string_view nachname) {
  std::string name;
  const auto teile = woerter(vorname);
  for (std::size_t i = 0; i < teile.size(); ++i) {
    if (i == 0) {
      name += teile[i];
      continue;
    }
    // The initial is one decoded character, so an umlaut of two bytes is not cut in half.
    std::size_t ende = 0;
    textregeln::naechstes_zeichen(teile[i], ende);
    name += ' ';
    name += teile[i].substr(0, ende);
    name += '.';
  }
  name += ' ';
  name += textregeln::trimme(nachname);
  return std::string(textregeln::trimme(name));
}

// Searches downwards from start in steps of 0.5 for the first size at which em fits into
// grenze_pt, and gives 7 if none is found. The start size itself is not tested, so the caller must
// already know that it is too wide.
double namensgroesse(double start, double em, double grenze_pt) {
  constexpr double Schritt = 0.5;
  constexpr double Kleinste = 7;
  // The negated comparison also catches NaN, here and for em below.
  if (!(start > Kleinste)) return Kleinste;
  if (!(em > 0)) return 0 <= grenze_pt ? start - Schritt : Kleinste;
  const auto passt = [&](double groesse) { return groesse * em <= grenze_pt; };

  // Die Breite waechst mit der Groesse: ueber der Groesse, bei der der Name gerade
  // passt, passt keine. Die Schritte beginnen darum auf demselben 0,5-Raster knapp
  // darueber. Bei riesigem Start (1e17) ginge der Schritt sonst in der Rundung
  // verloren und die Schleife endete nie.
  const double oben = std::max(grenze_pt / em, Kleinste) + 2 * Schritt;
  double groesse = start;
  if (start > oben + Schritt) {
    const double rest = std::fmod(start, Schritt);
    // Keeps the remainder of start so the skipped steps land on the same grid. With start 24, em
    // 10 and a limit of 200, oben is 21 and the search begins there: 20.5 is too wide, 20 fits
    // exactly and is returned.
    const double naeher = rest + Schritt * std::ceil((oben - rest) / Schritt);
    groesse = std::min(naeher, start);
  }
  while (groesse > Kleinste) {
    const double naechste = groesse - Schritt;
    // If the limit is huge too, even the shortened start can swallow a step of 0.5; leaving here
    // ends the loop.
    if (naechste == groesse) break;
    groesse = naechste;
    if (passt(groesse)) return groesse;
  }
  return Kleinste;
}

void zeichne_textfeld(Zeichenflaeche& flaeche, const Schriftsatz& schriften, const JsonWert* el,
                      std::string_view text, bool fett) {
  flaeche.text(schriften, text, fett, ausrichtung(el, Ausrichtung::Links), pt(zahl(el, "x")), zahl(el, "y"),
               zahl(el, "groesse"));
}

// The one test for whether a type prints an image, used for both loading and drawing so that the
// two agree. An inactive field, a missing or non-numeric width and a width that is not above zero
// all mean no image.
std::optional<double> bildbreite_mm(const JsonWert* el) {
  if (el == nullptr || !flag(el, "aktiv") || !ist_zahl(el, "breite_mm")) return std::nullopt;
  const double breite = zahl(el, "breite_mm");
  if (!(breite > 0)) return std::nullopt;
  return breite;
}

// Embeds each image once for the whole document, at the largest width that any of the types
// prints: 30 mm on one and 45 mm on another gives 45. An image that no type prints is not
// embedded, so its bytes cannot cause an error.
PdfErgebnis<Druckbilder> druckbilder_laden(const UrkundenPdfEingabe& eingabe,
                                           std::span<const JsonWert* const> typobjekte) {
  const auto laden = [&](std::string_view feld, const std::optional<std::string>& bytes)
      -> PdfErgebnis<std::optional<UrkundenBild>> {
    std::optional<double> breiteste;
    for (const JsonWert* typ : typobjekte) {
      if (const auto breite = bildbreite_mm(element(typ, feld))) {
        breiteste = std::max(breiteste.value_or(0.0), *breite);
      }
    }
    if (!breiteste) return std::optional<UrkundenBild>();
    return bild_einbetten(feld, bytes, *breiteste);
  };
  auto stempel = laden("schulstempel", eingabe.schulstempel);
  if (!stempel) return std::unexpected(std::move(stempel.error()));
  auto unterschrift = laden("unterschrift", eingabe.unterschrift);
  if (!unterschrift) return std::unexpected(std::move(unterschrift.error()));
  return Druckbilder{std::move(*stempel), std::move(*unterschrift)};
}

void zeichne_bild(Zeichenflaeche& flaeche, const UrkundenBild& bild, const JsonWert* el, double breite_mm,
                  double hoehe_mm) {
  flaeche.bild(bild, pt(zahl(el, "x")), pt(zahl(el, "y")), pt(breite_mm), pt(hoehe_mm));
}

void zeichne_urkunde(Zeichenflaeche& flaeche, const Schriftsatz& schriften, const JsonWert* typobjekt,
                     const UrkundenDatensatz& urkunde, std::string_view veranstalter_datum, std::string_view jahr) {
  zeichne_textfeld(flaeche, schriften, element(typobjekt, "jahr"), jahr, false);

  // The pen must be set before the lines; both strike-outs share it.
  flaeche.stift(linienstift(Schwarz, {}, 1.1));
  for (const char* name : {"streichung_geraetturnen", "streichung_schwimmen"}) {
    const JsonWert* linie = element(typobjekt, name);
    if (linie == nullptr) continue;
    const double y = pt(zahl(linie, "y"));
    flaeche.linie(pt(zahl(linie, "x1")), y, pt(zahl(linie, "x2")), y);
  }

  flaeche.fuellung(farbe_lesen(Schwarz));
  zeichne_textfeld(flaeche, schriften, element(typobjekt, "punkte"), std::to_string(urkunde.punkte), true);
  zeichne_name(flaeche, schriften, typobjekt, urkunde.vorname, urkunde.nachname);
  zeichne_textfeld(flaeche, schriften, element(typobjekt, "veranstalter_datum"), veranstalter_datum, false);

  if (const JsonWert* klasse = element(typobjekt, "klasse"); klasse != nullptr && flag(klasse, "aktiv")) {
    const std::string_view text = textregeln::trimme(urkunde.klasse);
    if (!text.empty()) {
      flaeche.text(schriften, text, false, Ausrichtung::Rechts, pt(zahl(klasse, "x")), zahl(klasse, "y"),
                   zahl(klasse, "groesse"));
    }
  }
  zeichne_leistungen(flaeche, schriften, element(typobjekt, "leistungen"), urkunde);
}

}  // namespace kadu_pdf::intern
