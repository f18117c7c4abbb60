/*
 * Renders one certificate type as a single test page that shows where the layout puts things.
 * Millimetre grids go down first, then optionally a certificate with example data, then red marks
 * with labels for texts, strike lines and images, and last a legend. Later drawing covers earlier
 * drawing, so this order decides what stays visible. Labels pass through a helper that shortens
 * and shifts them to stay on the page. Drawing cannot start until fonts, images, document and page
 * have all succeeded.
 */
#include "kadu-pdf/probedruck.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "kadu-pdf/intern/dokument.hpp"
#include "kadu-pdf/intern/layoutwerte.hpp"
#include "kadu-pdf/intern/schriftsatz.hpp"
#include "kadu-pdf/intern/urkunde.hpp"
#include "kadu-pdf/intern/zeichensperre.hpp"

namespace kadu_pdf {

using namespace intern;

namespace {

struct Beispiel {
  std::string_view vorname;
  std::string_view nachname;
  std::int64_t punkte;
};

// Von einem kurzen Vornamen bis zu drei Vornamen, der erste mit Bindestrich, und
// ein Nachname mit Namenszusatz.
constexpr Beispiel Beispiele[] = {
    {"Ole", "Sommerfeld", 812},
    {"Jonas Valentin", "Kessler", 1045},
    {"Clara Luise Johanna", "Nowicki", 925},
    {"Konrad Sebastian Johannes", "Bäcker-Lindqvist", 1170},
    {"Marie-Luise Henriette Katharina", "van den Bosch", 1085},
};

constexpr std::string_view RasterZehn = "#9ca3af";
constexpr std::string_view RasterFuenf = "#d1d5db";
constexpr std::string_view Fensterrahmen = "#cbd5e1";
constexpr std::string_view Markierung = "#dc2626";
constexpr std::string_view Beschriftung = "#b91c1c";
constexpr std::string_view Band = "#ffffff";
constexpr std::string_view Legende = "#111827";

// These four lengths are in points and match pt(3), pt(2.6), pt(5.2) and pt(0.6). The third must
// stay twice the second, or the white band is no longer centred on its strike line.
constexpr double DreiMm = 8.503937;
constexpr double ZweiKommaSechsMm = 7.3700786;
constexpr double FuenfKommaZweiMm = 14.740157;
constexpr double NullKommaSechsMm = 1.7007875;
constexpr double Beschriftungsgroesse = 6;
// Ein Fenster ist 20 mm breit; nur ein absurd grosses Layout (Streichlinie ueber
// Kilometer) kaeme ueber diese Zahl von Linien je Richtung.
constexpr long MaxRasterlinien = 2000;

// Die Vielfachen von 5 zwischen ⌊von⌋ und ⌊bis⌋ + 1, als ganze Zahl gezaehlt:
// ein Schritt von 5 auf einer riesigen Gleitkommazahl ginge in der Rundung verloren.
template <class F>
void je_rasterlinie(double von, double bis, F&& linie) {
  // From 15.4 to 34.5 the first index is ceil(15 / 5) = 3 and the last is floor(35 / 5) = 7,
  // giving lines at 15, 20, 25, 30 and 35, with 20 and 30 flagged as tens.
  const double erste = std::ceil(std::floor(von) / 5);
  const double letzte = std::floor((std::floor(bis) + 1) / 5);
  // Nothing is drawn if no multiple lies in the range: 11 to 13 gives 3 and 2. The negated
  // comparison also stops on NaN.
  if (!(letzte >= erste)) return;
  // Limiting the count while it is still a double keeps the later conversion to long in range.
  const double anzahl = std::min(letzte - erste + 1, static_cast<double>(MaxRasterlinien));
  for (long i = 0; i < static_cast<long>(anzahl); ++i) {
    const double stelle = (erste + static_cast<double>(i)) * 5;
    linie(stelle, std::fmod(stelle, 10) == 0);
  }
}

void zeichne_raster(Zeichenflaeche& flaeche, double breite, double hoehe, double x0, double x1, double y0,
                    double y1) {
  // Clamping cuts the window at the page edges. It needs a width and height of at least 0, which
  // holds because the page was created with them first.
  const double links = std::clamp(x0, 0.0, breite);
  const double rechts = std::clamp(x1, 0.0, breite);
  const double oben = std::clamp(y0, 0.0, hoehe);
  const double unten = std::clamp(y1, 0.0, hoehe);
  // A window wholly off the page collapses here: x from -25 to -5 clamps to 0 and 0. Reversed
  // edges and NaN end here too.
  if (!(links < rechts) || !(oben < unten)) return;
  const auto stift_fuer = [](bool zehner) {
    return zehner ? linienstift(RasterZehn, {}, 0.35) : linienstift(RasterFuenf, {}, 0.2);
  };
  je_rasterlinie(links, rechts, [&](double x, bool zehner) {
    flaeche.stift(stift_fuer(zehner));
    flaeche.linie(pt(x), pt(unten), pt(x), pt(oben));
  });
  je_rasterlinie(oben, unten, [&](double y, bool zehner) {
    flaeche.stift(stift_fuer(zehner));
    flaeche.linie(pt(links), pt(y), pt(rechts), pt(y));
  });
  flaeche.stift(linienstift(Fensterrahmen, {}, 0.25));
  flaeche.rechteck(false, pt(links), pt(oben), pt(rechts - links), pt(unten - oben));
}

struct Textelement {
  std::string_view name;
  const JsonWert* element;
};

// The first four entries are listed even when the layout lacks them; their element is then
// nullptr, their coordinates read as 0 and their mark lands in the top left corner. "klasse" and
// "leistungen" appear only when active.
std::vector<Textelement> markierte_textelemente(const JsonWert* typ) {
  std::vector<Textelement> liste;
  for (std::string_view name : {"jahr", "punkte", "name", "veranstalter_datum"}) {
    liste.push_back({name, element(typ, name)});
  }
  for (std::string_view name : {"klasse", "leistungen"}) {
    const JsonWert* el = element(typ, name);
    if (el != nullptr && flag(el, "aktiv")) liste.push_back({name, el});
  }
  return liste;
}

// "rechtsbuendig" wins over "zentriert", as in ausrichtung(); the two anchored elements ignore
// both.
std::string ausrichtungswort(const Textelement& t) {
  if (t.name == "klasse") return "rechts unten verankert";
  if (t.name == "leistungen") return "links unten verankert";
  if (flag(t.element, "rechtsbuendig")) return "rechts";
  if (hat(t.element, "zentriert") && flag(t.element, "zentriert")) return "Mitte";
  return "links";
}

// A missing element leaves the value blank, so its label reads "x=, y=".
std::string wert(const JsonWert* el, std::string_view eigenschaft) {
  return el == nullptr ? std::string() : markierungswert_text(*el, eigenschaft);
}

// Abstand jeder Beschriftung zum Seitenrand.
constexpr double RandMm = 1.5;

// Die Grenzen eines Codepunkts in UTF-8 (Folgebytes 10xxxxxx zaehlen zum vorigen).
std::vector<std::size_t> zeichengrenzen(std::string_view text) {
  // The end of the text is appended as a last boundary, so there is one entry more than
  // characters: "aéb" gives 0, 1, 3, 4. Cutting at an entry never splits a character.
  std::vector<std::size_t> grenzen;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) grenzen.push_back(i);
  }
  grenzen.push_back(text.size());
  return grenzen;
}

