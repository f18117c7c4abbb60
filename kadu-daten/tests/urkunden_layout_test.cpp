/*
 * Checks the built-in certificate layout, how a stored layout file is completed from it, and how
 * the position of "veranstalter_datum" is kept on the page. The expected values are mostly compact
 * JSON text, so key order and number form count as much as the values. The fixture writes the
 * case's text to a real file and loads it through lade_urkunden_layout. The clamping tests call
 * veranstalter_datum_begrenzen directly on a small layout parsed in memory.
 */
#include "kadu-daten/urkunden/layout.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "testhilfen/ordner.hpp"

namespace {

namespace fs = std::filesystem;
using kadu_daten::json_eingerueckt;
using kadu_daten::json_kompakt;
using kadu_daten::JsonWert;

// Returns the keys in iteration order, not sorted. The comparisons below therefore also check that
// JsonWert keeps the order in which members were stored or added.
std::vector<std::string> schluessel(const JsonWert& objekt) {
  std::vector<std::string> namen;
  for (const auto& [name, wert] : objekt.items()) namen.push_back(name);
  return namen;
}

TEST(Standardlayout, GenauDieTabelleInIhrerReihenfolge) {
  // The byte count pins the raw text itself. The comparison further down formats the parsed layout
  // again and proves that parsing and writing lose nothing.
  EXPECT_EQ(kadu_daten::standardlayout().size(), 3243u);
  const auto layout = kadu_daten::lies_json_text(kadu_daten::standardlayout());
  ASSERT_TRUE(layout);
  // Zwei Leerzeichen, ": ", ganze Zahlen ohne Dezimalpunkt, ein Zeilenumbruch am Ende.
  EXPECT_EQ(json_eingerueckt(*layout) + "\n", kadu_daten::standardlayout());

  // One property with its value for each of the three types. Values are the compact JSON text, so
  // 210 and 210.0 would count as different.
  struct Zeile {
    std::string_view element, eigenschaft, teilnahme, sieger, ehren;  // leer: fehlt
  };
  // The row order is part of the expectation: the rows of one element stand together, and the
  // elements follow each other as in the layout. Moving a row makes the test fail even when its
  // values are right.
  const Zeile tabelle[] = {
      {"seite", "breite_mm", "145.25", "145.25", "298.25"},
      {"seite", "hoehe_mm", "210", "210", "210"},
      {"jahr", "x", "112", "112", "265.5"},
      {"jahr", "y", "62.5", "62.5", "64.5"},
      {"jahr", "groesse", "12", "12", "12"},
      {"jahr", "zentriert", "false", "false", "false"},
      {"streichung_geraetturnen", "x1", "73", "71", "224"},
      {"streichung_geraetturnen", "x2", "96", "96", "249"},
      {"streichung_geraetturnen", "y", "81.5", "81.5", "83.5"},
      {"streichung_schwimmen", "x1", "73", "71", "224"},
      {"streichung_schwimmen", "x2", "96", "96", "249"},
      {"streichung_schwimmen", "y", "92", "92", "93.5"},
      {"punkte", "x", "82", "82", "239"},
      {"punkte", "y", "107", "107", "109"},
      {"punkte", "groesse", "12", "12", "12"},
      {"punkte", "rechtsbuendig", "true", "true", "true"},
      {"name", "x", "96", "96", "248"},
      {"name", "y", "127", "127", "131.5"},
      {"name", "breite_mm", "92", "92", "125"},
      {"name", "groesse", "14", "14", "14"},
      {"name", "zentriert", "true", "true", "true"},
      {"veranstalter_datum", "x", "54.5", "54.5", "210"},
      {"veranstalter_datum", "y", "184", "184", "184"},
      {"veranstalter_datum", "groesse", "12", "12", "12"},
      {"veranstalter_datum", "zentriert", "false", "false", "false"},
      {"schulstempel", "aktiv", "false", "false", "false"},
      {"schulstempel", "x", "54.5", "54.5", "210"},
      {"schulstempel", "y", "205", "205", "205"},
      {"schulstempel", "breite_mm", "40", "40", "40"},
      {"unterschrift", "aktiv", "false", "false", "false"},
      {"unterschrift", "x", "95", "95", "250"},
      {"unterschrift", "y", "205", "205", "205"},
      {"unterschrift", "breite_mm", "40", "40", "40"},
      {"klasse", "aktiv", "false", "false", "false"},
      {"klasse", "x", "135.25", "135.25", "288.25"},
      {"klasse", "y", "200", "200", "200"},
      {"klasse", "groesse", "9", "9", "9"},
      {"klasse", "rechtsbuendig", "true", "true", "true"},
      {"leistungen", "aktiv", "", "", "false"},
      {"leistungen", "x", "", "", "30"},
      {"leistungen", "y", "", "", "180"},
      {"leistungen", "groesse", "", "", "12"},
      {"leistungen", "alle", "", "", "false"},
  };
  // Checked first, because the loop below reads these three members from a const layout, where
  // operator[] needs the key to exist.
  EXPECT_EQ(schluessel(*layout), (std::vector<std::string>{"teilnahme", "sieger", "ehren"}));
  // Each round picks one column of the table. "teilnahme" and "sieger" yield 38 entries, "ehren"
  // yields 43 because the five "leistungen" rows are filled for it alone.
  for (const std::string typ : {"teilnahme", "sieger", "ehren"}) {
    SCOPED_TRACE(typ);
    // Die Tabelle der Reihe nach: Elemente und Eigenschaften in ihrer Reihenfolge.
    std::vector<std::string> erwartet;
    std::vector<std::string> ist;
    for (const auto& z : tabelle) {
      const std::string_view wert = typ == "teilnahme" ? z.teilnahme : typ == "sieger" ? z.sieger : z.ehren;
      // An empty cell adds nothing, so the property must be absent from the layout. The first row
      // becomes "seite.breite_mm=145.25" for "teilnahme" and "seite.breite_mm=298.25" for "ehren".
      if (!wert.empty()) erwartet.push_back(std::string(z.element) + "." + std::string(z.eigenschaft) + "=" + std::string(wert));
    }
    // Flattens the two levels below the type into the same "element.property=value" form as the
    // table.
    for (const auto& [element, eigenschaften] : (*layout)[typ].items()) {
      for (const auto& [name, wert] : eigenschaften.items()) ist.push_back(element + "." + name + "=" + json_kompakt(wert));
    }
    // Comparing whole lists catches a missing, an additional and a misplaced property, not just a
    // wrong value.
    EXPECT_EQ(ist, erwartet);
  }
}

class UrkundenLayout : public testhilfen::TempOrdner {
 protected:
  fs::path datei() const { return ordner() / "urkunden_layout.json"; }
  // nullopt leaves the file unwritten, while an empty text writes an empty file. The file stays
  // between calls in one test, so a case without a file has to come before the first one with
  // content; otherwise the existence check below fails.
  JsonWert laden(std::optional<std::string_view> inhalt) {
    if (inhalt) testhilfen::schreibe(datei(), *inhalt);
    auto layout = kadu_daten::lade_urkunden_layout(datei());
    // Laden schreibt nie.
    EXPECT_EQ(fs::exists(datei()), inhalt.has_value());
    // Completed members exist in the returned value alone; the file keeps its bytes, even when
    // nearly everything had to be added.
    if (inhalt) {
      EXPECT_EQ(testhilfen::lies(datei()), *inhalt);
    }
    return layout;
  }
};

// Covers a missing file, JSON that is no object, text that is no JSON, and an empty file. "{}" is
// a usable object, but with nothing stored the completion yields the same layout.
TEST_F(UrkundenLayout, UnbrauchbareDateiErgibtDasEingebauteLayout) {
  // nullopt stands first because the later cases leave a file behind.
  const std::optional<std::string_view> faelle[] = {std::nullopt, "[]", "5", "null", "kein JSON", "", "{}"};
  for (const auto& inhalt : faelle) {
    SCOPED_TRACE(inhalt.value_or("(keine Datei)"));
    EXPECT_EQ(json_eingerueckt(laden(inhalt)) + "\n", kadu_daten::standardlayout());
  }
}

TEST_F(UrkundenLayout, ErgaenztDreiEbenenTiefOhneGespeichertesZuErsetzen) {
  // The input, the keys expected at two levels, and one element as compact JSON. Together they
  // check the order on all three levels.
  struct Fall {
    std::string_view datei;
    std::vector<std::string> oben;        // Mitglieder der obersten Ebene
    std::string_view typ;                 // dessen Elemente und ein Element davon
    std::vector<std::string> elemente;
    std::string_view element;
    std::string_view element_json;
  };
  // The standard order without "leistungen", which "ehren" alone has.
  const std::vector<std::string> elemente_teilnahme = {
      "seite", "jahr", "streichung_geraetturnen", "streichung_schwimmen", "punkte", "name",
      "veranstalter_datum", "schulstempel", "unterschrift", "klasse"};
  // Stored members come first in their own order, and missing ones are appended in standard order.
  // With {"jahr": {"x": 100}} stored, "jahr" leads, "seite" follows, and inside "jahr" the 100
  // stays in front of the added y, groesse and zentriert. Unknown members such as "extra" survive.
  // In the last case the page is 100 by 50, so x 95 becomes 100 - 10 = 90 and y 3 becomes 10.
  const Fall faelle[] = {
      {R"({"schriftart": "roboto"})", {"schriftart", "teilnahme", "sieger", "ehren"}, "teilnahme",
       elemente_teilnahme, "jahr", R"({"x":112,"y":62.5,"groesse":12,"zentriert":false})"},
      {R"({"teilnahme": {"jahr": {"x": 100}}})", {"teilnahme", "sieger", "ehren"}, "teilnahme",
       {"jahr", "seite", "streichung_geraetturnen", "streichung_schwimmen", "punkte", "name", "veranstalter_datum",
        "schulstempel", "unterschrift", "klasse"},
       "jahr", R"({"x":100,"y":62.5,"groesse":12,"zentriert":false})"},
      {R"({"teilnahme": {"jahr": {"x": "mitte", "extra": [1]}}})", {"teilnahme", "sieger", "ehren"}, "teilnahme",
       {"jahr", "seite", "streichung_geraetturnen", "streichung_schwimmen", "punkte", "name", "veranstalter_datum",
        "schulstempel", "unterschrift", "klasse"},
       "jahr", R"({"x":"mitte","extra":[1],"y":62.5,"groesse":12,"zentriert":false})"},
      // Ein Element falschen Typs bleibt, wie es ist.
      {R"({"ehren": {"name": 7}, "teilnahme": {}})", {"ehren", "teilnahme", "sieger"}, "ehren",
       {"name", "seite", "jahr", "streichung_geraetturnen", "streichung_schwimmen", "punkte", "veranstalter_datum",
        "schulstempel", "unterschrift", "klasse", "leistungen"},
       "name", "7"},
      // Ein vierter Typ bleibt an seinem Platz und wird auch begrenzt.
      {R"({"vierte": {"seite": {"breite_mm": 100, "hoehe_mm": 50}, "veranstalter_datum": {"x": 95, "y": 3}},
          "teilnahme": "text"})",
       {"vierte", "teilnahme", "sieger", "ehren"}, "vierte", {"seite", "veranstalter_datum"}, "veranstalter_datum",
       R"({"x":90,"y":10})"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.datei));
    const JsonWert layout = laden(f.datei);
    EXPECT_EQ(schluessel(layout), f.oben);
    // The layout is const, so typ and element of a case must name members that exist after
    // loading.
    const JsonWert& typ = layout[std::string(f.typ)];
    EXPECT_EQ(schluessel(typ), f.elemente);
    EXPECT_EQ(json_kompakt(typ[std::string(f.element)]), f.element_json);
  }
  // Ein Typ, der Text ist, bekommt nichts und bleibt Text.
  EXPECT_EQ(laden(R"({"teilnahme": "text"})")["teilnahme"], "text");
}

