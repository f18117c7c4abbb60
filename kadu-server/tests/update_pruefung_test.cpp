// Die eine Update-Pruefung des Programms: eine zugleich, ihr Ergebnis fuer alle eine
// Minute lang (auf einer Uhr, die der Test stellt), wer nicht wartet, hoert, dass sie
// laeuft, und ein Abbruch gilt nur fuer die, die auf ihn warteten.
#include "kadu-server/update_pruefung.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using kadu_server::UpdateAbgebrochen;
using kadu_server::UpdateErgebnis;
using kadu_server::UpdateLaeuft;
using kadu_server::Updatepruefung;
using kadu_server::Updatestand;
using Warten = Updatepruefung::Warten;
using namespace std::chrono_literals;

// Eine Pruefung, die erst endet, wenn der Test sie freigibt, und zaehlt, wie oft sie lief.
class Schleuse {
 public:
  Updatepruefung::Pruefen pruefung(UpdateErgebnis ergebnis) {
    return [this, ergebnis] {
      std::unique_lock s(m_);
      ++begonnen_;
      cv_.notify_all();
      cv_.wait(s, [&] { return offen_; });
      return ergebnis;
    };
  }
  bool warten_bis_begonnen(int anzahl) {
    std::unique_lock s(m_);
    return cv_.wait_for(s, 20s, [&] { return begonnen_ == anzahl; });
  }
  void oeffnen() {
    std::lock_guard s(m_);
    offen_ = true;
    cv_.notify_all();
  }
  int begonnen() {
    std::lock_guard s(m_);
    return begonnen_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int begonnen_ = 0;
  bool offen_ = false;
};

const UpdateErgebnis Aktuell{"aktuell", "0.38.0", "0.38.0", "Kadu-Tool ist auf dem neuesten Stand (Version 0.38.0)."};

TEST(Updatepruefung, EineZugleichUndIhrErgebnisEineMinuteFuerAlle) {
  auto jetzt = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::now());
  Updatepruefung pruefung([jetzt] { return jetzt->load(); });
  Schleuse schleuse;
  const auto pruefen = schleuse.pruefung(Aktuell);

  // Wer nicht wartet, hoert, dass sie laeuft; zwanzig Fragen beginnen eine Pruefung.
  EXPECT_EQ(pruefung.anfragen(pruefen, Warten::nein), Updatestand(UpdateLaeuft{}));
  ASSERT_TRUE(schleuse.warten_bis_begonnen(1));
  std::vector<std::future<Updatestand>> wartende;
  for (int i = 0; i < 3; ++i) {
    wartende.push_back(
        std::async(std::launch::async, [&] { return pruefung.anfragen(pruefen, Warten::auf_das_ergebnis); }));
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pruefung.anfragen(pruefen, Warten::nein), Updatestand(UpdateLaeuft{}));
  schleuse.oeffnen();
  for (auto& w : wartende) EXPECT_EQ(w.get(), Updatestand(Aktuell));
  EXPECT_EQ(schleuse.begonnen(), 1);

  // Eine Minute ab ihrem Ende gilt es fuer alle, ob sie warten oder nicht; danach beginnt eine neue.
  const auto ende = jetzt->load();
  for (const auto spaeter : {0s, 30s, 59s}) {
    SCOPED_TRACE(spaeter.count());
    *jetzt = ende + spaeter;
    EXPECT_EQ(pruefung.anfragen(pruefen, Warten::nein), Updatestand(Aktuell));
    EXPECT_EQ(pruefung.anfragen(pruefen, Warten::auf_das_ergebnis), Updatestand(Aktuell));
  }
  EXPECT_EQ(schleuse.begonnen(), 1);
  *jetzt = ende + 60s;
  EXPECT_EQ(pruefung.anfragen(pruefen, Warten::auf_das_ergebnis), Updatestand(Aktuell));
  EXPECT_EQ(schleuse.begonnen(), 2);
}

TEST(Updatepruefung, AbbruchGiltNurFuerDieWartendenUndDieNaechsteFrageBeginntNeu) {
  int laeufe = 0;
  Updatepruefung pruefung;
  const auto zerbricht = [&laeufe]() -> UpdateErgebnis {
    ++laeufe;
    throw std::runtime_error("Abruf zerbrochen");
  };
  EXPECT_EQ(pruefung.anfragen(zerbricht, Warten::auf_das_ergebnis), Updatestand(UpdateAbgebrochen{"Abruf zerbrochen"}));
  EXPECT_EQ(pruefung.anfragen([] { return Aktuell; }, Warten::auf_das_ergebnis), Updatestand(Aktuell));
  EXPECT_EQ(laeufe, 1);
}

}  // namespace
