// Der Layout-Editor der Urkunden und die Werte der Live-Vorschau: das Lesen des
// Formulars als Tabelle, Speichern, Zuruecksetzen und die Vorschau ueber echtes
// HTTP vom Hauptrechner und von einem anderen Geraet (127.0.0.2).
#include "kadu-server/seiten/urkunden_layout.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-daten/urkunden/layout.hpp"
#include "kadu-server/seiten/tests/urkunden_hilfen.hpp"
#include "plattform/bild/bild.hpp"
#include "testhilfen/seitenclient.hpp"

namespace {

namespace fs = std::filesystem;
using kadu_daten::JsonWert;
using kadu_server::seiten::layout_formular_lesen;
using nlohmann::json;
using testclient::enthaelt;
using testclient::Paare;
using testclient::Seitenclient;

// Parsed anew on each call, so a test may change its copy and still get an unchanged one to
// compare with.
JsonWert standard() { return JsonWert::parse(kadu_daten::standardlayout()); }

// Der Wert unter "a/b/c" als JSON-Text ("fehlt" ohne Mitglied), damit Ganzzahl und
// Gleitkommazahl sichtbar verschieden sind.
std::string wert_text(const JsonWert& layout, const std::string& typ, const std::string& element,
                      const std::string& eigenschaft) {
  const auto t = layout.find(typ);
  if (t == layout.end()) return "fehlt";
  const auto e = t->find(element);
  if (e == t->end()) return "fehlt";
  const auto w = e->find(eigenschaft);
  return w == e->end() ? "fehlt" : w->dump();
}

TEST(LayoutFormularLesen, ZahlenAusDenFeldern) {
  // " 1_0,5 " loses its blanks and the underscore and takes the comma as decimal point, giving
  // 10.5; the blanks around -3 are Unicode ones and go as well. "12,0" becomes the integer 12 and
  // "1e2" becomes 100, but 9e18 stays a floating-point number. Text that is no finite decimal
  // number ("abc", "inf", empty, "1e999", "1,2,3", "0x10") leaves the value the layout already
  // had.
  const struct {
    std::string name;
    std::string wert;
    std::string erwartet;
  } faelle[] = {
      {"teilnahme__name__x", " 1_0,5 ", "10.5"},
      {"teilnahme__jahr__groesse", "12,0", "12"},
      {"teilnahme__jahr__y", "\u00a0\u2003-3\u3000", "-3"},
      {"teilnahme__jahr__x", "1e2", "100"},
      {"teilnahme__name__y", "abc", "127"},
      {"teilnahme__name__groesse", "inf", "14"},
      {"teilnahme__name__breite_mm", "", "92"},
      {"teilnahme__punkte__x", "1e999", "82"},
      {"teilnahme__punkte__y", "1,2,3", "107"},
      {"teilnahme__punkte__groesse", "9e18", "9e+18"},
      {"teilnahme__name__farbe", "3", "3"},
      {"teilnahme__seite__breite_mm", "0x10", "145.25"},
  };
  Paare felder;
  for (const auto& f : faelle) felder.emplace_back(f.name, f.wert);
  felder.emplace_back("teilnahme__name__x", "77");  // nur der erste Wert eines Namens zaehlt
  JsonWert layout = standard();
  layout_formular_lesen(layout, felder);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name + " = \"" + f.wert + "\"");
    // Splits at the double underscore. In "teilnahme__seite__breite_mm" the parts begin at 0, 11
    // and 18; the single underscore in the last part is no separator, so find returns npos there
    // and substr takes the rest. start is not read again after that.
    std::string teile[3];
    std::size_t start = 0;
    for (auto& teil : teile) {
      const auto ende = f.name.find("__", start);
      teil = f.name.substr(start, ende - start);
      start = ende + 2;
    }
    EXPECT_EQ(wert_text(layout, teile[0], teile[1], teile[2]), f.erwartet);
  }
  // Angehaengt, nicht eingefuegt.
  EXPECT_EQ(layout["teilnahme"]["name"].items().begin().key(), "x");
  EXPECT_EQ(std::prev(layout["teilnahme"]["name"].end()).key(), "farbe");
}

