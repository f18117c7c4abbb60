/*
 * Checks the counts of one event folder in three states: without a database, with known rows, and
 * opened with the wrong key. Counting must not create a missing database.
 */
#include "kadu-daten/datenbank/statistik.hpp"

#include "kadu-daten/ordner/veranstaltungen.hpp"

#include "db_hilfen.hpp"

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;

class Statistik : public kadu_test::TempOrdner {};

TEST_F(Statistik, ZaehltOhneDateiAnzulegen) {
  const Datenablage ablage = erstelle_datenablage(ordner(), kadu_test::SchluesselA);
  const fs::path ordner_ = veranstaltungsordner(ablage, "herbst-2025").value();
  fs::create_directories(ordner_);
  EXPECT_EQ(veranstaltungs_statistik(ablage, "herbst-2025").value(), VeranstaltungsStatistik{});
  EXPECT_FALSE(fs::exists(ordner_ / "kadu.db"));

  {
    // The inner block closes this connection before the statistics are read from the same file.
    auto db = testhilfen::migrierte_datenbank(ordner_ / "kadu.db", kadu_test::SchluesselA);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(db->fuehre_aus(
        "INSERT INTO disziplin VALUES (1, 'k', 'n', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'W', 8, 12);"
        "INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0);"
        "INSERT INTO schueler VALUES (1, 'A', 'B', '5a', 'W', 2014, 0, NULL, NULL, 0),"
        " (2, 'C', 'D', '5a', 'W', 2014, 0, NULL, NULL, 0), (3, 'E', 'F', '5a', 'W', 2014, 0, NULL, NULL, 0);"
        "INSERT INTO teilnahme (schueler_id, riege_id, leistung) VALUES (1, 1, 8.5), (2, 1, NULL);"));
  }
  // The 3 matches the schueler rows and the 2 the teilnahme rows, one of which has a NULL
  // leistung, so a participation counts even without a result.
  EXPECT_EQ(veranstaltungs_statistik(ablage, "herbst-2025").value(), (VeranstaltungsStatistik{3, 1, 2, 1}));

  // Same folder, different key: the call must fail rather than report zeros.
  const Datenablage fremd = erstelle_datenablage(ordner(), kadu_test::SchluesselB);
  auto falsch = veranstaltungs_statistik(fremd, "herbst-2025");
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().art(), DatenFehlerArt::FalscherSchluessel);
}

}  // namespace
}  // namespace kadu_daten