// Ein Text, der breiter als `verfuegbar` (pt) ist, wird mit "…" so weit gekuerzt, dass er passt.
std::string gekuerzt(const Schriftsatz& schriften, std::string_view text, bool fett, double groesse,
                     double verfuegbar) {
  // Binary search over the number of characters kept. It relies on width growing with length,
  // which holds because the width is a plain sum of advances without kerning. With 10 characters
  // of which 6 fit, it tries 5, 7 and 6, then stops. If not even one character fits beside the
  // ellipsis, the ellipsis alone is returned.
  if (schriften.textbreite(text, fett, groesse) <= verfuegbar) return std::string(text);
  const auto grenzen = zeichengrenzen(text);
  std::size_t passt = 0;  // so viele Zeichen passen sicher mit "…"
  std::size_t zu_viel = grenzen.size() - 1;
  while (zu_viel - passt > 1) {
    const std::size_t mitte = passt + (zu_viel - passt) / 2;
    const std::string probe = std::string(text.substr(0, grenzen[mitte])) + "…";
    if (schriften.textbreite(probe, fett, groesse) <= verfuegbar) {
      passt = mitte;
    } else {
      zu_viel = mitte;
    }
  }
  return std::string(text.substr(0, grenzen[passt])) + "…";
}

// Eine Beschriftung ab x_pt (links) mit der Grundlinie bei y_mm, aber immer ganz auf
// der Seite: zu breit wird sie gekuerzt, am Rand nach innen gerueckt.
void beschriften_auf_seite(Zeichenflaeche& flaeche, const Schriftsatz& schriften, const Seitengroesse& seite,
                           std::string_view text, bool fett, double x_pt, double y_mm, double groesse) {
  const double rand = pt(RandMm);
  const double seitenbreite = pt(seite.breite_mm);
  const double verfuegbar = std::max(0.0, seitenbreite - 2 * rand);
  const std::string passend = gekuerzt(schriften, text, fett, groesse, verfuegbar);
  const double breite = schriften.textbreite(passend, fett, groesse);
  double x = std::isfinite(x_pt) ? x_pt : rand;
  // The right limit is applied first and the left one last, so the left margin wins when the text
  // fills the whole available width. A coordinate that is not finite has already become the left
  // margin.
  x = std::max(rand, std::min(x, seitenbreite - rand - breite));
  // Oberlaenge hoechstens eine Schriftgroesse, Unterlaenge ein Drittel davon.
  const double groesse_mm = groesse * 25.4 / 72;
  // Lowest and highest allowed baseline, measured from the top. At size 6 on a 297 mm page they
  // are about 3.6 mm and 294.8 mm.
  const double oben = RandMm + groesse_mm;
  const double unten = seite.hoehe_mm - RandMm - groesse_mm / 3;
  double y = std::isfinite(y_mm) ? y_mm : oben;
  // std::clamp requires ordered limits; a page too low for the text gets the baseline at half its
  // height instead.
  y = oben <= unten ? std::clamp(y, oben, unten) : seite.hoehe_mm / 2;
  flaeche.text(schriften, passend, fett, Ausrichtung::Links, x, y, groesse);
}

