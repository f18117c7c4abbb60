/*
 * Renders certificates to PDF and checks the finished documents from outside: page sizes, embedded
 * fonts, word positions, pixel colours and image sizes. Tests take the shared Layout or a small
 * JSON layout of their own, build records with urkunde, and pass both to the renderer, often
 * through rendern; the pdf_test helpers then turn the bytes into text, word boxes or a page image.
 * Layout positions are in millimetres and measured positions in points, so pt converts between
 * them. The last test draws from many threads at once and guards its shared results with one
 * mutex.
 */
#include "kadu-pdf/urkunden_pdf.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "kadu-pdf/probedruck.hpp"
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

// The class is padded with blanks and the values contain U+202F, so ordinary records already
// exercise trimming and narrow spaces. Tests that need other values change the returned copy.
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
    // gtest evaluates the streamed text just when the check fails, so error() is not called on a
    // good result. After a failure the caller goes on with an empty string.
    EXPECT_TRUE(pdf) << pdf.error().diagnose();
    return pdf ? *pdf : std::string();
  }
};

// Returns the first exact match or nullptr. The pointer refers into the given vector, which
// therefore has to outlive it; this is why callers store the word list in a variable first.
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
  // 145.25 mm * 72 / 25.4 = 411.732 pt, and the wider type gives 298.25 * 72 / 25.4 = 845.433 pt.
  // Page 3 returns to the first size, so the size follows the record and not the page before it.
  EXPECT_TRUE(enthaelt(i, "Page    1 size:  411.732 x 595.276 pts")) << i;
  EXPECT_TRUE(enthaelt(i, "Page    2 size:  845.433 x 595.276 pts")) << i;
  EXPECT_TRUE(enthaelt(i, "Page    3 size:  411.732 x 595.276 pts")) << i;
  const std::string t = text(pdf);
  const auto ole = t.find("Ole Sommerfeld");
  const auto jonas = t.find("Jonas Valentin Kessler");
  const auto clara = t.find("Clara Nowicki");
  EXPECT_TRUE(ole < jonas && jonas < clara) << t;
  EXPECT_TRUE(enthaelt(t, "Velmar für Sport, 18.06.2026")) << t;
  // An empty list is not an error: the result holds a value, and that value is an empty string.
  EXPECT_TRUE(kadu_pdf::rendere_urkunden(eingabe(Layout), {})->empty());
}

TEST_F(UrkundenPdf, UngueltigesPapierformatScheitertFuerDasGanzeDokument) {
  struct Fall {
    std::string_view name, layout, typ;
  };
  // Covers an unknown type, a wrong JSON type at two levels, a missing page object, zero, a
  // negative number and a huge one. The 1e39 of the last row is still finite as a double but lies
  // above the float limit of about 3.4e38.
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
    // Kind and message are the same for these cases, so a caller can tell a bad paper size from
    // other errors without knowing which value caused it.
    EXPECT_EQ(pdf.error().art(), kadu_pdf::PdfFehlerArt::Papierformat);
    EXPECT_EQ(pdf.error().text(), "ungueltiges Papierformat");
  }
}

