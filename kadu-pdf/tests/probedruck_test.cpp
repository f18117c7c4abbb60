/*
 * Tests the layout preview by rendering small JSON layouts to PDF and examining the result with
 * the poppler tools. Most tests take a layout string from layout(), pass it through rendern, and
 * then search the extracted text for labels or compare pixel colours at positions given in
 * millimetres. Coordinates are converted with 72 / 25.4 points per millimetre and run from the top
 * left. Broken images, an unknown type and enormous numbers are passed to rendere_vorschau
 * directly, because there the result itself is under test.
 */
#include "kadu-pdf/probedruck.hpp"

#include <gtest/gtest.h>

#include "kadu-daten/urkunden/layout.hpp"
#include "kadu-pdf/tests/pdf_hilfen.hpp"

namespace {

using namespace pdf_test;
using kadu_daten::JsonWert;

// Die Teilnahmeurkunde des eingebauten Layouts; TEILNAHME_EXTRA fuegt Elemente hinzu.
std::string layout(std::string_view extra = "", std::string_view name_flags = R"("zentriert": true)") {
  // This function hides pdf_test::layout, which eingabe still uses to parse the string. The text
  // in extra lands after the last element, so it has to begin with a comma. It may repeat a key
  // such as "klasse": the JSON parser keeps the last value, which is how tests switch on elements
  // that are inactive here.
  return R"({"teilnahme": {
    "seite": {"breite_mm": 145.25, "hoehe_mm": 210},
    "jahr": {"x": 112, "y": 62.5, "groesse": 12, "zentriert": false},
    "streichung_geraetturnen": {"x1": 73, "x2": 96, "y": 81.5},
    "streichung_schwimmen": {"x1": 73, "x2": 96, "y": 92},
    "punkte": {"x": 82, "y": 107, "groesse": 12, "rechtsbuendig": true},
    "name": {"x": 96, "y": 127, "breite_mm": 92, "groesse": 14, )" +
         std::string(name_flags) + R"(},
    "veranstalter_datum": {"x": 54.5, "y": 184, "groesse": 12, "zentriert": false},
    "schulstempel": {"aktiv": false, "x": 54.5, "y": 205, "breite_mm": 40},
    "unterschrift": {"aktiv": false, "x": 95, "y": 205, "breite_mm": 40},
    "klasse": {"aktiv": false, "x": 135.25, "y": 200, "groesse": 9, "rechtsbuendig": true})" +
         std::string(extra) + "}}";
}

class Probedruck : public PdfTest {
 protected:
  std::string rendern(const std::string& layout_json, bool beispiel = false, std::uint64_t wahl = 0,
                      std::string_view typ = "teilnahme") {
    auto pdf = kadu_pdf::rendere_vorschau(typ, eingabe(layout_json), beispiel, wahl);
    // A failure is recorded without ending the test, and the empty string returned then makes the
    // checks that follow fail too.
    EXPECT_TRUE(pdf) << pdf.error().diagnose();
    return pdf ? *pdf : std::string();
  }
};

TEST_F(Probedruck, TeilnahmeOhneBeispielMarkiertDieVierTextelementeUndDieStreichlinien) {
  const std::string pdf = rendern(layout());
  EXPECT_TRUE(enthaelt(info(pdf), "Pages:           1\n"));
  const std::string t = text(pdf);
  for (std::string_view zeile : {
           "jahr: x=112, y=62.5 (links)",
           "punkte: x=82, y=107 (rechts)",
           "name: x=96, y=127 (Mitte)",
           "veranstalter_datum: x=54.5, y=184 (links)",
           "streichung_geraetturnen: x1=73, x2=96, y=81.5",
           "streichung_schwimmen: x1=73, x2=96, y=92",
           "Probedruck – teilnahme – lokale mm-Raster (±10 mm)",
           "Rote Markierungen = aktuelle Positionen; ohne Beispieldaten",
       }) {
    EXPECT_TRUE(enthaelt(t, zeile)) << zeile << "\n" << t;
  }
  // Inactive or absent elements get no label, and no sample name or score may appear when the
  // sample is off.
  for (std::string_view fehlt : {"klasse:", "leistungen:", "schulstempel:", "unterschrift:", "Ole", "812"}) {
    EXPECT_FALSE(enthaelt(t, fehlt)) << fehlt;
  }
  // Rote Linie auf weissem Band ueber dem Raster.
  const Seitenbild seite = bild(pdf, 288);
  const double mm = 72 / 25.4;
  // 84.5 is the middle between x1 = 73 and x2 = 96, so the sample hits the line itself. The second
  // point lies 1.5 mm above it, on multiples of 5 where grid lines could run; white there shows
  // that the band covers them.
  EXPECT_TRUE(nahe(seite.farbe(84.5 * mm, 81.5 * mm), {220, 38, 38}, 8));
  EXPECT_TRUE(nahe(seite.farbe(75 * mm, 80 * mm), {255, 255, 255}));
}

