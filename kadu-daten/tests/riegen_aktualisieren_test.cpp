/*
 * Changes the data of a participant who already stands in Riegen and checks which participations
 * are dropped. Each test first creates Riegen, by bilde_riegen() or directly in SQL, then loads
 * the current data, alters single fields and passes the whole record to aktualisiere_schueler().
 * That call only removes what no longer fits; new participations come from riegen_nachfuehren()
 * afterwards. The database, shared within a test, is then checked with SQL counts.
 */
#include "kadu-daten/riegen/schueler_aktualisieren.hpp"

#include "kadu-daten/riegen/riegenbildung.hpp"
#include "kadu-daten/riegen/riegenvorschau.hpp"

#include "riegen_hilfen.hpp"

#include <functional>
#include <limits>

namespace kadu_daten {
namespace {

using kadu_kern::Geschlecht;
constexpr std::int64_t Jahr = 2025;

class Aktualisieren : public kadu_test::MitRiegen {
 protected:
  // Die Daten, die der Teilnehmer `id` gerade hat.
  Schuelerdaten daten_von(std::int64_t id) {
    auto s = finde_schueler(db(), id);
    // The outer level reports a failed query, the inner one a missing participant. ASSERT_TRUE
    // cannot be used in a function that returns a value, so the next line guards the access
    // itself.
    EXPECT_TRUE(s && *s);
    if (!s || !*s) return {};
    // The values are assigned by position, so their order must follow the fields of Schuelerdaten.
    return {(*s)->vorname, (*s)->nachname,         (*s)->klasse,
            (*s)->geschlecht, (*s)->geburtsjahr, (*s)->divers,
            (*s)->behinderungsklasse, (*s)->nur_zwei_disziplinen_moeglich};
  }
  using Z = std::tuple<std::int64_t, std::int64_t, std::string>;
};

TEST_F(Aktualisieren, GeschlechtGewechseltEntferntNurTeilnahmenOhneLeistung) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  disziplin(2, "Weitsprung", "SPRUNG", "W", 8, 99);
  disziplin(3, "Sprint", "SPRINT", "M", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "5a", "W", 2014);
  ASSERT_TRUE(bilde_riegen(db(), {"klasse", "geschlecht"}, Jahr, kadu_kern::Wertungssystem::wettkampf));
  // Abel gets a result in Weitsprung only. This is the difference the test is about: Sprint may
  // go, Weitsprung must stay although its discipline is for girls.
  sql("UPDATE teilnahme SET leistung = 3.2 WHERE schueler_id = 1 AND riege_id = "
      "(SELECT id FROM riege WHERE disziplin_id = 2)");

  Schuelerdaten neu = daten_von(1);
  neu.geschlecht = Geschlecht::maennlich;
  neu.divers = true;
  neu.behinderungsklasse = 8;  // C1
  neu.nur_zwei_disziplinen_moeglich = true;
  auto entfernt = aktualisiere_schueler(db(), 1, neu, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(entfernt) << entfernt.error().text();
  EXPECT_EQ(*entfernt, 1);
  EXPECT_FALSE(db().in_transaktion());
  // Die gespeicherten Formen; die Nummer der Bildung bleibt.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE id = 1 AND geschlecht = 'M' AND divers = 1 "
                 "AND behinderungsklasse = 'C1' AND nur_zwei_disziplinen_moeglich = 1 AND nummer = 1"),
            1);
  // Each tuple is participant, discipline, Riege. Of Abel's two rows only {1, 2} with the result
  // is left; Berg is untouched.
  EXPECT_EQ(zuordnungen(), (std::vector<Z>{{1, 2, "5a - w"}, {2, 1, "5a - w"}, {2, 2, "5a - w"}}));

