// Die Disziplinen-Matrix ueber echtes HTTP gegen eine echte verschluesselte
// Datenbank: die Seite fuer jedes Geraet, das Speichern nur am Hauptrechner.
#include "kadu-server/seiten/disziplinen_matrix.hpp"

#include <gtest/gtest.h>

#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-server/seiten/tests/riegen_seiten_hilfen.hpp"

namespace {

using testclient::enthaelt;
using testclient::Paare;

// Both the address the page is fetched from and the exact redirect target that speichern() demands
// after a save, so a changed route breaks nearly every test here.
constexpr const char* Matrix = "/veranstaltung/disziplinen/matrix";
constexpr const char* Speichern = "/veranstaltung/disziplinen/matrix/speichern";

// Each test works from two views of a save: speichern() returns what the page reports and
// disziplinen() returns what the table holds. Comparing both catches a message that claims
// something the database does not show. Settings and rows are usually prepared with einstellung()
// and sql() before starten().
class DisziplinenMatrixSeite : public riegen_seiten_test::MitVeranstaltung {
 protected:
  // Die Meldungen der Matrixseite nach dem Speichern; die Warnungen zu Luecken der
  // Auswahl landen in `warnungen_`.
  std::string speichern(testclient::Seitenclient& c, const Paare& formular) {
    // The helper uses EXPECT rather than ASSERT because a fatal assertion needs a function
    // returning void. After a failed check it therefore carries on and returns whatever it could
    // read.
    auto antwort = c.post(Speichern, formular);
    EXPECT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), Matrix);
    auto seite = c.folgen(antwort);
    EXPECT_EQ(seite.status, 200) << seite;
    std::string meldungen;
    // Without this reset, warnings from an earlier save in the same test would still be there, and
    // the checks that a later save warns about nothing would fail.
    warnungen_.clear();
    constexpr std::string_view Anfang = "<div class=\"flash flash-";
    // The header has no step expression because the body moves pos to the end of the message just
    // read. If a closing tag were absent, ende would be npos: substr then takes the rest of the
    // page, and the next find ends the loop.
    for (std::size_t pos = 0; (pos = seite.koerper.find(Anfang, pos)) != std::string::npos;) {
      // The eight characters include the closing quote, so only the exact class flash-warnung
      // counts as a warning. Every other kind, errors included, goes into the returned text.
      const bool warnung = seite.koerper.compare(pos + Anfang.size(), 8, "warnung\"") == 0;
      const auto anfang = seite.koerper.find('>', pos) + 1;
      const auto ende = seite.koerper.find("</div>", anfang);
      (warnung ? warnungen_ : meldungen) += seite.koerper.substr(anfang, ende - anfang) + "\n";
      pos = ende;
    }
    return meldungen;
  }
  std::string warnungen_;
  // Gives one line per row, such as "1 sprint_50m_w_9_12 12-13", ordered by id. The id is included
  // so that tests can tell a row updated in place from one deleted and created again. A failed
  // load yields an empty text, but the EXPECT still fails the test, so it cannot pass for an empty
  // table.
  std::string disziplinen() {
    auto verbindung = db();
    auto alle = kadu_daten::lade_disziplinen(verbindung, kadu_daten::DisziplinenNachId);
    EXPECT_TRUE(alle);
    std::string text;
    for (const auto& d : alle.value_or(std::vector<kadu_daten::Disziplin>{})) {
      text += std::to_string(d.id) + " " + d.config_key + " " + std::to_string(d.altersklasse_von) + "-" +
              std::to_string(d.altersklasse_bis) + "\n";
    }
    return text;
  }
};

constexpr const char* KeineDisziplin =
    "Keine Disziplin ausgewählt: bitte die Zeilen der Disziplinen einschalten, die angeboten werden.";

// Three disciplines in the form's own notation. A fixed cell carries the variant in its name,
// while a radio cell names only the group and carries the variant as its value, so the sprint for
// 12 and 13 comes from two cell kinds and must merge into 12-13. Columns 19 and 99 are neighbours,
// which makes the high jump 19-99 without a gap. The precision entry has to stay first because one
// test overwrites it through front().
const Paare Auswahl = {
    {"sprint_messgenauigkeit", "zehntel"},
    {"zelle_fix__sprint_50m_w_9_12__w__12", "1"},
    {"zelle_radio__sprint__w__13", "sprint_50m_w_9_12"},
    {"zelle_fix__weitsprung_w_9_99__w__8", "1"},
    {"zelle_fix__weitsprung_w_9_99__w__9", "1"},
    {"zelle_fix__hochsprung_m_9_99__m__19", "1"},
    {"zelle_fix__hochsprung_m_9_99__m__99", "1"},
};

