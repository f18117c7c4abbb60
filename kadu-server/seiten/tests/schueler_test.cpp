// Die Teilnehmerseiten ueber echtes HTTP auf einer echten verschluesselten
// Veranstaltungsdatenbank, vom Hauptrechner (127.0.0.1) und von einem Tablet
// (127.0.0.2): Liste mit Nummernsprung, Formular, Anlegen, Bearbeiten, Loeschen,
// Entfernen einer Riegen-Zuordnung und die Riegenvorschau.
#include "kadu-server/seiten/schueler.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/riegen/riegenbildung.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/seitenclient.hpp"

namespace {

using kadu_daten::SqlNull;
using kadu_daten::SqlWert;
using testclient::enthaelt;
using testclient::Paare;

// The wording for creating and for editing differs by one word, "Teilnehmer" against "anderer
// Teilnehmer". Keeping both as constants lets the tests prove that a duplicate found by the check
// and one rejected by the table's uniqueness rule end in the same message.
constexpr std::string_view Doppelt =
    "Ein Teilnehmer mit gleichem Vor- und Nachnamen, gleicher Klasse und gleichem Geburtsjahr existiert bereits.";
constexpr std::string_view AndererDoppelt =
    "Ein anderer Teilnehmer mit gleichem Vor- und Nachnamen, gleicher Klasse und gleichem Geburtsjahr existiert "
    "bereits.";
// The leading space belongs to the value, because the tests append it directly to "Teilnehmer Ada
// Berg angelegt." and compare the result as one flash text.
constexpr std::string_view KeineRiegen =
    " Riegen sind noch nicht gebildet - der Teilnehmer wird bei der nächsten Riegenbildung automatisch "
    "berücksichtigt.";

// Counts overlapping hits, because the search resumes one character after the last hit and not
// behind it: "aa" occurs twice in "aaa". An empty teil also terminates, since find returns npos
// once the start lies beyond the end of the text.
std::size_t anzahl(const std::string& text, std::string_view teil) {
  std::size_t n = 0;
  for (auto pos = text.find(teil); pos != std::string::npos; pos = text.find(teil, pos + 1)) ++n;
  return n;
}

// Rebuilds the markup of one message for an exact comparison. The text goes in unescaped, so a
// caller has to pass it the way it stands in the HTML, for example with &#34; for a quotation
// mark.
std::string flash(std::string_view kategorie, std::string_view text) {
  return "<div class=\"flash flash-" + std::string(kategorie) + "\">" + std::string(text) + "</div>";
}

// Die Flash-Meldungen einer Seite in ihrer Reihenfolge, als "kategorie: text".
std::vector<std::string> flashes(const std::string& html) {
  // Collects every message on the page, so a comparison with the returned list also fails on an
  // additional message or a different order. A search with enthaelt would notice neither.
  std::vector<std::string> liste;
  const std::string anfang = "<div class=\"flash flash-";
  for (auto pos = html.find(anfang); pos != std::string::npos; pos = html.find(anfang, pos + 1)) {
    // The category starts right behind the search text and runs to the closing quotation mark of
    // the class attribute. The message then runs to the next </div>, so it must not contain a div
    // of its own.
    const auto kategorie_ende = html.find('"', pos + anfang.size());
    const auto text_ende = html.find("</div>", kategorie_ende);
    // The offset 2 skips the quotation mark and the > after it. For <div class="flash
    // flash-error">X</div> the category is "error", the text starts at X, and the entry becomes
    // "error: X". Another attribute after class would break this offset.
    liste.push_back(html.substr(pos + anfang.size(), kategorie_ende - pos - anfang.size()) + ": " +
                    html.substr(kategorie_ende + 2, text_ende - kategorie_ende - 2));
  }
  return liste;
}

// Fixture with two ways to the same data: client() goes through the running server, while db() and
// the helpers built on it open the encrypted file directly. Tests prepare rows on the direct way,
// act over HTTP and check the stored result directly again. GoogleTest creates a new fixture
// object for each test, so id_ and server_ are not carried from one test to the next.
class Teilnehmerseiten : public rahmen_test::Datenordner {
 protected:
  // The base part is set up first, then the event, then the server. id_ must be filled before a
  // helper calls db(), and server_ before client() asks for the port.
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    id_ = veranstaltung("Sportfest", rahmen_test::SchluesselA);
    server_ = std::make_unique<rahmen_test::Testserver>(bauen());
  }

  testclient::Seitenclient client(const char* quelle = "127.0.0.1") const {
    return testclient::Seitenclient(server_->port(), quelle);
  }

  // Eine eigene Verbindung je Aufruf, wie eine zweite Stelle, die in dieselbe Datei schreibt.
  kadu_daten::Verbindung db() const {
    // An ASSERT cannot be used here, because it returns without a value and this function has to
    // return a connection. The exception ends the test instead, before any statement runs on a
    // database that did not open.
    auto v = kadu_daten::oeffne_datenbank(datenbank(id_), rahmen_test::SchluesselA);
    if (!v) throw std::runtime_error(v.error().text());
    return std::move(*v);
  }
  // The connection is local, so it is gone before the test sends its next request. A failing
  // ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
  void sql(std::string_view text, std::initializer_list<SqlWert> werte = {}) const {
    auto v = db();
    auto lauf = kadu_daten::fuehre_sql_aus(v, text, werte);
    ASSERT_TRUE(lauf) << text << ": " << lauf.error().text();
  }
  // Returns -1 after a failed query, next to the recorded failure. No test expects -1 as a count,
  // id or number, so a broken query cannot look like a correct result.
  std::int64_t zahl(std::string_view abfrage, std::initializer_list<SqlWert> werte = {}) const {
    auto v = db();
    auto wert = kadu_daten::frage_ganzzahl(v, abfrage, werte);
    EXPECT_TRUE(wert) << abfrage;
    return wert.value_or(-1);
  }
  // Writes the row past the form and its checks. The sex is stored in upper case here, while the
  // form posts "w" or "m". The default nummer 0 means that no number has been given yet, which the
  // list shows as a dash.
  std::int64_t schueler(std::string vorname, std::string nachname, std::string klasse, std::string geschlecht = "W",
                        std::int64_t jahr = 2015, std::int64_t nummer = 0) const {
    auto v = db();
    auto lauf = kadu_daten::fuehre_sql_aus(
        v,
        "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)",
        {SqlWert{vorname}, SqlWert{nachname}, SqlWert{klasse}, SqlWert{geschlecht}, SqlWert{jahr}, SqlWert{nummer}});
    EXPECT_TRUE(lauf) << lauf.error().text();
    // The last row id belongs to the connection that ran the INSERT. That is why this helper keeps
    // its own connection and does not go through sql(), which opens a separate one.
    return v.letzte_zeilen_id();
  }
  // The INSERT names no columns, so the order of the values has to match the order of the columns
  // in the table. With the defaults this is a discipline for girls; a boy gets no match from it
  // until one with "M" exists. The key joins id and sex, so id 3 for boys gives "d3M".
  void disziplin(std::int64_t id, std::string name, std::string kategorie = "SPRINT", std::string geschlecht = "W",
                 std::int64_t von = 6, std::int64_t bis = 14) const {
    sql("INSERT INTO disziplin VALUES (?1, ?2, ?3, ?4, 'sekunden', 'KLEINER_IST_BESSER', NULL, ?5, ?6, ?7)",
        {SqlWert{id}, SqlWert{"d" + std::to_string(id) + geschlecht}, SqlWert{name}, SqlWert{kategorie},
         SqlWert{geschlecht}, SqlWert{von}, SqlWert{bis}});
  }
  // Forms the groups directly through the library, by class alone unless other criteria are
  // passed. Tests that depend on certain participant numbers set them afterwards with their own
  // UPDATE.
  void riegen_bilden(const kadu_daten::Riegenkriterien& kriterien = {"klasse"}) const {
    auto v = db();
    auto gebildet = kadu_daten::bilde_riegen(v, kriterien, 2026, kadu_kern::Wertungssystem::wettkampf);
    ASSERT_TRUE(gebildet) << gebildet.error().text();
  }
  // One row of the change history. The optionals keep SQL NULL apart from a snapshot: creating
  // leaves davor empty, deleting leaves danach empty, and editing fills both.
  struct Eintrag {
    std::string art, beschreibung, quelle;
    std::optional<nlohmann::json> davor, danach;
  };
  // Ordering by id puts the oldest entry at index 0 and the latest at back(). A failed query gives
  // an empty list, so verlauf().empty() also holds as long as nothing has created the table.
  std::vector<Eintrag> verlauf() const {
    auto v = db();
    auto zeilen = kadu_daten::zeile_als_json(
        v, "SELECT art, beschreibung, quelle, davor, danach FROM aenderungsverlauf ORDER BY id");
    std::vector<Eintrag> eintraege;
    if (!zeilen) return eintraege;  // noch keine Tabelle
    // The snapshots are JSON stored as text, so the row arrives as JSON with a string inside and
    // that string needs a second parse. Text that is not valid JSON throws and thereby fails the
    // test.
    auto json_oder_nichts = [](const kadu_daten::JsonWert& w) -> std::optional<nlohmann::json> {
      if (w.is_null()) return std::nullopt;
      return nlohmann::json::parse(w.get<std::string>());
    };
    for (const auto& z : *zeilen) {
      eintraege.push_back({z["art"], z["beschreibung"], z["quelle"], json_oder_nichts(z["davor"]),
                           json_oder_nichts(z["danach"])});
    }
    return eintraege;
  }