TEST(LayoutFormularLesen, UnbekannteNamenSchalterUndSchrift) {
  JsonWert layout = standard();
  // A number where an element is expected: the field sieger__kaputt__x must leave the 5 alone and
  // must not throw.
  layout["sieger"]["kaputt"] = 5;
  // Names with two or four parts, an unknown type, an unknown element and an element that is no
  // object must leave no trace. For a switch the mere presence of the field counts: the empty
  // value and "egal" both turn it on.
  const Paare felder = {
      {"teilnahme__name", "1"},           {"teilnahme__name__x__y", "1"}, {"urkunde__name__x", "1"},
      {"teilnahme__gibtsnicht__x", "1"},  {"sieger__kaputt__x", "1"},     {"ehren__leistungen__aktiv", ""},
      {"teilnahme__leistungen__aktiv", "1"}, {"sieger__klasse__aktiv", "egal"}, {"schriftart", "roboto"},
      {"schriftart", "dejavu-sans"},
  };
  layout_formular_lesen(layout, felder);

  JsonWert erwartet = standard();
  erwartet["sieger"]["kaputt"] = 5;
  // A browser sends nothing for an unticked box, so a missing switch field means off. The expected
  // layout therefore starts with these switches false, and the two that the form did send are
  // turned on again below.
  for (auto& [typ, werte] : erwartet.items()) {
    for (const char* element : {"schulstempel", "unterschrift", "klasse", "leistungen"}) {
      // teilnahme has no leistungen; without this check the square brackets would create the
      // element in the expected layout.
      if (werte.contains(element)) werte[element]["aktiv"] = false;
    }
    if (werte.contains("leistungen")) werte["leistungen"]["alle"] = false;
  }
  erwartet["ehren"]["leistungen"]["aktiv"] = true;
  erwartet["sieger"]["klasse"]["aktiv"] = true;
  erwartet["schriftart"] = "roboto";
  // Compared as text, because == treats 10 and 10.0 as the same number.
  EXPECT_EQ(layout.dump(2), erwartet.dump(2));
  EXPECT_FALSE(layout["teilnahme"].contains("leistungen"));

  // Die Vorgabeschrift entfernt das Mitglied, das letzte rueckt an seine Stelle.
  JsonWert mit_schrift = JsonWert::object();
  mit_schrift["schriftart"] = "roboto";
  mit_schrift["teilnahme"] = JsonWert::object();
  mit_schrift["sieger"] = JsonWert::object();
  mit_schrift["ehren"] = JsonWert::object();
  // An unknown font name leaves the earlier choice in place, whereas the default font is stored as
  // a missing member.
  layout_formular_lesen(mit_schrift, {{"schriftart", "keine-schrift"}});
  EXPECT_EQ(mit_schrift["schriftart"], "roboto");
  layout_formular_lesen(mit_schrift, {{"schriftart", "liberation-sans"}});
  std::vector<std::string> schluessel;
  for (const auto& [k, w] : mit_schrift.items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"ehren", "teilnahme", "sieger"}));

  // Kein Objekt: nichts geaendert, nichts gestuerzt.
  JsonWert liste = JsonWert::array({1, 2});
  layout_formular_lesen(liste, {{"teilnahme__name__x", "1"}, {"schriftart", "roboto"}});
  EXPECT_EQ(liste, JsonWert::array({1, 2}));
}

// 5 and 2 both come out as 10, and dump() also shows that the result is an integer and not 10.0.
TEST(LayoutFormularLesen, VeranstalterUndDatumBleibenImRand) {
  JsonWert layout = standard();
  layout_formular_lesen(layout, {{"teilnahme__veranstalter_datum__x", "5"}, {"sieger__veranstalter_datum__y", "2"}});
  EXPECT_EQ(layout["teilnahme"]["veranstalter_datum"]["x"].dump(), "10");
  EXPECT_EQ(layout["sieger"]["veranstalter_datum"]["y"].dump(), "10");
}

