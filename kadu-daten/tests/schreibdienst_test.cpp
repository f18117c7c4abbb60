#include "kadu-daten/datenbank/schreibdienst.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <system_error>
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

// Was waehrend eines Auftrags ankommt, laeuft danach als ein Stapel: den Schritt, den
// seine Auftraege verlangen (das fsync einer Datei), gibt es je Schluessel einmal, und
// keiner ihrer Auftraggeber kehrt zurueck, bevor er lief. Verschachtelt laeuft er nach
// dem inneren Auftrag (nach dessen Festschreiben), bevor dieser zurueckkehrt, und nach
// einer Ausnahme gar nicht.
TEST(Schreibdienst, EinStapelTeiltSeinenSchrittUndKehrtErstNachIhmZurueck) {
  Schreibdienst dienst("test-schreiben");
  std::atomic<bool> haelt{false};
  std::atomic<bool> weiter{false};
  std::thread halter([&] {
    dienst.fuehre_aus([&] {
      haelt = true;
      while (!weiter) std::this_thread::yield();
    });
  });
  while (!haelt) std::this_thread::yield();

  std::atomic<int> schritte{0};
  const auto schritt = [&] {
    ++schritte;
    return std::make_error_code(std::errc::io_error);
  };
  std::vector<std::thread> auftraggeber;
  for (int i = 0; i < 5; ++i) {
    auftraggeber.emplace_back([&] {
      std::error_code ergebnis;
      dienst.fuehre_aus([&] { dienst.danach("kadu.db-wal", schritt, ergebnis); });
      EXPECT_EQ(ergebnis, std::errc::io_error);
      EXPECT_EQ(schritte.load(), 1);
    });
  }
  while (dienst.wartende() < 5) std::this_thread::yield();
  weiter = true;
  halter.join();
  for (auto& t : auftraggeber) t.join();
  EXPECT_EQ(schritte.load(), 1);

  std::vector<std::string> folge;
  const auto merke = [&](const char* was) {
    return [&folge, was] {
      folge.emplace_back(was);
      return std::error_code();
    };
  };
  std::error_code innen = std::make_error_code(std::errc::io_error);
  std::error_code nie = std::make_error_code(std::errc::io_error);
  dienst.fuehre_aus([&] {
    dienst.fuehre_aus([&] {
      dienst.danach("andere", merke("schritt"), innen);
      folge.emplace_back("festgeschrieben");
    });
    folge.emplace_back("zurueck");
    EXPECT_FALSE(innen);
    EXPECT_THROW(dienst.fuehre_aus([&] {
      dienst.danach("dritte", merke("nach der Ausnahme"), nie);
      throw std::runtime_error("Programmfehler");
    }),
                 std::runtime_error);
  });
  EXPECT_EQ(folge, (std::vector<std::string>{"festgeschrieben", "schritt", "zurueck"}));
  EXPECT_EQ(nie, std::errc::io_error);
}

}  // namespace
}  // namespace kadu_daten