TEST_F(Probedruck, BeispielNachWahlModuloFuenf) {
  // 7 modulo 5 selects row 2, while 4 further down is used unchanged as the last row.
  const std::string t = text(rendern(layout(), true, 7));
  EXPECT_TRUE(enthaelt(t, "Clara Luise Johanna Nowicki")) << t;
  EXPECT_TRUE(enthaelt(t, "925")) << t;
  EXPECT_TRUE(enthaelt(t, "Velmar für Sport, 18.06.2026")) << t;
  EXPECT_TRUE(enthaelt(t, "Rote Markierungen = aktuelle Positionen; mit zufälligem Beispieldatensatz")) << t;
  EXPECT_TRUE(enthaelt(text(rendern(layout(), true, 4)), "Marie-Luise H. K. van den Bosch"));
}

TEST_F(Probedruck, KlasseUndLeistungenMitVerankerung) {
  // The throw is a relevant result and appears in both passes; the 800 m run may show up only when
  // "alle" is true. The "klasse" given here has no alignment flag, yet its label has to say that
  // it is anchored at the right.
  for (const bool alle : {false, true}) {
    SCOPED_TRACE(alle);
    const std::string extra = R"(, "klasse": {"aktiv": true, "x": 100.25, "y": 200, "groesse": 9},
        "leistungen": {"aktiv": true, "x": 30, "y": 160, "groesse": 12, "alle": )" +
                              std::string(alle ? "true" : "false") + "}";
    const std::string t = text(rendern(layout(extra), true, 0));
    EXPECT_TRUE(enthaelt(t, "klasse: x=100.25, y=200 (rechts unten verankert)")) << t;
    EXPECT_TRUE(enthaelt(t, "leistungen: x=30, y=160 (links unten verankert)")) << t;
    EXPECT_TRUE(enthaelt(t, "7b")) << t;
    EXPECT_TRUE(enthaelt(t, "Ballwurf 80 g: 38,5 m")) << t;
    EXPECT_EQ(enthaelt(t, "Lauf 800 m: 3:42 min"), alle) << t;
  }
}

TEST_F(Probedruck, AusrichtungImLabel) {
  struct Fall {
    std::string_view flags, wort;
  };
  // "rechtsbuendig" wins over "zentriert", a "zentriert" that is not a boolean still counts as
  // centred, and without either flag the text is left-aligned. The unknown key in the last case
  // merely fills the place of the flags.
  const Fall faelle[] = {
      {R"("zentriert": true)", "Mitte"},
      {R"("zentriert": true, "rechtsbuendig": true)", "rechts"},
      {R"("zentriert": false)", "links"},
      {R"("zentriert": "ja")", "Mitte"},
      {R"("breite_mm_alt": 1)", "links"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.flags));
    const std::string t = text(rendern(layout("", f.flags)));
    EXPECT_TRUE(enthaelt(t, "name: x=96, y=127 (" + std::string(f.wort) + ")")) << t;
  }
}

TEST_F(Probedruck, Markierungswerte) {
  const JsonWert element = JsonWert::parse(
      R"({"a": 210.0, "b": 62.5, "c": 96, "d": -3, "e": "abc", "f": true, "g": 1e20, "h": null, "i": -0.0})");
  // A missing key gives an empty text, but a null that is present gives "null". Whole
  // floating-point numbers are written out in full, so 1e20 has 21 digits and no exponent, and
  // negative zero keeps its sign.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"a", "210"},  {"b", "62.5"},  {"c", "96"}, {"d", "-3"}, {"e", "\"abc\""}, {"f", "true"},
      {"g", "100000000000000000000"}, {"h", "null"}, {"i", "-0"}, {"fehlt", ""},
  };
  for (const auto& [name, erwartet] : faelle) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(kadu_pdf::markierungswert_text(element, name), erwartet);
  }
  // An element that is not an object has no properties and must not raise an error.
  EXPECT_EQ(kadu_pdf::markierungswert_text(JsonWert::array(), "a"), "");
}

