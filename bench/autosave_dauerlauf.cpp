// Dauerlauf des automatischen Speicherns: 30 Geraete von zehn Adressen speichern in
// offener Last 100-mal in der Sekunde (jedes alle 300 ms, zu festen Zeiten) in eine
// Veranstaltung mit 2000 Teilnehmern, zehn Minuten lang; daneben laeuft der
// Sicherungsthread wie im Programm, nur alle drei Minuten statt alle dreissig (die
// erste Sicherung gleich beim Start). Ziel:
// keine Speicherung braucht eine Sekunde oder laenger, gemessen ab der geplanten Zeit.
// Gedruckt werden die Perzentile, die langsamsten Speicherungen mit ihrem Zeitpunkt im
// Lauf und je zehn Sekunden die laengste Speicherung, damit sich ein Stau einem Ereignis
// (Sicherung, Checkpoint, Protokoll) zuordnen laesst.
//
// Aufruf: bench_autosave_dauerlauf [--kurz] [--sekunden N]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/autosave_umgebung.hpp"
#include "bench/bench_hilfen.hpp"
#include "kadu-daten/sicherung/sicherungsthread.hpp"

namespace {

using namespace autosave_bench;

std::chrono::seconds dauer_aus(int argc, char** argv, std::chrono::seconds vorgabe) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--sekunden") return std::chrono::seconds(std::atoi(argv[i + 1]));
  }
  return vorgabe;
}

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  const int teilnehmer = lauf.waehle(200, 2000);
  constexpr int Geraete = 30;
  // 100 Speicherungen/s auf 30 Geraete.
  const auto abstand = std::chrono::milliseconds(300);
  const auto dauer = dauer_aus(argc, argv, std::chrono::seconds(lauf.waehle(3, 600)));
  // Das Programm sichert alle 30 Minuten; hier alle drei, damit zehn Minuten mehrere
  // Sicherungen neben den Speicherungen sehen (die erste gleich beim Start).
  const std::chrono::nanoseconds intervall = std::chrono::minutes(3);

  int rueckgabe = 0;
  try {
    Schule schule(teilnehmer);
    // Wie im Programm: der Thread sichert gleich beim Start und dann nach jedem Intervall.
    kadu_daten::SicherungsKontext sicherung{
        .ablage = schule.ablage(),
        .intervall = intervall,
        .bei_fehler = [](const kadu_daten::DatenFehler& f) { std::fprintf(stderr, "Sicherung: %s\n", f.text().c_str()); }};
    const auto stopp = sicherung.stopp;
    std::thread sicherer(kadu_daten::sicherungs_thread, std::move(sicherung));

    std::printf("Dauerlauf: %d Geraete von 10 Adressen, 100 Speicherungen/s, %lld s, %d Teilnehmer\n", Geraete,
                static_cast<long long>(dauer.count()), teilnehmer);
    std::fflush(stdout);
    // Daneben: wann eine Sicherung fertig wurde und wie gross das WAL war.
    std::atomic<bool> beobachten{true};
    std::vector<std::pair<double, std::size_t>> sicherungen;
    std::uintmax_t groesstes_wal = 0;
    const auto beginn = Messuhr::now();
    std::thread beobachter([&] {
      const fs::path ordner = schule.ablage().datenordner / "automatische-sicherungen";
      const fs::path wal = schule.datenbank().string() + "-wal";
      std::size_t bisher = 0;
      while (beobachten.load()) {
        std::error_code f;
        std::size_t zips = 0;
        for (fs::recursive_directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
          zips += it->path().extension() == ".zip";
        }
        if (zips != bisher) sicherungen.emplace_back(millisekunden(beginn, Messuhr::now()) / 1000.0, bisher = zips);
        const std::uintmax_t groesse = fs::file_size(wal, f);
        if (!f) groesstes_wal = std::max(groesstes_wal, groesse);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const Zeiten zeiten = offene_last(schule.umgebung(), Geraete, abstand, dauer, geraeteadresse);
    beobachten = false;
    beobachter.join();
    stopp->store(true);
    sicherer.join();
    std::printf("  Sicherungen fertig (Sekunde):");
    for (const auto& [sekunde, anzahl] : sicherungen) std::printf(" %.1f", sekunde);
    std::printf("; groesstes WAL %.1f MiB\n", static_cast<double>(groesstes_wal) / (1024.0 * 1024.0));

    drucke("Autosave:", zeiten);
    const double laengste =
        zeiten.millisekunden.empty() ? 0 : *std::max_element(zeiten.millisekunden.begin(), zeiten.millisekunden.end());
    std::printf("  p99.9 %.2f ms, laengste %.2f ms, ab 1 s: %zu\n", perzentil(zeiten.millisekunden, 0.999), laengste,
                static_cast<std::size_t>(std::count_if(zeiten.millisekunden.begin(), zeiten.millisekunden.end(),
                                                       [](double ms) { return ms >= 1000; })));
    // Die langsamsten zwanzig mit ihrem Zeitpunkt.
    std::vector<std::size_t> folge(zeiten.millisekunden.size());
    for (std::size_t i = 0; i < folge.size(); ++i) folge[i] = i;
    const std::size_t zeigen = std::min<std::size_t>(20, folge.size());
    std::partial_sort(folge.begin(), folge.begin() + static_cast<std::ptrdiff_t>(zeigen), folge.end(),
                      [&](std::size_t a, std::size_t b) { return zeiten.millisekunden[a] > zeiten.millisekunden[b]; });
    std::printf("  Langsamste (Sekunde im Lauf: ms):");
    for (std::size_t i = 0; i < zeigen; ++i) {
      std::printf(" %.1f: %.0f", zeiten.ab_beginn[folge[i]], zeiten.millisekunden[folge[i]]);
    }
    std::printf("\n  Laengste je 10 s:");
    std::map<long, double> je_abschnitt;
    for (std::size_t i = 0; i < zeiten.millisekunden.size(); ++i) {
      double& l = je_abschnitt[static_cast<long>(zeiten.ab_beginn[i] / 10)];
      l = std::max(l, zeiten.millisekunden[i]);
    }
    for (const auto& [abschnitt, ms] : je_abschnitt) std::printf(" %ld:%.0f", abschnitt * 10, ms);
    std::printf("\n");
    bench::verhaeltnis_zeile("Laengste Speicherung im Dauerlauf (100 Speicherungen/s, 30 Geraete) gegen 1 s", laengste,
                             1000.0, "ms", 1.0);
    if (zeiten.fehler > 0 || zeiten.millisekunden.empty()) rueckgabe = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Benchmark fehlgeschlagen: %s\n", e.what());
    rueckgabe = 1;
  }
  return rueckgabe;
}
