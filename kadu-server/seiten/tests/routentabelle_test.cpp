/*
 * Checks the table that links endpoint names to URL rules, without a server. One table is built on
 * first use and shared by the tests, which only read it. Building a URL goes from the endpoint
 * name to its rule, fills the placeholders through their converters and puts the remaining
 * parameters into the query. The tests pin that path from both ends: finished URLs and error texts
 * on one side, rule parsing and percent encoding on the other. Methods, rules and body limits of
 * selected routes are checked as well.
 */
#include "kadu-server/seiten/mod.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace kadu_server;

// The local static is initialised once, on the first call, and the returned reference stays valid
// for the whole run. The result is dereferenced without a check, so the table has to be built
// successfully.
const Routentabelle& tabelle() {
  static const auto t = seiten::routentabelle();
  return *t;
}
std::expected<std::string, UrlFehler> baue_url(std::string_view e, const UrlParameter& p) {
  return tabelle().baue_url(e, p);
}
// The parameters are taken by value and moved on. Unlike baue_url above, url_for treats "_anchor"
// specially, so the tests need both wrappers.
std::expected<std::string, UrlFehler> url_for(std::string_view e, UrlParameter p) {
  return tabelle().url_for(e, std::move(p));
}

TEST(Endpunkte, TabelleHatJedenEndpunktEinmal) {
  const auto& routen = tabelle().routen();
  // The exact number, together with the first and last entry, has to be adjusted whenever a route
  // is added, removed or moved to either end.
  ASSERT_EQ(routen.size(), 73u);
  EXPECT_EQ(routen.front().endpunkt, "veranstaltungen.veranstaltungen_uebersicht");
  EXPECT_EQ(routen.back().endpunkt, "static");
  ASSERT_NE(tabelle().route("verlauf.verlauf_uebersicht"), nullptr);
  EXPECT_EQ(tabelle().route("verlauf.verlauf_uebersicht")->methoden, (std::vector<std::string>{"GET"}));
  // The order of the rules matters: building a URL for this endpoint yields "/veranstaltung", the
  // first rule, and not "/".
  EXPECT_EQ(tabelle().route("veranstaltungen.veranstaltung_verwalten")->regeln,
            (std::vector<std::string>{"/veranstaltung", "/"}));
}

TEST(Endpunkte, BautUrls) {
  struct Fall {
    std::string endpunkt;
    UrlParameter parameter;
    std::string url;
  };
  // Integer placeholders are parsed and written anew, so " 012 " becomes 12 and "-0_7" becomes -7.
  // A parameter without a value is left out, while an empty one stays as "klasse=". When a
  // placeholder is given twice, the first value wins.
  const Fall faelle[] = {
      {"schueler.schueler_bearbeiten", {{"schueler_id", "12"}}, "/schueler/12/bearbeiten"},
      {"schueler.schueler_bearbeiten", {{"schueler_id", "12"}, {"von_urkunden", "1"}},
       "/schueler/12/bearbeiten?von_urkunden=1"},
      {"schueler.schueler_bearbeiten", {{"schueler_id", " 012 "}}, "/schueler/12/bearbeiten"},
      {"schueler.schueler_bearbeiten", {{"schueler_id", "-0_7"}}, "/schueler/-7/bearbeiten"},
      // Arabisch-indische Ziffern vier und zwei
      {"erfassung.erfassung_riege", {{"nummer", "\u0664\u0662"}}, "/erfassung/42"},
      {"static", {{"filename", "css/base.css"}}, "/static/css/base.css"},
      {"veranstaltungen.veranstaltung_export", {{"veranstaltungs_id", "Liste \xC3\x84.pdf"}},
       "/veranstaltungen/Liste%20%C3%84.pdf/export"},
      {"dashboard.dashboard_uebersicht", {{"q", "a b&c=d"}, {"r", "x+y"}}, "/dashboard?q=a+b%26c%3Dd&r=x%2By"},
      {"urkunden.urkunden_uebersicht", {{"klasse", ""}}, "/urkunden?klasse="},
      {"urkunden.urkunden_uebersicht", {{"klasse", std::nullopt}, {"typ", "ehren"}}, "/urkunden?typ=ehren"},
      // Reihenfolge wie gegeben; ein Platzhaltername kommt nie in den Suchteil.
      {"schueler.schueler_bearbeiten", {{"b", "2"}, {"schueler_id", "3"}, {"a", "1"}, {"schueler_id", "4"}},
       "/schueler/3/bearbeiten?b=2&a=1"},
      {"veranstaltungen.veranstaltung_verwalten", {}, "/veranstaltung"},
      {"veranstaltungen.veranstaltung_verwalten", {{"_anchor", "x"}}, "/veranstaltung?_anchor=x"},
      {"veranstaltungen.veranstaltung_sicherung_herunterladen",
       {{"veranstaltungs_id", "a/b"}, {"dateiname", "auto-backup_1.zip"}},
       "/veranstaltungen/a/b/sicherung/auto-backup_1.zip"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.url);
    auto url = baue_url(f.endpunkt, f.parameter);
    // The error text is only evaluated when the assertion fails, which matters because error()
    // must not be called on a result that holds a value.
    ASSERT_TRUE(url.has_value()) << url.error().text();
    EXPECT_EQ(*url, f.url);
  }
}