TEST_F(UrkundenPdf, SchriftAusDemLayoutAlsEingebetteteTeilmenge) {
  struct Fall {
    std::string_view schriftart;  // JSON-Wert von "schriftart", leer: fehlt
    std::string_view fett;
  };
  // An absent, unknown or non-text value falls back to Liberation Sans without an error. "Roboto"
  // with a capital letter counts as unknown, because the ids are compared exactly.
  const Fall faelle[] = {
      {"", "LiberationSans-Bold"},       {R"("xyz")", "LiberationSans-Bold"},
      {"5", "LiberationSans-Bold"},      {R"("Roboto")", "LiberationSans-Bold"},
      {R"("roboto")", "Roboto-Bold"},    {R"("ibm-plex-sans")", "IBMPlexSans-Bold"},
      {R"("noto-sans")", "NotoSans-Bold"}, {R"("dejavu-sans")", "DejaVuSans-Bold"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.schriftart));
    std::string layout(Layout);
    // Cuts off the opening brace of Layout and puts a new one with the extra key in front, giving
    // {"schriftart": "roboto", "teilnahme": ... and so on.
    if (!f.schriftart.empty()) layout = "{\"schriftart\": " + std::string(f.schriftart) + "," + layout.substr(1);
    const std::string s = schriften(rendern(layout, {urkunde("teilnahme", "Ole", "Sommerfeld")}));
    // A subset font is listed with a tag and a plus sign before its name. The plus and the
    // trailing space pin both ends, so a longer or shorter font name does not match.
    EXPECT_TRUE(enthaelt(s, "+" + std::string(f.fett) + " ")) << s;
    // Jede Schrift eingebettet und als Teilmenge: "yes yes" in emb und sub.
    std::istringstream zeilen(s);
    std::string zeile;
    // The first two lines are the column headings and the rule below them, not fonts, and would
    // fail the check in the loop.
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
  // The middle between the outer edges of the first and the last word is the centre of the whole
  // name.
  EXPECT_NEAR((finde(ole, "Ole")->x_min + finde(ole, "Sommerfeld")->x_max) / 2, pt(96), 0.5);
  EXPECT_NEAR(groesse(*finde(ole, "Ole")), 14, 0.05);

  const auto marie = woerter_von("Marie-Luise Henriette Katharina", "van den Bosch");
  ASSERT_TRUE(finde(marie, "H.") && finde(marie, "K.") && finde(marie, "Bosch"));
  // With the middle names reduced to initials the name fits, so the size checked next is still the
  // full 14 pt; shortening comes before shrinking.
  EXPECT_FALSE(finde(marie, "Henriette"));
  EXPECT_NEAR(groesse(*finde(marie, "Bosch")), 14, 0.05);

  // Ein einzelner Vorname laesst sich nicht kuerzen: kleiner in Schritten von 0,5,
  // bis er passt.
  const auto lang = woerter_von("Maximilian", "Oberhuber-Schwarzenberger");
  const Wort* vor = finde(lang, "Maximilian");
  const Wort* nach = finde(lang, "Oberhuber-Schwarzenberger");
  ASSERT_TRUE(vor && nach);
  // The size recovered from the box height carries a small measuring error; rounding to half
  // points restores the step that was used.
  const double s = std::round(groesse(*vor) * 2) / 2;
  const double breite = nach->x_max - vor->x_min;
  EXPECT_LT(s, 14);
  EXPECT_LE(breite, grenze);
  // Width grows in proportion to size, so this is the width one step larger. If it exceeds the
  // box, the chosen size is the largest step that fits and the loop did not go too far down.
  EXPECT_GT(breite * (s + 0.5) / s, grenze);
  EXPECT_NEAR((vor->x_min + nach->x_max) / 2, pt(96), 0.5);
}

TEST_F(UrkundenPdf, ZuLangerNameWirdAufDenKastenGestauchtUndMittigGesetzt) {
  struct Fall {
    std::string_view name;
    std::string_view element;  // Eigenschaften ausser y und groesse
    double mitte_mm, kasten_mm;
  };
  // On a 145.25 mm page the box is the smaller of breite_mm and the free space. At x = 100,
  // left-aligned, 145.25 - 5 - 100 = 40.25 mm remain; at x = 140 it would be 0.25 mm, and the
  // minimum of 10 mm applies. In the last row x is the page centre with 135.25 mm free, so the
  // default of 100 mm decides. The expected centre is x in each row, also for left and right
  // alignment.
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
  // At 1e17 neighbouring doubles are 16 apart, so subtracting 0.5 changes nothing and a plain loop
  // would not end. The size has to be computed directly.
  const std::string layout = R"({"teilnahme": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
      "name": {"x": 96, "y": 127, "breite_mm": 92, "groesse": 1e17, "zentriert": true}}})";
  const auto liste = woerter(rendern(layout, {urkunde("teilnahme", "Ole", "Sommerfeld")}));
  const Wort* ole = finde(liste, "Ole");
  const Wort* nach = finde(liste, "Sommerfeld");
  ASSERT_TRUE(ole && nach);
  EXPECT_LE(nach->x_max - ole->x_min, pt(88.5) + 0.1);
  // Rules out a fall to the minimum size: the same name fits this box at 14 pt, so at 7 pt it
  // would be at most half as wide as the box, far below this bound.
  EXPECT_GT(nach->x_max - ole->x_min, pt(88.5) - 20);
}

