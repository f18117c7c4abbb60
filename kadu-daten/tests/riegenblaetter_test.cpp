/*
 * Checks the sheets printed per group: their description line, their order and the order of their
 * members. riegen_beschreibung is tested alone, with a discipline, a group key, the stored
 * criteria text and a scoring system. The fixture tests then store whole groups and read them
 * through lade_riegenblaetter, once as formed by bilde_riegen and once from hand-written rows with
 * dangling references. The sorting by number is also checked on its own.
 */
#include "kadu-daten/riegen/riegenblaetter.hpp"

#include "kadu-daten/riegen/riegenbildung.hpp"

#include "riegen_hilfen.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace kadu_daten {
namespace {

using kadu_kern::Geschlecht;
// The system decides how a discipline's bounds are worded: years of age for wettkampf, school
// grades for wettbewerb.
constexpr auto Wettkampf = kadu_kern::Wertungssystem::wettkampf;
constexpr auto Wettbewerb = kadu_kern::Wertungssystem::wettbewerb;

// Builds a discipline in memory and stores nothing. Inside the fixture tests below, the inherited
// member of the same name hides this function, so calls there insert into the database.
Disziplin disziplin(std::optional<std::string> kennwert, Geschlecht g, std::int64_t von, std::int64_t bis) {
  Disziplin d;
  d.name = "Sprint";
  d.kennwert = std::move(kennwert);
  d.geschlecht = g;
  d.altersklasse_von = von;
  d.altersklasse_bis = bis;
  return d;
}

// The position of "klasse" in the criteria array selects the part of the key that names the class:
// for "w - 7b" with geschlecht before klasse it is the second part, 7b. An empty or missing part
// gives "Unbekannt". A kennwert that is absent or empty drops its section completely.
TEST(Riegenbeschreibung, TeileUndKlasseAusDemGruppenschluessel) {
  struct Fall {
    Disziplin disziplin;
    std::string schluessel;
    std::optional<std::string> kriterien;
    kadu_kern::Wertungssystem system;
    std::string erwartet;
  };
  const auto jungen = disziplin("50m", Geschlecht::maennlich, 9, 12);
  // Compare the cases with "5a - 6b - m": with a readable array the highest position of "klasse"
  // within the key is 1, giving 6b. Text after the array makes it unreadable, so the first part 5a
  // becomes the class and 6b is appended. For bounds, 9 to 12 is written as a range, 11 to 11 as
  // one age, and an upper bound of 99 as "ab".
  const std::vector<Fall> faelle = {
      {jungen, "5a - m", R"(["klasse", "geschlecht"])", Wettkampf, "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a"},
      {disziplin("50m", Geschlecht::weiblich, 8, 99), "w - 7b", R"(["geschlecht", "klasse"])", Wettkampf,
       "Sprint | 50m | ab 8 Jahren | Mädchen | Klasse 7b"},
      {disziplin(std::nullopt, Geschlecht::weiblich, 11, 11), "7b", std::nullopt, Wettkampf,
       "Sprint | 11 Jahre | Mädchen | Klasse 7b"},
      {disziplin("", Geschlecht::weiblich, 5, 6), "7b - w", R"(["klasse"])", Wettbewerb,
       "Sprint | Klassen 5–6 | Mädchen | Klasse 7b"},
      {disziplin("50m", Geschlecht::maennlich, 5, 5), "", "kein json", Wettbewerb,
       "Sprint | 50m | Klasse 5 | Jungen | Klasse Unbekannt"},
      {jungen, "5a - m", R"(["geschlecht", "disziplin"])", Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse Unbekannt"},
      {jungen, " - m", R"(["klasse", "geschlecht"])", Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse Unbekannt"},
      // Hinter dem Array nur Leerraum; die hoechste gemeinsame Stelle von "klasse" zaehlt.
      {jungen, "5a - 6b - m", "[\"klasse\", \"klasse\"] x", Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a | 6b"},
      {jungen, "5a - 6b - m", "[\"klasse\", \"klasse\"]\n", Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 6b"},
      {jungen, "5a - 6b", R"(["klasse", 1])", Wettkampf, "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a | 6b"},
      {jungen, "5a", R"(["geschlecht", "klasse"])", Wettkampf, "Sprint | 50m | 9–12 Jahre | Jungen | Klasse Unbekannt"},
      // Der Jahrgang steht sonst nirgends: er kommt ans Ende, "Alle" und das Geschlecht nicht.
      {jungen, "5a - Alle - m - Jahrgang 2015", R"(["klasse", "disziplin", "geschlecht", "altersklasse"])", Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a | Jahrgang 2015"},
      {jungen, "Jahrgang 2014 - 5a", R"(["altersklasse", "klasse"])", Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a | Jahrgang 2014"},
      {jungen, "Jahrgang 2014 - Jahrgang 2014 - 5a", R"(["altersklasse", "altersklasse", "klasse"])", Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a | Jahrgang 2014"},
      {jungen, "m - Unbekannt - Jahrgang 2014", R"(["geschlecht", "klasse_desc", "altersklasse"])", Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse Unbekannt | Jahrgang 2014"},
      // Ohne lesbare Kriterien ist der erste Teil die Klasse, die anderen folgen ohne "Alle", "m" und "w".
      {jungen, "5a - Alle - m - Jahrgang 2015", std::nullopt, Wettkampf,
       "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a | Jahrgang 2015"},
      {jungen, "5a - Gruppe 2", "kein json", Wettkampf, "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a | Gruppe 2"},
  };
  for (const auto& f : faelle) {
    // Several cases share a key, so the criteria text is needed to tell them apart in a failure.
    SCOPED_TRACE(f.schluessel + " / " + f.kriterien.value_or("<ohne>"));
    EXPECT_EQ(riegen_beschreibung(f.disziplin, f.schluessel, f.kriterien, f.system), f.erwartet);
  }
}

class Riegenblaetter : public kadu_test::MitRiegen {};

// Eine Schule mit zwei Jahrgaengen je Klasse (in 7b bei den Jungen drei), nach den
// vorgegebenen Kriterien eingeteilt: jede Riege liest sich anders, auch die der
// einen Klasse in derselben Disziplin.
TEST_F(Riegenblaetter, BeschreibungenDerVorgegebenenKriterienSindEindeutig) {
  // The bounds make students take part differently: each boy runs the Ausdauerlauf and each girl
  // does the Weitsprung, but the Sprint from 13 to 14 excludes the girl in 5a, who is 10. That
  // makes 5 + 4 + 1 = 10 groups.
  disziplin(1, "Ausdauerlauf", "AUSDAUER", "M", 8, 99, "1000m");
  disziplin(2, "Sprint", "SPRINT", "W", 13, 14, "75m");
  disziplin(3, "Weitsprung", "SPRUNG", "W", 8, 99);
  std::int64_t id = 0;
  for (const auto& [klasse, geschlecht, jahr] : std::vector<std::tuple<std::string, std::string, std::int64_t>>{
           {"7b", "M", 2013}, {"7b", "M", 2012}, {"7b", "M", 2014}, {"7b", "W", 2013}, {"7b", "W", 2012},
           {"5a", "M", 2016}, {"5a", "M", 2015}, {"5a", "W", 2016}}) {
    ++id;
    schueler(id, "N" + std::to_string(id), klasse, geschlecht, jahr);
  }
  // The year matters for the Sprint: in 2026 the girls in 7b are 13 and 14, while in 2025 the
  // younger one would be 12 and fall below its lower bound.
  auto bildung = bilde_riegen(db(), {"klasse", "disziplin", "geschlecht", "altersklasse"}, 2026, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(bildung) << bildung.error().text();

  auto blaetter = lade_riegenblaetter(db(), Wettkampf);
  ASSERT_TRUE(blaetter) << blaetter.error().text();
  std::vector<std::string> beschreibungen;
  for (const auto& b : *blaetter) beschreibungen.push_back(b.beschreibung);
  // The order is part of the expectation: sheets follow the group numbers, here by class, then
  // discipline, then birth year.
  EXPECT_EQ(beschreibungen, (std::vector<std::string>{
                                "Ausdauerlauf | 1000m | ab 8 Jahren | Jungen | Klasse 5a | Jahrgang 2015",
                                "Ausdauerlauf | 1000m | ab 8 Jahren | Jungen | Klasse 5a | Jahrgang 2016",
                                "Weitsprung | ab 8 Jahren | Mädchen | Klasse 5a | Jahrgang 2016",
                                "Ausdauerlauf | 1000m | ab 8 Jahren | Jungen | Klasse 7b | Jahrgang 2012",
                                "Ausdauerlauf | 1000m | ab 8 Jahren | Jungen | Klasse 7b | Jahrgang 2013",
                                "Ausdauerlauf | 1000m | ab 8 Jahren | Jungen | Klasse 7b | Jahrgang 2014",
                                "Sprint | 75m | 13–14 Jahre | Mädchen | Klasse 7b | Jahrgang 2012",
                                "Sprint | 75m | 13–14 Jahre | Mädchen | Klasse 7b | Jahrgang 2013",
                                "Weitsprung | ab 8 Jahren | Mädchen | Klasse 7b | Jahrgang 2012",
                                "Weitsprung | ab 8 Jahren | Mädchen | Klasse 7b | Jahrgang 2013",
                            }));
  // Works on a copy because sorting would lose the sheet order. std::unique finds equal
  // neighbours, so the list must be sorted first; if it returns the end, no description occurs
  // twice.
  auto eindeutig = beschreibungen;
  std::sort(eindeutig.begin(), eindeutig.end());
  EXPECT_EQ(std::unique(eindeutig.begin(), eindeutig.end()), eindeutig.end());
}

// Hand-written rows allow equal numbers, an empty group and broken references side by side, none
// of which depend on how groups are formed.
TEST_F(Riegenblaetter, ReihenfolgeDerRiegenUndMitgliederOhneKaputteVerweise) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99, "50m");
  disziplin(2, "Weitsprung", "SPRUNG", "W", 8, 99);
  schueler(1, "Ärmel", "5a", "W", 2014);
  schueler(2, "armel", "5a", "W", 2014);
  schueler(3, "Armel", "5a", "W", 2014);
  schueler(4, "Armel", "5b", "W", 2014);  // gleicher Name, groessere id
  schueler(5, "Berg", "5a", "W", 2014);
  // Zwei Riegen mit Nummer 2 (nach id), eine ohne Teilnahmen, eine ohne Disziplin.
  sql("INSERT INTO riege VALUES (10, 1, '5a', NULL, 2, 0)");
  sql("INSERT INTO riege VALUES (11, 2, '5a', NULL, 1, 0)");
  sql("INSERT INTO riege VALUES (9, 2, '5b', NULL, 2, 0)");
  // Enforcement is switched off so that group 12 can refer to the absent discipline 99 and one
  // participation to the absent student 77.
  sql("PRAGMA foreign_keys = OFF");
  sql("INSERT INTO riege VALUES (12, 99, '5c', NULL, 0, 0)");
  // The participation ids deliberately differ from the name order, so neither they nor the
  // insertion order can produce the expected member list.
  sql("INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (1, 5, 10), (2, 1, 10), (3, 2, 10), (4, 4, 10), "
      "(5, 3, 10), (6, 77, 10), (7, 5, 11)");
  sql("PRAGMA foreign_keys = ON");

  auto blaetter = lade_riegenblaetter(db(), Wettkampf);
  ASSERT_TRUE(blaetter) << blaetter.error().text();
  std::vector<std::int64_t> ids;
  for (const auto& b : *blaetter) ids.push_back(b.riege.id);
  // Group 12 has number 0 and would come first, but without its discipline it gets no sheet.
  // Groups 9 and 10 share number 2, so the smaller id goes first.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{11, 9, 10}));
  // A group without participations still gets a sheet, with an empty member list.
  EXPECT_TRUE((*blaetter)[1].mitglieder.empty());
  EXPECT_EQ((*blaetter)[0].beschreibung, "Weitsprung | ab 8 Jahren | Mädchen | Klasse 5a");
  std::vector<std::int64_t> mitglieder;
  for (const auto& s : (*blaetter)[2].mitglieder) mitglieder.push_back(s.id);
  // Armel, Armel (id 4), armel, Ärmel, Berg: gefaltet gleich, dann die Bytes, dann die id.
  EXPECT_EQ(mitglieder, (std::vector<std::int64_t>{3, 4, 2, 1, 5}));
}

// Numbers are compared as plain signed values, so -1 comes before 2 and 7. The ids 5 and 3 share
// number 2 and start in the wrong order, which shows that the id breaks the tie and not the
// original position.
TEST(Riegenreihenfolge, NachNummerDannId) {
  std::vector<Riege> riegen;
  const std::pair<int, int> werte[] = {{5, 2}, {3, 2}, {9, -1}, {1, 7}};
  for (const auto& [id, nummer] : werte) {
    riegen.emplace_back();
    riegen.back().id = id;
    riegen.back().nummer = nummer;
  }
  sortiere_riegen_nach_nummer(riegen);
  std::vector<std::int64_t> ids;
  for (const auto& r : riegen) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 3, 5, 1}));
}

}  // namespace
}  // namespace kadu_daten