TEST_F(Probedruck, BildkastenMitPlatzhalterOhneBild) {
  // Die Beschriftung soll ganz auf die Seite passen.
  const std::string extra = R"(, "schulstempel": {"aktiv": true, "x": 14.5, "y": 205, "breite_mm": 40},
      "unterschrift": {"aktiv": true, "x": 95, "y": 205, "breite_mm": 0})";
  const std::string pdf = rendern(layout(extra));
  const std::string t = text(pdf);
  EXPECT_TRUE(enthaelt(t, "schulstempel: x=14.5, y=205 (unten links), Breite=40mm – kein Bild hochgeladen, "
                          "Platzhalter quadratisch"))
      << t;
  // The signature is active, but a width of 0 leaves no box to draw, so its label is dropped as
  // well.
  EXPECT_FALSE(enthaelt(t, "unterschrift:")) << t;
  // Gestrichelt, quadratisch: links oben beginnt ein Strich, 40 mm hoch.
  const double mm = 72 / 25.4;
  const Seitenbild seite = bild(pdf, 288);
  // y = 205 is the bottom edge. A square 40 mm wide therefore spans y 165 to 205 and x 14.5 to
  // 54.5. The samples sit on the left and right edges, 1.5 points from two opposite corners, where
  // a dash has to be; the last one, 5 mm above the box, has to be blank.
  EXPECT_TRUE(nahe(seite.farbe(14.5 * mm, 165 * mm + 1.5), {220, 38, 38}, 40));
  EXPECT_TRUE(nahe(seite.farbe(54.5 * mm, 205 * mm - 1.5), {220, 38, 38}, 40));
  EXPECT_TRUE(nahe(seite.farbe(14.5 * mm, 160 * mm), {255, 255, 255}));
}

TEST_F(Probedruck, KaputtesBildIstEinFehlerStattEinesPlatzhalters) {
  auto e = eingabe(layout(R"(, "unterschrift": {"aktiv": true, "x": 95, "y": 205, "breite_mm": 40})"));
  // The bytes start with a valid PNG signature, so the data passes as a PNG by its first bytes and
  // fails only when it is decoded.
  e.unterschrift = "\x89PNG\r\n\x1a\nkaputt";
  const auto pdf = kadu_pdf::rendere_vorschau("teilnahme", e, false, 0);
  ASSERT_FALSE(pdf);
  EXPECT_TRUE(pdf.error().text().starts_with("Die Unterschrift kann nicht gedruckt werden: ")) << pdf.error().text();
}

TEST_F(Probedruck, RasterAlleFuenfMillimeterBisEinenUeberDenRand) {
  // Fenster um veranstalter_datum (54,5 | 184): x 44,5 bis 64,5, y 174 bis 194.
  const double mm = 72 / 25.4;
  // At 1200 dpi a pixel is about 0.02 mm wide, fine enough to hit thin grid lines. The crop keeps
  // the image to roughly 1417 by 472 pixels; farbe subtracts its origin, so positions still refer
  // to the whole page.
  const Seitenbild seite = bild(rendern(layout()), 1200, {40 * mm, 170 * mm, 30 * mm, 10 * mm});
  // 177 lies between the horizontal grid lines at 175 and 180, so only vertical lines can colour
  // the sample.
  const auto bei = [&](double x_mm) { return seite.farbe(x_mm * mm, 177 * mm); };
  EXPECT_TRUE(nahe(bei(50), {156, 163, 175}, 6));  // Zehner "#9ca3af"
  EXPECT_TRUE(nahe(bei(60), {156, 163, 175}, 6));
  EXPECT_TRUE(nahe(bei(45), {209, 213, 219}, 6));  // Fuenfer "#d1d5db"
  EXPECT_TRUE(nahe(bei(55), {209, 213, 219}, 6));
  EXPECT_TRUE(nahe(bei(65), {209, 213, 219}, 6));  // 0,5 mm ausserhalb des Rahmens
  EXPECT_TRUE(nahe(bei(64.5), {203, 213, 225}, 6));  // Rahmen "#cbd5e1"
  // 47.5 lies between two grid lines, the other points outside the window: the grid ends at 65,
  // the first multiple of 5 beyond the edge at 64.5.
  for (const double leer : {44.0, 47.5, 66.0, 69.0}) EXPECT_TRUE(nahe(bei(leer), {255, 255, 255})) << leer;
}

