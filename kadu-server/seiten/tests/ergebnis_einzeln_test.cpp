// Die Ergebnisse eines Teilnehmers ueber echtes HTTP: Rueckweg nach Herkunft,
// Reihenfolge und Spalten der Zeilen, die Fehler- und Nicht-gefunden-Seiten, und das
// Speichern des Formulars mit Zaehlung, abgelehnten Werten, Konflikthinweis zweier
// Geraete und einer Seite einer anderen Veranstaltung.
#include "kadu-server/seiten/ergebnis_einzeln.hpp"

#include <gtest/gtest.h>

#include "kadu-server/seiten/tests/erfassung_hilfen.hpp"

namespace erfassung_test {
namespace {

using kadu_kern::Wertungssystem;
using testclient::Paare;

// Drives the results page of one participant over real HTTP and compares both the rendered HTML
// and the rows left in the database. The setup gives her four entries, one still without a result,
// and the tests reach them through the ids kept in the fixture. A test either fetches the page or
// posts its form; a post answers with a redirect, and following it with the same client shows the
// messages of that save. The stored state is then read back row by row, together with the history
// of changes. Form fields are tied to entries by their names, which end in the id of the entry.
class Ergebnisse : public Erfassungsfest {
 protected:
  void SetUp() override {
    Erfassungsfest::SetUp();
    // The 12 comes back in the page title as "Nr. 12", so changing it here breaks the title check.
    anna_ = schueler("Müller", "Anna", "5a", "W", std::nullopt, 12);
    const auto sprint = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
    const auto weit = disziplin(Wertungssystem::wettkampf, "weitsprung_w_9_99", "W");
    const auto wurf = disziplin(Wertungssystem::wettkampf, "schlagballwurf_80g_w_9_11", "W");
    const auto lauf = disziplin(Wertungssystem::wettkampf, "ausdauer_800m_w_9_99", "W");
    // Angelegt in anderer Reihenfolge, als die Seite sie zeigt.
    wurf_ = teilnahme(anna_, riege(wurf, 4));
    // The electronic method matters twice: the page must tick the matching radio button, and it
    // shows the time with two decimals as 9,25.
    sprint_ = teilnahme(anna_, riege(sprint, 7), 9.25, "ELEKTRONISCH");
    weit_ = teilnahme(anna_, riege(weit, 3), 3.1);
    // Runs are stored in seconds: 263 = 4 * 60 + 23, which the page shows as 4:23.
    lauf_ = teilnahme(anna_, riege(lauf, 1), 263.0);
    // Written straight into the table, so that the jump has place points but no computed points.
    // The points cell must then show this 3.
    sql("UPDATE teilnahme SET platzpunkte = 3 WHERE id = ?1", {weit_});
  }
  // The suffix is appended as it is. A query therefore brings its own question mark, and the
  // conflict test uses the same parameter to extend the path to the autosave route.
  std::string url(std::string_view suche = "") const {
    return "/schueler/" + std::to_string(anna_) + "/ergebnisse" + std::string(suche);
  }
  std::string feld(std::string_view praefix, std::int64_t id) const { return std::string(praefix) + std::to_string(id); }

