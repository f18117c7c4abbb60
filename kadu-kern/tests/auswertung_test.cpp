/*
 * Pins down the scoring rules with tables of inputs and expected results: sums, certificates,
 * percentages, the state of a group, the order of participants and their overall places. The tests
 * share no state apart from the two limits of the 64-bit range, which stand for arbitrary stored
 * numbers. In the table tests SCOPED_TRACE names the failing row, since the expectation inside the
 * loop is the same line for each of them.
 */
#include "kadu-kern/auswertung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

using kadu_kern::Geschlecht;
using kadu_kern::GewertetePunkte;
using kadu_kern::Kategorie;
using kadu_kern::Urkundentyp;

constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();

TEST(WettkampfSumme, DieErsteRegelDieGreift) {
  struct Fall {
    const char* name;
    std::vector<GewertetePunkte> punkte;
    bool behinderung;
    // Three states: yes, no and not answered. For two scores only yes leads to a sum.
    std::optional<bool> nur_zwei;
    // Empty means that no rule applies and there is no sum, which is not the same as a sum of 0.
    std::optional<std::int64_t> summe;
  };
  // The first row adds 320, 300 and 280 to 900 and leaves out the 150. With a yes for two
  // disciplines, half of the sum is added, rounded down: 300 + 251 = 551, half of it is 275,
  // together 826. For -2 and -1 the sum is -3 and its half rounds down to -2, giving -5; rounding
  // towards zero would give -4. Results beyond the 64-bit range stay at its limit instead of
  // wrapping round.
  const Fall faelle[] = {
      {"vier Kategorien: die schwaechste faellt weg",
       {{Kategorie::sprint, 320}, {Kategorie::sprung, 300}, {Kategorie::wurf, 280}, {Kategorie::ausdauer, 150}},
       false, std::nullopt, 900},
      {"je Kategorie zaehlt die beste",
       {{Kategorie::sprint, 100}, {Kategorie::sprint, 320}, {Kategorie::sprung, 300}, {Kategorie::wurf, 280}},
       false, std::nullopt, 900},
      {"0 Punkte zaehlen als Wertung", {{Kategorie::sprint, 0}, {Kategorie::sprung, 300}, {Kategorie::wurf, 280}},
       false, std::nullopt, 580},
      {"zwei Kategorien, drei Wertungen, Behinderungsklasse",
       {{Kategorie::sprint, 300}, {Kategorie::sprung, 280}, {Kategorie::sprung, 260}}, true, std::nullopt, 840},
      {"dasselbe ohne Behinderungsklasse",
       {{Kategorie::sprint, 300}, {Kategorie::sprung, 280}, {Kategorie::sprung, 260}}, false, std::nullopt,
       std::nullopt},
      {"nur zwei Disziplinen: ja", {{Kategorie::sprint, 300}, {Kategorie::sprint, 251}}, false, true, 826},
      {"nur zwei Disziplinen: nein", {{Kategorie::sprint, 300}, {Kategorie::sprung, 251}}, true, false, std::nullopt},
      {"nur zwei Disziplinen: unbeantwortet", {{Kategorie::sprint, 300}, {Kategorie::sprung, 251}}, true,
       std::nullopt, std::nullopt},
      {"ja zaehlt nur bei genau zwei Wertungen", {{Kategorie::sprint, 300}}, true, true, std::nullopt},
      {"keine Wertung", {}, true, std::nullopt, std::nullopt},
      // Eingespielte Archive koennen beliebige Zahlen halten: die Summe bleibt stehen.
      {"Ueberlauf nach oben", {{Kategorie::sprint, Max}, {Kategorie::sprung, Max}, {Kategorie::wurf, 1}}, false,
       std::nullopt, Max},
      {"Ueberlauf nach unten", {{Kategorie::sprint, Min}, {Kategorie::sprung, Min}, {Kategorie::wurf, Min}}, false,
       std::nullopt, Min},
      {"s + s/2 abgerundet, auch negativ", {{Kategorie::sprint, -2}, {Kategorie::sprint, -1}}, false, true, -5},
      {"s + s/2 gesaettigt", {{Kategorie::sprint, Max}, {Kategorie::sprint, Max}}, false, true, Max},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(kadu_kern::wettkampf_summe(f.punkte, f.behinderung, f.nur_zwei), f.summe);
  }
}