TEST(VeranstalterDatumBegrenzen, MindestensZehnMillimeterVomRandInDerZahlformDesWerts) {
  // The page, the text position before, and the text position expected after clamping.
  struct Fall {
    std::string_view seite, zeile, erwartet;
  };
  // The upper limit is the page size minus 10 and takes its number form from there: 145.25 gives
  // 135.25, 210 gives 200, and 210.0 gives 200.0. The lower limit is the integer 10, so 9.5
  // becomes 10. A value inside the limits keeps its own form, as 12.0 does. Without a height y
  // stays 500, a text value stays text, and a missing x is not added.
  const Fall faelle[] = {
      {R"({"breite_mm": 145.25, "hoehe_mm": 210})", R"({"x": 5, "y": 205})", R"({"x":10,"y":200})"},
      {R"({"breite_mm": 145.25, "hoehe_mm": 210})", R"({"x": 140, "y": 3.5})", R"({"x":135.25,"y":10})"},
      {R"({"breite_mm": 145.25, "hoehe_mm": 210})", R"({"x": 10, "y": 200})", R"({"x":10,"y":200})"},
      {R"({"breite_mm": 145.25, "hoehe_mm": 210})", R"({"x": 135.25, "y": 12.0})", R"({"x":135.25,"y":12.0})"},
      {R"({"breite_mm": 145.25, "hoehe_mm": 210.0})", R"({"x": 9.5, "y": 300})", R"({"x":10,"y":200.0})"},
      // Zu schmal: die Grenze ist die Ganzzahl 10.
      {R"({"breite_mm": 15, "hoehe_mm": 19.5})", R"({"x": 12.5, "y": 14})", R"({"x":10,"y":10})"},
      {R"({"breite_mm": 145.25})", R"({"x": 500, "y": 500})", R"({"x":135.25,"y":500})"},
      {R"({"breite_mm": 145.25, "hoehe_mm": 210})", R"({"x": 500, "y": "unten"})", R"({"x":135.25,"y":"unten"})"},
      {R"({"breite_mm": "breit", "hoehe_mm": 210})", R"({"groesse": 12, "y": -4})", R"({"groesse":12,"y":10})"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.seite) + " " + std::string(f.zeile));
    // The string member "schriftart" stands beside the type on purpose: clamping walks over a
    // layout whose top level does not consist of objects alone.
    JsonWert layout = JsonWert::parse(R"({"schriftart": "roboto", "ehren": {"seite": )" + std::string(f.seite) +
                                      R"(, "veranstalter_datum": )" + std::string(f.zeile) + "}}");
    // Changes the layout in place, so the result is read from the same object.
    kadu_daten::veranstalter_datum_begrenzen(layout);
    EXPECT_EQ(json_kompakt(layout["ehren"]["veranstalter_datum"]), f.erwartet);
  }
}

}  // namespace
