#include "kadu-daten/matrix/disziplinen_matrix.hpp"

#include "riegen_hilfen.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kadu_daten {
namespace {

using kadu_kern::Wertungssystem;
using Paare = std::vector<std::pair<std::string, std::string>>;

GeleseneMatrixauswahl lies(const Paare& paare, Wertungssystem ws = Wertungssystem::wettkampf) {
  const auto spalten = kadu_kern::matrix_spalten(ws);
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

class MatrixSpeichern : public kadu_test::MitRiegen {
 protected:
  Matrixergebnis speichern(const Matrixauswahl& auswahl, Wertungssystem ws = Wertungssystem::wettkampf) {
    auto ergebnis = speichere_disziplinmatrix(db(), ws, auswahl);
    EXPECT_TRUE(ergebnis) << ergebnis.error().text();
    return ergebnis.value_or(Matrixergebnis{});
  }
  std::vector<Disziplin> zeilen() {
    auto alle = lade_disziplinen(db(), DisziplinenNachId);
    EXPECT_TRUE(alle);
    return alle.value_or(std::vector<Disziplin>{});
  }
};

TEST_F(MatrixSpeichern, LegtAnAendertBereicheUndEntferntAbgewaehlte) {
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
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM disziplin WHERE geschlecht = 'M' AND wertungsrichtung = 'GROESSER_IST_BESSER' "
                 "AND kategorie = 'SPRUNG' AND einheit = 'meter'"),
            1);

  EXPECT_EQ(speichern(erste), Matrixergebnis{});

  // 8-13 wird 8-12 (gleiche id), Hochsprung entfaellt.
  const Matrixauswahl zweite{{{"sprint_50m_w_9_12", "w"}, Bereich{8, 12}}, {{"sprint_50m_m_9_12", "m"}, Bereich{8, 12}}};
  EXPECT_EQ(speichern(zweite), (Matrixergebnis{.aktualisiert = 1, .entfernt = 1}));
  const auto danach = zeilen();
  ASSERT_EQ(danach.size(), 2u);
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
  sql("INSERT INTO riege VALUES (1, 3, '5a', NULL, 1, 0)");
  sql("INSERT INTO riege VALUES (2, 4, '5a', NULL, 2, 0)");

  // Eine Auswahl fuer die Jungen-Variante unter "w" passt zu keiner Variante der Mädchen.
  const auto ergebnis = speichern({{{"sprint_50m_m_9_12", "w"}, Bereich{8, 12}}});
  EXPECT_EQ(ergebnis, (Matrixergebnis{.entfernt = 1, .nicht_entfernt = {"Weitsprung", "Weitsprung"}}));
  std::vector<std::int64_t> ids;
  for (const auto& d : zeilen()) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(MatrixSpeichern, EinFehlerRolltAllesZurueck) {
  sql("INSERT INTO disziplin VALUES (1, 'weitsprung_w_9_99', 'Weitsprung', 'SPRUNG', 'meter', "
      "'GROESSER_IST_BESSER', NULL, 'W', 8, 99)");
  // Das Anlegen der Jungen-Zeile scheitert, nachdem die Mädchen-Zeile schon entfernt ist.
  sql("CREATE TEMP TRIGGER scheitern BEFORE INSERT ON main.disziplin WHEN NEW.geschlecht = 'M' "
      "BEGIN SELECT RAISE(ABORT, 'voll'); END");
  auto ergebnis = speichere_disziplinmatrix(db(), Wertungssystem::wettkampf, {{{"weitsprung_m_9_99", "m"}, Bereich{8, 99}}});
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().art(), DatenFehlerArt::Sqlite);
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM disziplin WHERE id = 1"), 1);
}

}  // namespace
}  // namespace kadu_daten