TEST(Endpunkte, MeldetFehlerMitIhrenTexten) {
  struct Fall {
    std::string endpunkt;
    UrlParameter parameter;
    UrlFehler::Art art;
    std::string text;
  };
  // A placeholder passed without a value is reported just like one that was not passed at all.
  // "3.0" is refused although its value is whole.
  const Fall faelle[] = {
      {"schueler.schueler_bearbeiten", {{"schueler_id", "x12"}}, UrlFehler::Art::KeineGanzzahl,
       "schueler_id muss eine Ganzzahl sein, nicht x12"},
      {"erfassung.erfassung_riege", {{"nummer", "3.0"}}, UrlFehler::Art::KeineGanzzahl,
       "nummer muss eine Ganzzahl sein, nicht 3.0"},
      {"schueler.schueler_bearbeiten", {}, UrlFehler::Art::ZuWenigWerte,
       "zu wenig Werte fuer Endpunkt schueler.schueler_bearbeiten"},
      {"schueler.schueler_bearbeiten", {{"schueler_id", std::nullopt}}, UrlFehler::Art::ZuWenigWerte,
       "zu wenig Werte fuer Endpunkt schueler.schueler_bearbeiten"},
      {"x", {{"a", "1"}}, UrlFehler::Art::UnbekannterEndpunkt, "unbekannter Endpunkt x"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    auto url = baue_url(f.endpunkt, f.parameter);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().art, f.art);
    EXPECT_EQ(url.error().text(), f.text);
  }
  EXPECT_EQ(url_fehler_text(baue_url("x", {}).error()), "url_for: unbekannter Endpunkt x");
  EXPECT_EQ(baue_url("static", {{"filename", "js/a b.js"}}), "/static/js/a%20b.js");
}

TEST(Endpunkte, UrlForMachtAusAnchorDasFragment) {
  EXPECT_EQ(url_for("veranstaltungen.veranstaltung_verwalten", {{"_anchor", "erweitert-section"}}),
            "/veranstaltung#erweitert-section");
  EXPECT_EQ(url_for("veranstaltungen.veranstaltung_verwalten", {{"_anchor", std::nullopt}}), "/veranstaltung");
  // The anchor is taken out wherever it stands, the other parameters keep their order, and its
  // text is appended unencoded, blank included.
  EXPECT_EQ(url_for("urkunden.urkunden_uebersicht", {{"klasse", ""}, {"_anchor", "a b"}, {"urkundentyp", ""}}),
            "/urkunden?klasse=&urkundentyp=#a b");
  EXPECT_FALSE(url_for("erfassung.erfassung_riege", {{"nummer", std::nullopt}, {"_anchor", "x"}}).has_value());
}

TEST(Endpunkte, ProzentKodierungJeZeichensatz) {
  // In a path "?" has to be encoded, while "&", "=" and "+" may stay. In a query it is the other
  // way round, and a blank becomes "+" instead of "%20". "#" is encoded in both, as it would start
  // the fragment.
  EXPECT_EQ(prozent_kodieren("a/b c!$&'()*+,;=:@?#~", PfadKodierung), "a/b%20c!$&'()*+,;=:@%3F%23~");
  EXPECT_EQ(prozent_kodieren("a/b c!$&'()*+,;=:@?#~", SuchKodierung), "a/b+c!$%26'()*%2B,;%3D:@?%23~");
  EXPECT_EQ(prozent_kodieren("\xC3\xA4\x7F", SuchKodierung), "%C3%A4%7F");
}

TEST(Endpunkte, ZerlegtRegelnUndWeistKaputteAb) {
  // Fixed text and placeholders alternate. Fixed parts carry Konverter::String merely as a filler,
  // and a placeholder without a converter gets the same one.
  EXPECT_EQ(regel_zerlegen("/a/<int:x>/<y>/<path:z>"),
            (std::vector<RegelTeil>{{false, "/a/", Konverter::String},
                                    {true, "x", Konverter::Int},
                                    {false, "/", Konverter::String},
                                    {true, "y", Konverter::String},
                                    {false, "/", Konverter::String},
                                    {true, "z", Konverter::Path}}));
  EXPECT_EQ(regel_zerlegen("/a/<x"), std::unexpected(std::string("'>' in Regel")));
  EXPECT_EQ(regel_zerlegen("/a/<float:x>"),
            std::unexpected(std::string("Konverter float in /a/<float:x> nicht umgesetzt")));
}

TEST(Endpunkte, KoerpergrenzenJeRoute) {
  // The limit belongs to the route: 256 MiB = 268435456 bytes for uploads of events, backups and
  // pupil lists, 20 MiB for a layout template and 2 MiB for an ordinary form.
  EXPECT_EQ(tabelle().route("veranstaltungen.veranstaltung_import")->koerpergrenze, 256u * 1024 * 1024);
  EXPECT_EQ(tabelle().route("veranstaltungen.veranstaltung_backup_wiederherstellen")->koerpergrenze, 256u * 1024 * 1024);
  EXPECT_EQ(tabelle().route("veranstaltungen.schueler_import_analyse")->koerpergrenze, 256u * 1024 * 1024);
  EXPECT_EQ(tabelle().route("urkunden.urkunden_layout_vorlage")->koerpergrenze, 20u * 1024 * 1024);
  EXPECT_EQ(tabelle().route("veranstaltungen.veranstaltung_speichern")->koerpergrenze, 2u * 1024 * 1024);
}

}  // namespace
