/*
 * Pins how the Regelwerk data is cut into a matrix: which age or class columns a Wertungssystem
 * has, how they are labelled, which disciplines a Geschlecht gets and in which order, and how a
 * config_key turns into a display name. The expected lists are compared as whole vectors, so an
 * extra entry or a swapped pair fails as well as a missing one.
 */
#include "kadu-kern/disziplinen_matrix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kadu_kern {
namespace {

TEST(DisziplinenMatrix, SpaltenUndBeschriftungen) {
  EXPECT_EQ(matrix_spalten(Wertungssystem::wettkampf),
            (std::vector<std::int64_t>{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 99}));
  EXPECT_EQ(matrix_spalten(Wertungssystem::wettbewerb), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(spaltenbeschriftung(Wertungssystem::wettkampf, 8), "8");
  // 99 is the last wettkampf column and collects the ages from 20 on, so its label differs from
  // its number.
  EXPECT_EQ(spaltenbeschriftung(Wertungssystem::wettkampf, 99), "20+");
  EXPECT_EQ(spaltenbeschriftung(Wertungssystem::wettbewerb, 10), "Kl. 10");
}

TEST(DisziplinenMatrix, VariantenEinesGeschlechtsInFesterReihenfolge) {
  // Kategorie, dann Name nach Bytes, dann die Zahl des Kennwerts, dann ak_von.
  std::vector<std::string> sprint_und_sprung;
  for (const auto& v : regelwerk_disziplinen_fuer_geschlecht(Wertungssystem::wettkampf, Geschlecht::weiblich)) {
    if (v.kategorie == Kategorie::sprint || v.kategorie == Kategorie::sprung) sprint_und_sprung.push_back(v.config_key);
    // The filter must not let through a variant without a configuration for the Geschlecht asked
    // for, or a caller reading it would get nothing.
    EXPECT_TRUE(v.konfiguration->fuer(Geschlecht::weiblich)) << v.config_key;
  }
  // Sorting the Kennwert as text would put 100m before 50m; as numbers the order is 50, 75, 100.
  EXPECT_EQ(sprint_und_sprung, (std::vector<std::string>{"sprint_50m_w_9_12", "sprint_75m_w_13_14", "sprint_100m_w_15_99",
                                                         "hochsprung_w_9_99", "weitsprung_w_9_99"}));
  const auto jungen = regelwerk_disziplinen_fuer_geschlecht(Wertungssystem::wettkampf, Geschlecht::maennlich);
  EXPECT_EQ(jungen.back().config_key, "ausdauer_3000m_m_14_99");

  // Im Wettbewerb stehen alle Disziplinen beiden offen; Schlagwurf der Stufen 1-2 vor 3-4.
  const auto w = regelwerk_disziplinen_fuer_geschlecht(Wertungssystem::wettbewerb, Geschlecht::weiblich);
  // Equal sizes show that the Geschlecht filter drops nothing in the wettbewerb.
  EXPECT_EQ(w.size(), disziplinen_des_regelwerks(Wertungssystem::wettbewerb).size());
  std::vector<std::string> schlagwurf;
  for (const auto& v : w) {
    if (v.name == "Schlagwurf") schlagwurf.push_back(v.config_key);
  }
  EXPECT_EQ(schlagwurf, (std::vector<std::string>{"schlagwurf_klasse_1_2", "schlagwurf_klasse_3_4", "schlagwurf_klasse_5_6",
                                                  "schlagwurf_klasse_7_8", "schlagwurf_klasse_9_10"}));
}

TEST(DisziplinenMatrix, NameAusDemRegelwerkOderDerSchluessel) {
  EXPECT_EQ(disziplinname_aus_regelwerk(Wertungssystem::wettkampf, "kugelstoss_3kg_w_12_17"), "Kugelstoß");
  // The key belongs to the wettkampf only. A key the chosen Regelwerk does not know comes back
  // unchanged instead of as an empty name.
  EXPECT_EQ(disziplinname_aus_regelwerk(Wertungssystem::wettbewerb, "kugelstoss_3kg_w_12_17"), "kugelstoss_3kg_w_12_17");
  EXPECT_EQ(disziplinname_aus_regelwerk(Wertungssystem::wettbewerb, "schlagwurf_klasse_1_2"), "Schlagwurf");
}

}  // namespace
}  // namespace kadu_kern
