#include "kadu-pdf/urkunden_pdf.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <thread>

#include "kadu-pdf/tests/pdf_hilfen.hpp"

namespace {

using namespace pdf_test;
using kadu_pdf::UrkundenDatensatz;

// Teilnahme- und Ehrenurkunde mit den Werten des eingebauten Layouts.
constexpr std::string_view Layout = R"({
  "teilnahme": {
    "seite": {"breite_mm": 145.25, "hoehe_mm": 210},
    "jahr": {"x": 112, "y": 62.5, "groesse": 12, "zentriert": false},
    "streichung_geraetturnen": {"x1": 73, "x2": 96, "y": 81.5},
    "streichung_schwimmen": {"x1": 73, "x2": 96, "y": 92},
    "punkte": {"x": 82, "y": 107, "groesse": 12, "rechtsbuendig": true},
    "name": {"x": 96, "y": 127, "breite_mm": 92, "groesse": 14, "zentriert": true},
    "veranstalter_datum": {"x": 54.5, "y": 184, "groesse": 12, "zentriert": false},
    "schulstempel": {"aktiv": false, "x": 54.5, "y": 205, "breite_mm": 40},
    "unterschrift": {"aktiv": false, "x": 95, "y": 205, "breite_mm": 40},
    "klasse": {"aktiv": false, "x": 135.25, "y": 200, "groesse": 9, "rechtsbuendig": true}
  },
  "ehren": {
    "seite": {"breite_mm": 298.25, "hoehe_mm": 210},
    "jahr": {"x": 265.5, "y": 64.5, "groesse": 12, "zentriert": false},
    "streichung_geraetturnen": {"x1": 224, "x2": 249, "y": 83.5},
    "streichung_schwimmen": {"x1": 224, "x2": 249, "y": 93.5},
    "punkte": {"x": 239, "y": 109, "groesse": 12, "rechtsbuendig": true},
    "name": {"x": 248, "y": 131.5, "breite_mm": 125, "groesse": 14, "zentriert": true},
    "veranstalter_datum": {"x": 210, "y": 184, "groesse": 12, "zentriert": false},
    "klasse": {"aktiv": true, "x": 288.25, "y": 200, "groesse": 9, "rechtsbuendig": true},
    "leistungen": {"aktiv": true, "x": 30, "y": 180, "groesse": 12, "alle": false}
  }
})";

UrkundenDatensatz urkunde(std::string typ, std::string vorname, std::string nachname, std::int64_t punkte = 812) {
  return {.typ = std::move(typ),
          .vorname = std::move(vorname),
          .nachname = std::move(nachname),
          .klasse = " 7b ",
          .leistungen = {"Sprint 50\u202Fm: 8,1\u202Fs", "Weitsprung: 3,95\u202Fm"},
          .alle_leistungen = {},
          .punkte = punkte};
}

class UrkundenPdf : public PdfTest {
 protected:
  std::string rendern(std::string_view layout_json, const std::vector<UrkundenDatensatz>& liste) {
    auto pdf = kadu_pdf::rendere_urkunden(eingabe(layout_json), liste);
    EXPECT_TRUE(pdf) << pdf.error().diagnose();
    return pdf ? *pdf : std::string();
  }
};

const Wort* finde(const std::vector<Wort>& woerter, std::string_view text) {
  for (const auto& w : woerter) {
    if (w.text == text) return &w;
  }
  return nullptr;
}

// Punkt einer Layout-Angabe in mm.
double pt(double mm) { return mm * 72 / 25.4; }

TEST_F(UrkundenPdf, EineSeiteJeDatensatzMitDerSeitengroesseSeinesTyps) {
  const std::string pdf = rendern(Layout, {urkunde("teilnahme", "Ole", "Sommerfeld"),
                                           urkunde("ehren", "Jonas Valentin", "Kessler", 1045),
                                           urkunde("teilnahme", "Clara", "Nowicki", 925)});
  const std::string i = info(pdf);
  EXPECT_TRUE(enthaelt(i, "Pages:           3\n")) << i;
  EXPECT_TRUE(enthaelt(i, "Page    1 size:  411.732 x 595.276 pts")) << i;
  EXPECT_TRUE(enthaelt(i, "Page    2 size:  845.433 x 595.276 pts")) << i;
  EXPECT_TRUE(enthaelt(i, "Page    3 size:  411.732 x 595.276 pts")) << i;
  const std::string t = text(pdf);
  const auto ole = t.find("Ole Sommerfeld");
  const auto jonas = t.find("Jonas Valentin Kessler");
  const auto clara = t.find("Clara Nowicki");
  EXPECT_TRUE(ole < jonas && jonas < clara) << t;
  EXPECT_TRUE(enthaelt(t, "Velmar für Sport, 18.06.2026")) << t;
  EXPECT_TRUE(kadu_pdf::rendere_urkunden(eingabe(Layout), {})->empty());
}