  std::int64_t anna_ = 0, wurf_ = 0, sprint_ = 0, weit_ = 0, lauf_ = 0;
};

TEST_F(Ergebnisse, RueckwegNachHerkunft) {
  const std::string id = std::to_string(anna_);
  // One case is a query, the back link it must lead to, and the form target that carries the
  // origin on into the next save.
  struct Fall {
    std::string suche;
    std::string zurueck;
    std::string ziel;  // Ziel des Formulars
  };
  // The cases fix how the origin is read. Without a known origin the page falls back to the
  // participant list, and the name is case-sensitive, so "Riegen" falls back too. A group number
  // counts only together with the origin riegen and is dropped when it is not a number. When the
  // origin is given twice the first one wins. An empty certificate filter vanishes from the back
  // link but stays in the form target.
  const Fall faelle[] = {
      {"", "/schueler#schueler-" + id, "/schueler/" + id + "/ergebnisse?von=schueler"},
      {"?von=riegen&riege=7", "/riegen#riege-7", "/schueler/" + id + "/ergebnisse?von=riegen&amp;riege=7"},
      {"?von=riegen&riege=x", "/riegen", "/schueler/" + id + "/ergebnisse?von=riegen"},
      {"?von=schueler&riege=7", "/schueler#schueler-" + id, "/schueler/" + id + "/ergebnisse?von=schueler"},
      {"?von=Riegen", "/schueler#schueler-" + id, "/schueler/" + id + "/ergebnisse?von=schueler"},
      {"?von=urkunden&von=riegen&klasse=5a&urkundentyp=", "/urkunden?klasse=5a",
       "/schueler/" + id + "/ergebnisse?von=urkunden&amp;klasse=5a&amp;urkundentyp="},
      // Was aus dem Suchteil kommt, erscheint nur maskiert.
      {"?von=urkunden&klasse=%22%3E%3Cb%3E", "/urkunden?klasse=%22%3E%3Cb%3E",
       "/schueler/" + id + "/ergebnisse?von=urkunden&amp;klasse=%22%3E%3Cb%3E"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.suche);
    const auto seite = client("127.0.0.2").get(url(f.suche));
    ASSERT_EQ(seite.status, 200) << seite;
    // The closing quote is part of the searched text, so a link that merely begins with the
    // expected target does not pass.
    EXPECT_TRUE(enthaelt(seite, "id=\"zurueck-link\" href=\"" + f.zurueck + "\"")) << seite;
    // The target for the Esc key has to agree with the visible link; both are rendered separately
    // into the page.
    EXPECT_TRUE(enthaelt(seite, "data-escape-url=\"" + f.zurueck + "\"")) << seite;
    EXPECT_TRUE(enthaelt(seite, "action=\"" + f.ziel + "\"")) << seite;
    // Decoded, the filter of the last case is a quote, a closing bracket and an opening b tag. If
    // it reached the page unmasked, this tag would appear.
    EXPECT_FALSE(enthaelt(seite, "<b>")) << seite;
  }
}

TEST_F(Ergebnisse, ZeilenInReihenfolgeMitPunktenUndZeitnahme) {
  const auto seite = client().get(url());
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "<title>Nr. 12 – Müller, Anna – Ergebnisse Kadu-Tool</title>")) << seite;
  // Ausdauer, Sprint, Sprung, Wurf: nach dem Grossnamen der Kategorie.
  std::vector<std::size_t> stellen;
  // A field that is missing yields npos, the largest possible value, instead of a position.
  for (const auto id : {lauf_, sprint_, weit_, wurf_}) stellen.push_back(seite.koerper.find(feld("name=\"leistung_", id)));
  EXPECT_TRUE(std::is_sorted(stellen.begin(), stellen.end())) << seite;
  // Needed beside the sort check: missing fields at the end of the list would still be sorted. If
  // the last position is real and the list is sorted, no earlier one can be npos, so all four
  // fields are present.
  EXPECT_EQ(stellen.back() == std::string::npos, false) << seite;
  // Elektronisch mit zwei Stellen, der Lauf als Minuten und Sekunden, der Platz ohne Punkte.
  EXPECT_TRUE(enthaelt(seite, "value=\"9,25\" placeholder=\"0,00\"")) << seite;
  EXPECT_TRUE(enthaelt(seite, "value=\"4:23\" placeholder=\"MM:SS\"")) << seite;
  EXPECT_TRUE(enthaelt(seite, "<td class=\"punkte\">3</td>")) << seite;
  EXPECT_TRUE(enthaelt(seite, "<td class=\"disziplin\">Sprint (50m)</td>")) << seite;
  EXPECT_TRUE(enthaelt(seite, "<th>Messmethode</th>")) << seite;
  // Die Riege verlinkt nach ihrer id: die Nummer kann sich aendern, solange die Seite offen ist.
  EXPECT_TRUE(enthaelt(seite, "<a href=\"/erfassung/riege/" + std::to_string(zeile(sprint_).riege_id) +
                                  "\" tabindex=\"-1\">7</a>"))
      << seite;
  EXPECT_TRUE(enthaelt(seite, "value=\"elektronisch\" data-teilnahme-id=\"" + std::to_string(sprint_) +
                                  "\" tabindex=\"-1\" checked>"))
      << seite;
  // Only the sprint offers a choice of method here; the jump row must not contain the radio
  // buttons, although the column exists for the whole table.
  EXPECT_EQ(seite.koerper.find("class=\"messmethode-radio\" name=\"" + feld("messmethode_", weit_)), std::string::npos);
  EXPECT_TRUE(enthaelt(seite, "Ziffern tippen, Enter springt zum nächsten Feld (wird automatisch "
                              "zwischengespeichert) · im letzten Feld: Speichern-Button, dann Tab zum "
                              "Teilnehmer-Wechsel-Feld · Esc: Zurück zur Übersicht"))
      << seite;

