/*
 * Checks the table of certificate thresholds by age and sex, first through the lookup function
 * with chosen ages and then row by row on the table itself.
 */
#include "kadu-kern/urkundenschwellen.hpp"

#include <gtest/gtest.h>

namespace {

using kadu_kern::Geschlecht;
using kadu_kern::Urkundenschwellen;
using kadu_kern::urkundenschwellen;

TEST(Urkundenschwellen, NurZwischenAchtUndZwanzigJeGeschlecht) {
  struct Fall {
    std::int64_t alter;
    Geschlecht geschlecht;
    std::optional<Urkundenschwellen> erwartet;
  };
  // Ages 7 and 21 lie just outside the range at either end, and a negative age must also give no
  // value.
  const Fall faelle[] = {
      {7, Geschlecht::weiblich, std::nullopt},
      {8, Geschlecht::weiblich, Urkundenschwellen{475, 625}},
      {8, Geschlecht::maennlich, Urkundenschwellen{450, 575}},
      {10, Geschlecht::weiblich, Urkundenschwellen{625, 825}},
      {12, Geschlecht::maennlich, Urkundenschwellen{750, 975}},
      {20, Geschlecht::maennlich, Urkundenschwellen{1275, 1550}},
      {21, Geschlecht::maennlich, std::nullopt},
      {-3, Geschlecht::weiblich, std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.alter);
    EXPECT_EQ(urkundenschwellen(f.alter, f.geschlecht), f.erwartet);
  }
}

TEST(Urkundenschwellen, JedesAlterGenauEinmalUndDieEhrenurkundeUeberDerSiegerurkunde) {
  for (std::size_t i = 0; i < kadu_kern::URKUNDENSCHWELLEN.size(); ++i) {
    const auto& zeile = kadu_kern::URKUNDENSCHWELLEN[i];
    SCOPED_TRACE(zeile.alter);
    // Row i must hold the starting age plus i, so a gap, a duplicate or two swapped rows fails
    // here.
    EXPECT_EQ(zeile.alter, kadu_kern::UrkundenschwellenAbAlter + static_cast<std::int64_t>(i));
    // The comparison is strict: equal thresholds would leave no range for the winner certificate.
    EXPECT_LT(zeile.weiblich.sieger, zeile.weiblich.ehren);
    EXPECT_LT(zeile.maennlich.sieger, zeile.maennlich.ehren);
  }
}

}  // namespace
