/*
 * Checks which disciplines plane_riegen gives each student and how students are gathered into
 * keyed groups. The Planung tests fill the database, compute a plan and walk its disciplines,
 * groups and members. The Gruppierung tests skip the database: they pass pointers to students in
 * memory through gruppiere_nach_kriterien and then gruppen_abflachen.
 */
#include "kadu-daten/riegen/riegenplanung.hpp"

#include "riegen_hilfen.hpp"

#include <limits>

namespace kadu_daten {
namespace {

using kadu_kern::Geschlecht;
// Ages follow from this year: born 2013 means 12, born 2011 means 14.
constexpr std::int64_t Jahr = 2025;

class Planung : public kadu_test::MitRiegen {
 protected:
  // Die Disziplinen, die Teilnehmer `id` nach dem Plan nimmt, nach id.
  static std::vector<std::int64_t> disziplinen_von(const Riegenplan& plan, std::int64_t id) {
    // The ids keep the plan's order and are not made unique, so a student placed twice in a
    // discipline would show up as a repeated id and fail the comparison.
    std::vector<std::int64_t> ids;
    for (const Disziplinplan& dp : plan.disziplinen) {
      for (const auto& [schluessel, mitglieder] : dp.gruppen) {
        for (const Schueler* s : mitglieder) {
          if (s->id == id) ids.push_back(dp.disziplin.id);
        }
      }
    }
    return ids;
  }
};

// Disciplines compete within a kategorie. For Junge12, 800 m, 1000 m and 2000 m all fit; the
// largest lower bound 10 drops 1000 m, and the smaller upper bound 13 then picks 2000 m over 800
// m. Junge14 is too old for 2000 m, so 800 m wins with 10 against 9.
TEST_F(Planung, WahlJeKategorieImWettkampf) {
  disziplin(1, "Ballwurf", "WURF", "W", 12, 99, "200g");
  disziplin(2, "Kugelstoß", "WURF", "W", 12, 17, "3kg");
  disziplin(3, "800 m", "AUSDAUER", "M", 10, 99, "800m");
  disziplin(4, "1000 m", "AUSDAUER", "M", 9, 99, "1000m");
  disziplin(5, "2000 m", "AUSDAUER", "M", 10, 13, "2000m");
  disziplin(6, "Hochsprung", "SPRUNG", "W", 8, 99);
  disziplin(7, "Alles", "SPRINT", "W", std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::max());
  struct Fall {
    std::string name, geschlecht;
    std::int64_t geburtsjahr;
    std::optional<std::string> behinderung;
    std::vector<std::int64_t> erwartet;
  };
  // The two extreme birth years differ: 2025 minus the smallest value overflows, so there is no
  // age at all, while 2025 minus the largest value is a valid negative number and fits the full
  // range of discipline 7.
  const Fall faelle[] = {
      // Mit 12 Ballwurf statt Kugelstoss; mit 14 beide (gleiche untere Grenze).
      {"Maedchen12", "W", 2013, std::nullopt, {1, 6, 7}},
      {"Maedchen14", "W", 2011, std::nullopt, {1, 2, 6, 7}},
      // Groesste untere Grenze (10), dann kleinste obere (13).
      {"Junge12", "M", 2013, std::nullopt, {5}},
      {"Junge14", "M", 2011, std::nullopt, {3}},
      // A3 hat keinen Faktor im Hochsprung.
      {"A3", "W", 2011, "A3", {1, 2, 7}},
      // Das Alter liefe ueber: es passt in keinen Bereich, auch nicht in den vollen.
      {"Extrem1", "W", std::numeric_limits<std::int64_t>::min(), std::nullopt, {}},
      {"Extrem2", "W", std::numeric_limits<std::int64_t>::max(), std::nullopt, {7}},
  };
  std::int64_t id = 0;
  // Students get ids 1, 2, 3 and so on in table order; the second loop restarts at 0 to pair each
  // case with the same id again.
  for (const Fall& f : faelle) schueler(++id, f.name, "7a", f.geschlecht, f.geburtsjahr, f.behinderung);
  auto plan = plane_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf, true);
  ASSERT_TRUE(plan) << plan.error().text();
  id = 0;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(disziplinen_von(*plan, ++id), f.erwartet);
  }
}