TEST_F(UrkundenPdf, UngueltigesPapierformatScheitertFuerDasGanzeDokument) {
  struct Fall {
    std::string_view name, layout, typ;
  };
  const Fall faelle[] = {
      {"unbekannter Typ", Layout, "xyz"},
      {"Typobjekt ist Text", R"({"teilnahme": "a4"})", "teilnahme"},
      {"ohne seite", R"({"teilnahme": {}})", "teilnahme"},
      {"Breite 0", R"({"teilnahme": {"seite": {"breite_mm": 0, "hoehe_mm": 210}}})", "teilnahme"},
      {"Hoehe negativ", R"({"teilnahme": {"seite": {"breite_mm": 100, "hoehe_mm": -1}}})", "teilnahme"},
      {"Hoehe als Text", R"({"teilnahme": {"seite": {"breite_mm": 100, "hoehe_mm": "210"}}})", "teilnahme"},
      {"unendlich in Punkt", R"({"teilnahme": {"seite": {"breite_mm": 1e39, "hoehe_mm": 210}}})", "teilnahme"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.name));
    // Auch wenn eine gute Seite davor steht.
    const UrkundenDatensatz liste[] = {urkunde("ehren", "Ole", "Sommerfeld"), urkunde(std::string(f.typ), "A", "B")};
    const auto pdf = kadu_pdf::rendere_urkunden(eingabe(f.layout), liste);
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().art(), kadu_pdf::PdfFehlerArt::Papierformat);
    EXPECT_EQ(pdf.error().text(), "ungueltiges Papierformat");
  }
}

TEST_F(UrkundenPdf, SchriftAusDemLayoutAlsEingebetteteTeilmenge) {
  struct Fall {
    std::string_view schriftart;  // JSON-Wert von "schriftart", leer: fehlt
    std::string_view fett;
  };
  const Fall faelle[] = {
      {"", "LiberationSans-Bold"},       {R"("xyz")", "LiberationSans-Bold"},
      {"5", "LiberationSans-Bold"},      {R"("Roboto")", "LiberationSans-Bold"},
      {R"("roboto")", "Roboto-Bold"},    {R"("ibm-plex-sans")", "IBMPlexSans-Bold"},
      {R"("noto-sans")", "NotoSans-Bold"}, {R"("dejavu-sans")", "DejaVuSans-Bold"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.schriftart));
    std::string layout(Layout);
    if (!f.schriftart.empty()) layout = "{\"schriftart\": " + std::string(f.schriftart) + "," + layout.substr(1);
    const std::string s = schriften(rendern(layout, {urkunde("teilnahme", "Ole", "Sommerfeld")}));
    EXPECT_TRUE(enthaelt(s, "+" + std::string(f.fett) + " ")) << s;
    // Jede Schrift eingebettet und als Teilmenge: "yes yes" in emb und sub.
    std::istringstream zeilen(s);
    std::string zeile;
    std::getline(zeilen, zeile);
    std::getline(zeilen, zeile);
    while (std::getline(zeilen, zeile)) EXPECT_TRUE(enthaelt(zeile, " yes yes ")) << zeile;
  }
  EXPECT_TRUE(kadu_pdf::schriftart_gueltig("ibm-plex-sans"));
  EXPECT_FALSE(kadu_pdf::schriftart_gueltig("IBM-Plex-Sans"));
  EXPECT_FALSE(kadu_pdf::schriftart_gueltig(""));
}

TEST_F(UrkundenPdf, ArmenischerNachnameInDerErsatzschriftUndLesbar) {
  const std::string pdf = rendern(Layout, {urkunde("teilnahme", "Ani", "Հովհաննիսյան")});
  EXPECT_TRUE(enthaelt(schriften(pdf), "+DejaVuSans-Bold ")) << schriften(pdf);
  EXPECT_TRUE(enthaelt(text(pdf), "Ani Հովհաննիսյան")) << text(pdf);
}