  // Set once in SetUp; db() derives the path of the database file from it.
  std::string id_;
  // A pointer, because the server can only be built in SetUp, once the event exists. As a member
  // of the derived class it is destroyed before the base part of the fixture.
  std::unique_ptr<rahmen_test::Testserver> server_;
};

// ---- Liste ----

TEST_F(Teilnehmerseiten, ListeOrdnetNachKlasseUndNamen) {
  // With nobody in the list the hint about missing numbers stays away too. It needs at least one
  // participant without a number, as the second half of the test shows.
  auto leer = client().get("/schueler");
  ASSERT_EQ(leer.status, 200) << leer;
  EXPECT_TRUE(enthaelt(leer, "Importierte Teilnehmer (0)"));
  EXPECT_FALSE(enthaelt(leer, "Die Teilnehmernummern werden erst"));

  // The rows go in out of order so that sorting by id alone would fail. Expected are 9a, 9b, then
  // 10a, so classes compare by number and not by character, where "10a" would come first. Äbi
  // sorts like "abi", between Abe and Acker. The twins carry the years 2016 and 2015, so sorting
  // by year would swap them.
  const auto acker = schueler("Bea", "Acker", "9a");
  const auto mueller = schueler("Cem", "Müller", "9a");
  const auto zwilling1 = schueler("Eli", "Muller", "9b", "W", 2016);  // gleiche Namen: die id entscheidet
  const auto abi = schueler("Dan", "Äbi", "9a");
  const auto zwilling2 = schueler("Eli", "Muller", "9b", "W", 2015);
  const auto zehn = schueler("Fay", "Abe", "10a");
  const auto abe = schueler("Gus", "Abe", "9a");
  const auto muller = schueler("Ida", "Muller", "9a");  // vor Müller, trotz des Vornamens
  const auto neun_b = schueler("Hal", "Zorn", "9b");

  // The list has to be the same for the main computer and for a tablet.
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(quelle);
    auto seite = client(quelle).get("/schueler");
    ASSERT_EQ(seite.status, 200) << seite;
    EXPECT_TRUE(enthaelt(seite, "Importierte Teilnehmer (9)"));
    // Noch keine Nummern: der Hinweis und ein Strich je Zeile.
    EXPECT_TRUE(enthaelt(seite, "Die Teilnehmernummern werden erst nach der ersten Riegenbildung vergeben."));
    // The ids are listed in the expected order and their positions in the page collected. If these
    // positions rise, the page has the same order.
    std::vector<std::size_t> stellen;
    for (auto id : {abe, abi, acker, muller, mueller, zwilling1, zwilling2, neun_b, zehn}) {
      // The closing quotation mark is part of the search text; without it the id 1 would also
      // match a row with the id 10.
      stellen.push_back(seite.koerper.find("<tr id=\"schueler-" + std::to_string(id) + "\""));
      // This has to be checked before the sorting: npos is the largest possible value, so a
      // missing last row would still count as sorted.
      ASSERT_NE(stellen.back(), std::string::npos) << id << seite;
    }
    EXPECT_TRUE(std::is_sorted(stellen.begin(), stellen.end())) << seite;
  }
  auto seite = client().get("/schueler");
  // The class marks the first row of each school class. Abe opens 9a and has it; Abi follows in
  // the same class, so its id attribute is followed directly by the line break; the first twin
  // opens 9b and has it again.
  const std::string zeile_abe = "<tr id=\"schueler-" + std::to_string(abe) + "\" class=\"klassenwechsel\"";
  const std::string zeile_abi = "<tr id=\"schueler-" + std::to_string(abi) + "\"\n";
  EXPECT_TRUE(enthaelt(seite, zeile_abe)) << seite;
  EXPECT_TRUE(enthaelt(seite, zeile_abi)) << seite;
  EXPECT_TRUE(enthaelt(seite, "<tr id=\"schueler-" + std::to_string(zwilling1) + "\" class=\"klassenwechsel\""));
  // The search text is surname, first name, class and year in lower case. The link carries
  // von=schueler, and the number cell still holds the dash.
  EXPECT_TRUE(enthaelt(seite, "data-href=\"/schueler/" + std::to_string(abe) +
                                  "/ergebnisse?von=schueler\" data-suche=\"abe gus 9a 2015\" title=\"Ergebnisse "
                                  "bearbeiten\">\n      <td class=\"nr\">–</td>"))
      << seite;
  // Die Suchform: gefaltet und ohne Zeichen, wie das Skript die Eingabe faltet.
  EXPECT_TRUE(enthaelt(seite, "data-suche=\"abi dan 9a 2015\"")) << seite;
  // Müller becomes "muller", the same form as the surname written without the umlaut, so one input
  // finds both.
  EXPECT_TRUE(enthaelt(seite, "data-suche=\"muller cem 9a 2015\"")) << seite;
  EXPECT_TRUE(enthaelt(seite, "<a href=\"/schueler/" + std::to_string(abe) + "/loeschen\">Löschen</a>"));
}

