#include "kadu-daten/datenbank/verbindungspool.hpp"

#include "db_hilfen.hpp"

#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::SchluesselA;
using kadu_test::SchluesselB;

class Verbindungsvorrat : public kadu_test::MitDatenbank {
 protected:
  Verbindungspool pool{2};
  sqlite3* geliehen_roh() {
    auto leihe = pool.leihe(pfad(), SchluesselA);
    EXPECT_TRUE(leihe) << (leihe ? "" : leihe.error().text());
    return leihe ? (*leihe)->roh() : nullptr;
  }
};

TEST_F(Verbindungsvorrat, EineZurueckgegebeneVerbindungDientDerNaechstenAnfrageHoechstensSovieleWieErlaubt) {
  sqlite3* erste = geliehen_roh();
  EXPECT_EQ(pool.freie(pfad()), 1U);
  EXPECT_EQ(geliehen_roh(), erste);

  {
    std::vector<GelieheneVerbindung> gleichzeitig;
    for (int i = 0; i < 3; ++i) {
      auto leihe = pool.leihe(pfad(), SchluesselA);
      ASSERT_TRUE(leihe);
      gleichzeitig.push_back(std::move(*leihe));
    }
    EXPECT_EQ(pool.freie(pfad()), 0U);
  }
  EXPECT_EQ(pool.freie(pfad()), 2U);
}

TEST_F(Verbindungsvorrat, WasNochSchreibtOderLiestKommtNichtZurueck) {
  {
    auto leihe = pool.leihe(pfad(), SchluesselA);
    ASSERT_TRUE(leihe);
    ASSERT_TRUE((*leihe)->fuehre_aus("BEGIN IMMEDIATE"));
  }
  EXPECT_EQ(pool.freie(pfad()), 0U);
  // Die Schreibsperre ging mit der Verbindung: eine andere schreibt sofort.
  sql("CREATE TABLE nach_abbruch (x INTEGER)");

  sqlite3_stmt* anweisung = nullptr;
  {
    auto leihe = pool.leihe(pfad(), SchluesselA);
    ASSERT_TRUE(leihe);
    ASSERT_EQ(sqlite3_prepare_v2((*leihe)->roh(), "SELECT 1", -1, &anweisung, nullptr), SQLITE_OK);
  }
  EXPECT_EQ(pool.freie(pfad()), 0U);
  // Geschlossen ist sie erst mit der letzten Anweisung.
  sqlite3_finalize(anweisung);
  EXPECT_EQ(pool.freie(pfad()), 0U);
  geliehen_roh();
  EXPECT_EQ(pool.freie(pfad()), 1U);
}

TEST_F(Verbindungsvorrat, NachVergissUndAufEinerErsetztenDateiGiltKeineAlteVerbindung) {
  {
    auto vorher = pool.leihe(pfad(), SchluesselA);
    ASSERT_TRUE(vorher);
    pool.vergiss(pfad());
  }
  EXPECT_EQ(pool.freie(pfad()), 0U);

  geliehen_roh();
  ASSERT_EQ(pool.freie(pfad()), 1U);
  // Eine andere Datei mit anderem Inhalt tritt an die Stelle der alten.
  const fs::path neu = ordner() / "neu.db";
  {
    auto andere = testhilfen::migrierte_datenbank(neu, SchluesselA);
    ASSERT_TRUE(andere);
    ASSERT_TRUE(andere->fuehre_aus("CREATE TABLE nur_in_der_neuen (x INTEGER)"));
  }
  fs::rename(neu, pfad());
  fs::remove(ordner() / "kadu.db-wal");
  fs::remove(ordner() / "kadu.db-shm");
  auto leihe = pool.leihe(pfad(), SchluesselA);
  ASSERT_TRUE(leihe) << leihe.error().text();
  // Die alte Verbindung saehe den alten Inode: die Tabelle fehlte ihr.
  EXPECT_EQ(frage_ganzzahl(**leihe, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'nur_in_der_neuen'").value_or(-1),
            1);
}

TEST_F(Verbindungsvorrat, EinAndererSchluesselBekommtKeineOffeneVerbindung) {
  geliehen_roh();
  ASSERT_EQ(pool.freie(pfad()), 1U);
  auto falsch = pool.leihe(pfad(), SchluesselB);
  EXPECT_FALSE(falsch);
  EXPECT_EQ(pool.freie(pfad()), 0U);
  EXPECT_NE(geliehen_roh(), nullptr);
}

}  // namespace
}  // namespace kadu_daten