// The same bounds are compared with the grade under wettbewerb and with the age under wettkampf. C
// in 7b has grade 7, which fits neither 5 to 6 nor 12 to 17, but age 12 fits Kugelstoß. B has no
// readable grade and age 11 lies between both ranges, so B gets nothing either way.
TEST_F(Planung, WettbewerbNachKlassenstufeOhneBehinderungstest) {
  disziplin(1, "Hochsprung", "SPRUNG", "W", 5, 6);
  disziplin(2, "Kugelstoß", "WURF", "W", 12, 17, "3kg");
  schueler(1, "A", "5a", "W", 2013, "A3");   // Klassenstufe 5, A3 ohne Hochsprungfaktor
  schueler(2, "B", "Klasse 5", "W", 2014);   // keine Klassenstufe
  schueler(3, "C", "7b", "W", 2013);
  // The test changes no rows between the two runs, so a different result comes from the system
  // alone.
  for (const auto system : {kadu_kern::Wertungssystem::wettbewerb, kadu_kern::Wertungssystem::wettkampf}) {
    SCOPED_TRACE(kadu_kern::text(system));
    auto plan = plane_riegen(db(), {"klasse"}, Jahr, system, true);
    ASSERT_TRUE(plan) << plan.error().text();
    const bool nach_klassenstufe = system == kadu_kern::Wertungssystem::wettbewerb;
    // Im Alter (12) nimmt sie den Kugelstoss, fuer den A3 einen Faktor hat.
    EXPECT_EQ(disziplinen_von(*plan, 1), std::vector<std::int64_t>{nach_klassenstufe ? 1 : 2});
    EXPECT_EQ(disziplinen_von(*plan, 2), std::vector<std::int64_t>{});
    EXPECT_EQ(disziplinen_von(*plan, 3),
              nach_klassenstufe ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{2});
  }
}

// With klasse as the sole criterion the raw text is the key, so an empty class stays "" here
// instead of becoming "Unbekannt". Natural order compares 5 and 10 as numbers, which puts 5a
// before 10a.
TEST_F(Planung, KlassenmodusGruppiertNachRohemTextNatuerlichGeordnet) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  disziplin(2, "Sprint", "SPRINT", "M", 8, 99);  // niemand
  // Erstes Auftreten in Namensfolge: 10a, 5a, 5b, "" (ein leerer Text ist Anfang
  // jedes anderen und ordnet daher zuletzt).
  schueler(1, "Abel", "10a", "W", 2014);
  schueler(2, "Bauer", "5b", "W", 2014);
  schueler(3, "Christ", "", "W", 2014);
  schueler(4, "Dorn", "5a", "W", 2014);
  schueler(5, "Ägidi", "5a", "W", 2014);  // gefaltet "agidi": vor Bauer
  auto plan = plane_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf, true);
  ASSERT_TRUE(plan) << plan.error().text();
  // A discipline nobody takes stays in the plan with no groups; this check also guards the index
  // accesses 0 and 1 below.
  ASSERT_EQ(plan->disziplinen.size(), 2u);
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> gruppen;
  for (const auto& [schluessel, mitglieder] : plan->disziplinen[0].gruppen) {
    std::vector<std::int64_t> ids;
    for (const Schueler* s : mitglieder) ids.push_back(s->id);
    gruppen.emplace_back(schluessel, ids);
  }
  // Within 5a the members keep name order, so Ägidi (5) stands before Dorn (4) although the id is
  // larger.
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> erwartet{
      {"5a", {5, 4}}, {"5b", {2}}, {"10a", {1}}, {"", {3}}};
  EXPECT_EQ(gruppen, erwartet);
  EXPECT_TRUE(plan->disziplinen[1].gruppen.empty());
}