// Searching uses the participant number, while the redirect leads to the row id. The numbers 12
// and 5 are chosen so that they do not follow the order in which the rows were inserted.
TEST_F(Teilnehmerseiten, NummernsprungNimmtDenLetztenWert) {
  const auto zwoelf = schueler("Ada", "Berg", "5a", "W", 2015, 12);
  const auto fuenf = schueler("Bo", "Kurz", "5a", "M", 2015, 5);
  struct Fall {
    std::string suche;
    std::optional<std::int64_t> ziel;  // eine Weiterleitung zu diesem Teilnehmer
    std::string meldung;               // sonst diese Meldung (leer: keine)
  };
  const std::string ungueltig =
      "Bitte eine gültige Teilnehmernummer eingeben. Nummern werden erst nach der Riegenbildung vergeben.";
  // The table separates three outcomes. Spaces, an underscore between digits and other decimal
  // digits are accepted, and of two values the last one counts. Text, an empty value and a number
  // with 20 digits, too large for 64 bits, behave as if nothing had been searched. Zero, negative
  // and unknown numbers give a message, which prints the parsed value: 0099 is reported as 99.
  const Fall faelle[] = {
      {"?nummer=%2012%20", zwoelf, ""},
      {"?nummer=1_2", zwoelf, ""},
      {"?nummer=%D9%A1%D9%A2", zwoelf, ""},  // arabisch-indische Ziffern
      {"?nummer=12&nummer=5", fuenf, ""},
      {"?nummer=+5", fuenf, ""},
      {"?nummer=", std::nullopt, ""},
      {"?nummer=abc", std::nullopt, ""},
      {"?nummer=0", std::nullopt, ungueltig},
      {"?nummer=-3", std::nullopt, ungueltig},
      {"?nummer=99", std::nullopt, "Teilnehmer Nr. 99 wurde nicht gefunden."},
      {"?nummer=0099", std::nullopt, "Teilnehmer Nr. 99 wurde nicht gefunden."},
      {"?nummer=99999999999999999999", std::nullopt, ""},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.suche);
    auto antwort = client("127.0.0.2").get("/schueler" + fall.suche);
    // Cases with a target end here, since a redirect has no page whose messages could be checked.
    if (fall.ziel) {
      EXPECT_EQ(antwort.status, 302) << antwort;
      EXPECT_EQ(antwort.feld("location"), "/schueler/" + std::to_string(*fall.ziel) + "/ergebnisse");
      continue;
    }
    EXPECT_EQ(antwort.status, 200) << antwort;
    // Compares in both directions: the error paragraph has to be there when a message is expected
    // and has to be absent when the input is silently ignored.
    EXPECT_EQ(enthaelt(antwort, "<p class=\"fehler\">"), !fall.meldung.empty()) << antwort;
    if (!fall.meldung.empty()) {
      EXPECT_TRUE(enthaelt(antwort, "<p class=\"fehler\">" + fall.meldung + "</p>"));
    }
  }
  // Mit Nummern kein Hinweis mehr; die Nummern statt des Strichs.
  auto seite = client().get("/schueler");
  EXPECT_FALSE(enthaelt(seite, "Die Teilnehmernummern werden erst"));
  EXPECT_TRUE(enthaelt(seite, "<td class=\"nr\">12</td>"));
}

// ---- Formular und Anlegen ----

TEST_F(Teilnehmerseiten, LeeresFormular) {
  auto seite = client("127.0.0.2").get("/schueler/neu");
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "<title>Teilnehmer anlegen Kadu-Tool</title>"));
  EXPECT_TRUE(enthaelt(seite, "<h1>Neuen Teilnehmer anlegen</h1>"));
  // Neither a sex nor the box for divers may be preselected, otherwise a forgotten choice would be
  // saved as if it had been made.
  EXPECT_FALSE(enthaelt(seite, " checked"));
  // Keine der zwoelf Klassen gewaehlt; zu zwei Disziplinen "noch nicht festgelegt".
  EXPECT_EQ(anzahl(seite.koerper, " selected>"), 1u);
  EXPECT_TRUE(enthaelt(seite, "<option value=\"\" selected>noch nicht festgelegt</option>"));
  EXPECT_TRUE(enthaelt(seite, "name=\"geburtsjahr\" value=\"\""));
  // Without a disability class the question about two disciplines stays hidden. With B2 the next
  // test finds the same element without the hidden attribute.
  EXPECT_TRUE(enthaelt(seite, "id=\"schueler-nur-zwei-disziplinen-gruppe\" hidden>"));
  EXPECT_TRUE(enthaelt(seite, "<option value=\"C1\">C1 - Gehörlos</option>"));
  EXPECT_FALSE(enthaelt(seite, "Aktuelle Riegen-Zuordnungen"));
  EXPECT_TRUE(enthaelt(seite, "<a href=\"/schueler\">Zurück zur Übersicht</a>"));
}

