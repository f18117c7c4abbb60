// Automatisches Speichern unter Last: 30 Geraete (Clients auf 127.0.0.2 mit je einer
// gehaltenen Verbindung) speichern 20 s lang Werte in eine Veranstaltung mit 2000
// Teilnehmern und 8000 Teilnahmen, zwei Drittel ueber die Riegenseite, ein Drittel
// ueber die Teilnehmerseite. Daneben holt ein Client unter derselben Last immer
// wieder eine statische Datei. Gedruckt werden Durchsatz, p50 und p99 beider Wege
// und das Verhaeltnis der p99 (Ziel: hoechstens 3).
//
// Aufruf: bench_autosave [--kurz]

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_hilfen.hpp"
#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/testclient.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kadu_daten;
using Messuhr = std::chrono::steady_clock;

const std::string Schluessel = "5a0c9a1be27d4c8596a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566";

[[noreturn]] void abbruch(const std::string& text) {
  std::fprintf(stderr, "autosave-bench: %s\n", text.c_str());
  std::exit(1);
}

template <typename T>
T pruefe(Ergebnis<T> ergebnis, const char* was) {
  if (!ergebnis) abbruch(std::string(was) + ": " + ergebnis.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*ergebnis);
}

struct Disziplinangabe {
  const char* config_key;
  const char* name;
  const char* kategorie;
  const char* einheit;
  const char* richtung;
  const char* geschlecht;
  const char* werte[3];  // wie ein Geraet sie sendet
};

const Disziplinangabe Disziplinen[] = {
    {"sprint_50m_w_9_12", "Sprint", "SPRINT", "sekunden", "KLEINER_IST_BESSER", "W", {"9,4", "10,1", "8,8"}},
    {"weitsprung_w_9_99", "Weitsprung", "SPRUNG", "meter", "GROESSER_IST_BESSER", "W", {"3,12", "2,87", "3,40"}},
    {"schlagballwurf_80g_w_9_11", "Schlagballwurf", "WURF", "meter", "GROESSER_IST_BESSER", "W", {"21,5", "18,0", "25,5"}},
    {"ausdauer_800m_w_9_99", "Ausdauerlauf", "AUSDAUER", "sekunden", "KLEINER_IST_BESSER", "W", {"3:58", "4:21", "4:05"}},
    {"sprint_50m_m_9_12", "Sprint", "SPRINT", "sekunden", "KLEINER_IST_BESSER", "M", {"9,1", "9,8", "8,6"}},
    {"weitsprung_m_9_99", "Weitsprung", "SPRUNG", "meter", "GROESSER_IST_BESSER", "M", {"3,40", "3,05", "3,71"}},
    {"schlagballwurf_80g_m_9_10", "Schlagballwurf", "WURF", "meter", "GROESSER_IST_BESSER", "M", {"28,5", "24,0", "33,5"}},
    {"ausdauer_1000m_m_9_99", "Ausdauerlauf", "AUSDAUER", "sekunden", "KLEINER_IST_BESSER", "M", {"4:30", "4:52", "5:10"}},
};
constexpr int Klassen = 10;

// Ein Ziel fuer ein Speichern: Riege mit Nummer, Teilnahme, Teilnehmer, Disziplin.
struct Ziel {
  std::int64_t riege_nummer;
  std::int64_t teilnahme_id;
  std::int64_t schueler_id;
  int disziplin;
};

