// Upload einer Teilnehmerliste mit 2000 Zeilen (CSV und Arbeitsmappe) ueber HTTP auf
// der Loopback-Schnittstelle, bis die Vorschau gerendert ist: Koerper lesen, Datei
// in der Zwischenablage speichern, lesen, zuordnen, pruefen, Seite rendern. Die
// Referenz ist die rohe Arbeit unter dem Lesen derselben Bytes (memchr ueber den
// Text; libzip und expat mit leeren Rueckrufen ueber die Mappe). Fast die ganze Zeit
// der CSV geht in Dekodieren, Zuordnen, Pruefen und die Seite; memchr allein ist fast
// nichts, daher das hohe Ziel (2000 Zeilen hier: rund 20 ms).

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_hilfen.hpp"
#include "bench/import_roh.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/ordner/schluessel.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/seitenclient.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  const int runden = lauf.waehle(1, 15);
  const std::size_t zeilen = lauf.waehle<std::size_t>(20, 2000);

  std::string muster = (fs::temp_directory_path() / "kadu-bench-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) import_roh::abbruch("mkdtemp");
  const fs::path datenordner = muster;
  const auto uhr = kadu_daten::systemuhr();
  auto schluessel = kadu_daten::schluessel_beim_start(datenordner, uhr, nullptr);
  if (!schluessel) import_roh::abbruch(schluessel.error().text());
  auto zustand = kadu_server::baue_zustand(kadu_daten::erstelle_datenablage(datenordner, schluessel->schluessel, uhr),
                                           kadu_server::schluessel_angaben(*schluessel, datenordner),
                                           kadu_server::seiten::routentabelle());
  auto server = kadu_server::Server::starten(0, zustand);
  if (!server) import_roh::abbruch(server.error().message());
  testclient::Seitenclient client((*server)->port());
  const int jahr = static_cast<int>(kadu_daten::jahr_von(uhr()));
  const std::string erwartet = "Gefunden: " + std::to_string(zeilen + 1) + " Zeilen, davon " + std::to_string(zeilen) +
                               " gültig.";

  auto wege = import_roh::importlisten(zeilen, jahr, 500.0, 10.0);
  for (auto& weg : wege) {
    auto hochladen = [&] {
      auto antwort = client.post_multipart("/veranstaltung/schueler-import/analyse", {},
                                           {{"schueler_datei", weg.datei, weg.bytes}});
      if (antwort.status != 200 || !testclient::enthaelt(antwort, erwartet)) {
        import_roh::abbruch(std::string("Vorschau unerwartet: ") + antwort.statuszeile);
      }
    };
    hochladen();  // Aufwaermen: Sitzung, Datenbank, Ordner
    const double wir = bench::median_mikrosekunden(hochladen, runden);
    std::size_t menge = 0;
    const double referenz = bench::median_mikrosekunden(
        [&] { menge = weg.mappe ? import_roh::roh_xlsx(weg.bytes) : import_roh::roh_csv(weg.bytes); }, runden);
    std::printf("%s, %zu Zeilen (%zu Bytes, roh %zu): Upload bis zur Vorschau %.0f µs, roh %.0f µs\n", weg.name, zeilen,
                weg.bytes.size(), menge, wir, referenz);
    bench::verhaeltnis_zeile(std::string("Importanalyse ") + weg.name + ": " + std::to_string(zeilen) + " Zeilen", wir,
                             referenz, "µs", weg.ziel);
  }
  std::error_code ignoriert;
  fs::remove_all(datenordner, ignoriert);
  return 0;
}
