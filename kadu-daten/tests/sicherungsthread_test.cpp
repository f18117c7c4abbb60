/*
 * Runs the repeating backup loop against the fixture's data folder, first on the test's own thread
 * and then on a separate one. Errors of a pass travel through the callback in the context into a
 * mutex-guarded collector. The threaded tests wait on that collector, then set the stop flag they
 * share with the loop and join. The last test calls the backup before a migration directly,
 * without the loop.
 */
#include "kadu-daten/sicherung/sicherungsthread.hpp"

#include "sicherung_hilfen.hpp"

#include "kadu-daten/protokoll/panik.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Sicherungsthread, Schlafscheibe) {
  EXPECT_EQ(schlafscheibe(100ms), 100ms);
  // The limit is 200 ms: 100 ms stays as it is, 200 ms sits on the boundary, and 1800 s is cut to
  // 200 ms.
  EXPECT_EQ(schlafscheibe(200ms), 200ms);
  EXPECT_EQ(schlafscheibe(1800s), 200ms);
}

// Zaehlt die Fehler der Durchgaenge; ein Test wartet auf eine Zahl davon.
struct Fehlerzaehler {
  std::mutex sperre;
  std::condition_variable signal;
  std::vector<std::string> texte;
  std::vector<std::string> threads;

  // The callback holds a bare pointer to this object, so the collector must outlive the thread
  // that reports. It runs on the reporting thread, which is why it takes the lock and why
  // threadname() yields that thread's name.
  std::function<void(const DatenFehler&)> rueckruf() {
    return [this](const DatenFehler& f) {
      std::lock_guard lock(sperre);
      texte.push_back(f.text());
      threads.push_back(threadname());
      signal.notify_all();
    };
  }
  bool warte_auf(std::size_t anzahl) {
    std::unique_lock lock(sperre);
    // Nur eine Sicherung gegen ein Haengen des Tests, kein Zeitmass.
    return signal.wait_for(lock, 120s, [&] { return texte.size() >= anzahl; });
  }
};

class SicherungsthreadMitOrdner : public kadu_test::MitDatenordner {
 protected:
  SicherungsKontext kontext(std::chrono::nanoseconds intervall) {
    SicherungsKontext k;
    k.ablage = ablage();
    k.intervall = intervall;
    k.bei_fehler = zaehler_.rueckruf();
    return k;
  }
  Fehlerzaehler& zaehler() { return zaehler_; }

 private:
  Fehlerzaehler zaehler_;
};

TEST_F(SicherungsthreadMitOrdner, ErsterDurchgangSofortUndStoppBeimWarten) {
  const std::string id = lege_an("Sportfest");
  lege_datenbank_an(pfade(id).datenbank, kadu_test::SchluesselA);
  auto k = kontext(1h);
  k.stopp->store(true);  // gilt erst beim Warten: ein Durchgang laeuft trotzdem
  sicherungs_schleife(std::move(k));
  EXPECT_EQ(kadu_test::dateinamen(ablage().datenordner / "automatische-sicherungen" / id),
            std::vector<std::string>{"auto-backup_2026-06-27_09-05-03.zip"});
  EXPECT_TRUE(zaehler().texte.empty());
}

TEST_F(SicherungsthreadMitOrdner, LangesIntervallEndetNachEinerScheibe) {
  // Ohne Veranstaltung legt der Durchgang keine an (das tut nur der Start): jeder
  // Durchgang meldet also einen Fehler.
  auto k = kontext(1h);
  // The pointer is copied before k is moved away, otherwise the test could no longer reach the
  // flag the thread checks.
  auto stopp = k.stopp;
  std::thread thread(sicherungs_thread, std::move(k));
  ASSERT_TRUE(zaehler().warte_auf(1));
  stopp->store(true);
  thread.join();  // schliefe der Thread das ganze Intervall, kaeme der Test hier nicht weiter
  // Exactly one text means that no second pass began between the first error and the stop.
  EXPECT_EQ(zaehler().texte, std::vector<std::string>{std::string(KeineAktiveText)});
  EXPECT_EQ(zaehler().threads, std::vector<std::string>{"automatische-sicherung"});
}

TEST_F(SicherungsthreadMitOrdner, KurzesIntervallWiederholtDenDurchgang) {
  auto k = kontext(5ms);
  auto stopp = k.stopp;
  std::thread thread(sicherungs_schleife, std::move(k));
  // No event exists here, so each pass fails, and three errors prove three passes.
  ASSERT_TRUE(zaehler().warte_auf(3));
  stopp->store(true);
  thread.join();
  std::lock_guard lock(zaehler().sperre);
  EXPECT_GE(zaehler().texte.size(), 3u);
}

TEST_F(SicherungsthreadMitOrdner, SicherungVorDerMigration) {
  const std::string id = lege_an("Sportfest");
  lege_datenbank_an(pfade(id).datenbank, kadu_test::SchluesselA);
  MigrationsSicherung sicherung{.ablage = &ablage(), .veranstaltungs_id = id, .ergebnis = std::nullopt};
  sichere_vor_migration(sicherung, 5);
  // Two layers are checked: the optional says that a result was written, the value inside says
  // that the backup succeeded.
  ASSERT_TRUE(sicherung.ergebnis && *sicherung.ergebnis);
  EXPECT_EQ((*sicherung.ergebnis)->filename(), "vor-aktion_migration_2026-06-27_09-05-03.zip");

  MigrationsSicherung ohne_db{.ablage = &ablage(), .veranstaltungs_id = lege_an("Leer"), .ergebnis = std::nullopt};
  sichere_vor_migration(ohne_db, 5);
  // This event has a folder but no database; the result is still filled in, this time with an
  // error.
  ASSERT_TRUE(ohne_db.ergebnis && !*ohne_db.ergebnis);
}

}  // namespace
}  // namespace kadu_daten