// Je Klasse und Geschlecht teilen sich die Teilnehmer die vier Riegen ihrer Disziplinen.
std::vector<Ziel> fuelle(const fs::path& pfad, int teilnehmer) {
  Verbindung db = pruefe(oeffne_datenbank(pfad, Schluessel), "oeffnen");
  (void)pruefe(migriere_schema(db, ohne_fortschritt), "migrieren");
  auto t = pruefe(Transaktion::beginne(db), "begin");
  for (std::size_t d = 0; d < std::size(Disziplinen); ++d) {
    const auto& a = Disziplinen[d];
    pruefe(fuehre_sql_aus(db,
                          "INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, kennwert, "
                          "geschlecht, altersklasse_von, altersklasse_bis) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, 9, 12)",
                          {SqlWert{static_cast<std::int64_t>(d + 1)}, SqlWert{a.config_key}, SqlWert{a.name},
                           SqlWert{a.kategorie}, SqlWert{a.einheit}, SqlWert{a.richtung}, SqlWert{a.geschlecht}}),
           "disziplin");
  }
  auto klasse = [](int k) { return std::to_string(5 + k / 2) + (k % 2 == 0 ? "a" : "b"); };
  auto riege_nummer = [](std::size_t d, int k) { return static_cast<std::int64_t>(d) * Klassen + k + 1; };
  for (std::size_t d = 0; d < std::size(Disziplinen); ++d) {
    for (int k = 0; k < Klassen; ++k) {
      pruefe(fuehre_sql_aus(db, "INSERT INTO riege (id, disziplin_id, klasse, nummer, abgeschlossen) VALUES (?1, ?2, ?3, ?1, 0)",
                            {SqlWert{riege_nummer(d, k)}, SqlWert{static_cast<std::int64_t>(d + 1)}, SqlWert{klasse(k)}}),
             "riege");
    }
  }
  const char* vornamen[] = {"Anna", "Ben", "Cem", "Dana", "Émile", "Fritz", "Gül", "Hanno"};
  const char* nachnamen[] = {"Müller", "Schmidt", "Öztürk", "Weiß", "Nguyen", "Brandt", "Keller"};
  std::vector<Ziel> ziele;
  for (int s = 0; s < teilnehmer; ++s) {
    const bool maennlich = s % 2 == 1;
    const int k = (s / 2) % Klassen;
    const auto schueler_id = static_cast<std::int64_t>(s + 1);
    pruefe(fuehre_sql_aus(db, "INSERT INTO schueler VALUES (?1, ?2, ?3, ?4, ?5, 2015, 0, NULL, NULL, ?1)",
                          {SqlWert{schueler_id}, SqlWert{std::string(vornamen[s % 8]) + std::to_string(s)},
                           SqlWert{nachnamen[s % 7]}, SqlWert{klasse(k)}, SqlWert{maennlich ? "M" : "W"}}),
           "schueler");
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t d = (maennlich ? 4 : 0) + j;
      pruefe(fuehre_sql_aus(db, "INSERT INTO teilnahme (schueler_id, riege_id, messmethode) VALUES (?1, ?2, 'MANUELL')",
                            {SqlWert{schueler_id}, SqlWert{riege_nummer(d, k)}}),
             "teilnahme");
      ziele.push_back({riege_nummer(d, k), db.letzte_zeilen_id(), schueler_id, static_cast<int>(d)});
    }
  }
  pruefe(t.commit(), "commit");
  return ziele;
}

// Eine gehaltene HTTP/1.1-Verbindung von einer Quelladresse, mit dem Sitzungscookie des Servers.
class Geraet {
 public:
  Geraet(std::uint16_t port, const char* quelle) : port_(port), verbindung_(port, quelle) {}

  // Der Status der Antwort; der Koerper wird ganz gelesen.
  int anfrage(const std::string& methode, const std::string& ziel, const std::string& json = {}) {
    std::string text = methode + " " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!cookie_.empty()) text += "Cookie: " + cookie_ + "\r\n";
    if (methode == "POST") {
      text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n";
    }
    text += "\r\n" + json;
    verbindung_.senden(text);
    const auto antwort = verbindung_.lesen();
    if (cookie_.empty()) {
      if (const auto gesetzt = antwort.feld("set-cookie")) cookie_ = gesetzt->substr(0, gesetzt->find(';'));
    }
    return antwort.status;
  }

 private:
  std::uint16_t port_;
  testclient::Verbindung verbindung_;
  std::string cookie_;
};

double perzentil(std::vector<double>& werte, double p) {
  if (werte.empty()) return 0;
  std::sort(werte.begin(), werte.end());
  const auto stelle = static_cast<std::size_t>(p * static_cast<double>(werte.size() - 1) + 0.5);
  return werte[std::min(stelle, werte.size() - 1)];
}

