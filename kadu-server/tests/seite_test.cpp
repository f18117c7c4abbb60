// Der Seitenrahmen ueber echtes HTTP: eine Listenseite aus der Datenbank, ein
// Formular mit Weiterleitung und Flash, ein JSON-Endpunkt, die Geraeteregel der
// Routenzeile und die eine Veranstaltung je Anfrage.
#include "kadu-server/seite.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/seitenclient.hpp"

namespace {

using kadu_server::Antwort;
using kadu_server::Route;
using kadu_server::Seite;
using schablone::Wert;
using testclient::enthaelt;

// Reads the pupils from the database of the request's event and hands only their surnames to the
// template. Both data errors go through seite.fehler(), so the template is rendered only with a
// complete list.
Antwort liste(Seite& seite) {
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto schueler = kadu_daten::lade_schueler(**db);
  if (!schueler) return seite.fehler(schueler.error());
  schablone::Liste namen;
  for (const auto& s : *schueler) namen.push_back(Wert(s.nachname));
  return seite.rendere("liste.html", {{"namen", Wert(std::move(namen))}});
}

// Follows the pattern of redirect after post: with or without a name the browser is sent to
// t.liste, and the outcome travels there as a flash message. An error from formular() is already
// an answer and is returned as it is, while data errors need seite.fehler().
Antwort anlegen(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  const std::string* name = kadu_server::erster_wert(*formular, "name");
  // A missing field gives a null pointer, a field left blank gives an empty string; both count as
  // no name. The pointer has to be tested first.
  if (name == nullptr || name->empty()) {
    seite.flash("error", "Bitte einen Namen eingeben.");
    return seite.weiterleiten_zu("t.liste");
  }
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  // The name is bound to ?1 instead of being pasted into the SQL text, so a quotation mark in it
  // stays part of the name. It is copied because the flash message below still needs it.
  auto eingefuegt = kadu_daten::fuehre_sql_aus(
      **db,
      "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
      "VALUES ('A', ?1, '5a', 'W', 2014, 0, 0)",
      {kadu_daten::SqlWert(std::string(*name))});
  if (!eingefuegt) return seite.fehler(eingefuegt.error());
  seite.flash("success", *name + " angelegt.");
  // "_anchor" does not become a query parameter but the fragment, so the location reads
  // /t/liste#ende.
  return seite.weiterleiten_zu("t.liste", {{"_anchor", "ende"}});
}

// Text that does not parse and JSON that is not an object, such as a list, get the same 400.
Antwort json_echo(Seite& seite) {
  auto wert = seite.json();
  if (!wert || !wert->is_object()) return kadu_server::json_fehler(400, "Ungültige Anfrage.");
  return kadu_server::json_antwort(200, {{"ok", true}, {"gelesen", *wert}});
}

// Schaltet mitten in der Anfrage auf eine andere Veranstaltung um: die Seite bleibt bei ihrer.
Antwort umschalten_mittendrin(Seite& seite) {
  // The event is asked for before the switch, so liste() at the end has to work with this one and
  // not with the newly active one.
  auto vorher = seite.veranstaltung();
  if (!vorher) return seite.fehler(vorher.error());
  const auto& ablage = seite.zustand().datenablage;
  auto alle = kadu_daten::liste_veranstaltungen(ablage);
  // Activates each event other than the request's own. With the two events of the fixture that
  // leaves Zweites Fest active.
  for (const auto& eintrag : *alle) {
    const std::string id = eintrag["id"].get<std::string>();
    if (id != (*vorher)->id) (void)kadu_daten::aktiviere_veranstaltung(ablage, id);
  }
  return liste(seite);
}

// t.anlegen and t.geschuetzt share a handler, as do t.json and t.geschuetzt_json, so a different
// result between the two of a pair comes from .zugang alone. The overview route provides the
// address that the refusal page links to.
std::shared_ptr<const kadu_server::Routentabelle> routen() {
  return rahmen_test::programm_routen({
      {.endpunkt = "t.liste", .regeln = {"/t/liste"}, .methoden = {"GET"}, .handler = liste},
      {.endpunkt = "t.anlegen", .regeln = {"/t/anlegen"}, .methoden = {"POST"}, .handler = anlegen},
      {.endpunkt = "t.json", .regeln = {"/t/json"}, .methoden = {"POST"}, .handler = json_echo},
      {.endpunkt = "t.umschalten", .regeln = {"/t/umschalten"}, .methoden = {"GET"}, .handler = umschalten_mittendrin},
      {.endpunkt = "t.geschuetzt",
       .regeln = {"/t/geschuetzt"},
       .methoden = {"GET", "POST"},
       .zugang = kadu_server::AendernNurHauptrechner,
       .handler = anlegen},
      {.endpunkt = "t.geschuetzt_json",
       .regeln = {"/t/geschuetzt-json"},
       .methoden = {"POST"},
       .zugang = kadu_server::NurHauptrechnerJson,
       .handler = json_echo},
      {.endpunkt = "veranstaltungen.veranstaltungen_uebersicht",
       .regeln = {"/veranstaltungen"},
       .methoden = {"GET"},
       .handler = [](Seite& s) { return s.rendere("liste.html", {{"namen", Wert(schablone::Liste{})}}); }},
  });
}

// Runs the test routes behind a real server, on a data folder with two events. Erstes Fest is the
// active one when a test begins.
class Seitenrahmen : public rahmen_test::Datenordner {
 protected:
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    // Created without activation, so that it is there to be switched to but does not show up in
    // the first pages.
    veranstaltung("Zweites Fest", rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
    veranstaltung("Erstes Fest", rahmen_test::SchluesselA);
    auto zustand = bauen(rahmen_test::SchluesselA, 2026, routen());
    // Eine kleine Vorlage statt der Seiten des Programms: Kontext, Flashes, url_for.
    auto umgebung = std::make_shared<schablone::Umgebung>();
    schablone::standard_methoden(*umgebung);
    // Turns escaping on for every template name; the expected bodies with &amp; and &lt; depend on
    // it.
    umgebung->setze_maskierung([](std::string_view) { return true; });
    ASSERT_TRUE(umgebung->hinzufuegen(
        "liste.html",
        "{{ veranstaltung.veranstaltungsname }}|{{ aktive_veranstaltungs_id }}|"
        "{% for k, t in get_flashed_messages(with_categories=true) %}[{{ k }}: {{ t }}]{% endfor %}|"
        "{% for n in namen %}<li>{{ n }}</li>{% endfor %}"));
    zustand->vorlagen_umgebung = std::move(umgebung);
    // The server starts last, when the template environment has already been exchanged, so every
    // request sees the small template.
    server_ = std::make_unique<rahmen_test::Testserver>(zustand);
  }

