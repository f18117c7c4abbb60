/*
 * Checks how speichere_disziplinmatrix brings the disziplin table in line with a selection: it
 * inserts what is newly chosen, updates changed age ranges and removes what is no longer chosen. A
 * variant is identified by its key together with the sex, and the range travels as the value. The
 * tests compare the counters in Matrixergebnis and then read the rows back, since either could be
 * wrong alone. Rows with a Riege, rows that belong to no variant of the chosen rule set, and a
 * failure halfway through get cases of their own.
 */
#include "kadu-daten/matrix/disziplinen_matrix.hpp"

#include "riegen_hilfen.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kadu_daten {
namespace {

using kadu_kern::Matrixauswahl;
using kadu_kern::Wertungssystem;
using Bereich = std::pair<std::int64_t, std::int64_t>;

class MatrixSpeichern : public kadu_test::MitRiegen {
 protected:
  // On an error this records a failure and returns an empty result, so the test runs on. error()
  // is evaluated just in the failing case, because gtest skips the streamed part when the
  // expectation holds.
  Matrixergebnis speichern(const Matrixauswahl& auswahl, Wertungssystem ws = Wertungssystem::wettkampf) {
    auto ergebnis = speichere_disziplinmatrix(db(), ws, auswahl);
    EXPECT_TRUE(ergebnis) << ergebnis.error().text();
    return ergebnis.value_or(Matrixergebnis{});
  }
  // Sorted by id, which makes the order of insertion visible to the tests.
  std::vector<Disziplin> zeilen() {
    auto alle = lade_disziplinen(db(), DisziplinenNachId);
    EXPECT_TRUE(alle);
    return alle.value_or(std::vector<Disziplin>{});
  }
};

TEST_F(MatrixSpeichern, LegtAnAendertBereicheUndEntferntAbgewaehlte) {
  // The range comes from the selection and not from the numbers in the key: sprint_50m_w_9_12 is
  // stored here with 8 to 13.
  const Matrixauswahl erste{{{"sprint_50m_w_9_12", "w"}, Bereich{8, 13}},
                            {{"hochsprung_m_9_99", "m"}, Bereich{8, 99}},
                            {{"sprint_50m_m_9_12", "m"}, Bereich{8, 12}}};
  EXPECT_EQ(speichern(erste), (Matrixergebnis{.angelegt = 3}));
  const auto angelegt = zeilen();
  ASSERT_EQ(angelegt.size(), 3u);
  // Mädchen zuerst, dann Jungen; je Geschlecht in der Reihenfolge der Varianten.
  EXPECT_EQ(angelegt[0], (Disziplin{.id = angelegt[0].id, .config_key = "sprint_50m_w_9_12", .name = "Sprint",
                                    .kategorie = kadu_kern::Kategorie::sprint, .einheit = "sekunden",
                                    .wertungsrichtung = kadu_kern::Wertungsrichtung::kleiner_ist_besser,
                                    .kennwert = "50m", .geschlecht = kadu_kern::Geschlecht::weiblich,
                                    .altersklasse_von = 8, .altersklasse_bis = 13}));
  EXPECT_EQ(angelegt[1].config_key, "sprint_50m_m_9_12");
  EXPECT_EQ(angelegt[2].config_key, "hochsprung_m_9_99");
  EXPECT_EQ(angelegt[2].kennwert, std::nullopt);
  // Looks at the raw columns, because the strings in the database differ from those in the
  // selection: "m" is stored as 'M'.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM disziplin WHERE geschlecht = 'M' AND wertungsrichtung = 'GROESSER_IST_BESSER' "
                 "AND kategorie = 'SPRUNG' AND einheit = 'meter'"),
            1);

  // Saving the same selection again must leave all counters at zero; unchanged rows do not count
  // as updated.
  EXPECT_EQ(speichern(erste), Matrixergebnis{});

  // 8-13 wird 8-12 (gleiche id), Hochsprung entfaellt.
  const Matrixauswahl zweite{{{"sprint_50m_w_9_12", "w"}, Bereich{8, 12}}, {{"sprint_50m_m_9_12", "m"}, Bereich{8, 12}}};
  EXPECT_EQ(speichern(zweite), (Matrixergebnis{.aktualisiert = 1, .entfernt = 1}));
  const auto danach = zeilen();
  ASSERT_EQ(danach.size(), 2u);
  // Keeping the id matters because riege rows refer to a discipline by it. Deleting and inserting
  // anew would give the same range but lose that link.
  EXPECT_EQ(danach[0].id, angelegt[0].id);
  EXPECT_EQ(danach[0].altersklasse_bis, 12);
}

