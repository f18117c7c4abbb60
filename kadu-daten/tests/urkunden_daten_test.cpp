// Leistungszeilen und der Text "Es fehlt" der Urkunden: die Regeln als Tabellen,
// die Zeilen auf einer echten verschluesselten Veranstaltungsdatenbank.
#include "kadu-daten/urkunden/urkunden.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "erfassung_hilfen.hpp"

namespace {

using kadu_daten::Leistungszeilen;
using kadu_daten::TeilnahmeStand;
using kadu_kern::Kategorie;
using kadu_kern::Wertungssystem;

// A narrow no-break space (U+202F) goes between a digit and a directly following letter, or
// replaces exactly one space between them. Two spaces or a slash in between prevent it. In "2x15m"
// this happens twice, after 2 and after 15. The reverse order, as in "m5", stays unchanged.
TEST(EinheitSchuetzen, ZahlUndEinheitBleibenZusammen) {
  const struct {
    std::string ein;
    std::string aus;
  } faelle[] = {
      {"50m", "50\u202Fm"},
      {"7,26kg", "7,26\u202Fkg"},
      {"2x15m", "2\u202Fx15\u202Fm"},
      {"30/45min", "30/45\u202Fmin"},
      {"3 kg", "3\u202Fkg"},
      {"3  kg", "3  kg"},
      {"3 /kg", "3 /kg"},
      {"Lauf 800 m", "Lauf 800\u202Fm"},
      {"5ä", "5\u202Fä"},
      {"5\u00aa", "5\u202F\u00aa"},
      {"5\u00a7", "5\u00a7"},  // kein Buchstabe
      {"m5", "m5"},
      {"", ""},
      {"8\xff", "8\xff"},  // ungueltiges UTF-8 bleibt, wie es war
  };
  for (const auto& f : faelle) EXPECT_EQ(kadu_daten::einheit_schuetzen(f.ein), f.aus) << f.ein;
}

// The two flags of a TeilnahmeStand say whether a value exists and whether the riege is closed.
// With no value at all the text is "Alle Daten fehlen". Otherwise open disciplines come first,
// then missing areas; an area with an open discipline is not named again.
TEST(FehlendText, BeideWertungssysteme) {
  constexpr auto Wettkampf = kadu_kern::Wertungssystem::wettkampf;
  constexpr auto Wettbewerb = kadu_kern::Wertungssystem::wettbewerb;
  constexpr auto S = Kategorie::sprint, J = Kategorie::sprung, W = Kategorie::wurf, A = Kategorie::ausdauer;
  // Wettbewerb asks for all four areas, and a closed riege settles its own. Wettkampf is content
  // with three areas, and an open discipline already counts towards them: Sprint, Weitsprung and
  // the open Ballwurf give just "Ballwurf". With four areas and three of them scored, the open
  // Weitsprung is still listed.
  const struct {
    const char* fall;
    kadu_kern::Wertungssystem system;
    std::vector<TeilnahmeStand> staende;
    std::string text;
  } faelle[] = {
      {"leer", Wettkampf, {}, "Alle Daten fehlen"},
      {"leer, wettbewerb", Wettbewerb, {}, "Alle Daten fehlen"},
      {"ohne Werte, Riegen abgeschlossen", Wettbewerb, {{"Sprint", S, false, true}, {"Weitsprung", J, false, true}},
       "Alle Daten fehlen"},
      {"wettbewerb: abgeschlossene Riege erledigt den Bereich",
       Wettbewerb,
       {{"Sprint", S, true, false}, {"Ballwurf", W, true, false}, {"Weitsprung", J, false, true},
        {"Ausdauerlauf", A, false, false}},
       "Ausdauerlauf"},
      {"wettbewerb: fehlender Bereich nach den Disziplinen",
       Wettbewerb,
       {{"Sprint", S, true, false}, {"Ballwurf", W, false, false}},
       "Ballwurf, Bereich Sprung, Bereich Ausdauer"},
      {"wettkampf: drei Bereiche abgedeckt",
       Wettkampf,
       {{"Sprint", S, true, false}, {"Weitsprung", J, true, false}, {"Ballwurf", W, false, false}},
       "Ballwurf"},
      {"wettkampf: nur Sprint", Wettkampf, {{"Sprint", S, true, false}},
       "Bereich Sprung, Bereich Wurf/Stoß, Bereich Ausdauer"},
      {"doppelte Disziplin einmal, sortiert nach Bereich und Name",
       Wettkampf,
       {{"Weitsprung", J, false, false}, {"Sprint", S, true, false}, {"Hochsprung", J, false, false},
        {"Weitsprung", J, false, false}},
       "Hochsprung, Weitsprung, Bereich Wurf/Stoß, Bereich Ausdauer"},
      {"wettkampf: Punkte zaehlen, nicht die Riege",
       Wettkampf,
       {{"Sprint", S, true, false}, {"Weitsprung", J, false, true}, {"Ballwurf", W, true, false},
        {"Ausdauerlauf", A, true, false}},
       "Weitsprung"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(kadu_daten::fehlend_text(f.system, f.staende), f.text) << f.fall;
  }
}

class Urkundendaten : public kadu_test::MitErfassung {
 protected:
  // Eine Disziplin mit eigener Riege; die Teilnahme mit Leistung und Punkten.
  std::int64_t riege_fuer(Wertungssystem system, std::string_view config_key, bool abgeschlossen = false) {
    // Counting up before use gives each riege of a test its own number, starting at 1. Riegen
    // created directly in the tests use 90, 91 and 99 and so keep clear of it.
    const std::int64_t r = riege(disziplin(system, config_key, "W"), "5a", ++nummer_);
    if (abgeschlossen) sql("UPDATE riege SET abgeschlossen = 1 WHERE id = " + std::to_string(r));
    return r;
  }
  // Performance and points are independent: points can be stored without a performance and the
  // other way round, which the tests need for both gaps.
  void eintragen(std::int64_t schueler_id, std::int64_t riege_id, std::optional<double> leistung,
                 std::optional<std::int64_t> punkte = std::nullopt) {
    const std::int64_t t = teilnahme(schueler_id, riege_id, leistung);
    if (punkte) sql("UPDATE teilnahme SET punkte = " + std::to_string(*punkte) + " WHERE id = " + std::to_string(t));
  }
  std::unordered_map<std::int64_t, Leistungszeilen> daten(kadu_kern::Wertungssystem system, std::vector<std::int64_t> ids) {
    // An error is reported as a failed expectation and yields an empty map, so a following at()
    // throws instead of reading wrong data.
    auto d = kadu_daten::urkundendaten(db(), system, ids);
    EXPECT_TRUE(d) << (d ? "" : d.error().text());
    return d.value_or(std::unordered_map<std::int64_t, Leistungszeilen>{});
  }

 private:
  // GoogleTest builds a new fixture for each test, so numbering starts over every time.
  std::int64_t nummer_ = 0;
};

// In each area the discipline with the most points counts, and the best three areas form the
// relevant lines. These keep the order of the areas and are not sorted by points.
TEST_F(Urkundendaten, ZeilenUndDieDreiBestenBereicheImWettkampf) {
  const auto K = Wertungssystem::wettkampf;
  const std::int64_t sprint50 = riege_fuer(K, "sprint_50m_w_9_12");
  const std::int64_t sprint75 = riege_fuer(K, "sprint_75m_w_13_14");
  const std::int64_t weit = riege_fuer(K, "weitsprung_w_9_99");
  const std::int64_t wurf = riege_fuer(K, "ballwurf_200g_w_12_99");
  const std::int64_t lauf = riege_fuer(K, "ausdauer_800m_w_9_99");
  const std::int64_t kugel = riege_fuer(K, "kugelstoss_3kg_w_12_17");

  const std::int64_t anna = schueler("Arndt", "Anna", "5a", "W");
  // Anna's sprint area counts with 320, not 300, next to 280 for the throw and 250 for the jump.
  // Her 400 points for the run would beat both, but have no performance to print.
  eintragen(anna, sprint50, 8.1, 300);
  eintragen(anna, sprint75, 11.3, 320);
  eintragen(anna, weit, 3.95, 250);
  eintragen(anna, wurf, 22.0, 280);
  eintragen(anna, lauf, std::nullopt, 400);  // ohne Leistung keine Zeile

  const std::int64_t bea = schueler("Baum", "Bea", "5a", "W");  // nur zwei Bereiche: aufgefuellt
  // Sprint and jump supply just two lines, so the weaker sprint with 300 points fills the third
  // place.
  eintragen(bea, sprint50, 8.0, 300);
  eintragen(bea, sprint75, 11.0, 320);
  eintragen(bea, weit, 3.5, 250);

  // Vier Bereiche, drei gleich niedrig: der spaeteste Bereich faellt weg.
  const std::int64_t cleo = schueler("Cordes", "Cleo", "5a", "W");
  // 222 seconds are printed as 3:42 min, since 3 * 60 + 42 = 222. With 200 points the run ties
  // with throw and jump and drops out as the last area.
  eintragen(cleo, lauf, 222, 200);
  eintragen(cleo, kugel, 6.2, 200);
  eintragen(cleo, weit, 4.0, 200);
  eintragen(cleo, sprint50, 7.9, 500);

  const std::int64_t ohne = schueler("Dahl", "Dora", "5a", "W");
  eintragen(ohne, weit, std::nullopt);
  const std::int64_t fremd = schueler("Ernst", "Ella", "5a", "W");
  eintragen(fremd, weit, 3.0, 100);
  // Eine Riege ohne Disziplin (etwa aus einem alten Archiv) zaehlt nicht.
  sql("PRAGMA foreign_keys = OFF");
  // No disziplin has the id 9999; the insert depends on foreign keys being switched off just
  // before. Its 999 points would beat Anna's other results if the row were counted.
  const std::int64_t verwaist = riege(9999, "5a", 99);
  eintragen(anna, verwaist, 1.0, 999);

  const auto d = daten(kadu_kern::Wertungssystem::wettkampf, {anna, bea, cleo, ohne});
  // Four pupils were asked for, but the one without a performance gets no entry. The other absent
  // pupil has a result and was simply not asked for.
  EXPECT_EQ(d.size(), 3u);
  EXPECT_FALSE(d.contains(ohne));
  EXPECT_FALSE(d.contains(fremd));
  const std::string s50 = "Sprint 50\u202Fm: 8,1\u202Fs", s75 = "Sprint 75\u202Fm: 11,3\u202Fs";
  const std::string w = "Weitsprung: 3,95\u202Fm", b = "Ballwurf 200\u202Fg: 22,0\u202Fm";
  // The first list holds all lines, the second the relevant ones. Within an area points do not set
  // the order: 50 m with 300 stands before 75 m with 320.
  EXPECT_EQ(d.at(anna), (Leistungszeilen{{s50, s75, w, b}, {s75, w, b}}));
  EXPECT_EQ(d.at(bea).relevant, (std::vector<std::string>{"Sprint 50\u202Fm: 8,0\u202Fs", "Sprint 75\u202Fm: 11,0\u202Fs",
                                                           "Weitsprung: 3,50\u202Fm"}));
  EXPECT_EQ(d.at(cleo), (Leistungszeilen{{"Sprint 50\u202Fm: 7,9\u202Fs", "Weitsprung: 4,00\u202Fm",
                                          "Kugelstoß 3\u202Fkg: 6,2\u202Fm", "Ausdauerlauf 800\u202Fm: 3:42\u202Fmin"},
                                         {"Sprint 50\u202Fm: 7,9\u202Fs", "Weitsprung: 4,00\u202Fm",
                                          "Kugelstoß 3\u202Fkg: 6,2\u202Fm"}}));
}

TEST_F(Urkundendaten, BesteLeistungJeBereichImWettbewerbUndUnbekannteSchluessel) {
  const auto B = Wertungssystem::wettbewerb;
  const std::int64_t sprint_a = riege_fuer(B, "sprint_30m_klasse_1_2");
  const std::int64_t sprint_b = riege_fuer(B, "hindernissprint_30m_klasse_1_2");
  const std::int64_t weit = riege_fuer(B, "weitsprung_zone_klasse_1_2");
  // This config_key is made up for the test. Its line shows the bare number, "20,5", without a
  // unit, although the row carries "m".
  const std::int64_t wurf_a = riege(disziplin_zeile("eigener_wurf", "Wurf", "WURF", "m", "GROESSER_IST_BESSER",
                                                    std::string("200g"), "W"),
                                    "5a", 90);
  const std::int64_t wurf_b = riege(disziplin_zeile("", "Zweiter Wurf", "WURF", "m", "GROESSER_IST_BESSER",
                                                    std::string(""), "W"),
                                    "5a", 91);

  const std::int64_t id = schueler("Arndt", "Anna", "5a", "W");
  eintragen(id, sprint_a, 6.4);
  eintragen(id, sprint_b, 6.1);
  eintragen(id, wurf_a, 20.5);
  eintragen(id, wurf_b, 22.0);
  eintragen(id, weit, 2.5);
  const auto d = daten(kadu_kern::Wertungssystem::wettbewerb, {id});
  EXPECT_EQ(d.at(id), (Leistungszeilen{{"Hindernissprint 30\u202Fm: 6,1\u202Fs", "Sprint 30\u202Fm: 6,4\u202Fs",
                                        "Weitsprung in die Zone: 2,50\u202Fm", "Wurf 200\u202Fg: 20,5",
                                        "Zweiter Wurf: 22"},
                                       {"Hindernissprint 30\u202Fm: 6,1\u202Fs", "Weitsprung in die Zone: 2,50\u202Fm",
                                        "Zweiter Wurf: 22"}}));
}

TEST_F(Urkundendaten, EsFehltFuerJedenTeilnehmer) {
  const auto B = Wertungssystem::wettbewerb;
  const std::int64_t sprint = riege_fuer(B, "sprint_30m_klasse_1_2");
  // The riege is closed while Anna has no performance in it, which settles the jump area in the
  // Wettbewerb.
  const std::int64_t weit = riege_fuer(B, "weitsprung_zone_klasse_1_2", true);
  const std::int64_t anna = schueler("Arndt", "Anna", "5a", "W");
  eintragen(anna, sprint, 6.4);
  eintragen(anna, weit, std::nullopt);
  const std::int64_t bea = schueler("Baum", "Bea", "5a", "W");

  // The same rows are read under both systems. Anna's 6.4 has no points, so it counts in the
  // Wettbewerb and leaves her with nothing in the Wettkampf.
  for (const auto system : {kadu_kern::Wertungssystem::wettbewerb, kadu_kern::Wertungssystem::wettkampf}) {
    const auto text = kadu_daten::urkunden_uebersichtsdaten(db(), system, std::vector<std::int64_t>{anna, bea});
    ASSERT_TRUE(text) << text.error().text();
    // Bea has no participation at all and still needs an entry; at() would throw if she were left
    // out.
    EXPECT_EQ(text->at(bea), "Alle Daten fehlen");
    // Im Wettkampf zaehlen Punkte: ohne sie fehlt alles.
    EXPECT_EQ(text->at(anna), system == kadu_kern::Wertungssystem::wettbewerb ? "Bereich Wurf/Stoß, Bereich Ausdauer" : "Alle Daten fehlen");
  }
}

}  // namespace