TEST_F(UrkundenPdf, NameOhneKastenbreiteBleibtUnsichtbarUndDasDokumentHeil) {
  // Auf genau 0 mm gestaucht: cairo nimmt keine Skalierung mit 0 und verdaerbe das Dokument.
  for (const std::string_view breite : {"0", "-20"}) {
    SCOPED_TRACE(std::string(breite));
    const std::string layout = R"({"teilnahme": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
        "punkte": {"x": 82, "y": 107, "groesse": 12},
        "name": {"x": 96, "y": 127, "groesse": 14, "breite_mm": )" + std::string(breite) + "}}}";
    const std::string t = text(rendern(layout, {urkunde("teilnahme", "Ole", "Sommerfeld")}));
    // 812 is the default score from urkunde. Finding it shows that the rest of the page was drawn
    // although the name is suppressed.
    EXPECT_TRUE(enthaelt(t, "812")) << t;
    EXPECT_FALSE(enthaelt(t, "Sommerfeld")) << t;
  }
}

TEST_F(UrkundenPdf, PunkteUndKlasse) {
  struct Fall {
    std::int64_t punkte;
    std::string klasse;
    std::string_view aktiv;  // JSON-Wert, leer: fehlt
    std::string_view erwartete_klasse;  // leer: keine Klasse
  };
  // Zero and negative scores are printed as they are. The flag follows truthiness: true and the
  // text "ja" switch the class on, while 0, an empty list and a missing key leave it off. A class
  // of blanks prints nothing even when switched on, and " 7b " is trimmed.
  const Fall faelle[] = {
      {-5, " 7b ", "true", "7b"}, {0, "7b", R"("ja")", "7b"},  {1170, "   ", "true", ""},
      {812, "7b", "0", ""},       {812, "7b", "[]", ""},       {812, "7b", "", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.punkte) + " '" + f.klasse + "' " + std::string(f.aktiv));
    // For an empty value the key is left out altogether, which tests the default and not an
    // explicit false.
    const std::string aktiv = f.aktiv.empty() ? "" : "\"aktiv\": " + std::string(f.aktiv) + ", ";
    const std::string layout = R"({"teilnahme": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
        "punkte": {"x": 82, "y": 107, "groesse": 12, "rechtsbuendig": true},
        "klasse": {)" + aktiv + R"("x": 135.25, "y": 200, "groesse": 9, "rechtsbuendig": false, "zentriert": true}}})";
    UrkundenDatensatz u = urkunde("teilnahme", "", "");
    u.punkte = f.punkte;
    u.klasse = f.klasse;
    const auto liste = woerter(rendern(layout, {u}));
    const Wort* punkte = finde(liste, std::to_string(f.punkte));
    ASSERT_TRUE(punkte);
    EXPECT_NEAR(punkte->x_max, pt(82), 0.1);
    const Wort* klasse = finde(liste, "7b");
    ASSERT_EQ(klasse != nullptr, !f.erwartete_klasse.empty());
    // Die Klasse endet immer bei x, was die Flags auch sagen.
    if (klasse) {
      EXPECT_NEAR(klasse->x_max, pt(135.25), 0.1);
    }
  }
}

