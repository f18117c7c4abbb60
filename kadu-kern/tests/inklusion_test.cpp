/*
 * Checks how a result is scored for pupils with a Behinderungsklasse. inklusionsgruppe maps a
 * discipline to one of six groups; group, sex and class index select a factor, and
 * punkte_mit_inklusion multiplies the result by it before computing points. A missing group or
 * factor closes the discipline for that class, which gives no points at all rather than unadjusted
 * ones. The tests follow the same order, from class index to points.
 */
#include "kadu-kern/inklusion.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>

namespace kadu_kern {
namespace {

using namespace std::string_view_literals;

Wertungsdisziplin disziplin(std::string_view name, std::optional<std::string_view> kennwert, Kategorie kategorie,
                            bool maennlich) {
  return Wertungsdisziplin{.kennwert = kennwert, .name = name, .kategorie = kategorie, .maennlich = maennlich};
}

const Wertungsdisziplin Sprint50w = disziplin("Sprint", "50m"sv, Kategorie::sprint, false);
const Wertungsdisziplin Weitsprungm = disziplin("Weitsprung", std::nullopt, Kategorie::sprung, true);
const Wertungsdisziplin Kugel3w = disziplin("Kugelstoß", "3kg"sv, Kategorie::wurf, false);

// Short form for the tables below; an unknown code gives nullopt, which teilnahme would then treat
// as no class.
std::optional<std::uint8_t> klasse(std::string_view code) { return behinderungsklasse_index(code); }

// The sex is copied from the discipline so that the two cannot disagree. The timing is fixed to
// manual, and without a stated number of decimals the result has two.
Wertungsteilnahme teilnahme(const Wertungsdisziplin& d, std::optional<double> leistung,
                            std::optional<std::uint8_t> klasse, std::uint32_t stellen = 2,
                            bool ohne_sportprothese = false) {
  return Wertungsteilnahme{.leistung = leistung,
                           .disziplin = d,
                           .nachkommastellen = stellen,
                           .elektronisch = false,
                           .maennlich = d.maennlich,
                           .ohne_sportprothese = ohne_sportprothese,
                           .behinderungsklasse = klasse};
}

// The index is the position among the twelve class codes, from A1 at 0 to E at 11, and is used
// directly as the table column. The match is exact, so lower case and unknown codes give no index.
TEST(Inklusion, Klassenindex) {
  EXPECT_EQ(behinderungsklasse_index("A1"), 0);
  EXPECT_EQ(behinderungsklasse_index("B2"), 7);
  EXPECT_EQ(behinderungsklasse_index("E"), 11);
  EXPECT_FALSE(behinderungsklasse_index("a1"));
  EXPECT_FALSE(behinderungsklasse_index(""));
  EXPECT_FALSE(behinderungsklasse_index("A7"));
}

// Die Faktortabelle gegen die veroeffentlichte, hier als Text je Zeile; "-" heisst kein Faktor.
TEST(Inklusion, Faktortabelle) {
  // One row per group, with the female factors first and the male ones second, each listing twelve
  // values in the order of Behinderungsklassen. Times shrink with factors below 1, distances and
  // heights grow with factors above 1.
  const char* zeilen[6][2] = {
      {"0.95 0.67 0.62 0.76 0.62 0.45 0.85 0.85 0.95 0.98 0.84 0.6",
       "0.95 0.87 0.69 0.82 0.69 0.51 0.86 0.9 0.95 0.98 0.89 0.6"},
      {"0.95 - 0.84 0.68 0.7 0.64 0.82 0.91 0.97 0.99 0.88 -", "0.95 - 0.93 0.84 0.82 0.73 0.86 0.91 0.97 0.99 0.94 -"},
      {"1.05 1.58 - - 1.26 - 1.44 1.25 1.05 1.05 1.27 -", "1.05 1.25 - - 1.24 - 1.54 1.21 1.05 1.05 1.26 -"},
      {"1.05 2.05 - 1.53 1.31 - 1.44 1.31 1.05 1.05 1.38 -", "1.05 1.44 - 1.48 1.25 - 1.34 1.23 1.05 1.05 1.21 -"},
      {"1.05 2.19 2.52 2.2 2.24 3.83 2.06 1.74 1.0 1.0 1.66 3.25",
       "1.05 1.61 1.88 1.56 1.7 2.58 1.52 1.4 1.0 1.0 1.72 2.26"},
      {"1.05 2.98 3.61 3.32 3.39 4.7 2.8 2.17 1.0 1.0 1.0 3.47",
       "1.05 2.5 3.19 2.5 2.56 4.07 2.43 2.04 1.0 1.0 1.0 3.69"},
  };
  for (std::uint8_t gruppe = 0; gruppe < 6; ++gruppe) {
    for (int m = 0; m < 2; ++m) {
      std::istringstream zeile(zeilen[gruppe][m]);
      for (std::uint8_t k = 0; k < 12; ++k) {
        SCOPED_TRACE("Gruppe " + std::to_string(gruppe) + (m ? " m " : " w ") + std::string(Behinderungsklassen[k]));
        std::string wert;
        zeile >> wert;
        const auto faktor = inklusionsfaktor(gruppe, m == 1, k);
        if (wert == "-") {
          EXPECT_FALSE(faktor);
        } else {
          double zahl = 0.0;
          // from_chars ignores the locale and rounds to the nearest double, as the compiler does
          // for a literal, so the factors can be compared for exact equality.
          std::from_chars(wert.data(), wert.data() + wert.size(), zahl);
          EXPECT_EQ(faktor, zahl);
        }
        // The table handed out as a whole must agree with the single lookup, including the gaps.
        EXPECT_EQ((m ? inklusionsfaktoren()[gruppe].maennlich : inklusionsfaktoren()[gruppe].weiblich)[k], faktor);
      }
    }
  }
  // 6 and 12 are the first indices past the end; they must give no factor instead of reading
  // outside the table.
  EXPECT_FALSE(inklusionsfaktor(6, false, 0));
  EXPECT_FALSE(inklusionsfaktor(0, false, 12));
}

TEST(Inklusion, Gruppen) {
  EXPECT_EQ(inklusionsgruppe(Sprint50w), 0);
  EXPECT_EQ(inklusionsgruppe(disziplin("Ausdauerlauf", "800m"sv, Kategorie::ausdauer, true)), 1);
  EXPECT_EQ(inklusionsgruppe(disziplin("Hochsprung", std::nullopt, Kategorie::sprung, true)), 2);
  EXPECT_EQ(inklusionsgruppe(disziplin("Risiko-Hochsprung", std::nullopt, Kategorie::sprung, true)), 2);
  // The name contains both words. Hochsprung has to win, or the discipline would get the factors
  // of the long jump.
  EXPECT_EQ(inklusionsgruppe(disziplin("Hochsprung statt Weitsprung", std::nullopt, Kategorie::sprung, true)), 2);
  EXPECT_EQ(inklusionsgruppe(Weitsprungm), 3);
  // The comparison of names is case-sensitive.
  EXPECT_EQ(inklusionsgruppe(disziplin("weitsprung", std::nullopt, Kategorie::sprung, true)), std::nullopt);
  EXPECT_EQ(inklusionsgruppe(disziplin("Fünfsprung", std::nullopt, Kategorie::sprung, true)), std::nullopt);
  EXPECT_EQ(inklusionsgruppe(Kugel3w), 4);
  EXPECT_EQ(inklusionsgruppe(disziplin("Ballwurf", "200g"sv, Kategorie::wurf, true)), 5);
  // The name alone is not enough for a throw: the same shot put has a group with 3kg but none with
  // 9kg.
  EXPECT_EQ(inklusionsgruppe(disziplin("Kugelstoß", "9kg"sv, Kategorie::wurf, true)), std::nullopt);
  EXPECT_EQ(inklusionsgruppe(disziplin("Schlagwurf", std::nullopt, Kategorie::wurf, true)), std::nullopt);
}

TEST(Inklusion, PunkteMitKlasse) {
  // Without a result there are no points, with or without a class; nullopt keeps this apart from a
  // result worth 0.
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Sprint50w, std::nullopt, std::nullopt)), std::nullopt);
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Sprint50w, std::nullopt, klasse("A1"))), std::nullopt);
  // Without a class the result is scored as it is. The next line applies 0.95 to the same 8.0 s,
  // and the shorter time earns more points.
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Sprint50w, 8.0, std::nullopt)), 366);
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Sprint50w, 8.0, klasse("A1"))), 413);  // 7.6 s
  // A4 has the male long jump factor 1.48, so 3.0 m counts as 4.44 m.
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Weitsprungm, 3.0, klasse("A4"))), 436);
  // Ohne Sportprothese: (3.0 + 1.0) × 1.48 = 5.92 m.
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Weitsprungm, 3.0, klasse("A4"), 2, true)), 585);
  // Das Zeichen wirkt nur mit Klasse und nur beim Weitsprung.
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Weitsprungm, 3.0, std::nullopt, 2, true)),
            punkte_mit_inklusion(teilnahme(Weitsprungm, 3.0, std::nullopt)));
  // A2 has the female shot put factor 2.19, and 5.0 × 2.19 = 10.95. The missing prosthesis adds no
  // metre here, so both calls give 510.
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Kugel3w, 5.0, klasse("A2"), 2, true)), 510);  // 10.95 m
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Kugel3w, 5.0, klasse("A2"))), 510);
  // Eine Sprintzeit wird nach dem Faktor gerundet: 9.1 × 0.95 = 8.645.
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Sprint50w, 9.1, klasse("A1"), 1)), 304);  // als 8.6
  EXPECT_EQ(punkte_mit_inklusion(teilnahme(Sprint50w, 9.1, klasse("A1"), 2)), 299);  // als 8.65
}

