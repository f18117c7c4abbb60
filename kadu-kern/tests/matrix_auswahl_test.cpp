/*
 * Checks how posted form fields of the discipline matrix become a selection with one column range
 * per pair of config key and sex code. A field name carries the kind, the key or category, the sex
 * and the column; lies hands such fields to lies_matrixauswahl together with the columns of the
 * scoring system. The tests compare three parts of the result side by side: the accepted ranges in
 * auswahl, messages in fehler for gaps and for variants without any existing column, and messages
 * in nicht_uebernommen for cells that are dropped while the rest stands.
 */
#include "kadu-kern/disziplinen_matrix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kadu_kern {
namespace {

using Paare = std::vector<std::pair<std::string, std::string>>;

// Derives the columns from the same scoring system that it passes on, so the two arguments cannot
// disagree. The pairs are a vector and not a map because a name may occur twice, and then the
// first pair wins.
GeleseneMatrixauswahl lies(const Paare& paare, Wertungssystem ws = Wertungssystem::wettkampf) {
  const auto spalten = matrix_spalten(ws);
  return lies_matrixauswahl(paare, ws, spalten);
}

using Bereich = std::pair<std::int64_t, std::int64_t>;

// For fix and multi fields the presence of the field counts, not its value: the empty value at
// column 19 still joins 18 and 99, where a missing 19 would leave a gap. A radio field names the
// variant in its value, so an empty one selects nothing.
TEST(Matrixauswahl, FelderZuBereichen) {
  struct Fall {
    const char* beschreibung;
    Paare paare;
    Matrixauswahl auswahl;
  };
  // Column 99 stands for 20 and older: alone it gives {20, 99}, after 19 it extends the range to
  // 99. Column texts may have a leading space, a sign, an underscore between digits or non-ASCII
  // digits, so the last case reads 10, 11 and 9 and yields 9 to 11 whatever their order. A suffix
  // as in 13a makes the field invalid.
  const std::vector<Fall> faelle = {
      {"feste und Radio-Zelle derselben Variante ergeben einen Bereich",
       {{"zelle_fix__sprint_50m_w_9_12__w__12", "1"}, {"zelle_radio__sprint__w__13", "sprint_50m_w_9_12"}},
       {{{"sprint_50m_w_9_12", "w"}, Bereich{12, 13}}}},
      {"ein Bereich ab 20+ gilt ab 20 Jahren", {{"zelle_fix__kugelstoss_7_26kg_m_20_99__m__99", "1"}},
       {{{"kugelstoss_7_26kg_m_20_99", "m"}, Bereich{20, 99}}}},
      {"19 und 20+ sind Nachbarn",
       {{"zelle_multi__weitsprung_m_9_99__m__18", "1"},
        {"zelle_multi__weitsprung_m_9_99__m__19", ""},
        {"zelle_fix__weitsprung_m_9_99__m__99", "1"}},
       {{{"weitsprung_m_9_99", "m"}, Bereich{18, 99}}}},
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
      {"je Name nur das erste Paar",
       {{"zelle_radio__sprung__w__9", "weitsprung_w_9_99"}, {"zelle_radio__sprung__w__9", "hochsprung_w_9_99"}},
       {{{"weitsprung_w_9_99", "w"}, Bereich{9, 9}}}},
      {"Spalten wie gespeicherte Ganzzahlen gelesen",
       {{"zelle_fix__weitsprung_w_9_99__w__ 1_0", "1"},
        {"zelle_fix__weitsprung_w_9_99__w__+11", "1"},
        {"zelle_fix__weitsprung_w_9_99__w__٩", "1"}},
       {{{"weitsprung_w_9_99", "w"}, Bereich{9, 11}}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.beschreibung);
    const auto gelesen = lies(f.paare);
    EXPECT_EQ(gelesen.auswahl, f.auswahl);
    // The streamed front() is evaluated only when the expectation fails, so it never runs on an
    // empty vector.
    EXPECT_TRUE(gelesen.fehler.empty()) << gelesen.fehler.front();
    EXPECT_TRUE(gelesen.nicht_uebernommen.empty()) << gelesen.nicht_uebernommen.front();
  }
}

// Was die Matrix nicht als Zelle anbietet, faellt aus der Auswahl und wird mit dem
// Grund genannt, mit der Disziplin, die dort passt; der Rest gilt.
TEST(Matrixauswahl, NichtAngeboteneZellenWerdenMitGrundGenannt) {
  struct Fall {
    const char* beschreibung;
    Wertungssystem ws;
    Paare paare;
    Matrixauswahl auswahl;
    std::vector<std::string> nicht_uebernommen;
  };
  // Dropped columns of one variant and sex share one message: neighbours shrink to 8-9, separate
  // ones are listed as 10, 12. In the key case, zelle_fix___a__w__9 is cut at the first double
  // underscore, which leaves _a as the key.
  const std::vector<Fall> faelle = {
      {"der 800-m-Lauf der Jungen beginnt mit 10; mit 8 und 9 laufen sie 1000 m",
       Wertungssystem::wettkampf,
       {{"zelle_multi__ausdauer_800m_m_10_99__m__8", "1"},
        {"zelle_multi__ausdauer_800m_m_10_99__m__9", "1"},
        {"zelle_radio__ausdauer__m__10", "ausdauer_800m_m_10_99"},
        {"zelle_radio__ausdauer__m__11", "ausdauer_800m_m_10_99"}},
       {{{"ausdauer_800m_m_10_99", "m"}, Bereich{10, 11}}},
       {"Nicht übernommen: Ausdauerlauf (800m) für Jungen 8-9 – das Regelwerk bietet die Disziplin dort nicht an; "
        "passend: Ausdauerlauf (1000m)."}},
      {"nur nicht angebotene Zellen: die Variante ist nicht gewaehlt",
       Wertungssystem::wettkampf,
       {{"zelle_multi__ausdauer_800m_m_10_99__m__8", "1"}},
       {},
       {"Nicht übernommen: Ausdauerlauf (800m) für Jungen 8 – das Regelwerk bietet die Disziplin dort nicht an; "
        "passend: Ausdauerlauf (1000m)."}},
      {"eine Disziplin nur der Maedchen, fuer Jungen gepostet",
       Wertungssystem::wettkampf,
       {{"zelle_fix__ausdauer_2000m_w_10_15__m__10", "1"}, {"zelle_fix__ausdauer_2000m_w_10_15__m__12", "1"}},
       {},
       {"Nicht übernommen: Ausdauerlauf (2000m) für Jungen 10, 12 – das Regelwerk bietet die Disziplin für Jungen "
        "nicht an."}},
      {"ein Schluessel, den das Regelwerk nicht kennt, von links geteilt",
       Wertungssystem::wettkampf,
       {{"zelle_fix___a__w__9", "1"}},
       {},
       {"Nicht übernommen: _a für Mädchen 9 – das Regelwerk bietet die Disziplin für Mädchen nicht an."}},
      {"der Geschlechtscode bleibt, wie er steht, und passt zu keinem",
       Wertungssystem::wettkampf,
       {{"zelle_fix__weitsprung_w_9_99__W__9", "1"}},
       {},
       {"Nicht übernommen: Weitsprung für das unbekannte Geschlecht „W“."}},
      {"eine Spalte, die es nicht gibt, neben guten",
       Wertungssystem::wettkampf,
       {{"zelle_fix__weitsprung_w_9_99__w__5", "1"}, {"zelle_fix__weitsprung_w_9_99__w__9", "1"}},
       {{{"weitsprung_w_9_99", "w"}, Bereich{9, 9}}},
       {"Nicht übernommen: Weitsprung für Mädchen, Spalte 5 – die Spalte gibt es im Wertungssystem der "
        "Veranstaltung nicht."}},
      {"im Wettbewerb nach Klassenstufen, mit allen passenden",
       Wertungssystem::wettbewerb,
       {{"zelle_multi__lauf_ueber_10_minuten_klasse_1_2__w__2", "1"},
        {"zelle_multi__lauf_ueber_10_minuten_klasse_1_2__w__3", "1"}},
       {{{"lauf_ueber_10_minuten_klasse_1_2", "w"}, Bereich{2, 2}}},
       {"Nicht übernommen: Lauf über 10 Minuten (10min) für Mädchen Klasse 3 – das Regelwerk bietet die Disziplin "
        "dort nicht an; passend: Crosslauf, Lauf über 15 Minuten (15min) oder Transportlauf."}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.beschreibung);
    const auto gelesen = lies(f.paare, f.ws);
    EXPECT_EQ(gelesen.auswahl, f.auswahl);
    EXPECT_EQ(gelesen.nicht_uebernommen, f.nicht_uebernommen);
    // Column 5 next to 9 would count as a gap if columns that do not exist were not taken out
    // first, so fehler has to stay empty here.
    EXPECT_TRUE(gelesen.fehler.empty()) << gelesen.fehler.front();
  }
}

// A fault costs only the variant it belongs to. Column 3 of unbekannt has no existing column
// beside it, which makes it an error, unlike column 5 next to column 9 in the test above.
TEST(Matrixauswahl, LueckenUndFremdeSpaltenSindFehlerMitDemNamenDerDisziplin) {
  // Columns 8 and 9 come from fix fields and 11 from a radio field. The missing 10 shows only if
  // all three are pooled under the same variant.
  const auto gelesen = lies({{"zelle_fix__sprint_50m_w_9_12__w__8", "1"},
                             {"zelle_fix__sprint_50m_w_9_12__w__9", "1"},
                             {"zelle_radio__sprint__w__11", "sprint_50m_w_9_12"},
                             {"zelle_fix__unbekannt__m__3", "1"},
                             {"zelle_fix__hochsprung_w_9_99__w__10", "1"}});
  // A key without a known discipline has no display name, so its message starts with the key
  // itself.
  EXPECT_EQ(gelesen.fehler,
            (std::vector<std::string>{
                "Sprint: Auswahl enthält eine Lücke - bitte einen zusammenhängenden Bereich wählen.",
                "unbekannt: Auswahl passt nicht mehr zum aktuellen Wertungssystem - bitte Seite neu laden und erneut "
                "auswählen."}));
  EXPECT_EQ(gelesen.auswahl, (Matrixauswahl{{{"hochsprung_w_9_99", "w"}, Bereich{10, 10}}}));
  // Im Wettbewerb sind 11 bis 19 keine Spalten.
  const auto wettbewerb = lies({{"zelle_fix__schlagwurf_klasse_1_2__w__12", "1"}}, Wertungssystem::wettbewerb);
  // Stops the test here if the count is wrong, because the next line reads element 0.
  ASSERT_EQ(wettbewerb.fehler.size(), 1u);
  EXPECT_TRUE(wettbewerb.fehler[0].starts_with("Schlagwurf: Auswahl passt nicht mehr")) << wettbewerb.fehler[0];
}

}  // namespace
}  // namespace kadu_kern