TEST(WettkampfUrkunde, AlterUndSchwellenMitGleichheit) {
  struct Fall {
    std::int64_t jahr;
    std::int64_t geburtsjahr;
    std::optional<std::int64_t> alter;
  };
  // The age is the year minus the year of birth; below 8 there is none, above 20 it counts as 20.
  // Max - (-5) and Min - 5 do not fit into 64 bits, so a plain subtraction would be undefined
  // behaviour. -1 - Max is exactly Min and just fits.
  const Fall alter[] = {
      {2026, 2019, std::nullopt},  // 7
      {2026, 2018, 8},
      {2026, 1996, 20},            // 30 nimmt die Zeile von 20
      {2026, 2030, std::nullopt},  // noch nicht geboren
      {Max, -5, 20},               // Ueberlauf nach oben: aelter als 20
      {Min, 5, std::nullopt},      // Ueberlauf nach unten: juenger als 8
      {-1, Max, std::nullopt},
  };
  for (const auto& f : alter) {
    SCOPED_TRACE(std::to_string(f.jahr) + " - " + std::to_string(f.geburtsjahr));
    EXPECT_EQ(kadu_kern::schwellenalter(f.jahr, f.geburtsjahr), f.alter);
  }

  struct Urkunde {
    std::int64_t summe;
    std::int64_t alter;
    Geschlecht geschlecht;
    Urkundentyp typ;
  };
  // A threshold belongs to the better certificate: at age 12 a boy gets ehren from 975 and sieger
  // from 750, and one point less drops him a step.
  const Urkunde urkunden[] = {
      {975, 12, Geschlecht::weiblich, Urkundentyp::ehren},
      {974, 12, Geschlecht::weiblich, Urkundentyp::sieger},
      {975, 12, Geschlecht::maennlich, Urkundentyp::ehren},
      {974, 12, Geschlecht::maennlich, Urkundentyp::sieger},
      {750, 12, Geschlecht::maennlich, Urkundentyp::sieger},
      {749, 12, Geschlecht::maennlich, Urkundentyp::teilnahme},
      {574, 8, Geschlecht::maennlich, Urkundentyp::sieger},
      {1550, 20, Geschlecht::maennlich, Urkundentyp::ehren},
      {Min, 15, Geschlecht::weiblich, Urkundentyp::teilnahme},
  };
  for (const auto& u : urkunden) {
    SCOPED_TRACE(std::to_string(u.summe) + " mit " + std::to_string(u.alter));
    EXPECT_EQ(kadu_kern::wettkampf_urkunde(u.summe, u.alter, u.geschlecht), u.typ);
  }
}

TEST(Prozent, ErstTeilenDannMalHundertZurGeradenZahl) {
  struct Fall {
    std::int64_t anzahl;
    std::int64_t gesamt;
    std::int64_t prozent;
  };
  // Exact halves go to the even neighbour: 1/8 is 12.5 and becomes 12, 3/8 is 37.5 and becomes 38,
  // 199/200 is 99.5 and becomes 100. A total of 0 gives 0 whatever the count, so nothing is
  // divided by zero.
  const Fall faelle[] = {
      {1, 8, 12}, {3, 8, 38}, {5, 8, 62}, {6, 8, 75}, {1, 200, 0}, {199, 200, 100},
      {4, 6, 67}, {0, 0, 0},  {3, 0, 0},  {8, 8, 100}, {0, 5, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.anzahl) + "/" + std::to_string(f.gesamt));
    EXPECT_EQ(kadu_kern::prozent(f.anzahl, f.gesamt), f.prozent);
  }
}