TEST_F(DisziplinenMatrixSeite, JedesGeraetSiehtBeideTabellenMitDerVorauswahl) {
  starten();
  auto tablet = client("127.0.0.2");
  auto seite = tablet.get(Matrix);
  ASSERT_EQ(seite.status, 200) << seite;
  // Several excerpts are both checked and disabled. The preselection is visible, but browsers do
  // not submit disabled controls, so a row that is switched off contributes no cells.
  for (const char* teil : {
           "<title>Disziplinen-Matrix Kadu-Tool</title>",
           "href=\"/static/css/disziplinen_matrix.css\"",
           "src=\"/static/js/disziplinen_matrix.js\" defer",
           "href=\"/veranstaltung#disziplinen-section\">Zurück zur Veranstaltung</a>",
           "Zeile = Disziplinvariante, Spalte = Alter. Graue, feste Häkchen",
           "value=\"zehntel\" checked> Zehntelsekunden",
           "<h2>Mädchen</h2>",
           "<th colspan=\"14\" scope=\"colgroup\">Jungen</th>",
           "<th scope=\"col\">19</th>\n        <th scope=\"col\">20+</th>",
           "<tr class=\"matrix-gruppe\"><th colspan=\"14\" scope=\"rowgroup\">Wurf / Stoß</th></tr>",
           // Eine frische Veranstaltung: alle Zeilen aus, nichts wird gesendet.
           "<input type=\"checkbox\" class=\"matrix-zeilenschalter\"> Sprint (75m)</label>",
           "aria-label=\"Hochsprung, fest ausgewählt\"><input type=\"hidden\" name=\"zelle_fix__hochsprung_w_9_99__w__8\" "
           "value=\"1\" disabled>",
           "name=\"zelle_radio__sprint__w__13\" value=\"sprint_75m_w_13_14\" checked disabled "
           "aria-label=\"Sprint (75m), 13 Jahre\">",
       }) {
    EXPECT_TRUE(enthaelt(seite, teil)) << teil << seite;
  }

  // The row goes straight into the database because this client is refused when it posts. Its
  // range is only 13-13 although the variant also has a cell for 14, which the checks below make
  // use of.
  sql("INSERT INTO disziplin VALUES (1, 'sprint_75m_w_13_14', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', "
      "'75m', 'W', 13, 13)");
  auto gespeichert = tablet.get(Matrix);
  // Die Zeile ist an; eine feste Zelle der gespeicherten Variante wird gesendet.
  EXPECT_TRUE(enthaelt(gespeichert, "class=\"matrix-zeilenschalter\" checked> Sprint (75m)")) << gespeichert;
  // The closing bracket directly after the value proves that no disabled attribute follows. Age 14
  // is outside the stored 13-13, so the row's switch decides whether a fixed cell is sent, not the
  // stored range.
  EXPECT_TRUE(enthaelt(gespeichert, "name=\"zelle_fix__sprint_75m_w_13_14__w__14\" value=\"1\"></td>"));
  // An einer ausgeschalteten Zeile sendet auch eine feste Zelle nichts.
  EXPECT_TRUE(enthaelt(gespeichert, "name=\"zelle_fix__hochsprung_w_9_99__w__8\" value=\"1\" disabled>"));
}

