/*
 * Checks the decimal text of a double and the rounding that works on that text. The text holds the
 * shortest digits that still identify the number, written out without an exponent, and
 * runde_dezimal rounds those digits half away from zero. The tests therefore fix the text first
 * and the rounding after it.
 */
#include "kadu-kern/runden.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kadu_kern {
namespace {

TEST(Runden, KuerzesterDezimaltextOhneExponent) {
  EXPECT_EQ(kuerzester_dezimaltext(2.675), "2.675");
  // The sum is not the double nearest to 0.3, so it takes 17 digits to tell the two apart.
  EXPECT_EQ(kuerzester_dezimaltext(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(kuerzester_dezimaltext(1e21), "1000000000000000000000");
  EXPECT_EQ(kuerzester_dezimaltext(1e-7), "0.0000001");
  EXPECT_EQ(kuerzester_dezimaltext(-0.0), "-0");
  // The shortest digits are 5e-324, which puts 323 zeros between the point and the 5.
  EXPECT_EQ(kuerzester_dezimaltext(std::numeric_limits<double>::denorm_min()), "0." + std::string(323, '0') + "5");
}

TEST(Runden, GrosseZahlenMitKuerzestenZiffernStattBinaerwert) {
  struct Fall {
    double wert;
    std::string text;
  };
  // Zeros fill the places after the shortest digits, not the exact binary value:
  // 1.0000000000000003e17 is stored as 100000000000000032 but prints with 30 at the end.
  const Fall faelle[] = {
      {1e23, "100000000000000000000000"},
      {1.0000000000000003e17, "100000000000000030"},
      {-1.0000000000000003e17, "-100000000000000030"},
      {9007199254740992.0, "9007199254740992"},  // 2^53
      {9007199254740994.0, "9007199254740994"},
      {1.5e300, "15" + std::string(299, '0')},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(kuerzester_dezimaltext(f.wert), f.text);
    // Der Text liest sich zur selben Zahl zurueck.
    if (std::isfinite(f.wert)) {
      EXPECT_EQ(std::stod(f.text), f.wert);
    }
  }
  // Die gerundete Zahl bleibt, wenn es nichts zu runden gibt.
  EXPECT_EQ(runde_dezimal(2, 1e23), 1e23);
}

TEST(Runden, HalbVonNullWegAufDemKuerzestenText) {
  struct Fall {
    std::uint32_t stellen;
    double wert;
    double erwartet;
  };
  // Only the first dropped digit decides. For 8.645 to one place that is the 4, giving 8.6;
  // rounding in two steps through 8.65 would wrongly reach 8.7. In 9.995 the carry runs through
  // the nines to 10. More places than the text has leave the value alone.
  const Fall faelle[] = {
      // Der genaue Wert von 2.675 liegt darunter, sein kuerzester Text aber nicht.
      {2, 2.675, 2.68},
      {2, 0.125, 0.13},
      {2, 9.995, 10.0},
      {2, 1.004, 1.0},
      {0, -2.5, -3.0},
      {0, 2.4999, 2.0},
      {0, 99.5, 100.0},
      {3, 1.5, 1.5},
      {1, 8.645, 8.6},
      {2, 8.645, 8.65},
      {1, 0.95, 1.0},
      {1, -0.05, -0.1},
      {0, 1e21, 1e21},
      {4, 1e-7, 0.0},
      {6, 5e-7, 0.000001},
      {4000000000u, 0.1, 0.1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(kuerzester_dezimaltext(f.wert) + " auf " + std::to_string(f.stellen));
    EXPECT_EQ(runde_dezimal(f.stellen, f.wert), f.erwartet);
  }
}

TEST(Runden, VorzeichenUndSonderwerte) {
  const double null = runde_dezimal(0, -0.4);
  EXPECT_EQ(null, 0.0);
  // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(null));
  EXPECT_TRUE(std::isnan(runde_dezimal(2, std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(runde_dezimal(2, -std::numeric_limits<double>::infinity()),
            -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace kadu_kern
