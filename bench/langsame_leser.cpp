// Leser, die nie lesen: zehn Adressen halten je bis zu 62 Verbindungen mit einem
// Empfangsfenster von 4 KB, auf denen "/riegen" einer Schule mit 1776 Teilnehmern beginnt
// und liegen bleibt, in Wellen (alle 14 s alles neu). Daneben speichert eine ehrliche
// Station an ihrer eigenen Adresse einmal je Sekunde, und der Hauptrechner holt alle
// 50 ms seine Seite (GET /). Gemessen 40 s lang, vorher ebenso lange ohne die Leser:
// das p99 der Station gegen 1 s, das p99 des Hauptrechners gegen 200 ms und der
// Spitzenspeicher des Prozesses (VmHWM) gegen 400 MiB; dazu, wie viele Speicherungen der
// Station gelangen. Kurzlauf: 200 Teilnehmer, zwei Adressen mit je acht Lesern, 3 s.
//
// Aufruf: bench_langsame_leser [--kurz]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/autosave_umgebung.hpp"
#include "bench/bench_hilfen.hpp"
#include "plattform/http-adapter/http_adapter.hpp"
#include "testhilfen/nie_lesende.hpp"
#include "testhilfen/speicherstand.hpp"

namespace {

using namespace autosave_bench;

using testhilfen::status_kib;

struct Messung {
  std::vector<double> station;  // ms je Speichern
  int gespeichert = 0;
  std::vector<double> hauptrechner;  // ms je GET /
};

// Die Station speichert einmal je Sekunde (gemessen ab der geplanten Zeit), der
// Hauptrechner holt alle 50 ms seine Seite; `takt` laeuft vor jedem Speichern der Station.
template <class Takt>
Messung messen(const Umgebung& u, std::chrono::seconds dauer, Takt takt) {
  Messung m;
  const auto beginn = Messuhr::now();
  const auto schluss = beginn + dauer;
  std::atomic<bool> laeuft{true};
  std::thread hauptrechner([&] {
    const std::string anfrage = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(u.port) + "\r\n\r\n";
    testclient::Verbindung v(u.port);
    while (laeuft) {
      const auto start = Messuhr::now();
      v.senden(anfrage);
      const auto a = v.lesen();
      if (a.status != 200) abbruch("GET / des Hauptrechners: Status " + std::to_string(a.status));
      m.hauptrechner.push_back(millisekunden(start, Messuhr::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  Geraet station(u.port, "127.0.0.3");
  const Ziel& ziel = u.ziele.front();
  for (int i = 0; beginn + std::chrono::seconds(i) < schluss; ++i) {
    const auto geplant = beginn + std::chrono::seconds(i);
    std::this_thread::sleep_until(geplant);
    takt(i);
    const auto s = speichern_fuer(u, ziel, Disziplinen[ziel.disziplin].werte[i % 3], 0);
    const int status = station.anfrage("POST", s.url, s.json);
    m.station.push_back(millisekunden(geplant, Messuhr::now()));
    if (status == 200) ++m.gespeichert;
  }
  laeuft = false;
  hauptrechner.join();
  return m;
}

void drucken(const char* name, const Messung& m) {
  std::printf("  %-10s Station %d von %zu gespeichert, p50 %7.1f ms, p99 %7.1f ms; GET / %zu mal, p50 %6.1f ms, "
              "p99 %6.1f ms\n",
              name, m.gespeichert, m.station.size(), perzentil(m.station, 0.5), perzentil(m.station, 0.99),
              m.hauptrechner.size(), perzentil(m.hauptrechner, 0.5), perzentil(m.hauptrechner, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  const int teilnehmer = lauf.waehle(200, 1776);
  const int adressen = lauf.waehle(2, 10);
  const int je_adresse = lauf.waehle(8, 62);
  const auto dauer = std::chrono::seconds(lauf.waehle(3, 40));
  if (!http_adapter::dateigrenze_anheben()) abbruch("Dateigrenze nicht anhebbar");

  Schule schule(teilnehmer);
  const Umgebung u = schule.umgebung();
  const std::string riegen = "GET /riegen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(u.port) + "\r\n\r\n";
  const auto seite = testclient::anfrage(u.port, riegen);
  if (seite.status != 200) abbruch("GET /riegen: Status " + std::to_string(seite.status));
  std::printf("%d Teilnehmer, /riegen %zu Bytes; %d Adressen mit je bis zu %d Lesern, die nie lesen, %lld s:\n",
              teilnehmer, seite.koerper.size(), adressen, je_adresse, static_cast<long long>(dauer.count()));

  const Messung ruhig = messen(u, dauer, [](int) {});
  drucken("ruhig", ruhig);
  const long vorher = status_kib("VmHWM");

  std::vector<std::string> quellen;
  for (int i = 0; i < adressen; ++i) quellen.push_back("127.0.0." + std::to_string(40 + i));
  testclient::NieLesende leser(u.port, quellen, je_adresse, riegen);
  const Messung last = messen(u, dauer, [&](int sekunde) {
    if (sekunde > 0 && sekunde % 14 == 0) leser.neue_welle();
  });
  const long spitze = status_kib("VmHWM");
  drucken("Leser", last);
  std::printf("  Leser: %ld Seiten begonnen, %ld mal abgewiesen; Spitzenspeicher %ld MiB (vorher %ld MiB)\n",
              leser.gehalten_insgesamt(), leser.abgewiesen(), spitze / 1024, vorher / 1024);

  const std::string muster = std::to_string(adressen) + " Adressen mit " + std::to_string(je_adresse) +
                             " Lesern, die nie lesen";
  bench::verhaeltnis_zeile("Station p99 (1 Speichern/s) bei " + muster + ", gegen 1 s", perzentil(last.station, 0.99),
                           1000, "ms", 1.0);
  bench::verhaeltnis_zeile("Station gespeichert bei " + muster, last.gespeichert,
                           static_cast<double>(last.station.size()), "mal", 0.95, bench::Richtung::Mindestens);
  bench::verhaeltnis_zeile("GET / des Hauptrechners p99 bei " + muster + ", gegen 200 ms",
                           perzentil(last.hauptrechner, 0.99), 200, "ms", 1.0);
  bench::verhaeltnis_zeile("Spitzenspeicher bei " + muster + ", gegen 400 MiB", static_cast<double>(spitze) / 1024, 400,
                           "MiB", 1.0);
  return 0;
}