TEST_F(UrkundenPdf, LeistungenInSpaltenVonUntenNachOben) {
  // ALLE is a placeholder and not valid JSON; each rendering below first replaces it with true or
  // false.
  const std::string layout = R"({"ehren": {"seite": {"breite_mm": 298.25, "hoehe_mm": 210},
      "leistungen": {"aktiv": true, "x": 30, "y": 180, "groesse": 12, "alle": ALLE}}})";
  UrkundenDatensatz u = urkunde("ehren", "", "");
  // The first entry has no colon and is printed in one piece. The third has two, and only the
  // first one splits it: the label ends at "m:" and the value keeps its own colon as "3:42".
  u.leistungen = {"Schwimmen ohne Doppelpunkt und sehr lang", "Weitsprung: 3,95\u202Fm", "Lauf 800\u202Fm: 3:42\u202Fmin"};
  u.alle_leistungen = {"Sprint 50\u202Fm: 8,1\u202Fs"};
  const auto liste = woerter(rendern(std::regex_replace(std::string(layout), std::regex("ALLE"), "false"), {u}));
  const Wort* titel = finde(liste, "Leistungen:");
  const Wort* ganz = finde(liste, "Schwimmen");
  const Wort* weit = finde(liste, "Weitsprung:");
  const Wort* wert1 = finde(liste, "3,95");
  const Wort* lauf = finde(liste, "Lauf");
  const Wort* wert2 = finde(liste, "3:42");
  const Wort* einheit1 = finde(liste, "m");
  const Wort* einheit2 = finde(liste, "min");
  ASSERT_TRUE(titel && ganz && weit && wert1 && lauf && wert2 && einheit1 && einheit2);
  // Zeilenabstand 1,25 * 12 pt; die letzte Zeile steht auf y, der Titel drei Zeilen darueber.
  EXPECT_NEAR(lauf->y_min - weit->y_min, 15, 0.01);
  EXPECT_NEAR(weit->y_min - ganz->y_min, 15, 0.01);
  EXPECT_NEAR(lauf->y_min - titel->y_min, 45, 0.01);
  for (const Wort* w : {titel, ganz, weit, lauf}) EXPECT_NEAR(w->x_min, pt(30), 0.01);
  // Werte rechtsbuendig untereinander, 3 mm hinter der breitesten geteilten
  // Beschriftung; die ungeteilte Zeile zaehlt nicht mit.
  EXPECT_NEAR(wert1->x_max, wert2->x_max, 0.05);
  // The unsplit line reaches further right than the value column. Had it been measured as a label,
  // the values would stand behind its last word.
  EXPECT_LT(wert1->x_max, finde(liste, "lang")->x_max);
  // The widest label ends either at "Weitsprung:" or at the "m:" of the running event, so the
  // larger right edge is taken.
  const double breiteste = std::max(weit->x_max, finde(liste, "m:")->x_max);
  EXPECT_GT(std::min(wert1->x_min, wert2->x_min), breiteste + pt(3) - 0.01);
  // Units form a column of their own, left-aligned 2 pt behind the right edge of the values, so
  // "m" and "min" start at the same x despite their different lengths.
  EXPECT_NEAR(einheit1->x_min, wert1->x_max + 2, 0.01);
  EXPECT_NEAR(einheit2->x_min, einheit1->x_min, 0.01);

  // With alle set, the other list replaces this one and is not added to it: the sprint appears and
  // the long jump is gone.
  const std::string alle = text(rendern(std::regex_replace(std::string(layout), std::regex("ALLE"), "true"), {u}));
  EXPECT_TRUE(enthaelt(alle, "Sprint 50 m: 8,1 s")) << alle;
  EXPECT_FALSE(enthaelt(alle, "Weitsprung")) << alle;
  // Without entries the title must vanish too, even though alle_leistungen still holds one,
  // because alle is false here.
  u.leistungen.clear();
  EXPECT_FALSE(enthaelt(text(rendern(std::regex_replace(std::string(layout), std::regex("ALLE"), "false"), {u})),
                        "Leistungen:"));
}