TEST_F(Teilnehmerseiten, AnlegenPrueftUndBehaeltDieEingaben) {
  auto tablet = client("127.0.0.2");
  // A post without any field reports all five missing values at once, in the order of the list
  // below, and not just the first one.
  auto leer = tablet.post("/schueler/neu");
  ASSERT_EQ(leer.status, 200) << leer;
  EXPECT_EQ(flashes(leer.koerper),
            (std::vector<std::string>{"error: Bitte einen Vornamen eingeben.", "error: Bitte einen Nachnamen eingeben.",
                                      "error: Bitte eine Klasse eingeben.", "error: Bitte ein Geschlecht auswählen.",
                                      "error: Bitte ein Geburtsjahr eingeben."}));

  auto teilweise = tablet.post("/schueler/neu", {{"vorname", " Ada "}, {"nachname", "Berg"}, {"klasse", "5a"},
                                                 {"geburtsjahr", "2015"}, {"behinderungsklasse", "B2"},
                                                 {"nur_zwei_disziplinen_moeglich", "nein"}});
  ASSERT_EQ(teilweise.status, 200) << teilweise;
  // Only the sex is missing, so only that message may appear. The other fields must come back
  // filled, the first name already trimmed from " Ada " to "Ada".
  EXPECT_EQ(flashes(teilweise.koerper), (std::vector<std::string>{"error: Bitte ein Geschlecht auswählen."}));
  EXPECT_TRUE(enthaelt(teilweise, "name=\"vorname\" value=\"Ada\""));
  EXPECT_TRUE(enthaelt(teilweise, "name=\"geburtsjahr\" value=\"2015\""));
  EXPECT_TRUE(enthaelt(teilweise, "<option value=\"B2\" selected>B2 - Sehbehindert</option>"));
  EXPECT_TRUE(enthaelt(teilweise, "id=\"schueler-nur-zwei-disziplinen-gruppe\">"));
  EXPECT_TRUE(enthaelt(teilweise, "<option value=\"nein\" selected>nein</option>"));
  // Neither of the two rejected posts may have left a row behind.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 0);

  // Gespeichert wird getrimmt, "M" mit divers 1; ohne Riegen ohne Nummer.
  const Paare ada{{"vorname", " Ada "}, {"nachname", "Berg "}, {"klasse", " 5a"}, {"geschlecht", "m"},
                  {"divers", "on"},     {"geburtsjahr", "2015"}, {"nur_zwei_disziplinen_moeglich", "ja"}};
  auto angelegt = tablet.post("/schueler/neu", ada);
  ASSERT_EQ(angelegt.status, 302) << angelegt;
  EXPECT_EQ(angelegt.feld("location"), "/schueler");
  auto liste = tablet.folgen(angelegt);
  EXPECT_TRUE(enthaelt(liste, flash("success", "Teilnehmer Ada Berg angelegt." + std::string(KeineRiegen)))) << liste;
  EXPECT_TRUE(enthaelt(liste, "<td class=\"nr\">–</td>"));
  // One count over all columns: a single wrong value turns it into 0. The answer "ja" to the two
  // disciplines is stored as NULL, because this post names no disability class.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE vorname = 'Ada' AND nachname = 'Berg' AND klasse = '5a' "
                 "AND geschlecht = 'M' AND divers = 1 AND geburtsjahr = 2015 AND nummer = 0 "
                 "AND behinderungsklasse IS NULL AND nur_zwei_disziplinen_moeglich IS NULL"),
            1);

  // Dieselben vier Werte: nur die Meldung, die Felder behalten den Post.
  auto doppelt = tablet.post("/schueler/neu", ada);
  // A duplicate answers with 200 and the form itself, not with a redirect, so the input is not
  // lost. The comparison works on the trimmed values, as " 5a" was posted both times.
  ASSERT_EQ(doppelt.status, 200) << doppelt;
  EXPECT_EQ(flashes(doppelt.koerper), (std::vector<std::string>{"error: " + std::string(Doppelt)}));
  EXPECT_TRUE(enthaelt(doppelt, "name=\"klasse\" value=\"5a\""));
  // Byte fuer Byte verschieden ist kein Doppel.
  using Feld = std::pair<std::string, std::string>;
  for (const auto& [feld, wert] : std::vector<Feld>{{"klasse", "5A"}, {"vorname", "ada"}}) {
    Paare anders = ada;
    // Replaces just one value in a copy of the accepted post, so the difference in upper and lower
    // case is the only reason why the row counts as new.
    for (auto& p : anders) {
      if (p.first == feld) p.second = wert;
    }
    EXPECT_EQ(tablet.post("/schueler/neu", anders).status, 302) << feld;
  }
  // One row from the first accepted post and two from the variants; the duplicate adds none.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 3);

  // Jede Anlage hat ihren Eintrag; vom Tablet mit seiner Adresse.
  const auto eintraege = verlauf();
  // Six posts were sent and three were saved. The three rejected ones must not appear in the
  // history.
  ASSERT_EQ(eintraege.size(), 3u);
  EXPECT_EQ(eintraege[0].art, "schueler_anlegen");
  EXPECT_EQ(eintraege[0].beschreibung, "Berg, Ada (5a) angelegt");
  EXPECT_EQ(eintraege[0].quelle, "Gerät 127.0.0.2");
  EXPECT_EQ(eintraege[0].davor, std::nullopt);
  ASSERT_TRUE(eintraege[0].danach);
  // The snapshot holds the participant and the list of assignments side by side. Without groups
  // the list is an empty array and not null.
  EXPECT_EQ((*eintraege[0].danach)["schueler"]["vorname"], "Ada");
  EXPECT_EQ((*eintraege[0].danach)["teilnahmen"], nlohmann::json::array());
}

TEST_F(Teilnehmerseiten, AnlegenMitBehinderungsklasse) {
  const Paare basis{{"vorname", "Cleo"}, {"nachname", "Dorn"}, {"klasse", "6b"}, {"geschlecht", "w"},
                    {"geburtsjahr", "2014"}};
  Paare mit_d = basis;
  // With a disability class the answer "nein" is stored as 0. This is a real answer and differs
  // from NULL, which means that nothing has been decided.
  mit_d.insert(mit_d.end(), {{"behinderungsklasse", "D"}, {"nur_zwei_disziplinen_moeglich", "nein"}});
  ASSERT_EQ(client().post("/schueler/neu", mit_d).status, 302);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE behinderungsklasse = 'D' AND nur_zwei_disziplinen_moeglich = 0"),
            1);
  auto form = client().get("/schueler/" + std::to_string(zahl("SELECT id FROM schueler")) + "/bearbeiten");
  EXPECT_TRUE(enthaelt(form, "<option value=\"D\" selected>D - Förderschwerpunkt geistige Entwicklung</option>"));
  EXPECT_TRUE(enthaelt(form, "<option value=\"nein\" selected>nein</option>"));
  // The form works with lower case, the table with upper case, so the stored value has to be
  // turned back to select the right button.
  EXPECT_TRUE(enthaelt(form, "<input type=\"radio\" name=\"geschlecht\" value=\"w\" checked>"));
  EXPECT_EQ(verlauf().at(0).quelle, "Hauptrechner");
}

TEST_F(Teilnehmerseiten, AnlegenNachDerRiegenbildung) {
  // Two disciplines for girls, so each class that is added produces two groups and each girl two
  // assignments.
  disziplin(1, "Sprint");
  disziplin(2, "Weitsprung", "SPRUNG");
  schueler("Ada", "Berg", "5a", "W", 2015, 0);
  schueler("Bea", "Corn", "5a", "W", 2015, 0);
  riegen_bilden();
  // Sets known numbers, here 1 and 2, so the participants created next can be expected to get 3
  // and 4.
  sql("UPDATE schueler SET nummer = id");

  auto hauptrechner = client();
  // Legt ein Maedchen an und gibt die Seite nach der Weiterleitung.
  const auto anlegen = [&](std::string vorname, std::string nachname, std::string klasse, std::string jahr) {
    // The same client sends the post and follows the redirect, so the returned page is the list
    // with the message for exactly this participant.
    const auto antwort = hauptrechner.post("/schueler/neu", {{"vorname", std::move(vorname)},
                                                             {"nachname", std::move(nachname)},
                                                             {"klasse", std::move(klasse)},
                                                             {"geschlecht", "w"},
                                                             {"geburtsjahr", std::move(jahr)}});
    EXPECT_EQ(antwort.status, 302) << antwort;
    return hauptrechner.folgen(antwort);
  };
  // Groups for 5a exist already, so the girl joins them and the message mentions no new ones.
  EXPECT_TRUE(enthaelt(anlegen("Cara", "Dahl", "5a", "2015"),
                       flash("success", "Teilnehmer Cara Dahl angelegt. 2 Riegen-Zuordnungen übernommen.")));
  EXPECT_EQ(zahl("SELECT nummer FROM schueler WHERE nachname = 'Dahl'"), 3);
  // Checks the stored assignments themselves, since the count in the message alone would not prove
  // that they were saved.
  EXPECT_EQ(
      zahl("SELECT COUNT(*) FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id WHERE s.nachname = 'Dahl'"), 2);

  // Nobody was in 6a before, so both groups are new. They come after those of 5a, so no existing
  // group changes its number and the request to print again is missing.
  EXPECT_TRUE(enthaelt(anlegen("Dora", "Eck", "6a", "2014"),
                       flash("success", "Teilnehmer Dora Eck angelegt. 2 Riegen-Zuordnungen übernommen. "
                                        "(2 neue Riegen dafür angelegt.)")));
  EXPECT_EQ(zahl("SELECT nummer FROM schueler WHERE nachname = 'Eck'"), 4);
  // Im Schnappschuss stehen schon die Teilnahmen und die Nummer.
  const auto letzter = verlauf().back();
  EXPECT_EQ((*letzter.danach)["schueler"]["nummer"], 4);
  EXPECT_EQ((*letzter.danach)["teilnahmen"].size(), 2u);

  // Neue Riegen vor den bisherigen geben diesen neue Nummern: die gedruckten Blaetter stimmen nicht mehr.
  EXPECT_TRUE(enthaelt(anlegen("Eva", "Graf", "4a", "2016"),
                       flash("success", "Teilnehmer Eva Graf angelegt. 2 Riegen-Zuordnungen übernommen. "
                                        "(2 neue Riegen dafür angelegt.) 4 Riegen haben dadurch eine neue Nummer - "
                                        "bitte die Riegenblätter neu drucken.")));

  // Riegen, deren Kriterien sich nicht erschliessen lassen: keine Nummer, der Hinweis.
  sql("UPDATE riege SET kriterien = NULL, klasse = klasse || ' - w'");
  EXPECT_TRUE(enthaelt(anlegen("Ema", "Fink", "5a", "2015"),
                       flash("success", "Teilnehmer Ema Fink angelegt. Die bisher für die Riegenbildung verwendeten "
                                        "Kriterien konnten nicht eindeutig ermittelt werden - bitte nach dem nächsten "
                                        "Klick auf &#34;Riegen bilden&#34; prüfen, ob dieser Teilnehmer korrekt "
                                        "einsortiert ist.")));
  // Without known criteria there is no assignment and so no number. Compare Eck above, who got
  // number 4 along with her new groups.
  EXPECT_EQ(zahl("SELECT nummer FROM schueler WHERE nachname = 'Fink'"), 0);
}

