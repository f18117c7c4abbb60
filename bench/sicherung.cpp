// Sicherungen unter Last: eine automatische Sicherung (erstelle_sicherung: Kopie der
// Datenbank, ZIP, Datei, Ausduennen) einer Veranstaltung mit 2000 Teilnehmern und
// 8000 Teilnahmen (im Kurzlauf 20), einmal im Leerlauf und einmal, waehrend 30
// Geraete speichern: jedes mit eigener Verbindung alle 10 ms ein Ergebnis mit seinem
// Verlaufseintrag in einer Schreibtransaktion, wie das automatische Speichern. Das
// Verhaeltnis der Mediane ist, was die Schreiber eine Sicherung kosten; Ziel hoechstens 5.
//
// Aufruf: bench_sicherung [--kurz]

#include "bench/auswertung.hpp"
#include "bench/bench_hilfen.hpp"

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::pruefe;
using kadu_daten::SqlWert;

// Times the same backup call twice as a median, first on an otherwise idle event database and then
// under write load. The lifetime of a Stationen object marks out the load phase: its constructor
// starts the writer threads, its destructor stops and joins them. Writers and main share only the
// stop flag and the counter, both atomic. Main has to create the history table before the first
// writer starts, because each save also inserts a row there.
constexpr int Geraete = 30;
constexpr auto Takt = std::chrono::milliseconds(10);

// Die Geraete speichern, solange sie leben; gezaehlt wird jede festgeschriebene Speicherung.
class Stationen {
 public:
  Stationen(const std::filesystem::path& datenbank, int teilnahmen) {
    for (int g = 0; g < Geraete; ++g) {
      // Path, count and number are captured by value because the threads outlive the constructor
      // call, whose reference parameter and loop variable would otherwise dangle.
      threads_.emplace_back([this, datenbank, teilnahmen, g] {
        auto db = pruefe(kadu_daten::oeffne_datenbank(datenbank, bench::Schluessel), "oeffnen");
        for (std::int64_t i = 0; !ende_; ++i) {
          // Spreads the devices over ids 1 to teilnahmen. With g = 2, i = 3 and 80 rows: (1994 +
          // 93) % 80 = 7, so id 8.
          const std::int64_t id = 1 + (g * 997 + i * 31) % teilnahmen;
          auto t = pruefe(kadu_daten::Transaktion::beginne(db), "begin");
          pruefe(kadu_daten::fuehre_sql_aus(db, "UPDATE teilnahme SET leistung = ?1, erfasst_am = ?2 WHERE id = ?3",
                                            {SqlWert{5.0 + static_cast<double>(i % 90) / 10.0},
                                             SqlWert{"2026-06-27 09:05:03.000000"}, SqlWert{id}}),
                 "speichern");
          pruefe(kadu_daten::fuehre_sql_aus(
                     db,
                     "INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle, davor, danach) "
                     "VALUES (?1, 'ergebnis', ?2, ?3, ?4, ?5)",
                     {SqlWert{"2026-06-27 09:05:03"}, SqlWert{"Müller, Anna (5a), Sprint: 9,4 → 10,1"},
                      SqlWert{"Gerät " + std::to_string(g)}, SqlWert{R"({"leistung":9.4})"},
                      SqlWert{R"({"leistung":10.1})"}}),
                 "verlauf");
          pruefe(t.commit(), "commit");
          ++gespeichert_;
          // The pause follows the commit, so a cycle lasts 10 ms plus the transaction and 30
          // devices stay below 3000 saves per second.
          std::this_thread::sleep_for(Takt);
        }
      });
    }
  }
  ~Stationen() {
    // The flag must be set before joining, or the loops would never end. It is tested only between
    // saves, so a transaction already begun still runs through to its commit.
    ende_ = true;
    for (auto& t : threads_) t.join();
  }
  long gespeichert() const { return gespeichert_; }

 private:
  std::atomic<bool> ende_{false};
  std::atomic<long> gespeichert_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  const int teilnehmer = lauf.waehle(20, 2000);
  const int runden = lauf.waehle(1, 15);
  auto veranstaltung = bench::neue_veranstaltung(teilnehmer);
  {
    auto db = pruefe(kadu_daten::oeffne_datenbank(veranstaltung->pfade.datenbank, bench::Schluessel), "oeffnen");
    pruefe(kadu_daten::erstelle_aenderungsverlauf(db), "verlauf anlegen");
  }
  const auto& ablage = veranstaltung->ablage;
  const std::string id = veranstaltung->pfade.ordner.filename().string();

  const auto sichere = [&] { pruefe(kadu_daten::erstelle_sicherung(ablage, id, std::nullopt, kadu_daten::Rohkopie::Nein), "sichern"); };
  // One unmeasured run first: in the short run the median rests on a single round, which would
  // otherwise carry all first-call costs.
  sichere();
  const double leerlauf = bench::median_mikrosekunden(sichere, runden) / 1000.0;

  double unter_last = 0;
  double je_sekunde = 0;
  {
    Stationen stationen(veranstaltung->pfade.datenbank, teilnehmer * 4);
    // Gives the threads time to open their connections and start saving, so that the measurement
    // does not begin in a half-idle phase.
    std::this_thread::sleep_for(std::chrono::milliseconds(lauf.waehle(100, 1000)));
    // Saves made during the lead time are subtracted, so the rate covers just the measured span:
    // 1000 before, 4000 after, 2 s give 1500 per second.
    const long vorher = stationen.gespeichert();
    const auto beginn = std::chrono::steady_clock::now();
    unter_last = bench::median_mikrosekunden(sichere, runden) / 1000.0;
    const double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
    je_sekunde = static_cast<double>(stationen.gespeichert() - vorher) / sekunden;
  }
  std::printf("Sicherung mit %d Teilnehmern: Leerlauf %.1f ms, waehrend %d Geraete speichern (%.0f Speicherungen/s) "
              "%.1f ms\n",
              teilnehmer, leerlauf, Geraete, je_sekunde, unter_last);
  bench::verhaeltnis_zeile("Sicherung unter Last (" + std::to_string(teilnehmer) + " Teilnehmer, " +
                               std::to_string(Geraete) + " Geraete)",
                           unter_last, leerlauf, "ms", 5.0);
  return 0;
}
