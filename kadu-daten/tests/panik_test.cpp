/*
 * Provokes panics on named, unnamed, main and server threads and checks what the panic hook leaves
 * behind. A report can be found in two places: as text in memory, which nimm_letzte_panik() takes
 * out, and in the error log of the test folder. The fixture installs a hook for its own folder
 * before a test and puts the previous one back afterwards.
 */
#include "kadu-daten/protokoll/panik.hpp"

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "test_hilfen.hpp"

#include <pthread.h>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;

class Panik : public kadu_test::TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    // Ohne Ausgabe auf stderr darunter, damit die Testausgabe lesbar bleibt.
    bisher_ = setze_panik_hook(nullptr);
    setze_panik_hook(panik_hook(ordner(), nullptr));
    // The text outlives a test, so one left over from an earlier panic is taken out first.
    nimm_letzte_panik();
  }
  void TearDown() override {
    setze_panik_hook(bisher_);
    TempOrdner::TearDown();
  }

 private:
  PanikHook bisher_;
};

TEST_F(Panik, EntkommeneAusnahmeEinesBenanntenThreads) {
  auto t = starte_thread("automatische-sicherung", [] { throw std::runtime_error("Sicherung kaputt"); });
  t.join();
  const std::string log = lies_fehlerlog(ordner());
  EXPECT_NE(log.find("Art: Programmabsturz (Panik)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--- Fehler ---\nPanik: Sicherung kaputt\nOrt: (unbekannt)\n"
                     "Thread: automatische-sicherung\n\nBacktrace:\n"),
            std::string::npos)
      << log;
  const auto text = nimm_letzte_panik();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Panik: Sicherung kaputt\n"));
  EXPECT_EQ(nimm_letzte_panik(), std::nullopt);

  bool ruhig = false;
  std::thread([&ruhig] { ruhig = fuehre_thread_aus("ruhig", [] {}); }).join();
  EXPECT_TRUE(ruhig);
}

TEST_F(Panik, ProgrammfehlerNenntOrtUndThreadnamen) {
  // The location check expects the panik() call on the very next line; keep these two lines
  // together.
  const int zeile = __LINE__ + 1;
  // The name has 27 characters, more than the 15 Linux keeps for a pthread name, yet the report
  // must show it whole.
  auto t = starte_thread("ein-sehr-langer-thread-name", [] { panik("Invariante verletzt"); });
  t.join();
  const auto text = nimm_letzte_panik();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Ort: " + std::string(__FILE__) + ":" + std::to_string(zeile) + ":"), std::string::npos)
      << *text;
  EXPECT_NE(text->find("Thread: ein-sehr-langer-thread-name\n"), std::string::npos);
  EXPECT_NE(text->find("Backtrace:\n  0: "), std::string::npos);
}

TEST_F(Panik, HauptthreadUndServerArbeiter) {
  // An int is neither a std::exception nor a string, so there is no message to show.
  melde_panik(std::make_exception_ptr(42));
  const auto haupt = nimm_letzte_panik();
  ASSERT_TRUE(haupt);
  EXPECT_TRUE(haupt->starts_with("Panik: (keine Meldung)\nOrt: (unbekannt)\nThread: main\n")) << *haupt;
  ASSERT_TRUE(loesche_fehlerberichte(ordner()));

  // Auf Arbeits-Threads des Servers schreibt dessen Fehlerschicht den Bericht.
  std::thread([] {
    // The text still arrives in memory while the log stays empty, which is why the log was cleared
    // just before.
    fuehre_thread_aus(std::string(ServerArbeiterPraefix) + "1", [] { throw std::string("in Anfrage"); });
  }).join();
  EXPECT_TRUE(nimm_letzte_panik()->starts_with("Panik: in Anfrage\n"));
  EXPECT_EQ(lies_fehlerlog(ordner()), "");

  std::thread([] { melde_panik(nullptr); }).join();
  EXPECT_NE(nimm_letzte_panik()->find("Thread: (ohne Namen)\n"), std::string::npos);

  // Nur ueber pthread benannt, wie die Threads der HTTP-Schicht: auch sie erkennt der Hook.
  ASSERT_TRUE(loesche_fehlerberichte(ordner()));
  std::thread([] {
    ::pthread_setname_np(::pthread_self(), "kadu-http-b7");
    melde_panik(nullptr);
  }).join();
  EXPECT_NE(nimm_letzte_panik()->find("Thread: kadu-http-b7\n"), std::string::npos);
  EXPECT_EQ(lies_fehlerlog(ordner()), "");
}

TEST_F(Panik, TerminateSchreibtVorDemAbbruchEinenBericht) {
  // Der Kindprozess entsteht durch fork (Stil "fast"), er kennt also denselben Ordner.
  const fs::path ordner_ = ordner();
  EXPECT_DEATH(
      {
        installiere_panik_hook(ordner_);
        setze_threadname("haupt-lauf");
        std::thread([] {
          // No wrapper catches the exception here, so it leaves the thread function and ends in
          // std::terminate.
          setze_threadname("ohne-rahmen");
          throw std::runtime_error("niemand faengt");
        }).join();
      },
      "");
  // The hook and names set in the child end with it; the file in the shared folder is what this
  // process can check.
  const std::string log = lies_fehlerlog(ordner_);
  EXPECT_NE(log.find("Panik: niemand faengt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Thread: ohne-rahmen\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace kadu_daten