TEST_F(UrkundenPdf, StreichlinienSchwarzAnIhrerStelle) {
  const std::string pdf = rendern(Layout, {urkunde("teilnahme", "Ole", "Sommerfeld")});
  const Seitenbild seite = bild(pdf, 288);
  const std::array<int, 3> schwarz{0, 0, 0};
  const std::array<int, 3> weiss{255, 255, 255};
  for (const double y : {81.5, 92.0}) {
    SCOPED_TRACE(y);
    // 84.5 mm is the middle between the ends at 73 and 96 mm. The line reaches 0.55 pt to either
    // side of y, so the probe 1 pt above it must already be white, as must the probes 1 mm beyond
    // each end.
    EXPECT_TRUE(nahe(seite.farbe(pt(84.5), pt(y)), schwarz));
    EXPECT_TRUE(nahe(seite.farbe(pt(84.5), pt(y) - 1.0), weiss));  // 1,1 pt breit
    EXPECT_TRUE(nahe(seite.farbe(pt(72), pt(y)), weiss));          // beginnt bei 73 mm
    EXPECT_TRUE(nahe(seite.farbe(pt(97), pt(y)), weiss));          // endet bei 96 mm
  }
}

// Ein einfarbiges PNG in dieser Groesse.
std::string png(int breite, int hoehe) {
  cairo_surface_t* flaeche = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, breite, hoehe);
  cairo_t* cr = cairo_create(flaeche);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  // The context can go now, but the surface must stay alive until the PNG has been written from
  // it.
  cairo_destroy(cr);
  std::string bytes;
  // cairo may deliver the PNG in several pieces, so the callback appends. It captures nothing,
  // because it must convert to a C function pointer; the target string arrives through the closure
  // pointer instead.
  cairo_surface_write_to_png_stream(
      flaeche,
      [](void* ziel, const unsigned char* daten, unsigned int laenge) {
        static_cast<std::string*>(ziel)->append(reinterpret_cast<const char*>(daten), laenge);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(flaeche);
  return bytes;
}

TEST_F(UrkundenPdf, StempelInSeinenProportionenLinksUntenVerankert) {
  struct Fall {
    std::string_view name, stempel;
    std::optional<std::string> bytes;
    bool gezeichnet;
  };
  // Drawing needs three things together: image bytes, a width above zero and the switch. The last
  // three rows each remove one of them, and the page must still render without an error.
  const Fall faelle[] = {
      {"400 x 200 Pixel", R"("aktiv": true, "breite_mm": 40)", png(400, 200), true},
      {"ohne Bild", R"("aktiv": true, "breite_mm": 40)", std::nullopt, false},
      {"Breite 0", R"("aktiv": true, "breite_mm": 0)", png(400, 200), false},
      {"nicht aktiv", R"("aktiv": false, "breite_mm": 40)", png(400, 200), false},
  };
  const std::array<int, 3> blau{0, 0, 255};
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.name));
    auto e = eingabe(R"({"teilnahme": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
        "schulstempel": {"x": 54.5, "y": 205, )" + std::string(f.stempel) + "}}}");
    e.schulstempel = f.bytes;
    const auto pdf = kadu_pdf::rendere_eine_urkunde(e, urkunde("teilnahme", "Ole", "Sommerfeld"));
    ASSERT_TRUE(pdf) << pdf.error().diagnose();
    const Seitenbild seite = bild(*pdf, 72);
    // 40 mm breit und 20 mm hoch, die linke untere Ecke bei (54,5 | 205).
    EXPECT_EQ(nahe(seite.farbe(pt(55.5), pt(204)), blau), f.gezeichnet);
    EXPECT_EQ(nahe(seite.farbe(pt(93.5), pt(186)), blau), f.gezeichnet);
    EXPECT_FALSE(nahe(seite.farbe(pt(55.5), pt(184)), blau));
    EXPECT_FALSE(nahe(seite.farbe(pt(95.5), pt(195)), blau));
  }
}