// Die Eingabefelder des Editors, wie ein Browser sie absendet: Textfelder mit
// Namen, angekreuzte Kaestchen und Optionsfelder, keine Dateien.
Paare formular_der_seite(const std::string& html) {
  Paare felder;
  // Other form elements such as select are not read, and a closing angle bracket inside an
  // attribute value would end the match early.
  const std::regex eingabe("<input\\b[^>]*>");
  // Takes the whole attribute name, so data-name is not mistaken for name. Values must stand in
  // double quotes, and HTML entities stay undecoded.
  const std::regex attribut("\\b([a-z-]+)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), eingabe); it != std::sregex_iterator(); ++it) {
    // Kept in a variable because the iterator of the inner loop points into this string.
    const std::string tag = it->str();
    // An input without a type is a text field in HTML.
    std::string name, wert, typ = "text";
    for (auto a = std::sregex_iterator(tag.begin(), tag.end(), attribut); a != std::sregex_iterator(); ++a) {
      if ((*a)[1] == "name") name = (*a)[2];
      if ((*a)[1] == "value") wert = (*a)[2];
      if ((*a)[1] == "type") typ = (*a)[2];
    }
    // checked may stand without a value, which the attribute pattern cannot see. The whitespace in
    // front keeps a name like data-checked from matching.
    const bool angekreuzt = std::regex_search(tag, std::regex("\\schecked\\b"));
    if (name.empty() || typ == "file" || ((typ == "checkbox" || typ == "radio") && !angekreuzt)) continue;
    felder.emplace_back(name, wert);
  }
  return felder;
}

// Adds access to the two places where a layout lives: the saved file in the event folder, and the
// unsaved preview state that the server hands out as JSON. Looking at both shows whether a request
// was saved, merely previewed or refused.
class UrkundenLayout : public urkunden_test::MitServer {
 protected:
  fs::path layoutdatei() const { return ereignisordner() / "urkunden_layout.json"; }
  // The client is taken by value, so a temporary from hauptrechner() or tablet() can be passed in
  // directly.
  json werte(Seitenclient client) const {
    auto a = client.get("/urkunden/layout/vorschau-werte");
    EXPECT_EQ(a.status, 200) << a;
    EXPECT_EQ(a.feld("content-type"), "application/json");
    // With exceptions turned off, a body that is no JSON gives a discarded value instead of a
    // parse error.
    return json::parse(a.koerper, nullptr, false);
  }
};

// A round trip: what the page shows is posted back unchanged and must yield the built-in layout
// byte for byte. This catches a switch shown in the wrong state and a number that changes on its
// way through the form.
TEST_F(UrkundenLayout, DasFormularWieGeliefertSpeichertDasEingebauteLayout) {
  auto seite = tablet().get("/urkunden/layout");
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "Urkunden-Positionen"));
  EXPECT_FALSE(enthaelt(seite, "✓ Gespeichert"));
  Paare felder = formular_der_seite(seite.koerper);
  // Guards against a parser that finds nothing: without fields the numbers would simply keep their
  // defaults, and the comparison below would say little about the form.
  ASSERT_GT(felder.size(), 60u);
  // A browser sends the name of the button that was pressed; here it is added by hand.
  felder.emplace_back("aktion", "speichern");

  auto a = hauptrechner().post_multipart("/urkunden/layout", felder);
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_TRUE(enthaelt(a, "✓ Gespeichert"));
  std::string erwartet(kadu_daten::standardlayout());
  // The built-in text has one more character at its end than the saved file.
  erwartet.pop_back();
  EXPECT_EQ(testhilfen::lies(layoutdatei()), erwartet);
}