// Jede Beschriftung liegt ganz auf der Seite (pdftotext -bbox gegen die Mediabox), im
// eingebauten Layout aller drei Arten mit allen Elementen eingeschaltet: "klasse" am
// rechten Rand und die Bildkaesten ruecken nach innen, statt abgeschnitten zu werden.
TEST_F(Probedruck, BeschriftungenBleibenAufDerSeite) {
  auto standard = nlohmann::json::parse(kadu_daten::standardlayout());
  for (const char* typ : {"teilnahme", "sieger", "ehren"}) {
    SCOPED_TRACE(typ);
    auto& t = standard[typ];
    for (const char* name : {"klasse", "leistungen", "schulstempel", "unterschrift"}) {
      if (t.contains(name)) t[name]["aktiv"] = true;
    }
    const std::string pdf = rendern(standard.dump(), true, 3, typ);
    const double breite = 72 / 25.4 * t["seite"]["breite_mm"].get<double>();
    const double hoehe = 72 / 25.4 * t["seite"]["hoehe_mm"].get<double>();
    // this-> is required, because the new variable already hides the method of the same name
    // within its own initialiser. The same goes for text below.
    const auto woerter = this->woerter(pdf);
    ASSERT_FALSE(woerter.empty());
    for (const Wort& w : woerter) {
      EXPECT_GE(w.x_min, 0) << w.text;
      EXPECT_LE(w.x_max, breite) << w.text;
      EXPECT_GE(w.y_min, 0) << w.text;
      EXPECT_LE(w.y_max, hoehe) << w.text;
    }
    const std::string text = this->text(pdf);
    const std::string klasse = "klasse: x=" + kadu_pdf::markierungswert_text(t["klasse"], "x") + ", y=200 (rechts unten verankert)";
    EXPECT_TRUE(enthaelt(text, klasse)) << text;
    EXPECT_TRUE(enthaelt(text, "(unten links), Breite=40mm – kein Bild hochgeladen, Platzhalter quadratisch")) << text;
  }

  // Auf einer Seite, die schmaler ist als die Beschriftung, wird sie gekuerzt.
  const std::string schmal = R"({"teilnahme": {"seite": {"breite_mm": 40, "hoehe_mm": 60},
    "jahr": {"x": 30, "y": 59, "groesse": 12}}})";
  // 40 mm are about 113 points, too little for the whole label. Its beginning has to survive, and
  // an ellipsis marks the cut.
  const std::string pdf = rendern(schmal);
  for (const Wort& w : this->woerter(pdf)) {
    EXPECT_GE(w.x_min, 0) << w.text;
    EXPECT_LE(w.x_max, 72 / 25.4 * 40) << w.text;
    EXPECT_LE(w.y_max, 72 / 25.4 * 60) << w.text;
  }
  EXPECT_TRUE(enthaelt(this->text(pdf), "jahr: x=30")) << this->text(pdf);
  EXPECT_TRUE(enthaelt(this->text(pdf), "…")) << this->text(pdf);
}

TEST_F(Probedruck, Fehler) {
  const auto pdf = kadu_pdf::rendere_vorschau("xyz", eingabe(layout()), false, 0);
  ASSERT_FALSE(pdf);
  // A type the layout does not contain surfaces as a paper format error, since no page size can be
  // found for it.
  EXPECT_EQ(pdf.error().text(), "ungueltiges Papierformat");
  EXPECT_EQ(kadu_pdf::PdfFehler::erzeugung("out of memory").text(), "PDF konnte nicht erzeugt werden: out of memory");
  // The user-facing text leaves out the file name and the error code.
  EXPECT_EQ(kadu_pdf::PdfFehler::schriftart("roboto-bold.ttf", 2).text(), "Schriftart konnte nicht geladen werden");
}

TEST_F(Probedruck, RiesigeWerteZeichnenInBegrenzterZeit) {
  // Ein Gitterschritt von 5 mm verschwindet bei 1e17 in der Rundung, und eine
  // Streichlinie ueber 1e29 mm haette unzaehlige Rasterlinien.
  const std::string riesig = R"({"teilnahme": {
    "seite": {"breite_mm": 1e30, "hoehe_mm": 1e20},
    "jahr": {"x": 1e17, "y": 1e17, "groesse": 1e17},
    "name": {"x": 1e17, "y": 50, "groesse": 1e17, "breite_mm": 1e17},
    "punkte": {"x": 1e39, "y": -1e39, "groesse": 12},
    "streichung_geraetturnen": {"x1": 0, "x2": 1e29, "y": 50},
    "streichung_schwimmen": {"x1": -1e39, "x2": 1e39, "y": 1e39},
    "schulstempel": {"aktiv": true, "x": 1e39, "y": 20, "breite_mm": 40}}})";
  // Neighbouring doubles near 1e17 are 16 apart, so adding 5 returns the same number and a loop
  // stepping that way would never end. The line from 0 to 1e29 would need 2e28 grid steps.
  auto e = eingabe(riesig);
  // A real image makes the stamp at x = 1e39 take the image path instead of the placeholder. The
  // assertion below confirms that the file was found and is a PNG.
  e.schulstempel = std::string(testhilfen::lies(std::string(KADU_QUELLORDNER) + "/static/images/favicon.png"));
  ASSERT_TRUE(e.schulstempel->starts_with("\x89PNG"));
  const auto pdf = kadu_pdf::rendere_vorschau("teilnahme", e, true, 3);
  ASSERT_TRUE(pdf) << pdf.error().diagnose();
  EXPECT_TRUE(pdf->starts_with("%PDF"));
}

}  // namespace