  // Switches the same entries to the other scoring system. The discipline keys have to move with
  // the setting, because a key the page cannot resolve ends in status 500, as the next test shows.
  einstellungen({{"wertungssystem", "wettbewerb"}});
  sql("UPDATE disziplin SET config_key = 'sprint_50m_klasse_5_6' WHERE config_key = 'sprint_50m_w_9_12'");
  sql("UPDATE disziplin SET config_key = 'weitsprung_zone_klasse_5_6' WHERE config_key = 'weitsprung_w_9_99'");
  sql("UPDATE disziplin SET config_key = 'schlagwurf_klasse_5_6' WHERE config_key = 'schlagballwurf_80g_w_9_11'");
  sql("UPDATE disziplin SET config_key = 'lauf_ueber_30_minuten_klasse_5_6' WHERE config_key = 'ausdauer_800m_w_9_99'");
  const auto wettbewerb = client().get(url());
  ASSERT_EQ(wettbewerb.status, 200) << wettbewerb;
  // No discipline offers a choice of method now, so the column heading has to disappear as well.
  EXPECT_FALSE(enthaelt(wettbewerb, "Messmethode")) << wettbewerb;
}

TEST_F(Ergebnisse, NichtGefundenLeerUndFehlerseite) {
  // Text, a negative number and an id without a participant all end on the same 404 page, not in a
  // server error.
  for (const char* pfad : {"/schueler/abc/ergebnisse", "/schueler/-1/ergebnisse", "/schueler/99999/ergebnisse"}) {
    SCOPED_TRACE(pfad);
    const auto antwort = client().get(pfad);
    EXPECT_EQ(antwort.status, 404) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "Seite nicht gefunden")) << antwort;
  }
  // Leading zeros are accepted, so the id is compared as a number and not as text.
  EXPECT_EQ(client().get("/schueler/00" + std::to_string(anna_) + "/ergebnisse").status, 200);

  const auto ohne = schueler("Ohne", "Otto");
  // Eine Teilnahme, deren Riege fehlt, zaehlt nicht (der Fremdschluessel verhindert das sonst).
  sql("PRAGMA foreign_keys = OFF");
  teilnahme(ohne, 99999);
  // Switched back on at once, so that the remaining statements run with the constraint again.
  sql("PRAGMA foreign_keys = ON");
  const auto leer = client().get("/schueler/" + std::to_string(ohne) + "/ergebnisse");
  ASSERT_EQ(leer.status, 200) << leer;
  EXPECT_TRUE(enthaelt(leer, "<p class=\"keine-ergebnisse\">Dieser Teilnehmer hat noch keine Ergebnisse.</p>")) << leer;
  EXPECT_FALSE(enthaelt(leer, "<form id=\"ergebnis-formular\"")) << leer;

  // The key is broken after the page could still be built. The error page must name it, so that
  // the faulty discipline can be found.
  sql("UPDATE disziplin SET config_key = 'gibt_es_nicht' WHERE name = 'Weitsprung'");
  const auto kaputt = client().get(url());
  EXPECT_EQ(kaputt.status, 500) << kaputt;
  EXPECT_TRUE(enthaelt(kaputt, "gibt_es_nicht")) << kaputt;
}