TEST_F(UrkundenPdf, NameVollGekuerztOderKleiner) {
  // Teilnahme: Kasten 2 * min(96 - 5, 145.25 - 5 - 96) = 88.5 mm, nicht 92 mm.
  const double grenze = pt(88.5);
  const auto woerter_von = [&](std::string vorname, std::string nachname) {
    return woerter(rendern(Layout, {urkunde("teilnahme", std::move(vorname), std::move(nachname))}));
  };
  // Die Hoehe eines Wortrahmens waechst mit der Schriftgroesse (Liberation Sans: 1,1159 em).
  const auto groesse = [](const Wort& w) { return (w.y_max - w.y_min) / 1.1159; };

  const auto ole = woerter_von("Ole", "Sommerfeld");
  ASSERT_TRUE(finde(ole, "Ole") && finde(ole, "Sommerfeld"));
  EXPECT_NEAR((finde(ole, "Ole")->x_min + finde(ole, "Sommerfeld")->x_max) / 2, pt(96), 0.5);
  EXPECT_NEAR(groesse(*finde(ole, "Ole")), 14, 0.05);

  const auto marie = woerter_von("Marie-Luise Henriette Katharina", "van den Bosch");
  ASSERT_TRUE(finde(marie, "H.") && finde(marie, "K.") && finde(marie, "Bosch"));
  EXPECT_FALSE(finde(marie, "Henriette"));
  EXPECT_NEAR(groesse(*finde(marie, "Bosch")), 14, 0.05);

  // Ein einzelner Vorname laesst sich nicht kuerzen: kleiner in Schritten von 0,5,
  // bis er passt.
  const auto lang = woerter_von("Maximilian", "Oberhuber-Schwarzenberger");
  const Wort* vor = finde(lang, "Maximilian");
  const Wort* nach = finde(lang, "Oberhuber-Schwarzenberger");
  ASSERT_TRUE(vor && nach);
  const double s = std::round(groesse(*vor) * 2) / 2;
  const double breite = nach->x_max - vor->x_min;
  EXPECT_LT(s, 14);
  EXPECT_LE(breite, grenze);
  EXPECT_GT(breite * (s + 0.5) / s, grenze);
  EXPECT_NEAR((vor->x_min + nach->x_max) / 2, pt(96), 0.5);
}

TEST_F(UrkundenPdf, ZuLangerNameWirdAufDenKastenGestauchtUndMittigGesetzt) {
  struct Fall {
    std::string_view name;
    std::string_view element;  // Eigenschaften ausser y und groesse
    double mitte_mm, kasten_mm;
  };
  const Fall faelle[] = {
      {"mittig", R"("x": 96, "breite_mm": 92)", 96, 88.5},
      // Rechtsbuendig gilt beim Stauchen nicht: mittig auf x, Kasten x - 5.
      {"rechts", R"("x": 50, "breite_mm": 92, "rechtsbuendig": true)", 50, 45},
      {"links", R"("x": 100, "breite_mm": 92, "zentriert": false)", 100, 40.25},
      {"kein Platz: 10 mm", R"("x": 140, "breite_mm": 92, "zentriert": false)", 140, 10},
      {"ohne breite_mm und Ausrichtung: 100 mm mittig", R"("x": 72.625)", 72.625, 100},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.name));
    const std::string layout = R"({"teilnahme": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
        "name": {"y": 127, "groesse": 14, )" + std::string(f.element) + "}}}";
    // Nur der Name steht auf der Seite; gestaucht zerfaellt er fuer pdftotext in viele Woerter.
    const auto liste = woerter(rendern(layout, {urkunde("teilnahme", "Wolfgang", std::string(120, 'W'))}));
    ASSERT_FALSE(liste.empty());
    double links = liste[0].x_min;
    double rechts = liste[0].x_max;
    for (const auto& w : liste) {
      links = std::min(links, w.x_min);
      rechts = std::max(rechts, w.x_max);
    }
    // pdftotext laesst einzelne uebereinanderliegende Glyphen weg: ein Punkt Spiel.
    EXPECT_NEAR(rechts - links, pt(f.kasten_mm), 1.0);
    EXPECT_NEAR((links + rechts) / 2, pt(f.mitte_mm), 1.0);
    // Gestaucht wird erst bei 7 pt.
    EXPECT_NEAR((liste[0].y_max - liste[0].y_min) / 1.1159, 7, 0.05);
  }
}

TEST_F(UrkundenPdf, RiesigeNamensgroesseEndetBeiEinerPassendenGroesse) {
  const std::string layout = R"({"teilnahme": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
      "name": {"x": 96, "y": 127, "breite_mm": 92, "groesse": 1e17, "zentriert": true}}})";
  const auto liste = woerter(rendern(layout, {urkunde("teilnahme", "Ole", "Sommerfeld")}));
  const Wort* ole = finde(liste, "Ole");
  const Wort* nach = finde(liste, "Sommerfeld");
  ASSERT_TRUE(ole && nach);
  EXPECT_LE(nach->x_max - ole->x_min, pt(88.5) + 0.1);
  EXPECT_GT(nach->x_max - ole->x_min, pt(88.5) - 20);
}

}  // namespace
