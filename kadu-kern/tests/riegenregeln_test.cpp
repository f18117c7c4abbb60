/*
 * Checks the rules that decide whether a pupil may start in a discipline. The tests build on each
 * other from the inside out: first the age and the value that is compared with the range, then the
 * range check itself, and last the full decision, which adds sex and the inclusion factor. The
 * scoring system decides which value counts, so the first and last tests run cases under both
 * systems. No state is shared between tests.
 */
#include "kadu-kern/riegenregeln.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kadu_kern {
namespace {

constexpr auto Wettkampf = Wertungssystem::wettkampf;
constexpr auto Wettbewerb = Wertungssystem::wettbewerb;
constexpr std::int64_t Gross = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Klein = std::numeric_limits<std::int64_t>::min();
constexpr std::uint8_t A3 = 2;  // Index der Behinderungsklasse "A3"

// Whether von and bis mean ages or class levels is settled only by the scoring system the
// discipline is later checked under. Without a kennwert the field stays empty, as for the high
// jump below.
Disziplin disziplin(std::string name, Kategorie kategorie, Geschlecht geschlecht, std::int64_t von, std::int64_t bis,
                    std::optional<std::string> kennwert = std::nullopt) {
  Disziplin d;
  d.name = std::move(name);
  d.kategorie = kategorie;
  d.geschlecht = geschlecht;
  d.altersklasse_von = von;
  d.altersklasse_bis = bis;
  d.kennwert = std::move(kennwert);
  return d;
}

TEST(Riegenregeln, AlterUndBereichswert) {
  EXPECT_EQ(alter_im_jahr(2026, 2014), 12);
  // A birth year after the reference year gives a negative age, not an empty result; emptiness is
  // kept for overflow.
  EXPECT_EQ(alter_im_jahr(2026, 2030), -4);
  EXPECT_EQ(alter_im_jahr(2026, Klein), std::nullopt);  // Ueberlauf
  EXPECT_EQ(alter_im_jahr(Klein, 1), std::nullopt);
  // Extreme operands alone are no overflow: the difference is 0 and fits.
  EXPECT_EQ(alter_im_jahr(Gross, Gross), 0);

  struct Fall {
    std::string klasse;
    std::int64_t geburtsjahr;
    Wertungssystem system;
    std::optional<std::int64_t> wert;
  };
  // Wettkampf takes the age, 2026 - 2014 = 12, whatever the class text says. Wettbewerb takes the
  // digits the class text begins with, so "5a" gives 5, "07b" gives 7 and "Klasse 5" gives
  // nothing. The birth year Klein therefore spoils only the Wettkampf value.
  const Fall faelle[] = {
      {"5a", 2014, Wettkampf, 12},         {"5a", 2014, Wettbewerb, 5},
      {"Klasse 5", 2014, Wettbewerb, std::nullopt}, {"Klasse 5", 2014, Wettkampf, 12},
      {"07b", Klein, Wettbewerb, 7},       {"07b", Klein, Wettkampf, std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.klasse + " " + std::to_string(f.geburtsjahr));
    EXPECT_EQ(bereichswert(f.klasse, f.geburtsjahr, 2026, f.system), f.wert);
  }
}

TEST(Riegenregeln, BereichSchliesstBeideGrenzenEin) {
  const auto d = disziplin("Sprint", Kategorie::sprint, Geschlecht::weiblich, 9, 12, "50m");
  struct Fall {
    std::optional<std::int64_t> wert;
    bool drin;
  };
  // A missing value lies in no range, so a pupil without a usable age or class level is turned
  // away here.
  const Fall faelle[] = {{8, false}, {9, true}, {12, true}, {13, false}, {std::nullopt, false}};
  for (const auto& f : faelle) EXPECT_EQ(im_bereich(f.wert, d), f.drin) << f.wert.value_or(-1);
}

TEST(Riegenregeln, DisziplinPasstNachGeschlechtBereichUndInklusion) {
  const auto hochsprung = disziplin("Hochsprung", Kategorie::sprung, Geschlecht::weiblich, 5, 12);
  const auto kugel = disziplin("Kugelstoß", Kategorie::wurf, Geschlecht::weiblich, 5, 12, "3kg");
  const auto jungen = disziplin("Hochsprung", Kategorie::sprung, Geschlecht::maennlich, 5, 12);

  // Ohne Faktor fuer A3 ist der Hochsprung verschlossen, der Kugelstoss nicht.
  EXPECT_TRUE(inklusion_verschlossen(hochsprung, Geschlecht::weiblich, A3));
  EXPECT_FALSE(inklusion_verschlossen(kugel, Geschlecht::weiblich, A3));
  // Without a Behinderungsklasse the missing factor shuts nobody out.
  EXPECT_FALSE(inklusion_verschlossen(hochsprung, Geschlecht::weiblich, std::nullopt));

  Schueler anna;
  anna.klasse = "5a";
  anna.geschlecht = Geschlecht::weiblich;
  anna.geburtsjahr = 2014;  // 12 im Jahr 2026, Klassenstufe 5
  // Each variant differs from anna in one field, so a failing case points to one rule.
  Schueler mit_a3 = anna;
  mit_a3.behinderungsklasse = A3;
  Schueler zu_alt = anna;
  zu_alt.geburtsjahr = 2013;
  // The cases hold pointers, so the disciplines and pupils must outlive the table.
  struct Fall {
    const char* name;
    const Disziplin* disziplin;
    const Schueler* schueler;
    Wertungssystem system;
    bool passt;
  };
  // The factor is asked for only in Wettkampf. The pupil born in 2013 is 13 there and exceeds the
  // limit of 12, while Wettbewerb compares class level 5 with the same range 5 to 12 and lets her
  // in.
  const Fall faelle[] = {
      {"passt", &hochsprung, &anna, Wettkampf, true},
      {"anderes Geschlecht", &jungen, &anna, Wettkampf, false},
      {"A3 ohne Faktor im Wettkampf", &hochsprung, &mit_a3, Wettkampf, false},
      {"A3 zaehlt im Wettbewerb nicht", &hochsprung, &mit_a3, Wettbewerb, true},
      {"A3 mit Faktor", &kugel, &mit_a3, Wettkampf, true},
      {"13 Jahre zu alt", &hochsprung, &zu_alt, Wettkampf, false},
      {"im Wettbewerb zaehlt die Klassenstufe", &hochsprung, &zu_alt, Wettbewerb, true},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(disziplin_passt(*f.disziplin, *f.schueler, 2026, f.system), f.passt) << f.name;
  }
}

}  // namespace
}  // namespace kadu_kern