TEST_F(Ergebnisse, FormularSpeichertZaehltUndLeitetMitHerkunftZurueck) {
  auto tablet = client("127.0.0.2");
  // Four rows with four outcomes in one post: the jump is unchanged, the throw is new and has
  // blanks around it, the run is cleared by blanks alone, and the sprint is not a number. The orig
  // fields carry the text the page had shown, against which a change is recognised.
  const Paare paare{{"veranstaltungs_id", veranstaltungs_id()},
                    {feld("leistung_", weit_), "3,10"},  // unveraendert
                    {feld("leistung_orig_", weit_), "3,10"},
                    {feld("leistung_", wurf_), " 25,5 "},
                    {feld("leistung_orig_", wurf_), ""},
                    {feld("leistung_", lauf_), "   "},  // geleert
                    {feld("leistung_orig_", lauf_), "4:23"},
                    {feld("leistung_", sprint_), "abc"},
                    {feld("leistung_orig_", sprint_), "9,25"},
                    {"aktion", "speichern"}};
  const auto antwort = tablet.post(url("?von=riegen&riege=7"), paare);
  ASSERT_EQ(antwort.status, 302) << antwort;
  // The redirect keeps the origin of the post, otherwise the back link would lead elsewhere after
  // saving.
  EXPECT_EQ(antwort.feld("location"), url("?von=riegen&riege=7"));
  const auto danach = tablet.folgen(antwort);
  EXPECT_TRUE(enthaelt(danach, "<div class=\"flash flash-error\">Ungültiger Wert für Sprint: abc. Bitte eine gültige "
                               "Zahl eingeben.</div>"))
      << danach;
  // The count is 2, the throw and the cleared run. The rejected sprint does not stop the other
  // rows from being saved.
  EXPECT_TRUE(enthaelt(danach, "<div class=\"flash flash-success\">2 Ergebnisse gespeichert.</div>")) << danach;
  EXPECT_EQ(zeile(wurf_).leistung, 25.5);
  EXPECT_TRUE(zeile(wurf_).punkte);
  // Clearing a result also takes away the time of entry and the points, so no points remain for a
  // performance that is gone.
  EXPECT_EQ(zeile(lauf_).leistung, std::nullopt);
  EXPECT_EQ(zeile(lauf_).erfasst_am, std::nullopt);
  EXPECT_EQ(zeile(lauf_).punkte, std::nullopt);
  EXPECT_EQ(zeile(sprint_).leistung, 9.25);
  // One history entry for each row that really changed; unchanged and rejected rows leave none.
  EXPECT_EQ(verlauf().size(), 2u);
  EXPECT_EQ(verlauf()[0].quelle, "Gerät 127.0.0.2");

  // Nichts geaendert, ohne Herkunft: zurueck mit "schueler".
  const auto nichts = client().post(url(), {{feld("leistung_", weit_), "3,10"}, {feld("leistung_orig_", weit_), "3,10"}});
  EXPECT_EQ(nichts.feld("location"), url("?von=schueler"));
  // A post without changes must not lengthen the history.
  EXPECT_EQ(verlauf().size(), 2u);
}