double millisekunden(Messuhr::time_point a, Messuhr::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  const int teilnehmer = lauf.waehle(200, 2000);
  const int clients = lauf.waehle(4, 30);
  const auto dauer = std::chrono::seconds(lauf.waehle(1, 20));

  char vorlage[] = "/tmp/kadu-bench-autosave-XXXXXX";
  if (::mkdtemp(vorlage) == nullptr) abbruch("kein temporaerer Ordner");
  const fs::path ordner = vorlage;
  int rueckgabe = 0;
  try {
    auto ablage = erstelle_datenablage(ordner, Schluessel, systemuhr());
    const Formularwert werte[] = {{"veranstaltungsname", "Sportfest"}, {"wertungssystem", "wettkampf"}};
    auto eintrag = pruefe(lege_veranstaltung_an(ablage, werte, Aktivierung::Ja), "veranstaltung");
    const auto pfade = pruefe(veranstaltungs_pfade(ablage, eintrag["id"].get<std::string>()), "pfade");
    const auto ziele = fuelle(pfade.datenbank, teilnehmer);
    const std::string veranstaltungs_id = eintrag["id"].get<std::string>();

    auto zustand = kadu_server::baue_zustand(
        ablage,
        {.schluessel = Schluessel, .schluesseldatei = ordner / ".db_schluessel", .fehlende_schluesseldatei = {},
         .aus_umgebung = false},
        kadu_server::seiten::routentabelle());
    auto server = kadu_server::Server::starten(0, zustand);
    if (!server) abbruch("Server startet nicht: " + server.error().message());
    const std::uint16_t port = (*server)->port();

    std::atomic<bool> laeuft{true};
    std::atomic<int> fehler{0};
    std::vector<std::vector<double>> zeiten(static_cast<std::size_t>(clients));
    std::vector<double> statisch;
    std::vector<std::thread> threads;
    const auto start = Messuhr::now();
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        std::mt19937 zufall(static_cast<unsigned>(c) * 7919u + 1u);
        // Ein Geraet arbeitet in seinen eigenen Riegen; die Geraete teilen keine.
        std::vector<const Ziel*> meine;
        for (const Ziel& z : ziele) {
          if ((z.riege_nummer - 1) % clients == c) meine.push_back(&z);
        }
        try {
          Geraet v(port, "127.0.0.2");
          for (std::uint64_t i = 0; laeuft.load() && !meine.empty(); ++i) {
            const Ziel& ziel = *meine[zufall() % meine.size()];
            const std::string wert = Disziplinen[ziel.disziplin].werte[zufall() % 3];
            const std::string json = R"({"teilnahme_id": ")" + std::to_string(ziel.teilnahme_id) +
                                     R"(", "wert": ")" + wert + R"(", "veranstaltungs_id": ")" + veranstaltungs_id +
                                     "\"}";
            const std::string url = i % 3 == 2 ? "/schueler/" + std::to_string(ziel.schueler_id) + "/ergebnisse/autosave"
                                               : "/erfassung/" + std::to_string(ziel.riege_nummer) + "/autosave";
            const auto a = Messuhr::now();
            const int status = v.anfrage("POST", url, json);
            zeiten[static_cast<std::size_t>(c)].push_back(millisekunden(a, Messuhr::now()));
            if (status != 200) fehler.fetch_add(1);
          }
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Client %d: %s\n", c, e.what());
          fehler.fetch_add(1);
        }
      });
    }
    threads.emplace_back([&] {
      try {
        Geraet v(port, "127.0.0.3");
        while (laeuft.load()) {
          const auto a = Messuhr::now();
          if (v.anfrage("GET", "/static/css/base.css") != 200) fehler.fetch_add(1);
          statisch.push_back(millisekunden(a, Messuhr::now()));
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Statisch: %s\n", e.what());
        fehler.fetch_add(1);
      }
    });
    std::this_thread::sleep_for(dauer);
    laeuft = false;
    for (auto& t : threads) t.join();
    const double sekunden = std::chrono::duration<double>(Messuhr::now() - start).count();

    std::vector<double> alle;
    for (auto& z : zeiten) alle.insert(alle.end(), z.begin(), z.end());
    const auto anzahl = alle.size();
    const double p50 = perzentil(alle, 0.50);
    const double p99 = perzentil(alle, 0.99);
    const double s50 = perzentil(statisch, 0.50);
    const double s99 = perzentil(statisch, 0.99);
    std::printf("Autosave: %d Clients, %d Teilnehmer, %zu Teilnahmen, %.1f s\n", clients, teilnehmer, ziele.size(),
                sekunden);
    std::printf("  Durchsatz:   %10.1f Speicherungen/s (%zu, %d Fehler)\n", static_cast<double>(anzahl) / sekunden,
                anzahl, fehler.load());
    std::printf("  Autosave:    p50 %8.2f ms   p99 %8.2f ms\n", p50, p99);
    std::printf("  Statisch:    p50 %8.2f ms   p99 %8.2f ms (%zu Abrufe)\n", s50, s99, statisch.size());
    bench::verhaeltnis_zeile("Autosave p99 gegen statische Datei p99 unter Last", p99, s99, "ms", 3.0);
    if (fehler.load() > 0 || anzahl == 0) rueckgabe = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Benchmark fehlgeschlagen: %s\n", e.what());
    rueckgabe = 1;
  }
  fs::remove_all(ordner);
  return rueckgabe;
}