void beschriften(Zeichenflaeche& flaeche, const Schriftsatz& schriften, const Seitengroesse& seite,
                 std::string_view text, double x_pt, double y_mm) {
  flaeche.fuellung(farbe_lesen(Beschriftung));
  beschriften_auf_seite(flaeche, schriften, seite, text, true, x_pt, y_mm, Beschriftungsgroesse);
}

constexpr const char* Streichlinien[] = {"streichung_geraetturnen", "streichung_schwimmen"};

}  // namespace

UrkundenDatensatz beispieldatensatz(std::uint64_t nummer) {
  // The number wraps around, so any value is valid: 7 picks entry 2, Clara Luise Johanna.
  const Beispiel& b = Beispiele[nummer % std::size(Beispiele)];
  std::vector<std::string> relevant = {
      "Sprint 50\u202Fm: 8,1\u202Fs",
      "Weitsprung: 3,95\u202Fm",
      "Ballwurf 80\u202Fg: 38,5\u202Fm",
  };
  // Copied before relevant is moved into the record below; the full list is those three results
  // plus two more.
  std::vector<std::string> alle = relevant;
  alle.push_back("Kugelstoßen 3\u202Fkg: 6,2\u202Fm");
  alle.push_back("Lauf 800\u202Fm: 3:42\u202Fmin");
  return {.typ = {},
          .vorname = std::string(b.vorname),
          .nachname = std::string(b.nachname),
          .klasse = "7b",
          .leistungen = std::move(relevant),
          .alle_leistungen = std::move(alle),
          .punkte = b.punkte};
}

