#include "kadu-daten/datenbank/schreibdienst.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kadu_daten {
namespace {

// Viele Auftraggeber zugleich: jeder Auftrag laeuft genau einmal, alle auf demselben
// fremden Thread und nie zwei zugleich; jeder Auftraggeber kehrt erst nach seinem zurueck.
TEST(Schreibdienst, AuftraegeLaufenEinerNachDemAnderenAufEinemThread) {
  Schreibdienst dienst("test-schreiben");
  std::atomic<int> laufend{0};
  std::atomic<int> hoechstens{0};
  std::atomic<int> gelaufen{0};
  std::vector<std::thread::id> faeden(16);
  std::latch start(16);
  std::vector<std::thread> auftraggeber;
  for (int i = 0; i < 16; ++i) {
    auftraggeber.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int runde = 0; runde < 50; ++runde) {
        bool meiner = false;
        dienst.fuehre_aus([&] {
          const int jetzt = ++laufend;
          int bisher = hoechstens.load();
          while (jetzt > bisher && !hoechstens.compare_exchange_weak(bisher, jetzt)) {
          }
          faeden[static_cast<std::size_t>(i)] = std::this_thread::get_id();
          ++gelaufen;
          meiner = true;
          --laufend;
        });
        EXPECT_TRUE(meiner);
      }
    });
  }
  for (auto& t : auftraggeber) t.join();
  EXPECT_EQ(gelaufen.load(), 16 * 50);
  EXPECT_EQ(hoechstens.load(), 1);
  for (const auto& faden : faeden) EXPECT_EQ(faden, faeden.front());
  EXPECT_NE(faeden.front(), std::this_thread::get_id());
}

// Eine Ausnahme kommt beim Auftraggeber heraus, der Dienst laeuft weiter; ein Auftrag aus
// einem Auftrag laeuft gleich, statt auf sich selbst zu warten.
TEST(Schreibdienst, AusnahmenKommenZurueckUndAuftraegeDuerfenSichSchachteln) {
  Schreibdienst dienst("test-schreiben");
  EXPECT_THROW(dienst.fuehre_aus([] { throw std::runtime_error("Programmfehler"); }), std::runtime_error);

  int schritte = 0;
  dienst.fuehre_aus([&] {
    ++schritte;
    dienst.fuehre_aus([&] { ++schritte; });
    ++schritte;
  });
  EXPECT_EQ(schritte, 3);
}

}  // namespace
}  // namespace kadu_daten