// Zwei Geraete legen denselben Teilnehmer zugleich an: die Pruefung findet beide
// Male niemanden, die Eindeutigkeit der Tabelle weist den zweiten ab. Ein Ausloeser
// der Datenbank spielt das andere Geraet, das genau dazwischen einfuegt (mit der id,
// die es dann bekaeme: die naechste).
TEST_F(Teilnehmerseiten, GleichzeitigAngelegtIstEinDoppelUndKeinFehler) {
  // The condition on the first name limits the trigger to the post of this test. The row it
  // inserts has the same name, class and year, so the INSERT that fired it then violates the
  // uniqueness of the table.
  sql("CREATE TRIGGER dazwischen BEFORE INSERT ON schueler WHEN NEW.vorname = 'Zeitgleich' BEGIN "
      "INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
      "VALUES (NEW.id + 1, NEW.vorname, NEW.nachname, NEW.klasse, NEW.geschlecht, NEW.geburtsjahr, 0, 0); END");
  auto tablet = client("127.0.0.2");
  auto antwort = tablet.post("/schueler/neu", {{"vorname", "Zeitgleich"}, {"nachname", "Berg"}, {"klasse", "5a"},
                                               {"geschlecht", "w"}, {"geburtsjahr", "2015"}});
  ASSERT_EQ(antwort.status, 200) << antwort;
  // The same message as for a duplicate found by the check beforehand; the user cannot tell which
  // of the two noticed it.
  EXPECT_EQ(flashes(antwort.koerper), (std::vector<std::string>{"error: " + std::string(Doppelt)}));
  EXPECT_TRUE(enthaelt(antwort, "name=\"vorname\" value=\"Zeitgleich\""));
  // Die abgewiesene Anweisung nimmt die Zeile ihres Ausloesers mit; beim echten
  // zweiten Geraet bliebe dessen Zeile stehen.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 0);
  // The rejected creation must not leave an entry in the history either, because nothing was
  // changed.
  EXPECT_TRUE(verlauf().empty());
}

// ---- Bearbeiten ----

TEST_F(Teilnehmerseiten, BearbeitenFormularUndNichtGefunden) {
  const auto id = schueler("Ada", "Berg", "5a");
  // Needs no WHERE, because the table holds just this one participant. The stored 1 has to come
  // back as "ja".
  sql("UPDATE schueler SET behinderungsklasse = 'B2', nur_zwei_disziplinen_moeglich = 1");
  const std::string pfad = "/schueler/" + std::to_string(id) + "/bearbeiten";
  auto seite = client("127.0.0.2").get(pfad);
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "<title>Teilnehmer bearbeiten Kadu-Tool</title>"));
  EXPECT_TRUE(enthaelt(seite, "<h1>Teilnehmer bearbeiten: Ada Berg</h1>"));
  EXPECT_TRUE(enthaelt(seite, "<option value=\"B2\" selected>B2 - Sehbehindert</option>"));
  EXPECT_TRUE(enthaelt(seite, "id=\"schueler-nur-zwei-disziplinen-gruppe\">"));
  EXPECT_TRUE(enthaelt(seite, "<option value=\"ja\" selected>ja</option>"));
  EXPECT_FALSE(enthaelt(seite, "Aktuelle Riegen-Zuordnungen"));  // keine Zuordnungen
  EXPECT_TRUE(enthaelt(seite, "Zurück zur Übersicht"));
  // The parameter von changes only the way back: urkunden leads to the certificate page, while
  // schueler gives the same link as no parameter at all.
  EXPECT_TRUE(
      enthaelt(client().get(pfad + "?von=urkunden"), "<a href=\"/urkunden\">Zurück zur Urkunden-Übersicht</a>"));
  EXPECT_TRUE(enthaelt(client().get(pfad + "?von=schueler"), "Zurück zur Übersicht"));

  // Covers an id with a letter, an unknown id and one beyond 64 bits. The last path does the same
  // for the delete page.
  for (const std::string falsch : {"/schueler/1a/bearbeiten", "/schueler/999/bearbeiten",
                                   "/schueler/99999999999999999999/bearbeiten", "/schueler/999/loeschen"}) {
    EXPECT_EQ(client().get(falsch).status, 404) << falsch;
    // The post carries the valid confirmation word, so the 404 comes from the id. A missing word
    // would give a redirect instead.
    EXPECT_EQ(client().post(falsch, {{"bestaetigung", "schueler-loeschen"}}).status, 404) << falsch;
  }
}