// Gives a layout value as label text. A whole number stored as floating point loses its fraction,
// so 105.0 reads "105"; everything else is written as compact JSON. A missing property gives an
// empty text.
std::string markierungswert_text(const kadu_daten::JsonWert& element, std::string_view eigenschaft) {
  if (!element.is_object()) return {};
  const auto it = element.find(eigenschaft);
  if (it == element.end()) return {};
  if (it->is_number_float()) {
    const double zahl = it->get<double>();
    if (std::isfinite(zahl) && std::trunc(zahl) == zahl) {
      // Die Ziffern selbst, nie ueber eine Ganzzahl: 1e20 passt in keine.
      char puffer[400];
      // In fixed notation the largest double has 309 digits, so the buffer also has room for a
      // sign.
      const auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, zahl, std::chars_format::fixed);
      if (fehler == std::errc()) return std::string(puffer, ende);
    }
  }
  return kadu_daten::json_kompakt(*it);
}

PdfErgebnis<std::string> rendere_vorschau(std::string_view typ_id, const UrkundenPdfEingabe& eingabe,
                                          bool mit_beispiel, std::uint64_t beispiel_nummer) {
  // Zuerst: was cairo hier anlegt, geht auch unter ihr wieder weg.
  const Zeichensperre sperre;
  // Without a layout this null value stands in: every lookup finds nothing, the page size becomes
  // 0 by 0 and seite_anlegen reports the paper format.
  static const JsonWert Leer;
  const JsonWert& layout = eingabe.layout ? *eingabe.layout : Leer;
  const JsonWert* typ = typobjekt(&layout, typ_id);
  const Seitengroesse seite = seitengroesse(typ);

  auto schriften = Schriftsatz::laden(schriftart_aus_layout(layout));
  if (!schriften) return std::unexpected(std::move(schriften.error()));
  // Only this type is passed, so images are scaled for its print width, and an image it does not
  // print cannot cause an error.
  const JsonWert* const typen[] = {typ};
  auto bilder = druckbilder_laden(eingabe, typen);
  if (!bilder) return std::unexpected(std::move(bilder.error()));

  auto dokument = Dokument::anlegen();
  if (!dokument) return std::unexpected(std::move(dokument.error()));
  auto seite_oder = dokument->seite_anlegen(seite.breite_mm, seite.hoehe_mm);
  if (!seite_oder) return std::unexpected(std::move(seite_oder.error()));
  // The drawing surface only borrows the cairo context, so dokument must outlive it.
  Zeichenflaeche& flaeche = *seite_oder;
  const auto textelemente = markierte_textelemente(typ);

  // Zuerst die Raster, damit alles andere darueber liegt.
  for (const auto& t : textelemente) {
    const double x = zahl(t.element, "x");
    const double y = zahl(t.element, "y");
    zeichne_raster(flaeche, seite.breite_mm, seite.hoehe_mm, x - 10, x + 10, y - 10, y + 10);
  }
  for (const char* name : Streichlinien) {
    const JsonWert* el = element(typ, name);
    if (el == nullptr) continue;
    const double y = zahl(el, "y");
    // One window covers the whole strike line plus 10 mm on each side, instead of a window per
    // end.
    zeichne_raster(flaeche, seite.breite_mm, seite.hoehe_mm, zahl(el, "x1") - 10, zahl(el, "x2") + 10, y - 10,
                   y + 10);
  }

  if (mit_beispiel) {
    zeichne_urkunde(flaeche, *schriften, typ, beispieldatensatz(beispiel_nummer),
                    veranstalter_datum_zeile(eingabe.veranstalter, eingabe.datum), eingabe.jahr);
  }

  for (const auto& t : textelemente) {
    const double x = pt(zahl(t.element, "x"));
    // Kept in millimetres as well, because labels take x in points but y in millimetres.
    const double y_mm = zahl(t.element, "y");
    const double y = pt(y_mm);
    flaeche.stift(linienstift(Markierung, {}, 1.5));
    // The arms reach 3 mm each way from the exact position, and the dot marks the centre.
    flaeche.linie(x - DreiMm, y, x + DreiMm, y);
    flaeche.linie(x, y - DreiMm, x, y + DreiMm);
    flaeche.fuellung(farbe_lesen(Beschriftung));
    flaeche.punkt(x, y, NullKommaSechsMm);
    beschriften(flaeche, *schriften, seite,
                std::string(t.name) + ": x=" + wert(t.element, "x") + ", y=" + wert(t.element, "y") + " (" +
                    ausrichtungswort(t) + ")",
                x - DreiMm, y_mm + 5);
  }

  for (const char* name : Streichlinien) {
    const JsonWert* el = element(typ, name);
    if (el == nullptr) continue;
    const double x1 = zahl(el, "x1");
    const double x2 = zahl(el, "x2");
    const double y = zahl(el, "y");
    flaeche.fuellung(farbe_lesen(Band));
    // The band extends 2.6 mm past the line on every side and hides the grid and any example
    // drawing there. It must come before the red line, which it would otherwise cover.
    flaeche.rechteck(true, pt(x1) - ZweiKommaSechsMm, pt(y) - ZweiKommaSechsMm, pt(x2 - x1) + FuenfKommaZweiMm,
                     FuenfKommaZweiMm);
    flaeche.stift(linienstift(Markierung, {}, 1.4));
    flaeche.linie(pt(x1), pt(y), pt(x2), pt(y));
    beschriften(flaeche, *schriften, seite,
                std::string(name) + ": x1=" + wert(el, "x1") + ", x2=" + wert(el, "x2") + ", y=" + wert(el, "y"),
                pt(x1), y - 1.8);
  }

  const std::pair<const char*, const std::optional<UrkundenBild>*> paare[] = {
      {"schulstempel", &bilder->schulstempel}, {"unterschrift", &bilder->unterschrift}};
  for (const auto& [name, bild] : paare) {
    const JsonWert* el = element(typ, name);
    // An image that is inactive or has no positive width gets neither frame nor label.
    const auto breite = bildbreite_mm(el);
    if (!breite) continue;
    const double b = *breite;
    // Ohne Bild ein quadratischer Platzhalter.
    double h = b;
    if (*bild) {
      // The height follows the stored proportions: 600 by 300 pixels at 40 mm wide gives 20 mm.
      // The pixel counts of the surface are not used, since it may have been reduced for printing.
      h = b * ((*bild)->hoehe_px / (*bild)->breite_px);
      zeichne_bild(flaeche, **bild, el, b, h);
    }
    const double x = zahl(el, "x");
    const double y = zahl(el, "y");
    flaeche.stift(linienstift(Markierung, {3, 2}, 1.2));
    // The layout's y is the bottom edge while rechteck starts at the top, hence y - h: with y =
    // 250 and h = 20 the frame runs from 230 to 250. Drawn after the image, it stays visible on
    // top.
    flaeche.rechteck(false, pt(x), pt(y - h), pt(b), pt(h));
    beschriften(flaeche, *schriften, seite,
                std::string(name) + ": x=" + wert(el, "x") + ", y=" + wert(el, "y") +
                    " (unten links), Breite=" + wert(el, "breite_mm") + "mm" +
                    (*bild ? "" : " – kein Bild hochgeladen, Platzhalter quadratisch"),
                pt(x), y - h - 1.2);
  }

  flaeche.fuellung(farbe_lesen(Legende));
  // Both legend lines are placed from the bottom edge; on a 297 mm page their baselines are at 290
  // and 293.2 mm.
  beschriften_auf_seite(flaeche, *schriften, seite, "Probedruck – " + std::string(typ_id) + " – lokale mm-Raster (±10 mm)",
                        true, pt(5), seite.hoehe_mm - 7, 9);
  beschriften_auf_seite(flaeche, *schriften, seite,
                        std::string("Rote Markierungen = aktuelle Positionen; ") +
                            (mit_beispiel ? "mit zufälligem Beispieldatensatz" : "ohne Beispieldaten"),
                        false, pt(5), seite.hoehe_mm - 3.8, 6.5);

  // The page has to be finished before the document; an error from either step is returned instead
  // of the bytes.
  if (auto fertig = dokument->seite_abschliessen(); !fertig) return std::unexpected(std::move(fertig.error()));
  return dokument->abschliessen();
}

}  // namespace kadu_pdf