TEST_F(UrkundenLayout, SpeichernNurVomHauptrechnerUndZuruecksetzen) {
  // aktion comes twice and the first value wins, so this request saves and does not reset.
  auto a = hauptrechner().post_multipart("/urkunden/layout", {{"teilnahme__name__x", " 1_0,5 "},
                                                              {"teilnahme__jahr__groesse", "12,0"},
                                                              {"teilnahme__veranstalter_datum__x", "5"},
                                                              {"aktion", "speichern"},
                                                              {"aktion", "zuruecksetzen"}});
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_TRUE(enthaelt(a, "✓ Gespeichert"));
  const std::string gespeichert = testhilfen::lies(layoutdatei());
  const JsonWert datei = JsonWert::parse(gespeichert);
  EXPECT_EQ(datei["teilnahme"]["name"]["x"].dump(), "10.5");
  EXPECT_EQ(datei["teilnahme"]["jahr"]["groesse"].dump(), "12");
  EXPECT_EQ(datei["teilnahme"]["veranstalter_datum"]["x"].dump(), "10");
  // The request sent no switches at all, so they are saved as off.
  EXPECT_EQ(datei["ehren"]["leistungen"]["aktiv"], false);
  // Die Seite zeigt das gespeicherte Layout mit Dezimalkomma.
  EXPECT_TRUE(enthaelt(a, "value=\"10,5\"")) << a;

  // Another device may open the editor, but its reset is refused and the file keeps its bytes.
  auto fremd = tablet().post_multipart("/urkunden/layout", {{"aktion", "zuruecksetzen"}});
  EXPECT_EQ(fremd.status, 403) << fremd;
  EXPECT_EQ(testhilfen::lies(layoutdatei()), gespeichert);

  fs::create_directories(ereignisordner());
  // A real image as stamp, to show that a reset removes the layout and leaves the pictures alone.
  const auto png = bild::kodiere_png(bild::neues_bild(2, 2, bild::Farben::Rgba)).value();
  testhilfen::schreibe(ereignisordner() / "schulstempel.png", std::string(png.begin(), png.end()));
  for (int runde = 0; runde < 2; ++runde) {  // auch ohne Datei kein Fehler
    SCOPED_TRACE(runde);
    // The 33 is sent along to show that a reset ignores the fields and writes no file.
    auto zurueck = hauptrechner().post_multipart("/urkunden/layout", {{"aktion", "zuruecksetzen"},
                                                                      {"teilnahme__name__x", "33"}});
    ASSERT_EQ(zurueck.status, 200) << zurueck;
    EXPECT_TRUE(enthaelt(zurueck, "✓ Gespeichert"));
    EXPECT_FALSE(enthaelt(zurueck, "flash-error")) << zurueck;
    EXPECT_FALSE(fs::exists(layoutdatei()));
  }
  EXPECT_TRUE(fs::exists(ereignisordner() / "schulstempel.png"));
}

// Was nicht geht, wird gemeldet statt still uebergangen: ein Zuruecksetzen, das
// nicht loeschen kann, ein Bild, das nicht passt, ein Koerper ueber der Grenze.
TEST_F(UrkundenLayout, FehlschlaegeWerdenGemeldet) {
  // A folder with something in it stands where the file should be and cannot be removed like a
  // file. This forces the failure without changing access rights.
  fs::create_directories(layoutdatei() / "inhalt");
  auto zurueck = hauptrechner().post_multipart("/urkunden/layout", {{"aktion", "zuruecksetzen"}});
  ASSERT_EQ(zurueck.status, 200) << zurueck;
  EXPECT_TRUE(enthaelt(zurueck, "Zurücksetzen fehlgeschlagen: ")) << zurueck;
  EXPECT_FALSE(enthaelt(zurueck, "✓ Gespeichert"));
  // Cleared away so that the save below can write a file of this name.
  fs::remove_all(layoutdatei());

  // The same obstacle for the stamp. In the request below, the file part without a file name
  // counts as no file chosen, so the removal is tried and its "x" is not reported as a bad image;
  // u.png does reach the image check.
  fs::create_directories(ereignisordner() / "schulstempel.png" / "inhalt");
  auto bilder = hauptrechner().post_multipart(
      "/urkunden/layout", {{"schulstempel_entfernen", "1"}, {"aktion", "speichern"}},
      {{"schulstempel_datei", "", "x"}, {"unterschrift_datei", "u.png", "kein Bild"}});
  ASSERT_EQ(bilder.status, 200) << bilder;
  EXPECT_TRUE(enthaelt(bilder, "Schulstempel: Datei konnte nicht entfernt werden: ")) << bilder;
  EXPECT_TRUE(enthaelt(bilder, "Unterschrift: Datei ist kein gültiges JPEG oder PNG.")) << bilder;
  // A failing picture does not hold back the layout: the error messages and the success note
  // appear on the same page.
  EXPECT_TRUE(enthaelt(bilder, "✓ Gespeichert"));
  ASSERT_TRUE(fs::exists(layoutdatei()));
  const std::string vorher = testhilfen::lies(layoutdatei());
  const std::uint64_t version_vorher = version();

  // Ueber der Grenze der Route: die Schalter und "aktion" dahinter kamen nie an.
  auto zu_gross = hauptrechner().post_multipart(
      "/urkunden/layout", {{"teilnahme__name__x", "1"}},
      {{"schulstempel_datei", "s.png", std::string(13 * 1024 * 1024, 'x')}});
  // The file part alone has 13 * 1024 * 1024 = 13,631,488 bytes. The failure is told in the text
  // of a normal page, so the status stays 200.
  ASSERT_EQ(zu_gross.status, 200) << zu_gross;
  EXPECT_TRUE(enthaelt(zu_gross, "Nicht gespeichert: Die Anfrage war zu groß oder unvollständig.")) << zu_gross;
  EXPECT_FALSE(enthaelt(zu_gross, "✓ Gespeichert"));
  // Had the cut-off form been taken for a complete one, x would now be 1 and the missing switches
  // would be off.
  EXPECT_EQ(testhilfen::lies(layoutdatei()), vorher);
  EXPECT_EQ(version(), version_vorher);
}