TEST_F(Teilnehmerseiten, BearbeitenSpeichertUndFuehrtRiegenNach) {
  disziplin(1, "Sprint");
  disziplin(2, "Weitsprung", "SPRUNG");
  const auto ada = schueler("Ada", "Berg", "5a", "W", 2015, 0);
  schueler("Bea", "Corn", "6a", "W", 2014, 0);
  riegen_bilden();
  sql("UPDATE schueler SET nummer = id");
  // Das Ergebnis im Sprint haelt diese Zuordnung bei jeder Aenderung fest.
  sql("UPDATE teilnahme SET leistung = 9.5 WHERE schueler_id = ?1 AND riege_id IN "
      "(SELECT id FROM riege WHERE disziplin_id = 1)",
      {SqlWert{ada}});
  const std::string pfad = "/schueler/" + std::to_string(ada) + "/bearbeiten";
  const Paare werte{
      {"vorname", "Ada"}, {"nachname", "Berg"}, {"klasse", "5a"}, {"geschlecht", "w"}, {"geburtsjahr", "2015"}};

  auto form = client().get(pfad);
  EXPECT_TRUE(enthaelt(form, "Aktuelle Riegen-Zuordnungen"));
  EXPECT_FALSE(enthaelt(form, "teilnahme-passt-nicht"));
  EXPECT_TRUE(enthaelt(form, "<td>9.5</td>"));
  EXPECT_TRUE(enthaelt(form, "Diese Zuordnung inklusive des bereits erfassten Ergebnisses wirklich entfernen?"));

  // Unveraendert gespeichert: Meldung, aber kein Eintrag im Verlauf.
  auto tablet = client("127.0.0.2");
  auto gleich = tablet.post(pfad, werte);
  ASSERT_EQ(gleich.status, 302) << gleich;
  EXPECT_TRUE(enthaelt(tablet.folgen(gleich), flash("success", "Teilnehmer Ada Berg aktualisiert.")));
  // The unchanged save also has to leave the assignments alone, as its message above mentions
  // none.
  EXPECT_TRUE(verlauf().empty());

  // Neue Klasse: die Zuordnung ohne Ergebnis faellt weg und kommt in der neuen Klasse
  // wieder; die mit Ergebnis bleibt, eine zweite im Sprint gibt es nicht.
  Paare neu = werte;
  // Index 2 is the class in the list above, so the order of the pairs there matters for this line.
  neu[2].second = "6a";
  auto geaendert = tablet.post(pfad, neu);
  ASSERT_EQ(geaendert.status, 302) << geaendert;
  // Weitsprung in 5a has no result and is removed, Weitsprung in 6a is added: one new, one
  // removed. Sprint in 5a stays because of the 9.5 and keeps Sprint in 6a from being added. Bea
  // already gave 6a its groups, so the message mentions no new group.
  EXPECT_TRUE(enthaelt(tablet.folgen(geaendert),
                       flash("success", "Teilnehmer Ada Berg aktualisiert. 1 neue Riegen-Zuordnung übernommen. "
                                        "1 veraltete, noch nicht erfasste Riegen-Zuordnung entfernt.")));
  const auto eintraege = verlauf();
  ASSERT_EQ(eintraege.size(), 1u);
  EXPECT_EQ(eintraege[0].art, "schueler_aendern");
  // The description already names the new class 6a; the old one is found only in the snapshot
  // davor.
  EXPECT_EQ(eintraege[0].beschreibung, "Berg, Ada (6a) geändert");
  EXPECT_EQ(eintraege[0].quelle, "Gerät 127.0.0.2");
  EXPECT_EQ((*eintraege[0].davor)["schueler"]["klasse"], "5a");
  EXPECT_EQ((*eintraege[0].danach)["schueler"]["klasse"], "6a");

  // Die Zuordnung mit Ergebnis bleibt und ist markiert; die neuen passen.
  auto markiert = client().get(pfad);
  EXPECT_TRUE(enthaelt(markiert, "<tr class=\"teilnahme-passt-nicht\">\n        <td>Sprint</td>")) << markiert;
  EXPECT_TRUE(enthaelt(markiert, "<td>⚠ passt nicht mehr zu den aktuellen Angaben</td>"));
  // Exactly one row marked and one fitting: together these are the two assignments counted below.
  EXPECT_EQ(anzahl(markiert.koerper, "teilnahme-passt-nicht"), 1u);
  EXPECT_EQ(anzahl(markiert.koerper, "<td>passt</td>"), 1u);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ?1", {SqlWert{ada}}), 2);
}

TEST_F(Teilnehmerseiten, BearbeitenWeistAbUndKehrtZurUrkundenseiteZurueck) {
  // Two participants with the same name and year differ only by class. Moving the first to 5b
  // would make it equal to the second.
  const auto ada = schueler("Ada", "Berg", "5a", "W", 2015);
  schueler("Ada", "Berg", "5b", "W", 2015);
  // The parameter von is part of the address that is posted to, so it has to survive a rejected
  // save as well as lead the redirect after a successful one.
  const std::string pfad = "/schueler/" + std::to_string(ada) + "/bearbeiten?von=urkunden";
  const Paare nach_5b{{"vorname", "Ada"}, {"nachname", "Berg"}, {"klasse", "5b"}, {"geschlecht", "w"},
                      {"geburtsjahr", "2015"}};
  auto doppelt = client().post(pfad, nach_5b);
  ASSERT_EQ(doppelt.status, 200) << doppelt;
  EXPECT_EQ(flashes(doppelt.koerper), (std::vector<std::string>{"error: " + std::string(AndererDoppelt)}));
  EXPECT_TRUE(enthaelt(doppelt, "name=\"klasse\" value=\"5b\""));
  EXPECT_TRUE(enthaelt(doppelt, "Zurück zur Urkunden-Übersicht"));
  auto leer = client().post(pfad, {{"vorname", "Ada"}});
  // Five values are required and only the first name is given, which leaves four messages.
  EXPECT_EQ(flashes(leer.koerper).size(), 4u);
  // Both rejected posts must have left the participant in 5a.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE klasse = '5a'"), 1);

  // Nur in der Schreibung anders ist kein Doppel; es geht zur Urkundenseite zurueck.
  Paare gross = nach_5b;
  gross[2].second = "5B";
  auto gespeichert = client().post(pfad, gross);
  EXPECT_EQ(gespeichert.status, 302) << gespeichert;
  EXPECT_EQ(gespeichert.feld("location"), "/urkunden");
  // The condition on the id proves that the existing row was changed and no new one created.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE id = ?1 AND klasse = '5B'", {SqlWert{ada}}), 1);
}

// Anlegen und Bearbeiten weisen zu lange Namen und Klassen mit derselben Meldung ab
// wie Import und Korrektur; gespeichert wird nichts davon.
TEST_F(Teilnehmerseiten, ZuLangeNamenUndKlassenWerdenNieGespeichert) {
  const auto ada = schueler("Ada", "Berg", "5a", "W", 2015);
  // One character over each limit, 101 against 100 and 21 against 20. All other values are valid,
  // so exactly the two length messages may appear.
  const Paare zu_lang{{"vorname", std::string(101, 'A')}, {"nachname", "Berg"}, {"klasse", std::string(21, '5')},
                      {"geschlecht", "w"}, {"geburtsjahr", "2015"}};
  // The first path is turned into a std::string explicitly, because both elements of the list need
  // the same type for the loop to deduce it.
  for (const std::string& pfad : {std::string("/schueler/neu"), "/schueler/" + std::to_string(ada) + "/bearbeiten"}) {
    SCOPED_TRACE(pfad);
    auto antwort = client("127.0.0.2").post(pfad, zu_lang);
    ASSERT_EQ(antwort.status, 200) << antwort;
    EXPECT_EQ(flashes(antwort.koerper), (std::vector<std::string>{"error: Vorname ist zu lang (höchstens 100 Zeichen).",
                                                                  "error: Klasse ist zu lang (höchstens 20 Zeichen)."}));
  }
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 1);
  // "Ada" has 3 characters and "5a" has 2, which gives 5. A longer value in either column would
  // raise the sum.
  EXPECT_EQ(zahl("SELECT MAX(length(vorname)) + MAX(length(klasse)) FROM schueler"), 5);
}