TEST_F(DisziplinenMatrixSeite, ImWettbewerbKlassenstufenUndEineZeileJeDisziplin) {
  einstellung("wertungssystem", "wettbewerb");
  einstellung("sprint_messgenauigkeit", "hundertstel");
  starten();
  auto c = client();
  auto seite = c.get(Matrix);
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "Spalte = Klassenstufe."));
  EXPECT_TRUE(enthaelt(seite, "<th scope=\"col\">Kl. 10</th>"));
  EXPECT_FALSE(enthaelt(seite, "20+"));
  EXPECT_TRUE(enthaelt(seite, "value=\"hundertstel\" checked> Hundertstelsekunden"));
  EXPECT_TRUE(enthaelt(seite, "name=\"zelle_multi__kleine_spruenge_klasse_1_2__w__1\" value=\"1\" disabled"));
  // Counting is needed because a plain search would also succeed if the row were repeated for each
  // block of class levels.
  std::size_t schlagwurf = 0;
  for (std::size_t pos = 0; (pos = seite.koerper.find("> Schlagwurf</label>", pos)) != std::string::npos; ++pos) {
    ++schlagwurf;
  }
  EXPECT_EQ(schlagwurf, 2u);  // je Geschlecht eine Zeile fuer alle fuenf Stufenbloecke
  // Gross geschrieben ist es derselbe Wettbewerb, gemischt der Wettkampf.
  einstellung("wertungssystem", "WETTBEWERB");
  // The server keeps running while the setting changes, so the page has to pick up the stored
  // value on a later request instead of holding on to the one from the start.
  EXPECT_TRUE(enthaelt(c.get(Matrix), "Spalte = Klassenstufe."));
  einstellung("wertungssystem", "Wettbewerb");
  EXPECT_TRUE(enthaelt(c.get(Matrix), "Spalte = Alter."));
}