// The version counts changes of the preview state: 0 at the start, 2 after one post from each
// address, 4 after two more, 5 once the editor page has been opened.
TEST_F(UrkundenLayout, VorschauWerteFuerAlleGeraete) {
  json w = werte(tablet());
  EXPECT_EQ(w["version"], 0);
  EXPECT_EQ(w["typ"], "teilnahme");
  EXPECT_EQ(w["schriftart"], "liberation-sans");
  EXPECT_EQ(w["bilder"], (json{{"schulstempel", false}, {"unterschrift", false}}));
  EXPECT_EQ(w["vorlagen"], (json{{"ehren", false}, {"sieger", false}, {"teilnahme", false}}));
  EXPECT_EQ(w["layout"], json::parse(kadu_daten::standardlayout()));

  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    // Allowed from both addresses, unlike the reset, because it changes the preview in the server
    // and not the file.
    auto a = Seitenclient(server_->port(), quelle).post("/urkunden/layout/vorschau-werte",
                                                        {{"teilnahme__veranstalter_datum__x", "2"},
                                                         {"teilnahme__klasse__aktiv", "1"},
                                                         {"schriftart", "roboto"},
                                                         {"vorschau_typ", "sieger"}});
    EXPECT_EQ(a.status, 200) << a;
    EXPECT_EQ(json::parse(a.koerper, nullptr, false), (json{{"ok", true}}));
  }
  w = werte(hauptrechner());
  EXPECT_EQ(w["version"], 2);
  EXPECT_EQ(w["typ"], "sieger");
  EXPECT_EQ(w["schriftart"], "roboto");
  EXPECT_EQ(w["layout"]["teilnahme"]["veranstalter_datum"]["x"], 10);
  EXPECT_EQ(w["layout"]["teilnahme"]["klasse"]["aktiv"], true);
  EXPECT_FALSE(fs::exists(layoutdatei()));

  // Ein leerer oder fremder Typ laesst "sieger"; jeder Post startet beim gespeicherten Layout.
  for (const char* typ : {"", "urkunde"}) tablet().post("/urkunden/layout/vorschau-werte", {{"vorschau_typ", typ}});
  w = werte(tablet());
  // 2 + 2 = 4: a post with an unusable type still counts as a change.
  EXPECT_EQ(w["version"], 4);
  EXPECT_EQ(w["typ"], "sieger");
  // The font was not sent this time, so the earlier roboto gives way to the default of the saved
  // state.
  EXPECT_EQ(w["schriftart"], "liberation-sans");
  EXPECT_EQ(w["layout"]["teilnahme"]["klasse"]["aktiv"], false);
  EXPECT_EQ(w["layout"]["ehren"]["leistungen"]["alle"], false);

  // Die Editorseite, auch von einem anderen Geraet, verwirft das ungespeicherte Layout.
  ASSERT_EQ(tablet().get("/urkunden/layout").status, 200);
  w = werte(tablet());
  // Opening the page counts as a change too, 4 + 1 = 5, but the chosen type is kept.
  EXPECT_EQ(w["version"], 5);
  EXPECT_EQ(w["typ"], "sieger");
  EXPECT_EQ(w["layout"], json::parse(kadu_daten::standardlayout()));

  auto vorschau = tablet().get("/urkunden/layout/vorschau");
  ASSERT_EQ(vorschau.status, 200) << vorschau;
  EXPECT_TRUE(enthaelt(vorschau, "Urkunden-Vorschau Kadu-Tool"));
  // The umlaut stands in the page as a JSON escape; the doubled backslash here searches for a
  // literal one.
  EXPECT_TRUE(enthaelt(vorschau, "Velmar f\\u00fcr Sport, 18.06.2026")) << vorschau;
  EXPECT_TRUE(enthaelt(vorschau, "\"jahr\": \"26\"")) << vorschau;
  EXPECT_TRUE(enthaelt(vorschau, "\"urlStandardVorlage\": \"/static/images/urkunden/vorlage-TYP.jpg\"")) << vorschau;
}

}  // namespace