// Wie beim Anlegen: speichert ein anderes Geraet zwischen Pruefung und Aenderung
// denselben Teilnehmer (hier ein Ausloeser), gibt es die Meldung statt der Fehlerseite.
TEST_F(Teilnehmerseiten, GleichzeitigGeaendertIstEinDoppelUndKeinFehler) {
  const auto ada = schueler("Ada", "Berg", "5a", "W", 2015);
  // The trigger inserts a row equal to the new state before the UPDATE is carried out, so the
  // UPDATE runs into the uniqueness rule. Unlike in the test for creating, it needs no explicit
  // id, since the UPDATE does not ask for a new one.
  sql("CREATE TRIGGER dazwischen BEFORE UPDATE ON schueler WHEN NEW.klasse = '5z' BEGIN "
      "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
      "VALUES (NEW.vorname, NEW.nachname, NEW.klasse, NEW.geschlecht, NEW.geburtsjahr, 0, 0); END");
  auto tablet = client("127.0.0.2");
  auto antwort = tablet.post("/schueler/" + std::to_string(ada) + "/bearbeiten",
                             {{"vorname", "Ada"}, {"nachname", "Berg"}, {"klasse", "5z"}, {"geschlecht", "w"},
                              {"geburtsjahr", "2015"}});
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_EQ(flashes(antwort.koerper), (std::vector<std::string>{"error: " + std::string(AndererDoppelt)}));
  EXPECT_TRUE(enthaelt(antwort, "name=\"klasse\" value=\"5z\""));
  // The row from the trigger is undone together with the rejected UPDATE, so only Ada is left,
  // still in 5a as the next line checks.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE id = ?1 AND klasse = '5a'", {SqlWert{ada}}), 1);
  EXPECT_TRUE(verlauf().empty());
}

// ---- Loeschen und Entfernen ----

TEST_F(Teilnehmerseiten, LoeschenNurMitDemWortUndMitSchnappschuss) {
  // Three disciplines give the only participant three assignments, of which one gets a result. The
  // page therefore has to speak of 1 result and not of 3.
  disziplin(1, "Sprint");
  disziplin(2, "Weitsprung", "SPRUNG");
  disziplin(3, "Ausdauer", "AUSDAUER");
  const auto ada = schueler("Ada", "Berg", "5a");
  riegen_bilden();
  sql("UPDATE teilnahme SET leistung = 7.5 WHERE riege_id IN (SELECT id FROM riege WHERE disziplin_id = 2)");
  const std::string pfad = "/schueler/" + std::to_string(ada) + "/loeschen";

  auto tablet = client("127.0.0.2");
  auto seite = tablet.get(pfad);
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "<h2>Ada Berg (5a)</h2>"));
  EXPECT_TRUE(enthaelt(seite, "ist bereits 1 Ergebnis erfasst"));
  EXPECT_TRUE(enthaelt(seite, "name=\"bestaetigung\" value=\"schueler-loeschen\" required"));

  // The word is compared exactly, without trimming and with upper and lower case. In the last case
  // the right word comes second after "nein" and is still refused, unlike the number search, where
  // the last value wins.
  for (const Paare& falsch : {Paare{}, Paare{{"bestaetigung", "schueler-loeschen "}},
                              Paare{{"bestaetigung", "Schueler-loeschen"}},
                              Paare{{"bestaetigung", "nein"}, {"bestaetigung", "schueler-loeschen"}}}) {
    auto abgelehnt = tablet.post(pfad, falsch);
    EXPECT_EQ(abgelehnt.status, 302) << abgelehnt;
    EXPECT_EQ(abgelehnt.feld("location"), pfad);
    EXPECT_TRUE(enthaelt(tablet.folgen(abgelehnt), flash("error", "Bitte das Löschen bestätigen.")));
  }
  // After four refused attempts all three assignments still have to be there.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 3);

  auto geloescht = tablet.post(pfad, {{"bestaetigung", "schueler-loeschen"}});
  ASSERT_EQ(geloescht.status, 302) << geloescht;
  EXPECT_EQ(geloescht.feld("location"), "/schueler");
  EXPECT_TRUE(enthaelt(tablet.folgen(geloescht), flash("success", "Teilnehmer Ada Berg gelöscht.")));
  // Counts cannot be negative, so the sum is 0 only if both tables are empty. The assignments have
  // to go along with the participant.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler") + zahl("SELECT COUNT(*) FROM teilnahme"), 0);
  const auto eintraege = verlauf();
  ASSERT_EQ(eintraege.size(), 1u);
  EXPECT_EQ(eintraege[0].art, "schueler_loeschen");
  EXPECT_EQ(eintraege[0].beschreibung, "Berg, Ada (5a) gelöscht");
  EXPECT_EQ(eintraege[0].quelle, "Gerät 127.0.0.2");
  ASSERT_TRUE(eintraege[0].davor);
  EXPECT_EQ((*eintraege[0].davor)["schueler"]["id"], ada);
  // The snapshot has to be taken before the deletion, otherwise the three assignments would
  // already be missing from it.
  EXPECT_EQ((*eintraege[0].davor)["teilnahmen"].size(), 3u);
  EXPECT_EQ(eintraege[0].danach, std::nullopt);
}

TEST_F(Teilnehmerseiten, ZuordnungEntfernen) {
  disziplin(1, "Sprint");
  disziplin(2, "Weitsprung", "SPRUNG");
  const auto ada = schueler("Ada", "Berg", "5a");
  const auto bea = schueler("Bea", "Corn", "5a");
  riegen_bilden();
  // Both girls get a result in Weitsprung, so Ada has one assignment with a result and one
  // without, for the two different messages.
  sql("UPDATE teilnahme SET leistung = 7.5 WHERE riege_id IN (SELECT id FROM riege WHERE disziplin_id = 2)");
  // Finds the id of an assignment through participant and discipline, since the ids are given out
  // while the groups are formed and the test does not assume them.
  auto teilnahme = [&](std::int64_t schueler_id, std::int64_t disziplin_id) {
    return zahl("SELECT t.id FROM teilnahme t JOIN riege r ON r.id = t.riege_id WHERE t.schueler_id = ?1 AND "
                "r.disziplin_id = ?2",
                {SqlWert{schueler_id}, SqlWert{disziplin_id}});
  };
  // The address names the participant and the assignment. The refused cases below show that both
  // must exist and belong together.
  auto pfad = [](std::int64_t s, std::int64_t t) {
    return "/schueler/" + std::to_string(s) + "/teilnahme/" + std::to_string(t) + "/entfernen";
  };
  auto tablet = client("127.0.0.2");
  // Die Teilnahme eines anderen, eine unbekannte und eine zu grosse id: nichts geloescht.
  for (const std::string& falsch : {pfad(ada, teilnahme(bea, 1)), pfad(ada, 999), pfad(999, teilnahme(ada, 1)),
                                    std::string("/schueler/1/teilnahme/99999999999999999999/entfernen")}) {
    EXPECT_EQ(tablet.post(falsch).status, 404) << falsch;
  }
  // Two participants in two disciplines make four assignments; none may be lost through the wrong
  // addresses.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 4);

  // The id has to be read before the removal, because it is compared with the snapshot later and
  // could no longer be looked up then.
  const auto weitsprung = teilnahme(ada, 2);
  // An empty post is enough to remove an assignment, while deleting a participant requires the
  // confirmation word.
  auto mit_ergebnis = tablet.post(pfad(ada, weitsprung));
  ASSERT_EQ(mit_ergebnis.status, 302) << mit_ergebnis;
  EXPECT_EQ(mit_ergebnis.feld("location"), "/schueler/" + std::to_string(ada) + "/bearbeiten");
  EXPECT_TRUE(enthaelt(tablet.folgen(mit_ergebnis),
                       flash("success", "Riegen-Zuordnung entfernt. Das darin erfasste Ergebnis wurde damit ebenfalls "
                                        "gelöscht.")));
  auto ohne_ergebnis = tablet.post(pfad(ada, teilnahme(ada, 1)));
  EXPECT_TRUE(enthaelt(tablet.folgen(ohne_ergebnis), flash("success", "Riegen-Zuordnung entfernt.")));
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ?1", {SqlWert{ada}}), 0);
  // Bea is in the same groups as Ada and has to keep both of her assignments.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ?1", {SqlWert{bea}}), 2);

  const auto eintraege = verlauf();
  ASSERT_EQ(eintraege.size(), 2u);
  EXPECT_EQ(eintraege[0].art, "teilnahme_entfernen");
  EXPECT_EQ(eintraege[0].beschreibung, "Berg, Ada (5a): Riegen-Zuordnung Weitsprung entfernt");
  // Here the snapshot is the assignment itself, with id and leistung at the top level, and not the
  // pair of schueler and teilnahmen used for a whole participant.
  EXPECT_EQ((*eintraege[0].davor)["id"], weitsprung);
  EXPECT_EQ((*eintraege[0].davor)["leistung"], 7.5);
  EXPECT_EQ(eintraege[0].danach, std::nullopt);
  EXPECT_EQ(eintraege[1].beschreibung, "Berg, Ada (5a): Riegen-Zuordnung Sprint entfernt");
}

