/*
 * Checks how a list of performances becomes places, how a sorted list of values becomes ranks, and
 * how the text of a class becomes the key of its comparison group. Both ranking functions give
 * equal values the same place and leave a gap behind them. A missing performance or an unusable
 * class is expected to come back as nullopt, not as a place or key of its own.
 */
#include "kadu-kern/regelwerke/wettbewerb/platzpunkte.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kadu_kern {
namespace {

using Leistungen = std::vector<std::optional<double>>;
using Plaetze = std::vector<std::optional<std::uint64_t>>;

TEST(Platzpunkte, Platzierungen) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Fall {
    Leistungen leistungen;
    bool kleiner_ist_besser;
    Plaetze plaetze;
  };
  // In the first case smaller is better: 9.8 takes place 1, both 10.5 share place 2, and the
  // missing entry stays without a place at its own index. Results keep the input order, so they
  // can be matched back by position.
  const Fall faelle[] = {
      {{10.5, std::nullopt, 9.8, 10.5}, true, {2, std::nullopt, 1, 2}},
      {{3.1, 3.4, 3.4, 2.9}, false, {3, 1, 1, 4}},
      {{}, true, {}},
      {{std::nullopt, std::nullopt}, false, {std::nullopt, std::nullopt}},
      {{7.0}, false, {1}},
      {{2.0, 2.0000001}, false, {2, 1}},
      {{5.0, 5.0, 5.0, 4.0}, true, {2, 2, 2, 1}},
      {{0.0, -0.0}, true, {1, 1}},
      // NaN ist keine vergleichbare Leistung: es steht hinten und teilt keinen Platz.
      {{nan, 1.0, nan, 2.0}, false, {3, 2, 4, 1}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(testing::PrintToString(f.leistungen));
    EXPECT_EQ(platzierungen(f.leistungen, f.kleiner_ist_besser), f.plaetze);
  }
}

TEST(Platzpunkte, Rangfolge) {
  // A rank is one plus the number of entries before the group of equals: three values precede the
  // first 3.0, so all three of them get 4, and 4.0 gets 7.
  EXPECT_EQ(rangfolge(std::vector<double>{1.0, 2.0, 2.0, 3.0, 3.0, 3.0, 4.0}),
            (std::vector<std::uint64_t>{1, 2, 2, 4, 4, 4, 7}));
  EXPECT_TRUE(rangfolge(std::vector<double>{}).empty());
}

TEST(Platzpunkte, Vergleichsgruppenschluessel) {
  // By year the leading zero and the letter are dropped; a class without a number has no year key.
  EXPECT_EQ(vergleichsgruppe_schluessel("07a", Vergleichsgruppe::jahrgang), "7");
  EXPECT_EQ(vergleichsgruppe_schluessel("07a", Vergleichsgruppe::klasse), "07a");
  EXPECT_EQ(vergleichsgruppe_schluessel("Vorklasse", Vergleichsgruppe::jahrgang), std::nullopt);
  EXPECT_EQ(vergleichsgruppe_schluessel("Vorklasse", Vergleichsgruppe::klasse), "Vorklasse");
  EXPECT_EQ(vergleichsgruppe_schluessel(std::nullopt, Vergleichsgruppe::klasse), std::nullopt);
  EXPECT_EQ(vergleichsgruppe_schluessel(std::nullopt, Vergleichsgruppe::jahrgang), std::nullopt);
  // An empty text is still a class, unlike nullopt.
  EXPECT_EQ(vergleichsgruppe_schluessel("", Vergleichsgruppe::klasse), "");
  // Nach Klasse sind "5a" und "5a " zwei Gruppen, nach Jahrgang eine.
  EXPECT_NE(vergleichsgruppe_schluessel("5a", Vergleichsgruppe::klasse),
            vergleichsgruppe_schluessel("5a ", Vergleichsgruppe::klasse));
  EXPECT_EQ(vergleichsgruppe_schluessel("5a", Vergleichsgruppe::jahrgang),
            vergleichsgruppe_schluessel("5a ", Vergleichsgruppe::jahrgang));
}

}  // namespace
}  // namespace kadu_kern