  // Das Nachfuehren sortiert ihn danach bei den Jungen ein.
  auto nachgefuehrt = riegen_nachfuehren(db(), Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(nachgefuehrt && *nachgefuehrt);
  // Only the boys' Sprint is added. The boys have no Weitsprung here, and the old girls'
  // participation with its result stays beside the new one.
  EXPECT_EQ((*nachgefuehrt)->neue_teilnahmen, 1);
  EXPECT_EQ(zuordnungen(),
            (std::vector<Z>{{1, 2, "5a - w"}, {1, 3, "5a - m"}, {2, 1, "5a - w"}, {2, 2, "5a - w"}}));
}

TEST_F(Aktualisieren, WasNichtMehrPasst) {
  // The range 5 to 6 fits Abel in both systems: 2025 - 2019 = 6 years for wettkampf, class level 5
  // for wettbewerb. Each case therefore starts with two participations.
  disziplin(1, "Sprint", "SPRINT", "W", 5, 6);
  disziplin(2, "Hochsprung", "SPRUNG", "W", 5, 6);
  schueler(1, "Abel", "5a", "W", 2019);  // 6 Jahre, Klassenstufe 5
  struct Fall {
    std::string titel;
    kadu_kern::Wertungssystem system;
    Riegenkriterien kriterien;
    std::function<void(Schuelerdaten&)> aendere;
    std::int64_t entfernt;
  };
  // The last number is how many of the two participations must go. With "klasse" as the only
  // criterion a changed year of birth leaves the key alone, so "zu alt" (2025 - 2017 = 8, above 6)
  // tests the range by itself. A3 loses just Hochsprung and keeps Sprint. An age that cannot be
  // computed counts as not fitting.
  const Fall faelle[] = {
      {"nur der Vorname", kadu_kern::Wertungssystem::wettkampf, {"klasse", "geschlecht"}, [](Schuelerdaten& d) { d.vorname = "Ada"; }, 0},
      {"andere Klasse: anderer Schluessel", kadu_kern::Wertungssystem::wettkampf, {"klasse", "geschlecht"},
       [](Schuelerdaten& d) { d.klasse = "5b"; }, 2},
      {"zu alt", kadu_kern::Wertungssystem::wettkampf, {"klasse"}, [](Schuelerdaten& d) { d.geburtsjahr = 2017; }, 2},
      {"Alter laeuft ueber", kadu_kern::Wertungssystem::wettkampf, {"klasse"},
       [](Schuelerdaten& d) { d.geburtsjahr = std::numeric_limits<std::int64_t>::min(); }, 2},
      {"A3 ohne Hochsprungfaktor", kadu_kern::Wertungssystem::wettkampf, {"klasse"}, [](Schuelerdaten& d) { d.behinderungsklasse = 2; }, 1},
      {"im wettbewerb zaehlt die Behinderung nicht", kadu_kern::Wertungssystem::wettbewerb, {"klasse"},
       [](Schuelerdaten& d) { d.behinderungsklasse = 2; }, 0},
      {"im wettbewerb ohne Klassenstufe", kadu_kern::Wertungssystem::wettbewerb, {"klasse"}, [](Schuelerdaten& d) { d.klasse = "Klasse 5"; }, 2},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.titel);
    // All cases share one database. The participations refer to the Riegen and go first.
    sql("DELETE FROM teilnahme");
    sql("DELETE FROM riege");
    // Puts back every column that one of the cases changes; a new case that alters another field
    // must add it here.
    sql("UPDATE schueler SET vorname = 'V', klasse = '5a', geburtsjahr = 2019, behinderungsklasse = NULL");
    auto gebildet = bilde_riegen(db(), f.kriterien, Jahr, f.system);
    ASSERT_TRUE(gebildet) << gebildet.error().text();
    // The count after the update is computed as 2 minus the removed ones, so a different start
    // would make the case meaningless.
    ASSERT_EQ(gebildet->neue_teilnahmen, 2);
    Schuelerdaten neu = daten_von(1);
    // The update writes the full record, so the case changes one field of the loaded data and
    // leaves the others as stored.
    f.aendere(neu);
    auto entfernt = aktualisiere_schueler(db(), 1, neu, Jahr, f.system);
    ASSERT_TRUE(entfernt) << entfernt.error().text();
    EXPECT_EQ(*entfernt, f.entfernt);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 2 - f.entfernt);
  }
}