  testclient::Seitenclient client(const char* quelle = "127.0.0.1") { return testclient::Seitenclient(server_->port(), quelle); }

  std::unique_ptr<rahmen_test::Testserver> server_;
};

// The bodies read as event name, event id, flash messages and list entries, separated by bars. An
// empty database without messages therefore ends in two bars.
TEST_F(Seitenrahmen, ListeFormularMitFlashUndJson) {
  auto hauptrechner = client();
  auto leer = hauptrechner.get("/t/liste");
  ASSERT_EQ(leer.status, 200) << leer;
  EXPECT_EQ(leer.koerper, "Erstes Fest|erstes-fest||") << leer;

  auto ohne_name = hauptrechner.post("/t/anlegen", {{"name", ""}});
  EXPECT_EQ(ohne_name.status, 302) << ohne_name;
  EXPECT_EQ(ohne_name.feld("location"), "/t/liste");
  // Following the redirect with the same client shows the message, since it was queued in that
  // client's session.
  EXPECT_EQ(hauptrechner.folgen(ohne_name).koerper, "Erstes Fest|erstes-fest|[error: Bitte einen Namen eingeben.]|");

  auto tablet = client("127.0.0.2");
  auto angelegt = tablet.post("/t/anlegen", {{"name", "Müller & <Söhne>"}});
  EXPECT_EQ(angelegt.status, 302) << angelegt;
  EXPECT_EQ(angelegt.feld("location"), "/t/liste#ende");
  auto danach = tablet.folgen(angelegt);
  // The name passes through the template twice, in the message and in the list, and must be
  // escaped in both places.
  EXPECT_EQ(danach.koerper,
            "Erstes Fest|erstes-fest|[success: Müller &amp; &lt;Söhne&gt; angelegt.]|<li>Müller &amp; &lt;Söhne&gt;</li>")
      << danach;
  // Die Meldung erscheint einmal.
  EXPECT_FALSE(enthaelt(tablet.get("/t/liste"), "angelegt."));

  auto json = tablet.post_json("/t/json", R"({"wert": "12,3", "n": 1e16})");
  EXPECT_EQ(json.status, 200) << json;
  EXPECT_EQ(json.feld("content-type"), "application/json");
  // The keys come out sorted, so "gelesen" stands before "ok" whatever the order in json_echo().
  // The number 1e16 is read as floating point and written back as 1e+16, and the text "12,3" stays
  // a text.
  EXPECT_EQ(json.koerper, "{\n  \"gelesen\": {\n    \"n\": 1e+16,\n    \"wert\": \"12,3\"\n  },\n  \"ok\": true\n}\n");
  auto kaputt = tablet.post_json("/t/json", "{");
  EXPECT_EQ(kaputt.status, 400);
  EXPECT_EQ(kaputt.koerper, "{\n  \"fehler\": \"Ung\\u00fcltige Anfrage.\",\n  \"ok\": false\n}\n");
}

// The GET passes the rule and reaches anlegen(), which redirects because no name was sent. Its 302
// therefore shows that the handler ran, whereas the POST to the same address stops at 403.
TEST_F(Seitenrahmen, DieGeraeteregelDerZeileWeistVorDemHandlerAb) {
  auto tablet = client("127.0.0.2");
  const auto db_vorher = rahmen_test::lies(datenbank("erstes-fest"));
  // Lesen darf jeder, Aendern nur der Hauptrechner.
  EXPECT_EQ(tablet.get("/t/geschuetzt").status, 302);
  // Die Meldung steht in der Antwort; eine Sitzung entsteht dafuer nicht.
  auto abgewiesen = client("127.0.0.2").post("/t/geschuetzt", {{"name", "Eindringling"}});
  EXPECT_EQ(abgewiesen.status, 403) << abgewiesen;
  EXPECT_TRUE(enthaelt(abgewiesen, "Diese Aktion ist nur direkt an diesem Rechner möglich, nicht über ein anderes "
                                   "Gerät im Netzwerk. <a href=\"/veranstaltungen\">Zur Übersicht</a>"))
      << abgewiesen;
  // This client is new and has no cookie, so a session started for the refusal would have to show
  // up as set-cookie.
  EXPECT_FALSE(abgewiesen.feld("set-cookie").has_value()) << abgewiesen;
  auto json = tablet.post_json("/t/geschuetzt-json", "{}");
  EXPECT_EQ(json.status, 403) << json;
  EXPECT_EQ(nlohmann::json::parse(json.koerper)["fehler"],
            "Diese Aktion ist nur direkt an diesem Rechner möglich, nicht über ein anderes Gerät im Netzwerk.");
  // The name is missing from the list, so the refused POST never got as far as the INSERT.
  EXPECT_FALSE(enthaelt(tablet.get("/t/liste"), "Eindringling"));

  auto hauptrechner = client();
  EXPECT_EQ(hauptrechner.post("/t/geschuetzt", {{"name", "Erlaubt"}}).status, 302);
  EXPECT_TRUE(enthaelt(hauptrechner.get("/t/liste"), "<li>Erlaubt</li>"));
  EXPECT_EQ(hauptrechner.post_json("/t/geschuetzt-json", "{}").status, 200);
}

TEST_F(Seitenrahmen, EineAnfrageBleibtBeiIhrerVeranstaltung) {
  auto hauptrechner = client();
  ASSERT_EQ(hauptrechner.post("/t/anlegen", {{"name", "Nur im ersten"}}).status, 302);
  // Die Seite schaltet beim Bearbeiten um; Einstellungen und Datenbank bleiben die der Anfrage.
  auto seite = hauptrechner.get("/t/umschalten");
  // Event name, flash message and list entry all still belong to Erstes Fest, although Zweites
  // Fest was activated before the page was rendered.
  EXPECT_EQ(seite.koerper, "Erstes Fest|erstes-fest|[success: Nur im ersten angelegt.]|<li>Nur im ersten</li>") << seite;
  // Die naechste Anfrage sieht die neue.
  EXPECT_EQ(hauptrechner.get("/t/liste").koerper, "Zweites Fest|zweites-fest||");
}

}  // namespace