// Ein eingeschaltetes Bild, das sich nicht lesen laesst, wird nie stillschweigend
// weggelassen; ein ausgeschaltetes wird gar nicht gelesen.
TEST_F(UrkundenPdf, BildDasSichNichtLesenLaesstIstEinFehler) {
  // The first 60 bytes still contain the PNG signature and header, so the data is recognised as
  // PNG and fails only when the picture itself is decoded.
  const std::string kaputt = png(40, 20).substr(0, 60);
  const auto mit = [](std::string_view stempel, std::string_view unterschrift) {
    return R"({"teilnahme": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
        "schulstempel": {"x": 54.5, "y": 205, "breite_mm": 40, "aktiv": )" + std::string(stempel) + R"(},
        "unterschrift": {"x": 95, "y": 205, "breite_mm": 40, "aktiv": )" + std::string(unterschrift) + "}}}";
  };
  struct Fall {
    std::string_view name;
    std::string layout;
    std::optional<std::string> stempel, unterschrift;
    std::string fehler;  // leer: gedruckt
  };
  // Separates two kinds of missing picture: bytes that cannot be read are an error once the image
  // is switched on, while an image with no bytes at all is simply left out. The message names the
  // affected image, so the user knows which one to replace.
  const Fall faelle[] = {
      {"Stempel kaputt", mit("true", "true"), kaputt, png(40, 20),
       "Der Schulstempel kann nicht gedruckt werden: Datei ist kein gültiges JPEG oder PNG. Bitte das Bild im "
       "Layout-Editor neu hochladen oder dort ausschalten."},
      {"Unterschrift ist ein GIF", mit("false", "true"), std::nullopt, "GIF89a\1\0\1\0",
       "Die Unterschrift kann nicht gedruckt werden: Nur JPEG- oder PNG-Dateien sind erlaubt. Bitte das Bild im "
       "Layout-Editor neu hochladen oder dort ausschalten."},
      {"kaputt, aber ausgeschaltet", mit("false", "false"), kaputt, kaputt, ""},
      {"eingeschaltet ohne Datei", mit("true", "true"), std::nullopt, std::nullopt, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.name));
    auto e = eingabe(f.layout);
    e.schulstempel = f.stempel;
    e.unterschrift = f.unterschrift;
    const auto pdf = kadu_pdf::rendere_eine_urkunde(e, urkunde("teilnahme", "Ole", "Sommerfeld"));
    // Success is mapped to an empty text, so one comparison covers both outcomes and an unexpected
    // error shows its message.
    EXPECT_EQ(pdf ? "" : pdf.error().text(), f.fehler);
    if (!pdf) {
      EXPECT_EQ(pdf.error().art(), kadu_pdf::PdfFehlerArt::Bild);
    }
  }
}

// Gedruckt wird mit 300 Punkten je Zoll der groessten gedruckten Breite: ein Stempel
// von 2000 Punkten, 40 mm breit, kommt mit 473 Punkten ins PDF, in seinen Proportionen.
TEST_F(UrkundenPdf, BilderMitDruckaufloesung) {
  // The same stamp is used at 40 mm and at 20 mm, and the larger width counts: 40 / 25.4 * 300 =
  // 472.4, rounded up to 473, with a height of 236.5 rounded to 237. The signature would need
  // about 354 pixels for 30 mm but has 100 and is not enlarged.
  auto e = eingabe(R"({"teilnahme": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
      "schulstempel": {"aktiv": true, "x": 54.5, "y": 205, "breite_mm": 40}},
      "ehren": {"seite": {"breite_mm": 145.25, "hoehe_mm": 210},
      "schulstempel": {"aktiv": true, "x": 54.5, "y": 205, "breite_mm": 20},
      "unterschrift": {"aktiv": true, "x": 95, "y": 205, "breite_mm": 30}}})");
  e.schulstempel = png(2000, 1000);
  e.unterschrift = png(100, 50);
  const std::vector<UrkundenDatensatz> liste{urkunde("teilnahme", "Ole", "Sommerfeld"), urkunde("ehren", "Ada", "Berg")};
  const auto pdf = kadu_pdf::rendere_urkunden(e, liste);
  ASSERT_TRUE(pdf) << pdf.error().diagnose();
  const std::string bilder =
      std::regex_replace(ausgabe("pdfimages -list '" + speichern(*pdf).string() + "'"), std::regex(" +"), " ");
  EXPECT_TRUE(enthaelt(bilder, " image 473 237 rgb")) << bilder;
  EXPECT_TRUE(enthaelt(bilder, " image 100 50 rgb")) << bilder;
}