TEST_F(MatrixSpeichern, ZeilenMitRiegenBleibenUndFremdeSchluesselBleibenUnberuehrt) {
  // Eine Zeile des anderen Regelwerks, eine nur fuer Jungen offene unter "W" und zwei mit Riege.
  sql("INSERT INTO disziplin VALUES (1, 'schlagwurf_klasse_1_2', 'Schlagwurf', 'WURF', 'meter', "
      "'GROESSER_IST_BESSER', NULL, 'W', 1, 2)");
  sql("INSERT INTO disziplin VALUES (2, 'sprint_50m_m_9_12', 'Sprint', 'SPRINT', 'sekunden', "
      "'KLEINER_IST_BESSER', '50m', 'W', 8, 12)");
  sql("INSERT INTO disziplin VALUES (3, 'weitsprung_w_9_99', 'Weitsprung', 'SPRUNG', 'meter', "
      "'GROESSER_IST_BESSER', NULL, 'W', 8, 99)");
  sql("INSERT INTO disziplin VALUES (4, 'weitsprung_m_9_99', 'Weitsprung', 'SPRUNG', 'meter', "
      "'GROESSER_IST_BESSER', NULL, 'M', 8, 99)");
  sql("INSERT INTO disziplin VALUES (5, 'ausdauer_800m_w_9_99', 'Ausdauerlauf', 'AUSDAUER', 'sekunden', "
      "'KLEINER_IST_BESSER', '800m', 'W', 8, 99)");
  // The second column is the discipline, so rows 3 and 4 are the ones in use.
  sql("INSERT INTO riege VALUES (1, 3, '5a', NULL, 1, 0)");
  sql("INSERT INTO riege VALUES (2, 4, '5a', NULL, 2, 0)");

  // Eine Auswahl fuer die Jungen-Variante unter "w" passt zu keiner Variante der Mädchen.
  const auto ergebnis = speichern({{{"sprint_50m_m_9_12", "w"}, Bereich{8, 12}}});
  // Nothing is created, as the selection matches no variant. Row 5 is removed. Rows 3 and 4 are
  // unselected too but have a Riege, so they stay and are reported by name, once per row, which is
  // why the name appears twice.
  EXPECT_EQ(ergebnis, (Matrixergebnis{.entfernt = 1, .nicht_entfernt = {"Weitsprung", "Weitsprung"}}));
  std::vector<std::int64_t> ids;
  for (const auto& d : zeilen()) ids.push_back(d.id);
  // Row 1 has a key from the other rule set and row 2 pairs a boys' key with 'W'. Neither is a
  // variant of this matrix, so both survive without being listed in nicht_entfernt.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(MatrixSpeichern, EinFehlerRolltAllesZurueck) {
  sql("INSERT INTO disziplin VALUES (1, 'weitsprung_w_9_99', 'Weitsprung', 'SPRUNG', 'meter', "
      "'GROESSER_IST_BESSER', NULL, 'W', 8, 99)");
  // Das Anlegen der Jungen-Zeile scheitert, nachdem die Mädchen-Zeile schon entfernt ist.
  sql("CREATE TEMP TRIGGER scheitern BEFORE INSERT ON main.disziplin WHEN NEW.geschlecht = 'M' "
      "BEGIN SELECT RAISE(ABORT, 'voll'); END");
  // Called directly, because the helper would record the expected error as a test failure.
  auto ergebnis = speichere_disziplinmatrix(db(), Wertungssystem::wettkampf, {{{"weitsprung_m_9_99", "m"}, Bereich{8, 99}}});
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().art(), DatenFehlerArt::Sqlite);
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open. The function
  // itself has to roll back, or the deletion of row 1 would still be pending on this connection.
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM disziplin WHERE id = 1"), 1);
}

}  // namespace
}  // namespace kadu_daten
