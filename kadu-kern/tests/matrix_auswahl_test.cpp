#include "kadu-kern/disziplinen_matrix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kadu_kern {
namespace {

using Paare = std::vector<std::pair<std::string, std::string>>;

GeleseneMatrixauswahl lies(const Paare& paare, Wertungssystem ws = Wertungssystem::wettkampf) {
  const auto spalten = matrix_spalten(ws);
  return lies_matrixauswahl(paare, ws, spalten);
}

using Bereich = std::pair<std::int64_t, std::int64_t>;

TEST(Matrixauswahl, FelderZuBereichen) {
  struct Fall {
    const char* beschreibung;
    Paare paare;
    Matrixauswahl auswahl;
  };
  const std::vector<Fall> faelle = {
      {"feste und Radio-Zelle derselben Variante ergeben einen Bereich",
       {{"zelle_fix__sprint_50m_w_9_12__w__12", "1"}, {"zelle_radio__sprint__w__13", "sprint_50m_w_9_12"}},
       {{{"sprint_50m_w_9_12", "w"}, Bereich{12, 13}}}},
      {"ein Bereich ab 20+ gilt ab 20 Jahren", {{"zelle_fix__kugelstoss_7_26kg_m_20_99__m__99", "1"}},
       {{{"kugelstoss_7_26kg_m_20_99", "m"}, Bereich{20, 99}}}},
      {"19 und 20+ sind Nachbarn", {{"zelle_multi__x__m__18", "1"}, {"zelle_multi__x__m__19", ""}, {"zelle_fix__x__m__99", "1"}},
       {{{"x", "m"}, Bereich{18, 99}}}},
      {"die Kategorie eines Radiofelds zaehlt nicht, der Wert ist der Schluessel",
       {{"zelle_radio__wurf__m__11", "ballwurf_200g_m_11_99"}}, {{{"ballwurf_200g_m_11_99", "m"}, Bereich{11, 11}}}},
      {"ungueltige Felder zaehlen nicht",
       {{"zelle_radio__sprint__w__9", ""},
        {"zelle_fix__a__w__9__x", "1"},
        {"zelle_fix__a__w__13a", "1"},
        {"zelle_fix__a__w", "1"},
        {"zelle_andere__a__w__9", "1"},
        {"sprint_messgenauigkeit", "zehntel"}},
       {}},
      {"je Name nur das erste Paar", {{"zelle_radio__sprint__w__9", "a"}, {"zelle_radio__sprint__w__9", "b"}},
       {{{"a", "w"}, Bereich{9, 9}}}},
      {"Spalten wie gespeicherte Ganzzahlen gelesen, fremde Spalten ignoriert",
       {{"zelle_fix__a__w__ 1_0", "1"}, {"zelle_fix__a__w__+11", "1"}, {"zelle_fix__a__w__٩", "1"}, {"zelle_fix__a__w__5", "1"}},
       {{{"a", "w"}, Bereich{9, 11}}}},
      {"der Geschlechtscode bleibt, wie er steht", {{"zelle_fix__a__W__9", "1"}}, {{{"a", "W"}, Bereich{9, 9}}}},
      {"geteilt wird von links", {{"zelle_fix___a__w__9", "1"}}, {{{"_a", "w"}, Bereich{9, 9}}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.beschreibung);
    const auto gelesen = lies(f.paare);
    EXPECT_EQ(gelesen.auswahl, f.auswahl);
    EXPECT_TRUE(gelesen.fehler.empty()) << gelesen.fehler.front();
  }
}

TEST(Matrixauswahl, LueckenUndFremdeSpaltenSindFehlerMitDemNamenDerDisziplin) {
  const auto gelesen = lies({{"zelle_fix__sprint_50m_w_9_12__w__8", "1"},
                             {"zelle_fix__sprint_50m_w_9_12__w__9", "1"},
                             {"zelle_radio__sprint__w__11", "sprint_50m_w_9_12"},
                             {"zelle_fix__unbekannt__m__3", "1"},
                             {"zelle_fix__hochsprung_w_9_99__w__10", "1"}});
  EXPECT_EQ(gelesen.fehler,
            (std::vector<std::string>{
                "Sprint: Auswahl enthält eine Lücke - bitte einen zusammenhängenden Bereich wählen.",
                "unbekannt: Auswahl passt nicht mehr zum aktuellen Wertungssystem - bitte Seite neu laden und erneut "
                "auswählen."}));
  EXPECT_EQ(gelesen.auswahl, (Matrixauswahl{{{"hochsprung_w_9_99", "w"}, Bereich{10, 10}}}));
  // Im Wettbewerb sind 11 bis 19 keine Spalten.
  const auto wettbewerb = lies({{"zelle_fix__schlagwurf_klasse_1_2__w__12", "1"}}, Wertungssystem::wettbewerb);
  ASSERT_EQ(wettbewerb.fehler.size(), 1u);
  EXPECT_TRUE(wettbewerb.fehler[0].starts_with("Schlagwurf: Auswahl passt nicht mehr")) << wettbewerb.fehler[0];
}

}  // namespace
}  // namespace kadu_kern
