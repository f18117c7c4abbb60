/*
 * Lets writers to one database take turns in the order of their arrival. A Reihenplatz joins the
 * queue when constructed, waits at most the given time, and reports through vorn() whether it got
 * to the front; destroying or reassigning it lets the next one in. The first two tests use the
 * bare queue, the others real SQLite connections, where Schreibplatz and Transaktion::beginne
 * queue up under the database path.
 */
#include "kadu-daten/datenbank/schreibreihe.hpp"

#include "db_hilfen.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kadu_daten {
namespace {

using namespace std::chrono_literals;

// The place at the front is not counted: with one holder and i threads behind it, wartende() is i.
void warte_bis_wartende(const Schreibreihe& reihe, std::size_t anzahl) {
  while (reihe.wartende() != anzahl) std::this_thread::yield();
}

TEST(Schreibreihe, KommtInDerFolgeDesEintreffensDran) {
  auto reihe = std::make_shared<Schreibreihe>();
  Reihenplatz erster(reihe, 1h);
  ASSERT_TRUE(erster.vorn());

  std::mutex mutex;
  std::vector<int> folge;
  std::vector<std::jthread> schreiber;
  for (int i = 1; i <= 4; ++i) {
    schreiber.emplace_back([&, i] {
      const Reihenplatz platz(reihe, 1h);
      const std::lock_guard sperre(mutex);
      // A negative number would mark a thread that gave up waiting, so the comparison below covers
      // order and success at once.
      folge.push_back(platz.vorn() ? i : -i);
    });
    // The next thread starts once this one is queued; otherwise the scheduler would decide the
    // order of arrival.
    warte_bis_wartende(*reihe, static_cast<std::size_t>(i));
  }
  erster = Reihenplatz();
  // Clearing the vector joins the threads, so folge is complete before it is read.
  schreiber.clear();
  EXPECT_EQ(folge, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(reihe->wartende(), 0U);
}

TEST(Schreibreihe, WerZuLangeWartetGehtOhnePlatzWeiterUndDieReiheBleibtIntakt) {
  auto reihe = std::make_shared<Schreibreihe>();
  Reihenplatz erster(reihe, 0ms);
  ASSERT_TRUE(erster.vorn());
  {
    // The front stays occupied, so the millisecond runs out. The place then leaves the queue by
    // itself and does not hold up later ones.
    const Reihenplatz ungeduldig(reihe, 1ms);
    EXPECT_FALSE(ungeduldig.vorn());
    EXPECT_EQ(reihe->wartende(), 0U);
  }
  erster = Reihenplatz();
  EXPECT_TRUE(Reihenplatz(reihe, 0ms).vorn());
}

class Schreibplaetze : public kadu_test::MitDatenbank {};

TEST_F(Schreibplaetze, EineZweiteVerbindungWartetInDerReiheStattZwischenDenSchrittenDieSperreZuNehmen) {
  sql("INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, geschlecht, "
      "altersklasse_von, altersklasse_bis) VALUES (1, 'sprint_50m_w_9_12', '50 m', 'SPRINT', 's', "
      "'KLEINER_IST_BESSER', 'W', 8, 12)");
  // Die erste Verbindung wartet nie auf die Engine: stuende die Sperre zwischen ihren
  // beiden Schritten bei der zweiten, scheiterte der zweite Schritt sofort.
  sql("PRAGMA busy_timeout = 0");
  auto andere = oeffne_datenbank(pfad(), kadu_test::SchluesselA);
  ASSERT_TRUE(andere);
  const auto reihe = schreibreihe_fuer(pfad());

  // Spans two separate statements. Each commits on its own, so between them SQLite's lock is free
  // and the queue place alone keeps the second connection out.
  Schreibplatz platz(db());
  ASSERT_TRUE(fuehre_sql_aus(db(), "UPDATE disziplin SET name = 'Sprint' WHERE id = 1"));
  std::jthread zweite([&] {
    auto transaktion = Transaktion::beginne(*andere);
    ASSERT_TRUE(transaktion) << transaktion.error().text();
    ASSERT_TRUE(fuehre_sql_aus(*andere, "UPDATE disziplin SET name = name || '!' WHERE id = 1"));
    ASSERT_TRUE(transaktion->commit());
  });
  // Without this wait the second step might run before the other thread has even arrived, and the
  // test would prove nothing.
  warte_bis_wartende(*reihe, 1);
  auto zweiter_schritt = fuehre_sql_aus(db(), "UPDATE disziplin SET einheit = 'sekunden' WHERE id = 1");
  ASSERT_TRUE(zweiter_schritt) << zweiter_schritt.error().text();
  // Must come before join(), because the second thread is waiting for this very place.
  platz.loslassen();
  zweite.join();

  auto name = db().bereite_vor("SELECT name || ' ' || einheit FROM disziplin WHERE id = 1");
  ASSERT_TRUE(name);
  ASSERT_TRUE(name->schritt().value_or(false));
  EXPECT_EQ(name->text(0).value_or(""), "Sprint! sekunden");
}

TEST_F(Schreibplaetze, OhneBusyZeitWartetAuchDieReiheNicht) {
  // Wer die Engine nicht warten laesst, bekommt die Belegung gleich gemeldet.
  auto andere = oeffne_datenbank(pfad(), kadu_test::SchluesselA);
  ASSERT_TRUE(andere);
  ASSERT_TRUE(andere->fuehre_aus("PRAGMA busy_timeout = 0"));
  auto haelt = Transaktion::beginne(db());
  ASSERT_TRUE(haelt);
  auto zweite = Transaktion::beginne(*andere);
  ASSERT_FALSE(zweite);
  // The low byte of an extended SQLite code is the primary code; for example, 517
  // (SQLITE_BUSY_SNAPSHOT) is 2 * 256 + 5.
  EXPECT_EQ(std::get<SqliteFehler>(zweite.error().variante()).code & 0xFF, 5);  // SQLITE_BUSY
  EXPECT_EQ(schreibreihe_fuer(pfad())->wartende(), 0U);
  ASSERT_TRUE(haelt->commit());
}

}  // namespace
}  // namespace kadu_daten