// Each criterion adds one part to the key, in the order given. "disziplin" gives the constant
// "Alle", "klasse_desc" gives "Unbekannt" even when a class is set, and an empty list of criteria
// gives the single part "default".
TEST(Gruppierung, SchluesselteileNachKriterien) {
  const auto kind = [](std::string klasse, Geschlecht g, std::int64_t geburtsjahr) {
    Schueler s;
    s.klasse = std::move(klasse);
    s.geschlecht = g;
    s.geburtsjahr = geburtsjahr;
    return s;
  };
  struct Fall {
    Riegenkriterien kriterien;
    Schueler schueler;
    std::int64_t jahr;
    std::vector<std::string> teile;
  };
  // A birth year of 0 is replaced by the year minus 10: 2025 gives 2015. For the smallest 64-bit
  // year the same subtraction leaves the type's range, yet the text must show the exact result.
  const Fall faelle[] = {
      {{"klasse", "geschlecht", "altersklasse"}, kind("5a", Geschlecht::weiblich, 2014), Jahr,
       {"5a", "w", "Jahrgang 2014"}},
      {{"klasse", "geschlecht", "altersklasse"}, kind("", Geschlecht::weiblich, 0), Jahr,
       {"Unbekannt", "w", "Jahrgang 2015"}},
      {{"disziplin", "geschlecht", "klasse_desc"}, kind("5a", Geschlecht::maennlich, 2014), Jahr,
       {"Alle", "m", "Unbekannt"}},
      // Auch ein extremes Wettkampfjahr gibt einen Jahrgang ohne Ueberlauf.
      {{"altersklasse"}, kind("5a", Geschlecht::weiblich, 0), std::numeric_limits<std::int64_t>::min(),
       {"Jahrgang -9223372036854775818"}},
      {{}, kind("5a", Geschlecht::weiblich, 2014), Jahr, {"default"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.teile.front());
    const Schueler* allein[] = {&f.schueler};
    const auto gruppen = gruppen_abflachen(gruppiere_nach_kriterien(allein, f.kriterien, f.jahr));
    ASSERT_EQ(gruppen.size(), 1u);
    EXPECT_EQ(gruppen[0].schluesselteile, f.teile);
    // Pointers are compared, so the group must refer to the very object passed in, not to a copy.
    EXPECT_EQ(gruppen[0].mitglieder, std::vector<const Schueler*>{&f.schueler});
  }
}

// Nothing is sorted at this level: 6b comes before 5a because the first child is in 6b. Child 4
// joins child 1 under 6b and m, while child 3 opens the second branch of 6b.
TEST(Gruppierung, BaumUndAbflachenBehaltenErstesAuftreten) {
  // The vector gets its full size before addresses are taken; growing it later could move the
  // students and leave zeiger dangling.
  std::vector<Schueler> kinder(4);
  const std::pair<std::string, Geschlecht> daten[] = {
      {"6b", Geschlecht::maennlich}, {"5a", Geschlecht::weiblich}, {"6b", Geschlecht::weiblich},
      {"6b", Geschlecht::maennlich}};
  std::vector<const Schueler*> zeiger;
  for (std::size_t i = 0; i < kinder.size(); ++i) {
    kinder[i].id = static_cast<std::int64_t>(i + 1);
    kinder[i].klasse = daten[i].first;
    kinder[i].geschlecht = daten[i].second;
    zeiger.push_back(&kinder[i]);
  }
  const Riegenkriterien kriterien{"klasse", "geschlecht"};
  const auto baum = gruppiere_nach_kriterien(zeiger, kriterien, Jahr);
  ASSERT_EQ(baum.size(), 2u);
  EXPECT_EQ(baum[0].schluessel, "6b");
  // With two criteria a first-level node must hold child nodes; the second criterion splits it
  // further.
  ASSERT_NE(baum[0].kinder(), nullptr);
  const auto gruppen = gruppen_abflachen(baum);
  std::vector<std::pair<std::vector<std::string>, std::vector<const Schueler*>>> flach;
  for (const auto& g : gruppen) flach.emplace_back(g.schluesselteile, g.mitglieder);
  const std::vector<std::pair<std::vector<std::string>, std::vector<const Schueler*>>> erwartet{
      {{"6b", "m"}, {zeiger[0], zeiger[3]}}, {{"6b", "w"}, {zeiger[2]}}, {{"5a", "w"}, {zeiger[1]}}};
  EXPECT_EQ(flach, erwartet);
}

TEST_F(Planung, LesefehlerBeendetDiePlanung) {
  schueler(1, "A", "5a", "W", 2014);
  // The value is neither W nor M, so reading the student fails. One unreadable row must end the
  // whole plan with a Wert error rather than be skipped, even with no discipline stored.
  sql("UPDATE schueler SET geschlecht = 'X'");
  auto plan = plane_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf, true);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().art(), DatenFehlerArt::Wert);
}

}  // namespace
}  // namespace kadu_daten