TEST(Riegenstatus, NachAbschlussUndErfassung) {
  using kadu_kern::Riegenstatus;
  struct Fall {
    bool abgeschlossen;
    std::size_t teilnahmen;
    std::size_t erfasst;
    Riegenstatus status;
  };
  // An empty group depends on the flag alone: closed it is gruen, open it is rot. Complete results
  // make an open group gruen too, while a closed one with a gap is hellgruen.
  const Fall faelle[] = {
      {true, 0, 0, Riegenstatus::gruen},  {true, 3, 3, Riegenstatus::gruen},  {true, 3, 2, Riegenstatus::hellgruen},
      {false, 0, 0, Riegenstatus::rot},   {false, 3, 0, Riegenstatus::rot},   {false, 3, 3, Riegenstatus::gruen},
      {false, 3, 1, Riegenstatus::orange},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.abgeschlossen ? "zu " : "offen ") + std::to_string(f.erfasst) + "/" +
                 std::to_string(f.teilnahmen));
    EXPECT_EQ(kadu_kern::riegenstatus(f.abgeschlossen, f.teilnahmen, f.erfasst), f.status);
  }
}

TEST(SchuelerSortierschluessel, KlasseNatuerlichDannNamenGefaltetDannGenauDannId) {
  struct Teilnehmer {
    const char* klasse;
    const char* nachname;
    const char* vorname;
    std::int64_t id;
  };
  // In der erwarteten Reihenfolge: gleich gefaltete Namen nach den Bytes ("arger" vor
  // "Ärger"), dann nach id.
  const std::vector<Teilnehmer> erwartet{
      {"5b", "Zander", "Zoe", 9},  {"10a", "arger", "Ida", 2},  {"10a", "arger", "Ida", 3},
      {"10a", "Ärger", "Ida", 5},  {"10a", "Bauer", "Anna", 1}, {"10a", "Bauer", "Ännchen", 4},
  };
  // A shuffled start, with ids 4, 5, 2, 1, 9, 3, so that the expected order can only come from
  // sorting.
  std::vector<std::size_t> reihenfolge{5, 3, 1, 4, 0, 2};
  std::vector<kadu_kern::SchuelerSortierschluessel> schluessel;
  for (std::size_t stelle = 0; stelle < reihenfolge.size(); ++stelle) {
    const auto& t = erwartet[reihenfolge[stelle]];
    schluessel.push_back(kadu_kern::schueler_sortierschluessel(t.klasse, t.nachname, t.vorname, t.id, stelle));
  }
  // std::sort is not stable. The two entries for Ida arger differ only in id and starting
  // position, so the key itself must settle their order.
  std::sort(schluessel.begin(), schluessel.end());
  ASSERT_EQ(schluessel.size(), erwartet.size());
  for (std::size_t i = 0; i < erwartet.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(schluessel[i].id, erwartet[i].id);
  }
}

TEST(Gesamtplatz, GleicheSummenTeilenDenPlatz) {
  // Places come back in the order of the input. With the highest sum first, 30 takes place 1, both
  // 25s share place 2 and 20 gets place 4, as place 3 is skipped. In the wettbewerb the lowest sum
  // leads, so 20 and 30 swap places and the 25s keep theirs.
  const std::vector<std::int64_t> summen{25, 30, 20, 25};
  EXPECT_EQ(kadu_kern::gesamtplaetze(summen, kadu_kern::Wertungssystem::wettkampf),
            (std::vector<std::int64_t>{2, 1, 4, 2}));
  EXPECT_EQ(kadu_kern::gesamtplaetze(summen, kadu_kern::Wertungssystem::wettbewerb),
            (std::vector<std::int64_t>{2, 4, 1, 2}));
  EXPECT_TRUE(kadu_kern::gesamtplaetze({}, kadu_kern::Wertungssystem::wettkampf).empty());
}

}  // namespace
