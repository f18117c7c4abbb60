/*
 * Checks the discipline matrix as a model of rows and cells. Stored disciplines, scoring system
 * and sex go into baue_disziplinmatrix, which yields the rows; radiogruppen_eindeutig then edits
 * them in place, while zeilen_zusammenfassen returns a shorter list. matrix_luecken starts from
 * the stored disciplines instead and reports the columns in which a category is missing. The
 * helpers gespeichert and zelle build the input and turn a cell into short text, so the tables can
 * state expectations such as radio* for a checked radio cell.
 */
#include "kadu-kern/disziplinen_matrix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kadu_kern {
namespace {

constexpr auto W = Geschlecht::weiblich;
constexpr auto M = Geschlecht::maennlich;
constexpr auto Wettkampf = Wertungssystem::wettkampf;
constexpr auto Wettbewerb = Wertungssystem::wettbewerb;

// Neither the range nor the category is derived from the key, so a test can store 8 to 13 for
// sprint_50m_w_9_12. A row that is not a sprint needs its category passed wherever the result
// depends on it; otherwise it counts as a sprint.
Disziplin gespeichert(std::int64_t id, std::string config_key, Geschlecht g, std::int64_t von, std::int64_t bis,
                      Kategorie kategorie = Kategorie::sprint) {
  Disziplin d;
  d.id = id;
  d.config_key = std::move(config_key);
  d.kategorie = kategorie;
  d.geschlecht = g;
  d.altersklasse_von = von;
  d.altersklasse_bis = bis;
  return d;
}

// Die Zelle einer Variante in einer Spalte als kurzer Text: Art, "*" wenn angehakt.
std::string zelle(const std::vector<MatrixZeile>& zeilen, std::string_view config_key, std::int64_t spalte) {
  for (const auto& zeile : zeilen) {
    for (const auto& z : zeile.zellen) {
      // A cell may carry another key than its row, as merged rows show. An empty cell therefore
      // counts only in the variant's own row, while an occupied one is found in whichever row
      // holds it.
      if (z.config_key == config_key && z.spalte == spalte && (z.art != Zellenart::leer || zeile.config_key == config_key)) {
        return std::string(text(z.art)) + (z.checked ? "*" : "");
      }
    }
  }
  // Kept apart from leer: leer means the variant has a row but is not offered in this column,
  // fehlt means that there is no such row or column at all. No table expects fehlt, so a mistyped
  // key fails.
  return "fehlt";
}

struct Fall {
  const char* beschreibung;
  Wertungssystem wertungssystem;
  Geschlecht geschlecht;
  std::vector<Disziplin> gespeichert;
  std::int64_t spalte;
  // Only the cells listed here are compared; other variants in the same column may change without
  // failing the case.
  std::vector<std::pair<const char*, const char*>> zellen;  // config_key -> erwartete Zelle
};

// A fix cell is the only choice of its category in that column, a radio cell competes with others,
// and leer is not offered. Jumps in the Wettkampf are the exception and stay fix side by side. The
// numbers in a key are not the offered columns: sprint_50m_w_9_12 is also offered at 13, and
// ausdauer_1000m_m_9_99 at 8.
TEST(DisziplinenMatrixModell, ZellenNachDenRegelnUeberBeideRegelwerke) {
  // Stored rows act differently by category. For sprints a stored range decides only about its own
  // variant: 8 to 13 checks the 50 m at 13, and the unsaved 75 m keeps its preselection beside it.
  // For throws any stored row of that sex, even one with a foreign key, ends the preselection from
  // the candidates, and the stored throws take over. At 15 the ranges 14 to 18 and 15 to 99 both
  // cover the column, yet only the second is checked, because its start of 15 is the larger.
  const std::vector<Fall> faelle = {
      {"Mädchen 13: 75 m hat das groessere ak_von", Wettkampf, W, {}, 13,
       {{"sprint_50m_w_9_12", "radio"}, {"sprint_75m_w_13_14", "radio*"}, {"sprint_100m_w_15_99", "leer"}}},
      {"Mädchen 12: nur 50 m passt", Wettkampf, W, {}, 12, {{"sprint_50m_w_9_12", "fix*"}, {"sprint_75m_w_13_14", "leer"}}},
      {"Mädchen 12: Ballwurf 80g verdraengt den Kugelstoss", Wettkampf, W, {}, 12,
       {{"schlagballwurf_80g_w_9_11", "radio*"}, {"kugelstoss_3kg_w_12_17", "radio"}}},
      {"Mädchen 14: Ballwurf und Schleuderball ab 14, Ballwurf zuerst", Wettkampf, W, {}, 14,
       {{"ballwurf_200g_w_12_99", "radio*"}, {"kugelstoss_3kg_w_12_17", "radio"}, {"schleuderball_1kg_w_14_99", "radio"}}},
      {"Jungen 10: 2000 m nach ak_von, dann kleinstem ak_bis", Wettkampf, M, {}, 10,
       {{"ausdauer_800m_m_10_99", "radio"}, {"ausdauer_1000m_m_9_99", "radio"}, {"ausdauer_2000m_m_10_13", "radio*"}}},
      {"Mädchen 10: 2000 m schon nach ak_von", Wettkampf, W, {}, 10,
       {{"ausdauer_800m_w_9_99", "radio"}, {"ausdauer_2000m_w_10_15", "radio*"}}},
      {"Jungen 8: nur 1000 m", Wettkampf, M, {}, 8, {{"ausdauer_1000m_m_9_99", "fix*"}, {"ausdauer_800m_m_10_99", "leer"}}},
      {"Spruenge im Wettkampf immer fest, auch in 20+", Wettkampf, W, {}, 99,
       {{"hochsprung_w_9_99", "fix*"}, {"weitsprung_w_9_99", "fix*"}}},
      {"20+ Jungen: Kugel 7,26kg (ab 20) belegt nur diese Spalte und hat das groesste ak_von", Wettkampf, M, {}, 99,
       {{"kugelstoss_7_26kg_m_20_99", "radio*"}, {"kugelstoss_6kg_m_18_19", "leer"}, {"schleuderball_1kg_m_14_99", "radio"}}},
      {"Jungen 19: Kugel 7,26kg leer", Wettkampf, M, {}, 19, {{"kugelstoss_7_26kg_m_20_99", "leer"}}},
      {"Gespeicherter 50-m-Sprint 8-12: bei 13 aus, der ungespeicherte 75 m vorgewaehlt", Wettkampf, W,
       {gespeichert(1, "sprint_50m_w_9_12", W, 8, 12)}, 13,
       {{"sprint_50m_w_9_12", "radio"}, {"sprint_75m_w_13_14", "radio*"}}},
      {"Gespeicherter 50-m-Sprint 8-13 deckt 13: beide angehakt", Wettkampf, W,
       {gespeichert(1, "sprint_50m_w_9_12", W, 8, 13)}, 13,
       {{"sprint_50m_w_9_12", "radio*"}, {"sprint_75m_w_13_14", "radio*"}}},
      {"Wurfvorgabe aus gespeicherten Wuerfen: ohne Wurf keine Vorgabe", Wettkampf, W,
       {gespeichert(1, "sprint_50m_w_9_12", W, 8, 13)}, 14,
       {{"ballwurf_200g_w_12_99", "radio"}, {"schleuderball_1kg_w_14_99", "radio"}}},
      {"Wurfvorgabe aus gespeicherten Wuerfen nach ihrem gespeicherten von", Wettkampf, W,
       {gespeichert(1, "ballwurf_200g_w_12_99", W, 14, 18, Kategorie::wurf),
        gespeichert(2, "schleuderball_1kg_w_14_99", W, 15, 99, Kategorie::wurf)},
       15, {{"ballwurf_200g_w_12_99", "radio"}, {"schleuderball_1kg_w_14_99", "radio*"}}},
      {"Ein fremder Schluessel zaehlt als gespeichert: keine Wurfvorgabe aus den Kandidaten", Wettkampf, W,
       {gespeichert(1, "schlagwurf_klasse_1_2", W, 1, 2)}, 12,
       {{"schlagballwurf_80g_w_9_11", "radio"}, {"kugelstoss_3kg_w_12_17", "radio"}}},
      {"Zeilen des anderen Geschlechts zaehlen nicht", Wettkampf, W, {gespeichert(1, "schlagwurf_klasse_1_2", M, 1, 2)},
       12, {{"schlagballwurf_80g_w_9_11", "radio*"}}},
      {"Wettbewerb: alle Varianten eines Blocks waehlbar, nichts vorgewaehlt", Wettbewerb, W, {}, 1,
       {{"sprint_30m_klasse_1_2", "radio"}, {"kleine_spruenge_klasse_1_2", "checkbox"}, {"schlagwurf_klasse_1_2", "radio"},
        {"crosslauf_klasse_1_2", "radio"}, {"sprint_40m_klasse_3_4", "leer"}}},
      {"Wettbewerb: angehakt nur, wo eine gespeicherte Zeile deckt", Wettbewerb, M,
       {gespeichert(1, "schlagwurf_klasse_3_4", M, 3, 3, Kategorie::wurf)}, 3,
       {{"schlagwurf_klasse_3_4", "radio*"}, {"drehwurf_klasse_3_4", "radio"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.beschreibung);
    // The matrix is built for one sex at a time, so the stored rows of the other sex in the table
    // test that they are ignored.
    const auto zeilen = baue_disziplinmatrix(f.gespeichert, f.wertungssystem, f.geschlecht);
    for (const auto& [schluessel, erwartet] : f.zellen) {
      // The helper returns a std::string, so the comparison with the expected C string goes by
      // content and not by address.
      EXPECT_EQ(zelle(zeilen, schluessel, f.spalte), erwartet) << schluessel;
    }
  }
}

TEST(DisziplinenMatrixModell, ZeilenGruppenUndGespeicherteVarianten) {
  // The trailing underscore is needed: a variable named gespeichert would hide the helper function
  // inside its own initializer.
  const std::vector<Disziplin> gespeichert_ = {gespeichert(1, "sprint_75m_w_13_14", W, 13, 15),
                                               gespeichert(2, "sprint_75m_w_13_14", W, 8, 8),  // zweite Zeile: zaehlt nicht
                                               gespeichert(3, "ausdauer_800m_m_10_99", M, 10, 99)};
  const auto zeilen = baue_disziplinmatrix(gespeichert_, Wettkampf, W);
  ASSERT_FALSE(zeilen.empty());
  for (const auto& zeile : zeilen) {
    SCOPED_TRACE(zeile.config_key);
    // Columns 8 to 19 and the one for 20 and older make 13. Rows hold a cell for columns where the
    // variant is not offered too, so all rows have the same length.
    EXPECT_EQ(zeile.zellen.size(), 13u);
    // The stored 800 m row belongs to the boys, so in the girls' matrix only the 75 m sprint may
    // be active.
    EXPECT_EQ(zeile.aktiv, zeile.config_key == "sprint_75m_w_13_14");
    // Each cell repeats the active flag of its row, so it is still known per variant once rows are
    // merged.
    for (const auto& z : zeile.zellen) EXPECT_EQ(z.key_aktiv, zeile.aktiv);
  }
  std::vector<std::string> gruppen;
  for (const auto& zeile : zeilen) {
    // The flag marks the first row of a category. If the rows of a category were not adjacent, its
    // label would turn up twice in this list.
    if (zeile.neue_gruppe) gruppen.emplace_back(kategorie_beschriftung(zeile.kategorie));
  }
  EXPECT_EQ(gruppen, (std::vector<std::string>{"Sprint", "Sprung", "Wurf / Stoß", "Ausdauer"}));
  // Die erste gespeicherte Zeile (nach id) gilt: 13-15 deckt 13, nicht 8.
  EXPECT_EQ(zelle(zeilen, "sprint_75m_w_13_14", 13), "radio*");
}

TEST(DisziplinenMatrixModell, FuerDieSeiteGehtDieGespeicherteVarianteEinerRadiogruppeVor) {
  // Der Browser behielte den letzten Haken der Gruppe, den vorgewaehlten 75-m-Sprint;
  // ein Speichern ohne Aenderung nahme dem 50-m-Sprint die 13.
  auto zeilen = baue_disziplinmatrix(std::vector{gespeichert(1, "sprint_50m_w_9_12", W, 8, 13)}, Wettkampf, W);
  // Confirms the starting point: before the clean-up both sprints are checked at 13. Without this
  // the later check for plain radio would prove nothing.
  ASSERT_EQ(zelle(zeilen, "sprint_75m_w_13_14", 13), "radio*");
  // Changes the rows in place, which is why they are not const.
  radiogruppen_eindeutig(zeilen);
  EXPECT_EQ(zelle(zeilen, "sprint_50m_w_9_12", 13), "radio*");
  // Only the check mark goes; the cell stays a radio and can still be chosen.
  EXPECT_EQ(zelle(zeilen, "sprint_75m_w_13_14", 13), "radio");
  // Ohne gespeicherte Variante in der Gruppe bleibt die Vorauswahl.
  EXPECT_EQ(zelle(zeilen, "sprint_75m_w_13_14", 15), "radio");
  // The stored 50 m range ends at 13, so column 15 has no stored variant and the preselected 100 m
  // keeps its mark.
  EXPECT_EQ(zelle(zeilen, "sprint_100m_w_15_99", 15), "radio*");
}

TEST(DisziplinenMatrixModell, ZusammenfassenNachNameKennwertUndBelegung) {
  // Wettbewerb: Schlagwurf ist in fuenf Stufenbloecke geteilt und wird eine Zeile.
  const auto zeilen = zeilen_zusammenfassen(baue_disziplinmatrix({}, Wettbewerb, W));
  const auto schlagwurf = std::find_if(zeilen.begin(), zeilen.end(), [](const MatrixZeile& z) { return z.name == "Schlagwurf"; });
  // Has to come before the loop below, which dereferences the iterator.
  ASSERT_NE(schlagwurf, zeilen.end());
  EXPECT_EQ(std::count_if(zeilen.begin(), zeilen.end(), [](const MatrixZeile& z) { return z.name == "Schlagwurf"; }), 1);
  std::vector<std::string> je_spalte;
  // The merged row has one config_key of its own, but each cell keeps the key of the block it came
  // from. A reader of merged rows must therefore take the key from the cell.
  for (const auto& z : schlagwurf->zellen) je_spalte.push_back(z.config_key + ":" + std::string(text(z.art)));
  EXPECT_EQ(je_spalte.front(), "schlagwurf_klasse_1_2:radio");
  EXPECT_EQ(je_spalte.back(), "schlagwurf_klasse_9_10:radio");
  // Index 4 is class 5, since the columns start at class 1.
  EXPECT_EQ(je_spalte[4], "schlagwurf_klasse_5_6:radio");
  // Gleicher Name, anderer Kennwert: "Sprint" 30m und 40m bleiben getrennt.
  EXPECT_EQ(std::count_if(zeilen.begin(), zeilen.end(), [](const MatrixZeile& z) { return z.name == "Sprint"; }), 5);

  // Ueberlappende Bereiche derselben Disziplin bleiben zwei Zeilen; aktiv wird ge-odert.
  auto zelle_von = [](std::string key, Zellenart art) {
    return MatrixZelle{.config_key = std::move(key), .art = art};
  };
  // All cells keep the default spalte, so only their position in the row tells the columns apart.
  // Rows a and b occupy different positions and fit into one row; c occupies position 0, which a
  // already holds, and has to stay separate.
  std::vector<MatrixZeile> eingabe = {
      {.config_key = "a", .name = "Lauf", .kategorie = Kategorie::ausdauer, .neue_gruppe = true,
       .zellen = {zelle_von("a", Zellenart::radio), zelle_von("a", Zellenart::leer)}},
      {.config_key = "b", .name = "Lauf", .kategorie = Kategorie::ausdauer, .aktiv = true,
       .zellen = {zelle_von("b", Zellenart::leer), zelle_von("b", Zellenart::fix)}},
      {.config_key = "c", .name = "Lauf", .kategorie = Kategorie::ausdauer,
       .zellen = {zelle_von("c", Zellenart::radio), zelle_von("c", Zellenart::leer)}},
  };
  const auto zusammen = zeilen_zusammenfassen(eingabe);
  // The checks below index both rows, so a wrong count must stop the test.
  ASSERT_EQ(zusammen.size(), 2u);
  EXPECT_TRUE(zusammen[0].aktiv);
  EXPECT_TRUE(zusammen[0].neue_gruppe);
  // At position 1 the occupied cell of b replaces the empty cell of a, and its key comes with it.
  EXPECT_EQ(zusammen[0].zellen[1].config_key, "b");
  EXPECT_EQ(zusammen[1].config_key, "c");
}

// Gewarnt wird je Geschlecht und Kategorie fuer Spalten mit Disziplinen, aber keiner
// dieser Kategorie, solange andere Spalten eine haben.
TEST(MatrixLuecken, AlterOhneEineGanzeKategorie) {
  using K = Kategorie;
  // The expected messages are complete and in order, so an extra warning fails a case just like a
  // missing one.
  struct Fall {
    const char* beschreibung;
    Wertungssystem wertungssystem;
    std::vector<Disziplin> gespeichert;
    std::vector<std::string> luecken;
  };
  // A warning needs both a column in use and a category chosen elsewhere. In the third case girls
  // have sprint in 10 to 12 and endurance in 10 to 11, so only 12 is reported; 8 and 9 have
  // nothing and stay silent, and so do the boys with a single throw. In the last case the sprint
  // is stored for 8 to 99, but the matrix offers that variant only up to 13, so 14-20+ is a gap
  // although the stored range covers it.
  const std::vector<Fall> faelle = {
      {"800 m nur 8-9, Weitsprung bis 20+", Wettkampf,
       {gespeichert(1, "weitsprung_w_9_99", W, 8, 99, K::sprung), gespeichert(2, "ausdauer_800m_w_9_99", W, 8, 9, K::ausdauer)},
       {"Mädchen 10-20+: kein Ausdauerlauf gewählt."}},
      {"eine ganz abgewaehlte Kategorie ist gewollt", Wettkampf, {gespeichert(1, "sprint_50m_m_9_12", M, 8, 13)}, {}},
      {"Spalten ganz ohne Disziplin bietet die Veranstaltung nicht an", Wettkampf,
       {gespeichert(1, "sprint_50m_w_9_12", W, 10, 12), gespeichert(2, "ausdauer_800m_w_9_99", W, 10, 11, K::ausdauer),
        gespeichert(3, "kugelstoss_3kg_m_12_13", M, 12, 12, K::wurf)},
       {"Mädchen 12: kein Ausdauerlauf gewählt."}},
      {"Geschlechter getrennt, Kategorien in ihrer Reihenfolge", Wettkampf,
       {gespeichert(1, "ausdauer_1000m_m_9_99", M, 8, 99, K::ausdauer), gespeichert(2, "sprint_50m_m_9_12", M, 8, 13),
        gespeichert(3, "kugelstoss_7_26kg_m_20_99", M, 20, 99, K::wurf),
        gespeichert(4, "ausdauer_800m_w_9_99", W, 8, 99, K::ausdauer)},
       {"Jungen 14-20+: kein Sprint gewählt.", "Jungen 8-19: kein Wurf oder Stoß gewählt."}},
      {"im Wettbewerb Klassenstufen", Wettbewerb,
       {gespeichert(1, "sprint_30m_klasse_1_2", W, 1, 2), gespeichert(2, "sprint_40m_klasse_3_4", W, 3, 4),
        gespeichert(3, "lauf_ueber_10_minuten_klasse_1_2", W, 1, 2, K::ausdauer)},
       {"Mädchen Klassen 3–4: kein Ausdauerlauf gewählt."}},
      // Nach einem Wechsel des Wertungssystems bleiben Zeilen des anderen stehen; die
      // Matrix zeigt sie nicht, und sie machen weder Luecken noch fuellen sie welche.
      {"Wettbewerb mit alten Wettkampfzeilen", Wettbewerb,
       {gespeichert(1, "hochsprung_m_9_99", M, 10, 11, K::sprung), gespeichert(2, "sprint_50m_m_9_12", M, 8, 13),
        gespeichert(3, "sprint_75m_klasse_9_10", M, 10, 10)},
       {}},
      {"Wettkampf mit alten Wettbewerbszeilen", Wettkampf,
       {gespeichert(1, "sprint_30m_klasse_1_2", W, 1, 2), gespeichert(2, "weitsprung_zone_klasse_9_10", W, 9, 10, K::sprung),
        gespeichert(3, "ausdauer_800m_w_9_99", W, 8, 99, K::ausdauer)},
       {}},
      {"die Zeile des anderen Systems fuellt keine Luecke", Wettbewerb,
       {gespeichert(1, "sprint_30m_klasse_1_2", W, 1, 2), gespeichert(2, "lauf_ueber_10_minuten_klasse_1_2", W, 1, 1, K::ausdauer),
        gespeichert(3, "ausdauer_800m_w_9_99", W, 2, 2, K::ausdauer)},
       {"Mädchen Klasse 2: kein Ausdauerlauf gewählt."}},
      // Eine Zeile zaehlt nur in den Spalten, die die Matrix fuer ihre Variante zeigt.
      {"gespeicherter Bereich ueber die Variante hinaus", Wettkampf,
       {gespeichert(1, "weitsprung_w_9_99", W, 8, 99, K::sprung), gespeichert(2, "sprint_50m_w_9_12", W, 8, 99)},
       {"Mädchen 14-20+: kein Sprint gewählt."}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.beschreibung);
    EXPECT_EQ(matrix_luecken(f.gespeichert, f.wertungssystem), f.luecken);
  }
}

}  // namespace
}  // namespace kadu_kern
