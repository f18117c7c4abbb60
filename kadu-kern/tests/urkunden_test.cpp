/*
 * Checks how certificates are awarded from placings. Candidates are grouped by class or year and
 * by sex, ranked within each discipline, and given the sum of their best place in each of the four
 * categories; the lowest sums win. Shares of the group size, rounded up and raised to minimum
 * counts, then set how far down the honours and winner certificates reach. Candidates who cannot
 * be ranked are returned as ids in a separate list. The helpers build candidates whose sums can be
 * worked out by hand.
 */
#include "kadu-kern/regelwerke/wettbewerb/urkunden.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kadu_kern {
namespace {

// With these defaults a group of five gets one honours certificate (5 x 0.2 = 1) and three winner
// certificates (5 x 0.5 = 2.5, rounded up).
constexpr Urkundenanteile Standard{};

// Eine Teilnahme je Kategorie in den Disziplinen 1 bis 4; bei allen gilt: kleiner ist besser.
Platzierungsergebnis ergebnis(std::int64_t disziplin, Kategorie k, std::optional<double> leistung,
                              bool abgeschlossen = false) {
  // Designated initializers must follow the declaration order of the members, which differs from
  // the parameter order here.
  return Platzierungsergebnis{.leistung = leistung,
                              .disziplin_id = disziplin,
                              .kleiner_ist_besser = true,
                              .riege_abgeschlossen = abgeschlossen,
                              .kategorie = k};
}

UrkundenKandidat kandidat(std::int64_t id, std::optional<std::string> klasse, bool maennlich,
                          std::vector<Platzierungsergebnis> ergebnisse) {
  return UrkundenKandidat{.ergebnisse = std::move(ergebnisse), .klasse = std::move(klasse), .schueler_id = id,
                          .maennlich = maennlich};
}

// Sprint entscheidet (Leistung s), die anderen drei Kategorien sind fuer alle gleich.
UrkundenKandidat vollstaendig(std::int64_t id, double sprint, std::string klasse = "5a", bool maennlich = false) {
  // Everyone shares place 1 in the three equal categories, so the sum is the sprint place plus 3.
  // The best possible sum is 4.
  return kandidat(id, std::move(klasse), maennlich,
                  {ergebnis(1, Kategorie::sprint, sprint), ergebnis(2, Kategorie::sprung, 1.0),
                   ergebnis(3, Kategorie::wurf, 1.0), ergebnis(4, Kategorie::ausdauer, 1.0)});
}

TEST(Urkunden, FuenfVollstaendige) {
  std::vector<UrkundenKandidat> k;
  for (int i = 1; i <= 5; ++i) k.push_back(vollstaendig(i, i));
  const auto v = vergib_urkunden(k, Standard, Vergleichsgruppe::klasse);
  // Each entry holds the id, the sum of places and the certificate. Places 2 to 4 get the winner
  // certificate, and place 5 lies beyond 1 + 3.
  EXPECT_EQ(v.eingestuft, (std::vector<Einstufung>{{1, 4, Urkundentyp::ehren},
                                                   {2, 5, Urkundentyp::sieger},
                                                   {3, 6, Urkundentyp::sieger},
                                                   {4, 7, Urkundentyp::sieger},
                                                   {5, 8, Urkundentyp::teilnahme}}));
  EXPECT_TRUE(v.unvollstaendig.empty());
}

TEST(Urkunden, EinEinzigerErhaeltEhrenurkunde) {
  // For n = 1 both shares round up to 1, and honours are given out first. The 9.0 does not matter,
  // because only the place counts.
  const std::vector<UrkundenKandidat> k{vollstaendig(7, 9.0)};
  EXPECT_EQ(vergib_urkunden(k, Standard, Vergleichsgruppe::klasse).eingestuft,
            (std::vector<Einstufung>{{7, 4, Urkundentyp::ehren}}));
}

TEST(Urkunden, GleicheSummenTeilenDenRang) {
  // Sprintplaetze 1, 2, 2, 4, ..., 10: Summen 4, 5, 5, 7, ...; E = 2, S = 5.
  std::vector<UrkundenKandidat> k;
  const double zeiten[] = {1, 2, 2, 4, 5, 6, 7, 8, 9, 10};
  // Ids start at 1 while the index starts at 0, so ids 2 and 3 are the tied pair.
  for (int i = 0; i < 10; ++i) k.push_back(vollstaendig(i + 1, zeiten[i]));
  const auto v = vergib_urkunden(k, Standard, Vergleichsgruppe::klasse);
  ASSERT_EQ(v.eingestuft.size(), 10u);
  std::vector<Urkundentyp> typen;
  for (const auto& e : v.eingestuft) typen.push_back(e.urkundentyp);
  using enum Urkundentyp;
  // The limits apply to ranks, not to heads. Ranks 1, 2, 2 are within E = 2, so three people get
  // honours. Winners reach to rank E + S = 7, which leaves only ranks 4 to 7, four people instead
  // of five.
  EXPECT_EQ(typen, (std::vector<Urkundentyp>{ehren, ehren, ehren, sieger, sieger, sieger, sieger, teilnahme,
                                             teilnahme, teilnahme}));
  EXPECT_EQ(v.eingestuft[1].gesamt, 5);
  EXPECT_EQ(v.eingestuft[2].gesamt, 5);
  EXPECT_EQ(v.eingestuft[3].gesamt, 7);
}

TEST(Urkunden, MindestzahlenUndAnteile) {
  std::vector<UrkundenKandidat> k;
  for (int i = 1; i <= 4; ++i) k.push_back(vollstaendig(i, i));
  // Four candidates at 0.1 round up to 1, but the minimum raises that to 3. With share and minimum
  // both 0 there is no winner certificate, so the fourth drops straight to participation.
  const Urkundenanteile viele_ehren{.ehren_prozent = 0.1, .sieger_prozent = 0.0, .min_ehrenurkunden = 3,
                                    .min_siegerurkunden = 0};
  const auto v = vergib_urkunden(k, viele_ehren, Vergleichsgruppe::klasse);
  ASSERT_EQ(v.eingestuft.size(), 4u);
  EXPECT_EQ(v.eingestuft[2].urkundentyp, Urkundentyp::ehren);
  EXPECT_EQ(v.eingestuft[3].urkundentyp, Urkundentyp::teilnahme);

  EXPECT_EQ(urkundenanteile(UrkundenKonfiguration{}).ehren_prozent, 0.2);
  EXPECT_EQ(urkundenanteile(UrkundenKonfiguration{}).sieger_prozent, 0.5);
  EXPECT_EQ(urkundenanteile(UrkundenKonfiguration{}).min_ehrenurkunden, 1);
  EXPECT_EQ(urkundenanteile(UrkundenKonfiguration{}).min_siegerurkunden, 1);
  // Each unset field falls back to its default on its own: setting two of them leaves
  // ehren_prozent at 0.2.
  UrkundenKonfiguration konfiguration;
  konfiguration.sieger_prozent = 0.3;
  konfiguration.min_ehrenurkunden = 2;
  EXPECT_EQ(urkundenanteile(konfiguration).sieger_prozent, 0.3);
  EXPECT_EQ(urkundenanteile(konfiguration).min_ehrenurkunden, 2);
  EXPECT_EQ(urkundenanteile(konfiguration).ehren_prozent, 0.2);
}

TEST(Urkunden, BesterPlatzJeKategorieUndAbgeschlosseneRiegen) {
  using enum Kategorie;
  std::vector<UrkundenKandidat> k{
      // Zwei Sprintdisziplinen: der bessere Platz (1 in Disziplin 5) zaehlt.
      kandidat(1, "3b", true,
               {ergebnis(1, sprint, 12.0), ergebnis(5, sprint, 1.0), ergebnis(2, sprung, 1.0),
                ergebnis(3, wurf, 1.0), ergebnis(4, ausdauer, 1.0)}),
      kandidat(2, "3b", true,
               {ergebnis(1, sprint, 11.0), ergebnis(5, sprint, 2.0), ergebnis(2, sprung, 2.0),
                ergebnis(3, wurf, 2.0), ergebnis(4, ausdauer, 2.0)}),
      // Ohne Wurfleistung in abgeschlossener Riege: Platz n = 3 (gewertete Mitglieder der Gruppe).
      kandidat(3, "3b", true,
               {ergebnis(1, sprint, 13.0), ergebnis(2, sprung, 3.0), ergebnis(3, wurf, std::nullopt, true),
                ergebnis(4, ausdauer, 3.0)}),
      // Ohne Wurfleistung in offener Riege: unvollstaendig.
      kandidat(4, "3b", false,
               {ergebnis(1, sprint, 13.0), ergebnis(2, sprung, 3.0), ergebnis(3, wurf, std::nullopt, false),
                ergebnis(4, ausdauer, 3.0)}),
  };
  const auto v = vergib_urkunden(k, Standard, Vergleichsgruppe::klasse);
  ASSERT_EQ(v.eingestuft.size(), 3u);
  // Candidate 1 is second in discipline 1 (12.0 against 11.0) but first in discipline 5, so the
  // sprint counts as 1 and the sum is 1 + 1 + 1 + 1 = 4.
  EXPECT_EQ(v.eingestuft[0], (Einstufung{1, 4, Urkundentyp::ehren}));
  // Sprint: Disziplin 1 gibt Platz 1, Disziplin 5 Platz 2; Sprung, Wurf, Ausdauer je Platz 2.
  EXPECT_EQ(v.eingestuft[1], (Einstufung{2, 7, Urkundentyp::sieger}));
  // Sprint 3, Sprung 3, Wurf n = 3, Ausdauer 3.
  EXPECT_EQ(v.eingestuft[2], (Einstufung{3, 12, Urkundentyp::sieger}));
  // Candidate 4 is also the only one with maennlich false and so forms a separate group, which
  // leaves n = 3 for the others.
  EXPECT_EQ(v.unvollstaendig, (std::vector<std::int64_t>{4}));
}

TEST(Urkunden, GruppenUndReihenfolgeDerUnvollstaendigen) {
  using enum Kategorie;
  std::vector<UrkundenKandidat> k{
      vollstaendig(1, 2.0, "5a", false),
      kandidat(2, "5a", false, {ergebnis(1, sprint, 1.0), ergebnis(2, sprung, 1.0), ergebnis(3, wurf, 1.0)}),
      vollstaendig(3, 1.0, "5a", true),  // Jungen derselben Klasse: eigene Gruppe
      kandidat(4, "5a", false, {ergebnis(1, sprint, std::nullopt)}),  // ohne jede Leistung
      vollstaendig(5, 1.0, "Vorklasse", false),
      vollstaendig(6, 1.0, "5b", false),
      kandidat(7, std::nullopt, false, {}),
  };
  const auto nach_klasse = vergib_urkunden(k, Standard, Vergleichsgruppe::klasse);
  // Candidate 1 has sum 5, not 4: candidate 2 lacks the endurance result and is not ranked
  // overall, yet still takes sprint place 1. Removing incomplete candidates before the discipline
  // ranking would change this sum.
  EXPECT_EQ(nach_klasse.eingestuft, (std::vector<Einstufung>{{1, 5, Urkundentyp::ehren},
                                                             {3, 4, Urkundentyp::ehren},
                                                             {5, 4, Urkundentyp::ehren},
                                                             {6, 4, Urkundentyp::ehren}}));
  // Zuerst die ohne Gruppenschluessel, dann je Gruppe: ohne Leistung, dann unvollstaendig.
  EXPECT_EQ(nach_klasse.unvollstaendig, (std::vector<std::int64_t>{7, 4, 2}));

  // Nach Jahrgang: 5a und 5b bilden eine Gruppe, die Vorklasse hat keinen Schluessel.
  const auto nach_jahrgang = vergib_urkunden(k, Standard, Vergleichsgruppe::jahrgang);
  // Candidate 5 has all four results but no grade can be read from "Vorklasse", so it moves to
  // this list. Those without a group key stay in input order, 5 before 7.
  EXPECT_EQ(nach_jahrgang.unvollstaendig, (std::vector<std::int64_t>{5, 7, 4, 2}));
  ASSERT_EQ(nach_jahrgang.eingestuft.size(), 3u);
  // Within a group the order follows the sum, so 6 comes before 1. The boys' group with candidate
  // 3 follows, as its first member appears later in the input.
  EXPECT_EQ(nach_jahrgang.eingestuft[0], (Einstufung{6, 4, Urkundentyp::ehren}));
  // Candidates 2 and 6 share sprint place 1 with 1.0, so the next place is 3 and the sum is 3 + 1
  // + 1 + 1 = 6.
  EXPECT_EQ(nach_jahrgang.eingestuft[1], (Einstufung{1, 6, Urkundentyp::sieger}));  // Sprintplatz 3
  EXPECT_EQ(nach_jahrgang.eingestuft[2], (Einstufung{3, 4, Urkundentyp::ehren}));
}

TEST(Urkunden, AnzahlAufgerundet) {
  struct Fall {
    std::uint64_t n;
    double anteil;
    std::int64_t erwartet;
  };
  // Rounding goes towards positive infinity, so 3 x -0.5 = -1.5 gives -1. Results too large for
  // int64 stop at its maximum: half of the largest uint64 is 9223372036854775807.5, which rounds
  // up to one more than int64 can hold.
  const Fall faelle[] = {
      {10, 0.2, 2}, {3, 0.5, 2},  {0, 0.2, 0},  {7, 0.2, 2},  {10, 0.7, 7},  {3, 0.1 + 0.2, 1},
      {5, 1.0, 5},  {4, 0.0, 0},  {3, -0.5, -1}, {2, -0.0, 0}, {1, 1e21, std::numeric_limits<std::int64_t>::max()}, {1, 1e18, 1000000000000000000},
      // Die kuerzesten Ziffern des Anteils zaehlen, nicht sein genauer Binaerwert ...032.
      {1, 1.0000000000000003e17, 100000000000000030},
      {std::numeric_limits<std::uint64_t>::max(), 0.5, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& f : faelle) {
    // std::to_string prints six decimals, so 0.1 + 0.2 appears as 0.300000 in the trace although
    // the value is slightly larger.
    SCOPED_TRACE(std::to_string(f.n) + " x " + std::to_string(f.anteil));
    EXPECT_EQ(anzahl_aufgerundet(f.n, f.anteil), f.erwartet);
  }
}

}  // namespace
}  // namespace kadu_kern