TEST_F(Aktualisieren, OhneKriterienEinerBildungBleibtAlles) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  // Alte Riegen ohne Kriterien mit zusammengesetztem Schluessel: unklar.
  sql("INSERT INTO riege VALUES (1, 1, '5a - w', NULL, 1, 0)");
  // Riegen of the pure class mode also have NULL as criteria, so NULL alone does not tell how "5a
  // - w" came about.
  sql("INSERT INTO teilnahme (schueler_id, riege_id) VALUES (1, 1)");
  Schuelerdaten neu = daten_von(1);
  neu.geschlecht = Geschlecht::maennlich;
  auto entfernt = aktualisiere_schueler(db(), 1, neu, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(entfernt) << entfernt.error().text();
  // As a boy Abel no longer fits the girls' Sprint, but without known criteria nothing is removed.
  // The change to his data is stored all the same.
  EXPECT_EQ(*entfernt, 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE geschlecht = 'M'"), 1);
}

TEST_F(Aktualisieren, UnbekannterTeilnehmerUndVerletzteEindeutigkeit) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "5a", "W", 2014);
  ASSERT_TRUE(bilde_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf));

  Schuelerdaten neu = daten_von(1);
  neu.geschlecht = Geschlecht::maennlich;
  auto unbekannt = aktualisiere_schueler(db(), 99, neu, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(unbekannt) << unbekannt.error().text();
  // An unknown id is not an error: no row is changed and the number of removed participations is
  // 0.
  EXPECT_EQ(*unbekannt, 0);

  // Berg bekaeme Name, Klasse und Jahrgang von Abel und dazu ein anderes Geschlecht.
  auto doppelt = aktualisiere_schueler(db(), 2, neu, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_FALSE(doppelt);
  EXPECT_EQ(doppelt.error().art(), DatenFehlerArt::Sqlite);
  EXPECT_FALSE(db().in_transaktion());
  // The failed update leaves no trace: Berg is still a girl in the table and keeps the
  // participation that the change to "M" would have cost.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler WHERE geschlecht = 'W'"), 2);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 2);
}

TEST_F(Aktualisieren, LeereKlasseImKlassenmodusBehaeltIhreTeilnahme) {
  // Der reine Klassenmodus legt fuer eine leere Klasse die Riege "" an; ein
  // Bearbeiten darf die Teilnahme dort nicht loeschen und neu anlegen.
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "", "W", 2014);
  ASSERT_TRUE(bilde_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf));
  EXPECT_EQ(riegen_nach_nummer(), (std::vector<RiegeKurz>{{1, "", 1}}));
  // The altered messmethode and the id noted below identify this very row. Deleting it and adding
  // a new one would show in at least one of the two checks at the end.
  sql("UPDATE teilnahme SET messmethode = 'ELEKTRONISCH'");
  const std::int64_t teilnahme_id = zahl("SELECT id FROM teilnahme");

  Schuelerdaten neu = daten_von(1);
  neu.vorname = "Ada";
  auto entfernt = aktualisiere_schueler(db(), 1, neu, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(entfernt) << entfernt.error().text();
  EXPECT_EQ(*entfernt, 0);
  auto nachgefuehrt = riegen_nachfuehren(db(), Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(nachgefuehrt && *nachgefuehrt);
  // An empty result means that the follow-up found nothing to add and nothing to renumber.
  EXPECT_EQ(**nachgefuehrt, Riegenbildungsergebnis{});
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE messmethode = 'ELEKTRONISCH'"), 1);
  EXPECT_EQ(zahl("SELECT id FROM teilnahme"), teilnahme_id);

  // Die Vorschau nennt dieselbe Riege.
  auto vorschau = riegen_vorschau(db(), false, "", 2014, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(vorschau && *vorschau);
  EXPECT_EQ(**vorschau, (std::vector<Vorschautreffer>{{"Sprint", 1, false}}));
}

}  // namespace
}  // namespace kadu_daten