// Viele Zeichnungen aus vielen Threads zugleich, Urkunden und Probedrucke in allen
// Schriften: cairo teilt seine Schriftspeicher zwischen den Threads (skalierte Schriften,
// ihre Glyphen, die zuletzt freigegebenen), und ohne die eine Zeichensperre blieben so
// alle Threads darin fuer immer haengen (ab etwa 32 Threads fast immer in diesen
// Runden). Haengt eine, endet das Programm nach der Frist mit einer Meldung, statt
// still zu warten.
TEST_F(UrkundenPdf, VieleGleichzeitigeZeichnungenEndenAlle) {
  // This makes 320 drawings: 80 previews and 240 documents of 60 pages, 14400 certificate pages in
  // all.
  constexpr int Threads = 32;
  constexpr int Runden = 10;
  constexpr int Seiten = 60;
  const std::string_view schriften[] = {"liberation-sans", "noto-sans", "open-sans", "roboto", "ibm-plex-sans",
                                        "dejavu-sans"};
  std::mutex m;
  std::condition_variable cv;
  int fertig = 0;
  std::vector<std::string> fehler;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. Everything else is
    // captured by reference and stays valid, since the test joins the threads before it returns.
    threads.emplace_back([&, t] {
      for (int r = 0; r < Runden; ++r) {
        auto json = kadu_daten::JsonWert::parse(Layout);
        // The offset by thread and round makes threads use different fonts at the same time and
        // change font in each round, which keeps the shared font caches busy.
        json["schriftart"] = schriften[static_cast<std::size_t>(t + r) % std::size(schriften)];
        auto e = eingabe(Layout);
        // Each round installs its own layout tree, so the threads do not share the changed JSON.
        e.layout = std::make_shared<const kadu_daten::JsonWert>(std::move(json));
        kadu_pdf::PdfErgebnis<std::string> pdf = std::string();
        if ((t + r) % 4 == 0) {
          pdf = kadu_pdf::rendere_vorschau(r % 2 ? "ehren" : "teilnahme", e, true, static_cast<std::uint64_t>(r));
        } else {
          std::vector<UrkundenDatensatz> liste;
          for (int n = 0; n < Seiten; ++n) {
            // The patterns mix both page types and put an Armenian name on every fifth page, so 12
            // of the 60 pages also need the fallback font.
            liste.push_back(urkunde(n % 3 ? "teilnahme" : "ehren", std::string("Ani") + std::to_string(n),
                                    n % 5 ? "Oberhuber-Schwarzenberger-Lindqvist" : "Հովհաննիսյան", 700 + n));
          }
          pdf = kadu_pdf::rendere_urkunden(e, liste);
        }
        // Locked only after drawing, so that the drawings really overlap. The lock ends with the
        // loop body; held any longer, it would block the same thread at the second lock below.
        std::lock_guard sperre(m);
        if (!pdf || !pdf->starts_with("%PDF")) fehler.push_back(pdf ? "kein PDF" : pdf.error().diagnose());
      }
      std::lock_guard sperre(m);
      ++fertig;
      cv.notify_all();
    });
  }
  {
    std::unique_lock sperre(m);
    // The predicate is checked before waiting, so threads that finish early are not missed, and a
    // spurious wake-up does not end the wait.
    if (!cv.wait_for(sperre, std::chrono::minutes(4), [&] { return fertig == Threads; })) {
      std::fprintf(stderr, "Zeichnungen haengen: %d von %d Threads fertig\n", fertig, Threads);
      // A normal test failure would not help here: joining a stuck thread would wait forever, and
      // destroying one that is not joined would terminate the program without this message.
      std::abort();
    }
  }
  for (auto& t : threads) t.join();
  // front() is evaluated just when the check fails, and then the list has at least one entry.
  EXPECT_TRUE(fehler.empty()) << fehler.front();
}

}  // namespace