// ---- Riegenvorschau ----

TEST_F(Teilnehmerseiten, VorschauAntwortetByteGenau) {
  // The field riegen_gebildet has three states: null when the input is not sufficient for an
  // answer, false when no groups exist yet, true when they do. Indentation, order of the keys and
  // the final line break are part of the comparison.
  const std::string unvollstaendig = "{\n  \"riegen_gebildet\": null,\n  \"treffer\": []\n}\n";
  auto tablet = client("127.0.0.2");
  // Sends the body unchanged with a content type of its own choice, so broken JSON and other types
  // can be tested too.
  auto senden = [&](std::string_view koerper, std::string typ = "application/json") {
    return tablet.senden("POST", "/schueler/riegen-vorschau", "Content-Type: " + typ + "\r\n", koerper);
  };
  struct Fall {
    std::string koerper;
    std::string typ = "application/json";
  };
  // Each case spoils one thing: the year, the sex with a space or in upper case, a class of
  // spaces, the content type or the JSON itself. None of them may lead to an error status, because
  // a form that is still being filled in is a normal state.
  const Fall unvollstaendige[] = {
      {R"({"geschlecht": "m", "klasse": "5a", "geburtsjahr": 0})"},
      {R"({"geschlecht": " w", "klasse": "5a", "geburtsjahr": "2014"})"},
      {R"({"geschlecht": "W", "klasse": "5a", "geburtsjahr": "2014"})"},
      {R"({"geschlecht": "w", "klasse": "  ", "geburtsjahr": "2014"})"},
      {R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": true})"},
      {R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": 2014.5})"},
      {R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": "2014.0"})"},
      {R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": "2014"})", "text/plain"},
      {R"(["w", "5a", 2014])"},
      {"{kaputt"},
      {""},
  };
  for (const Fall& fall : unvollstaendige) {
    SCOPED_TRACE(fall.koerper + " als " + fall.typ);
    auto antwort = senden(fall.koerper, fall.typ);
    EXPECT_EQ(antwort.status, 200) << antwort;
    EXPECT_EQ(antwort.feld("content-type"), "application/json");
    EXPECT_EQ(antwort.koerper, unvollstaendig);
  }
  // Vollstaendig, aber ohne Riegen; eine Zahl als Jahr und "+json" gelten.
  EXPECT_EQ(senden(R"({"geschlecht": "w", "klasse": " 5a ", "geburtsjahr": 2014})", "application/vnd.x+json").koerper,
            "{\n  \"kriterien_unklar\": false,\n  \"riegen_gebildet\": false,\n  \"treffer\": []\n}\n");

  // Discipline 3 has the same name as the first but is meant for boys. It must not appear for a
  // girl, and it is the only hit for the boy further down.
  disziplin(1, "Sprint");
  disziplin(2, "Weitsprung", "SPRUNG");
  disziplin(3, "Sprint", "SPRINT", "M");
  schueler("Ada", "Berg", "5a", "W", 2015);
  riegen_bilden();
  // The number is read from the database, so the comparison does not depend on how the groups are
  // numbered.
  const auto nummer = zahl("SELECT nummer FROM riege WHERE disziplin_id = 1");
  // Ada has already brought both groups for 5a into being, so each hit is an existing group with
  // neu false and its number.
  EXPECT_EQ(senden(R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": "2015"})").koerper,
            "{\n  \"kriterien_unklar\": false,\n  \"riegen_gebildet\": true,\n  \"treffer\": [\n    {\n"
            "      \"disziplin_name\": \"Sprint\",\n      \"neu\": false,\n      \"riege_nummer\": " +
                std::to_string(nummer) +
                "\n    },\n    {\n      \"disziplin_name\": \"Weitsprung\",\n      \"neu\": false,\n"
                "      \"riege_nummer\": " +
                std::to_string(zahl("SELECT nummer FROM riege WHERE disziplin_id = 2")) + "\n    }\n  ]\n}\n");
  // No boys' group exists for this class, so the preview announces a new one that has no number
  // yet. The umlaut also checks a class outside ASCII. Comparing parsed JSON is enough here, as
  // the exact bytes are checked above.
  auto neu = nlohmann::json::parse(senden(R"({"geschlecht": "m", "klasse": "6ü", "geburtsjahr": 2016})").koerper);
  EXPECT_EQ(neu["treffer"],
            nlohmann::json::parse(R"([{"disziplin_name": "Sprint", "neu": true, "riege_nummer": null}])"));
  // Ein Geburtsjahr, bei dem das Alter ueberliefe, passt in keinen Bereich.
  for (const std::string jahr : {"-9223372036854775808", "9223372036854775807"}) {
    auto extrem = nlohmann::json::parse(
        senden(R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": ")" + jahr + "\"}").koerper);
    EXPECT_EQ(extrem["treffer"], nlohmann::json::array()) << jahr;
  }

  // The same step as in the test for creating: neither the criteria nor the class label lead back
  // to the rule used. The preview then reports kriterien_unklar and offers no hits, even though
  // groups exist.
  sql("UPDATE riege SET kriterien = NULL, klasse = klasse || ' - w'");
  EXPECT_EQ(senden(R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": "2015"})").koerper,
            "{\n  \"kriterien_unklar\": true,\n  \"riegen_gebildet\": true,\n  \"treffer\": []\n}\n");
}

}  // namespace