// Wird zwischen Laden und Speichern eine Veranstaltung im Wettbewerb aktiv, speichert die
// Matrix trotzdem Messgenauigkeit und Disziplinen der eigenen, nach deren Wertungssystem.
TEST_F(DisziplinenMatrixSeite, SpeichernLandetBeiDerVeranstaltungDerAnfrage) {
  // The second event shares the key but starts inactive and uses the other scoring system. Saving
  // to the wrong event, or judging the form by the wrong system, would therefore show up in the
  // checks at the end.
  const std::string andere = veranstaltung("Andere", rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
  const kadu_daten::Formularwert wettbewerb[] = {{"wertungssystem", "wettbewerb"}};
  ASSERT_TRUE(kadu_daten::speichere_einstellungen(pfade(andere), wettbewerb));
  const std::string andere_vorher = rahmen_test::lies(pfade(andere).konfiguration);
  starten();
  auto c = client();
  ASSERT_EQ(c.get(Matrix).status, 200);
  Paare formular = Auswahl;
  // A fresh event has zehntel selected, so only a different value can prove that the precision was
  // really written.
  formular.front().second = "hundertstel";
  std::string meldungen;
  {
    // The switch is armed only for this block, and the whole save runs inside it. The assertion on
    // umgeschaltet() matters because without an actual switch the test would pass without having
    // tested anything.
    const rahmen_test::UmschaltenBeimSpeichern umschalten(ablage(), andere);
    meldungen = speichern(c, formular);
    ASSERT_TRUE(umschalten.umgeschaltet());
  }
  EXPECT_TRUE(meldungen.starts_with("Disziplinen gespeichert: ")) << meldungen;
  // The selection names age-based variants, so stored rows also show that the form was judged by
  // this event's own system and not by the class-based one.
  EXPECT_NE(disziplinen(), "");
  // The settings are read through this event's id and not through aktive(), since the save has
  // just made another event active.
  EXPECT_EQ(kadu_daten::lade_einstellungen(ablage(), pfade(id())).sprint_messgenauigkeit, "hundertstel");
  // Comparing the whole file content catches any write to the other event's configuration, not
  // just a changed precision.
  EXPECT_EQ(rahmen_test::lies(pfade(andere).konfiguration), andere_vorher);
  auto andere_db = kadu_daten::oeffne_datenbank(datenbank(andere), rahmen_test::SchluesselA);
  ASSERT_TRUE(andere_db);
  EXPECT_EQ(kadu_daten::frage_ganzzahl(*andere_db, "SELECT COUNT(*) FROM disziplin"), 0);
}

// Eine Veranstaltung hat ein Wertungssystem: wie es auch geschrieben ist, jede Seitenfamilie
// sieht dasselbe (Verwaltung, Matrix, Riegenbildung, Urkunden, Erfassung).
TEST_F(DisziplinenMatrixSeite, WettbewerbInJederSchreibweiseGiltAufJederSeite) {
  // This class-based discipline and the group below exist for the entry page, which can show group
  // 1 only while its discipline belongs to the scoring system in force.
  sql("INSERT INTO disziplin VALUES (1, 'sprint_50m_klasse_5_6', 'Sprint', 'SPRINT', 'sekunden', "
      "'KLEINER_IST_BESSER', '50m', 'W', 5, 6)");
  sql("INSERT INTO riege VALUES (1, 1, '5a', NULL, 7, 0)");
  starten(true);
  auto c = client();
  // Was nur im Wettbewerb, was nur im Wettkampf auf der Seite steht (nullptr: nichts Eigenes).
  // Die Erfassung liest die Disziplin im Regelwerk der Veranstaltung: im Wettkampf gibt es
  // diese Wettbewerbsdisziplin nicht, und die Seite meldet das.
  struct Seite {
    const char* pfad;
    const char* nur_wettbewerb;
    const char* nur_wettkampf;
    // The default lets the other pages leave the field out; only the entry page expects 500 under
    // the Wettkampf.
    unsigned status_im_wettkampf = 200;
  };
  const Seite seiten[] = {
      {"/veranstaltung", "Wettbewerbsdisziplinen", "Wettkampfdisziplinen"},
      {Matrix, "Spalte = Klassenstufe.", "Spalte = Alter."},
      {"/veranstaltung/riegen-bilden", "Im Wertungssystem Wettbewerb wird das Kriterium Altersklasse",
       "value=\"altersklasse\""},
      {"/urkunden", "<strong>Wettbewerb (Klassen 1-6)</strong>", nullptr},
      {"/erfassung/riege/1", "Riege 7", "Messmethode", 500},
  };
  struct Fall {
    const char* gespeichert;
    bool gilt_als_wettbewerb;
  };
  // Only the all-lowercase and all-uppercase spellings count as Wettbewerb; the mixed one falls
  // back to the Wettkampf like the remaining values.
  for (const Fall fall : {Fall{"wettbewerb", true}, Fall{"WETTBEWERB", true}, Fall{"Wettbewerb", false},
                          Fall{"wettkampf", false}, Fall{"", false}}) {
    // The same assertions run for each pairing of spelling and page, so the two traces are what
    // identifies the failing combination.
    SCOPED_TRACE(fall.gespeichert);
    einstellung("wertungssystem", fall.gespeichert);
    for (const auto& s : seiten) {
      SCOPED_TRACE(s.pfad);
      const auto antwort = c.get(s.pfad);
      ASSERT_EQ(antwort.status, fall.gilt_als_wettbewerb ? 200 : s.status_im_wettkampf) << antwort;
      // An error page carries none of the expected texts. For the entry page this means
      // "Messmethode" is only ever checked for being absent under the Wettbewerb.
      if (antwort.status != 200) continue;
      if (s.nur_wettbewerb != nullptr) {
        // Comparing with the flag checks both directions. For "Wettbewerb", the management page
        // must lack "Wettbewerbsdisziplinen" and, in the next check, contain
        // "Wettkampfdisziplinen".
        EXPECT_EQ(enthaelt(antwort, s.nur_wettbewerb), fall.gilt_als_wettbewerb) << antwort;
      }
      if (s.nur_wettkampf != nullptr) {
        EXPECT_EQ(enthaelt(antwort, s.nur_wettkampf), !fall.gilt_als_wettbewerb) << antwort;
      }
    }
  }
}

TEST_F(DisziplinenMatrixSeite, SpeichernLegtAnUndZweimalGesendetAendertNichts) {
  starten();
  auto tablet = client("127.0.0.2");
  // The refusal alone would not prove much, so the table is read as well to show that the rejected
  // form left no rows behind.
  auto abgewiesen = tablet.post(Speichern, Auswahl);
  EXPECT_EQ(abgewiesen.status, 403);
  EXPECT_EQ(disziplinen(), "");

  auto c = client();
  EXPECT_EQ(speichern(c, Auswahl), "Disziplinen gespeichert: 3 angelegt.\n");
  EXPECT_EQ(disziplinen(), "1 sprint_50m_w_9_12 12-13\n2 weitsprung_w_9_99 8-9\n3 hochsprung_m_9_99 19-99\n");
  // Gespeichert ist trotzdem; die Warnungen nennen die Alter, denen eine Kategorie fehlt.
  EXPECT_EQ(warnungen_, "Mädchen 8-9: kein Sprint gewählt.\nMädchen 12-13: kein Sprung gewählt.\n");
  EXPECT_EQ(speichern(c, Auswahl), "Keine Änderungen.\n");
  // The ids are still 1 to 3, so sending the same form again neither duplicated the rows nor
  // replaced them.
  EXPECT_EQ(disziplinen(), "1 sprint_50m_w_9_12 12-13\n2 weitsprung_w_9_99 8-9\n3 hochsprung_m_9_99 19-99\n");

  // Ohne Zellen: alles ohne Riege entfaellt, und die Seite sagt, was jetzt fehlt.
  EXPECT_EQ(speichern(c, {}), "Disziplinen gespeichert: 3 entfernt.\n");
  EXPECT_EQ(warnungen_, std::string(KeineDisziplin) + "\n");
  EXPECT_EQ(disziplinen(), "");
  // Noch einmal ohne eingeschaltete Zeile: kein "Keine Änderungen.", nur die Warnung.
  EXPECT_EQ(speichern(c, {{"sprint_messgenauigkeit", "zehntel"}}), "");
  EXPECT_EQ(warnungen_, std::string(KeineDisziplin) + "\n");
}

// Nach dem Wechsel zum Wettbewerb stehen noch Wettkampfzeilen in der Tabelle; die Matrix
// zeigt sie nicht, und weder ihr Speichern noch die Riegenbildung warnt ihretwegen.
TEST_F(DisziplinenMatrixSeite, LueckenNurAusDenZeilenDesEigenenWertungssystems) {
  // Judged by age, these two rows would leave gaps: the sprint covers 8-13 but the jump only
  // 10-11. That makes any warning based on them visible.
  sql("INSERT INTO disziplin VALUES (1, 'sprint_50m_m_9_12', 'Sprint', 'SPRINT', 'sekunden', "
      "'KLEINER_IST_BESSER', '50m', 'M', 8, 13)");
  sql("INSERT INTO disziplin VALUES (2, 'hochsprung_m_9_99', 'Hochsprung', 'SPRUNG', 'meter', "
      "'GROESSER_IST_BESSER', NULL, 'M', 10, 11)");
  sql("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) VALUES "
      "('Emil', 'Zehn', '10a', 'M', 2010, 0, 0)");
  einstellung("wertungssystem", "wettbewerb");
  starten();
  auto c = client();
  EXPECT_EQ(speichern(c, {{"zelle_radio__sprint__m__10", "sprint_75m_klasse_9_10"}}),
            "Disziplinen gespeichert: 1 angelegt.\n");
  EXPECT_EQ(warnungen_, "");
  // The form named neither old row, yet both survive. Saving removes unselected rows only within
  // the event's current scoring system.
  EXPECT_EQ(disziplinen(), "1 sprint_50m_m_9_12 8-13\n2 hochsprung_m_9_99 10-11\n3 sprint_75m_klasse_9_10 10-10\n");

  auto gebildet = c.post("/veranstaltung/riegen-bilden", {{"kriterien", "klasse"}});
  ASSERT_EQ(gebildet.status, 302) << gebildet;
  const auto meldungen = c.folgen(gebildet);
  // Finding this hint first proves that the followed page carries messages at all; otherwise the
  // search for the gap wording below could come up empty for the wrong reason.
  EXPECT_TRUE(enthaelt(meldungen, "riegen-hinweis: Insgesamt gibt es jetzt")) << meldungen;
  EXPECT_FALSE(enthaelt(meldungen, "gewählt.")) << meldungen;

  // Eine Luecke im eigenen System bleibt eine: Klasse 9 hat einen Sprung, aber keinen Sprint,
  // auch wenn die alte Wettkampfzeile dort einen haette.
  EXPECT_EQ(speichern(c, {{"zelle_radio__sprint__m__10", "sprint_75m_klasse_9_10"},
                          {"zelle_multi__weitsprung_zone_klasse_9_10__m__9", "1"},
                          {"zelle_multi__weitsprung_zone_klasse_9_10__m__10", "1"}}),
            "Disziplinen gespeichert: 1 angelegt.\n");
  // The old sprint row spans 8-13 and so includes the number 9, but those are ages and not class
  // levels, and it must not fill the gap.
  EXPECT_EQ(warnungen_, "Jungen Klasse 9: kein Sprint gewählt.\n");
}

// Ein Bereich, der in der Spalte "20+" beginnt, gilt ab 20 Jahren; ein alter Stand
// von 99 bis 99 wird ebenso gelesen. Wer 20 oder 30 ist, bekommt eine Riege.
TEST_F(DisziplinenMatrixSeite, AbZwanzigPlusGiltAbZwanzigJahren) {
  sql("INSERT INTO disziplin VALUES (7, 'kugelstoss_4kg_w_18_99', 'Kugelstoß', 'WURF', 'meter', "
      "'GROESSER_IST_BESSER', '4kg', 'W', 99, 99)");
  // The two boys are 20 and 30 and the girl is in between. A range taken literally as 99-99 would
  // match none of them.
  sql("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) VALUES "
      "('Emil', 'Alt', 'Lehrer', 'M', 2006, 0, 0), ('Franz', 'Alt', 'Lehrer', 'M', 1996, 0, 0), "
      "('Gerda', 'Alt', 'Lehrer', 'W', 2001, 0, 0)");
  starten(true);
  auto c = client();
  auto gespeichert = c.post(Speichern, {{"zelle_fix__kugelstoss_7_26kg_m_20_99__m__99", "1"},
                                        {"zelle_radio__wurf__w__99", "kugelstoss_4kg_w_18_99"}});
  ASSERT_EQ(gespeichert.status, 302) << gespeichert;
  // Row 7 keeps its id while its start moves from 99 to 20, so the old state is corrected in
  // place. The end stays 99 as the open upper limit.
  EXPECT_EQ(disziplinen(), "7 kugelstoss_4kg_w_18_99 20-99\n8 kugelstoss_7_26kg_m_20_99 20-99\n");
  // disziplinen() reads through the loading function, which could itself translate an old 99. The
  // direct query shows that 20 is what was actually stored.
  EXPECT_EQ(zahl("SELECT altersklasse_von FROM disziplin WHERE id = 8"), 20);

  auto verwaltung = c.get("/veranstaltung");
  EXPECT_TRUE(enthaelt(verwaltung, "<td>ab 20 Jahren</td>")) << verwaltung;
  EXPECT_FALSE(enthaelt(verwaltung, "ab 99 Jahren"));
  auto gebildet = c.post("/veranstaltung/riegen-bilden", {{"kriterien", "disziplin"}});
  ASSERT_EQ(gebildet.status, 302) << gebildet;
  // One participation per person: both boys in the 7.26 kg shot put and the girl in the 4 kg one.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 3);
  EXPECT_FALSE(enthaelt(c.folgen(gebildet), "Ohne Teilnehmer"));
}

TEST_F(DisziplinenMatrixSeite, LueckeWirdAbgewiesenDieMessgenauigkeitBleibtGespeichert) {
  starten();
  auto c = client();
  ASSERT_EQ(speichern(c, Auswahl), "Disziplinen gespeichert: 3 angelegt.\n");
  const auto vorher = disziplinen();
  // Ages 8, 9 and 11 leave out 10, which makes the range invalid, and the last key matches no
  // discipline. Both problems are expected in a single message, the unknown one under its raw key.
  const Paare luecke = {{"sprint_messgenauigkeit", "hundertstel"},
                        {"zelle_fix__sprint_50m_w_9_12__w__8", "1"},
                        {"zelle_fix__sprint_50m_w_9_12__w__9", "1"},
                        {"zelle_fix__sprint_50m_w_9_12__w__11", "1"},
                        {"zelle_fix__gibt_es_nicht__m__7", "1"}};
  EXPECT_EQ(speichern(c, luecke),
            "Fehler: Sprint: Auswahl enthält eine Lücke - bitte einen zusammenhängenden Bereich wählen.; "
            "gibt_es_nicht: Auswahl passt nicht mehr zum aktuellen Wertungssystem - bitte Seite neu laden und erneut "
            "auswählen.\n");
  // One bad selection blocks the entire set of disciplines, while the precision is stored
  // independently of that outcome.
  EXPECT_EQ(disziplinen(), vorher);
  EXPECT_EQ(aktive().einstellungen.sprint_messgenauigkeit, "hundertstel");
  // Ein anderer Wert als die beiden laesst die Einstellung stehen.
  ASSERT_EQ(speichern(c, {{"sprint_messgenauigkeit", "tausendstel"}, {"sprint_messgenauigkeit", "zehntel"}}),
            "Disziplinen gespeichert: 3 entfernt.\n");
  // The field was sent twice and the valid zehntel came second. The setting still reads
  // hundertstel, so the later duplicate does not step in for the unusable first value.
  EXPECT_EQ(aktive().einstellungen.sprint_messgenauigkeit, "hundertstel");
}

// Eine Zelle, die die Matrix nicht anbietet, fliegt mit ihrem Grund und dem passenden
// Lauf heraus; die angebotenen gelten. Die Luecke, die bleibt, nennt die Seite daneben.
TEST_F(DisziplinenMatrixSeite, NichtAngeboteneZellenNenntDasSpeichernMitDerPassendenDisziplin) {
  starten();
  auto c = client();
  const Paare formular = {
      {"zelle_fix__sprint_50m_m_9_12__m__8", "1"},
      {"zelle_fix__sprint_50m_m_9_12__m__9", "1"},
      {"zelle_fix__sprint_50m_m_9_12__m__10", "1"},
      {"zelle_fix__sprint_50m_m_9_12__m__11", "1"},
      {"zelle_multi__ausdauer_800m_m_10_99__m__8", "1"},
      {"zelle_multi__ausdauer_800m_m_10_99__m__9", "1"},
      {"zelle_radio__ausdauer__m__10", "ausdauer_800m_m_10_99"},
      {"zelle_radio__ausdauer__m__11", "ausdauer_800m_m_10_99"},
  };
  // Unlike a gap or an unknown key, cells that are not offered do not stop the save. The 800 m run
  // loses 8-9 and is stored with the remaining 10-11.
  EXPECT_EQ(speichern(c, formular), "Disziplinen gespeichert: 2 angelegt.\n");
  EXPECT_EQ(warnungen_,
            "Nicht übernommen: Ausdauerlauf (800m) für Jungen 8-9 – das Regelwerk bietet die Disziplin dort nicht an; "
            "passend: Ausdauerlauf (1000m).\n"
            "Jungen 8-9: kein Ausdauerlauf gewählt.\n");
  EXPECT_EQ(disziplinen(), "1 sprint_50m_m_9_12 8-11\n2 ausdauer_800m_m_10_99 10-11\n");

  // Die passende Zelle dazu: nichts mehr verworfen, keine Luecke mehr.
  Paare passend(formular.begin(), formular.end());
  // Positions 4 and 5 are the two rejected 800 m cells, so the order of entries in the form above
  // must be kept.
  passend[4] = {"zelle_fix__ausdauer_1000m_m_9_99__m__8", "1"};
  passend[5] = {"zelle_fix__ausdauer_1000m_m_9_99__m__9", "1"};
  EXPECT_EQ(speichern(c, passend), "Disziplinen gespeichert: 1 angelegt.\n");
  EXPECT_EQ(warnungen_, "");
  // The new run has id 3 and comes last although its ages are the lowest, since the listing
  // follows ids. The other two rows are untouched, which is why only one creation is reported.
  EXPECT_EQ(disziplinen(),
            "1 sprint_50m_m_9_12 8-11\n2 ausdauer_800m_m_10_99 10-11\n3 ausdauer_1000m_m_9_99 8-9\n");
}

TEST_F(DisziplinenMatrixSeite, EineZeileMitRiegenBleibtMitMeldung) {
  starten();
  auto c = client();
  ASSERT_EQ(speichern(c, Auswahl), "Disziplinen gespeichert: 3 angelegt.\n");
  // The second value refers to discipline 2, which is the long jump because the first save numbers
  // the rows in the order sprint, long jump, high jump.
  sql("INSERT INTO riege VALUES (1, 2, '5a', NULL, 1, 0)");
  // Only the sprint at age 8 is selected, so each row meets a different fate: the sprint changes
  // from 12-13 to 8-8, the high jump is removed, and the long jump stays because of its group. The
  // blocked removal does not undo the other two changes.
  EXPECT_EQ(speichern(c, {{"zelle_fix__sprint_50m_w_9_12__w__8", "1"}}),
            "Disziplinen gespeichert: 1 aktualisiert, 1 entfernt.\n"
            "Nicht entfernt, da bereits Riegen existieren: Weitsprung. Bitte zuerst die zugehörigen Riegen löschen.\n");
  EXPECT_EQ(disziplinen(), "1 sprint_50m_w_9_12 8-8\n2 weitsprung_w_9_99 8-9\n");
}

}  // namespace