TEST(Inklusion, VerschlosseneDisziplinen) {
  struct Fall {
    Wertungsdisziplin d;
    std::string_view klasse;
  };
  const auto ausdauer = disziplin("Ausdauerlauf", "800m"sv, Kategorie::ausdauer, false);
  const auto hoch = disziplin("Hochsprung", std::nullopt, Kategorie::sprung, true);
  const auto weit = disziplin("Weitsprung", std::nullopt, Kategorie::sprung, false);
  // Two reasons close a discipline. Most rows hit a gap in the factor table, such as the 800m for
  // A2; the last two have no group at all, one because of its 9kg and one because of its name.
  const Fall faelle[] = {
      {ausdauer, "A2"}, {ausdauer, "E"}, {hoch, "A3"}, {hoch, "A4"}, {hoch, "A6"}, {hoch, "E"},
      {weit, "A3"},     {weit, "A6"},    {weit, "E"},
      {disziplin("Wurf", "9kg"sv, Kategorie::wurf, false), "A1"},
      {disziplin("Fünfsprung", std::nullopt, Kategorie::sprung, false), "C1"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.d.name) + " " + std::string(f.klasse));
    EXPECT_TRUE(inklusionsfaktor_fehlt(f.d, f.d.maennlich, *klasse(f.klasse)));
    // A result of 3.0 is present, so the missing points can only come from the missing factor.
    EXPECT_EQ(punkte_mit_inklusion(teilnahme(f.d, 3.0, klasse(f.klasse))), std::nullopt);
  }
  EXPECT_FALSE(inklusionsfaktor_fehlt(ausdauer, false, *klasse("A1")));
  // The discipline is female while the argument says male. For A4 both halves hold a factor, 1.53
  // and 1.48, so neither call reports a gap.
  EXPECT_FALSE(inklusionsfaktor_fehlt(weit, true, *klasse("A4")));
  // Die Haelfte der Tabelle waehlt das Geschlecht, das mitgegeben wird.
  EXPECT_FALSE(inklusionsfaktor_fehlt(weit, false, *klasse("A4")));
}

}  // namespace
}  // namespace kadu_kern