// Das Formular eines Teilnehmers schreibt nie ueber den Wert eines anderen Geraets:
// ohne Marke zaehlt der gezeigte Wert, mit ihr jede gespeicherte Aenderung.
TEST_F(Ergebnisse, KonflikthinweisZweierGeraete) {
  // B speichert 3,50 automatisch; A hatte 3,10 gesehen und sendet 3,60.
  auto b = client("127.0.0.2");
  // An empty value clears the result. The ASSERT leaves only this lambda, so a failed autosave is
  // reported but the test goes on.
  const auto speichere_b = [&](std::string_view wert) {
    ASSERT_EQ(b.post_json(url("/autosave"), R"({"teilnahme_id": )" + std::to_string(weit_) + R"(, "wert": ")" +
                                                std::string(wert) + "\"}")
                  .status,
              200);
  };
  speichere_b("3,50");
  auto a = client();
  const auto antwort =
      a.post(url(), {{feld("leistung_", weit_), "3,60"}, {feld("leistung_orig_", weit_), "3,10"}});
  ASSERT_EQ(antwort.status, 302) << antwort;
  const auto danach = a.folgen(antwort);
  // The message names the stored value as well as the rejected entry, so that the user can compare
  // them and enter the value again.
  EXPECT_TRUE(enthaelt(danach, "<div class=\"flash flash-error\">Nicht gespeichert: Diese Werte hat inzwischen ein "
                               "anderes Gerät gespeichert; sie bleiben, wie sie sind: Weitsprung 3,50 (deine Eingabe "
                               "3,60)</div>"))
      << danach;
  // With the only row in conflict, neither a success nor "no changes" may be claimed.
  EXPECT_FALSE(enthaelt(danach, "gespeichert.</div>")) << danach;
  EXPECT_FALSE(enthaelt(danach, "Keine Änderungen.")) << danach;
  EXPECT_EQ(zeile(weit_).leistung, 3.5);

  // Derselbe Wert wie gespeichert, mit dem alten gezeigten Text: keine Aenderung.
  const auto wieder = a.folgen(
      a.post(url(), {{feld("leistung_", weit_), "3,50"}, {feld("leistung_orig_", weit_), "3,10"}}));
  // The shown text 3,10 is outdated, but 3,50 equals the stored 3.5. Nothing would be overwritten,
  // so this is not a conflict.
  EXPECT_TRUE(enthaelt(wieder, "<div class=\"flash flash-info\">Keine Änderungen.</div>")) << wieder;
  EXPECT_FALSE(enthaelt(wieder, "Nicht gespeichert")) << wieder;

  // Mit Marke: B setzt 3,80 und leert wieder; A sah das leere Feld mit der alten Marke.
  speichere_b("");
  // The mark is read while the field is empty. The two saves that follow end with an empty field
  // again, so comparing texts would find no difference; only the changed mark reveals them.
  const std::string gesehen = std::to_string(zeile(weit_).aenderung);
  speichere_b("3,80");
  speichere_b("");
  const auto mit_marke = a.folgen(a.post(url(), {{feld("leistung_", weit_), "3,60"},
                                                 {feld("leistung_orig_", weit_), ""},
                                                 {feld("aenderung_", weit_), gesehen}}));
  EXPECT_TRUE(enthaelt(mit_marke, "sie bleiben, wie sie sind: Weitsprung leer (deine Eingabe 3,60)</div>"))
      << mit_marke;
  EXPECT_EQ(zeile(weit_).leistung, std::nullopt);
  // Die Seite traegt die neue Marke; mit ihr wird gespeichert.
  const std::string jetzt = std::to_string(zeile(weit_).aenderung);
  // The user must be able to save after reading the message. If the page still carried the old
  // mark, each further attempt would be a conflict again.
  EXPECT_TRUE(enthaelt(mit_marke, "name=\"" + feld("aenderung_", weit_) + "\" value=\"" + jetzt + "\"")) << mit_marke;
  const auto gespeichert = a.folgen(a.post(url(), {{feld("leistung_", weit_), "3,60"},
                                                   {feld("leistung_orig_", weit_), ""},
                                                   {feld("aenderung_", weit_), jetzt}}));
  EXPECT_TRUE(enthaelt(gespeichert, "1 Ergebnis gespeichert.")) << gespeichert;
  EXPECT_EQ(zeile(weit_).leistung, 3.6);
}

TEST_F(Ergebnisse, SeiteEinerAnderenVeranstaltungSpeichertNichts) {
  auto tablet = client("127.0.0.2");
  const auto antwort = tablet.post(url("?von=riegen&riege=7"), {{"veranstaltungs_id", "anderes-fest"},
                                                                 {feld("leistung_", wurf_), "25,5"}});
  EXPECT_EQ(antwort.status, 302) << antwort;
  // The redirect goes to the group overview from the origin, not back to the results page as after
  // a normal save.
  EXPECT_EQ(antwort.feld("location"), "/riegen#riege-7");
  // Die Meldung zeigt die naechste Seite mit dem gemeinsamen Rahmen.
  EXPECT_TRUE(enthaelt(tablet.get("/erfassung"), "Nicht gespeichert: Diese Seite gehört zu einer anderen Veranstaltung "
                                               "als der inzwischen aktiven."));
  // The field itself was valid, so it is the foreign event id alone that keeps the throw from
  // being saved.
  EXPECT_EQ(zeile(wurf_).leistung, std::nullopt);
  EXPECT_TRUE(verlauf().empty());
}

}  // namespace
}  // namespace erfassung_test
