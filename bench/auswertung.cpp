// Die Auswertung einer Veranstaltung (Einstellungen lesen, vier Tabellen ganz laden,
// verknuepfen, werten) gegen das, was sie mindestens lesen muss: die
// Einstellungsdatei und vier "SELECT *" ueber schlichte vorbereitete Anweisungen
// der Engine. Dazu 500 und 8000 Teilnehmer, ein einzelner Teilnehmer im
// "wettbewerb", die Sortierung allein und die Seiten /dashboard und /bestenliste
// ueber echtes HTTP, neben einer Auswertung derselben Veranstaltung.

#include "bench/auswertung.hpp"
#include "bench/bench_hilfen.hpp"

#include "kadu-daten/auswertung/auswertung.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/testclient.hpp"

#include <sqlcipher/sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bench::pruefe;

// Not const, because main lowers it to 1 for a short run. median_ms reads it on each call, so that
// change has to come before the first measurement.
int Runden = 15;

// Gives the median in milliseconds; the division turns microseconds into them, so 2500 becomes
// 2.5. The time of the first call is not counted.
double median_ms(const std::function<void()>& f) {
  f();  // aufwaermen: Seiten im Cache der Engine, fuer beide Wege gleich
  return bench::median_mikrosekunden(f, Runden) / 1000.0;
}

// Jede Zeile einer Tabelle, jede Spalte nach ihrer Art gelesen.
std::size_t alle_zeilen(sqlite3* db, const char* sql) {
  // The sum only makes the work depend on the data read; it is no row count. A row with 3, 8.3,
  // "5a" and NULL adds 3 + 8 + 2 = 13, since the float is cut off and NULL falls to default.
  sqlite3_stmt* a = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &a, nullptr) != SQLITE_OK) bench::abbruch(sqlite3_errmsg(db));
  std::size_t summe = 0;
  while (sqlite3_step(a) == SQLITE_ROW) {
    for (int i = 0, n = sqlite3_column_count(a); i < n; ++i) {
      switch (sqlite3_column_type(a, i)) {
        case SQLITE_INTEGER: summe += static_cast<std::size_t>(sqlite3_column_int64(a, i)); break;
        case SQLITE_FLOAT: summe += static_cast<std::size_t>(sqlite3_column_double(a, i)); break;
        // Building a string copies the text out of the engine, as a reader that keeps its rows
        // must: the pointer from sqlite3_column_text holds only until the next step or finalize.
        case SQLITE_TEXT: summe += std::string(reinterpret_cast<const char*>(sqlite3_column_text(a, i)),
                                               static_cast<std::size_t>(sqlite3_column_bytes(a, i))).size();
          break;
        default: break;
      }
    }
  }
  sqlite3_finalize(a);
  return summe;
}

// Two medians in milliseconds over the same event, so that auswertung / roh can be read as a
// ratio.
struct Messung {
  double auswertung = 0;
  double roh = 0;
};

// Opening the database and loading the sorted participants happen once, outside both timings. Both
// ways then use the same connection, and each gets its own warm-up run through median_ms.
Messung messe(bench::BenchVeranstaltung& v, const kadu_kern::Wertungsmodus& modus) {
  auto db = pruefe(kadu_daten::oeffne_datenbank(v.pfade.datenbank, bench::Schluessel), "oeffnen");
  const auto schueler = pruefe(kadu_daten::lade_schueler_sortiert(db), "schueler");
  Messung m;
  // v.grundlage(modus) stands inside the lambda on purpose: it loads the settings on each run,
  // which is the counterpart to reading veranstaltung.json below.
  m.auswertung = median_ms(
      [&] { (void)pruefe(kadu_daten::auswertung_berechnen(db, v.grundlage(modus), schueler), "auswertung"); });
  m.roh = median_ms([&] {
    // Opened anew in each run, so opening the file is part of the raw time too.
    std::ifstream datei(v.pfade.ordner / "veranstaltung.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
    std::size_t summe = text.size();
    for (const char* sql : {"SELECT * FROM schueler", "SELECT * FROM disziplin", "SELECT * FROM riege",
                            "SELECT * FROM teilnahme"}) {
      summe += alle_zeilen(db.roh(), sql);
    }
    // Uses the sum, so the reads cannot be dropped as dead work, and stops when everything came
    // out as zero.
    if (summe == 0) bench::abbruch("nichts gelesen");
  });
  return m;
}

// "Connection: close" ends the connection after the answer, so each run also pays for a new one.
// Any status but 200 stops the benchmark, because a redirect or error page would give a time for
// different work.
double get_ms(std::uint16_t port, const std::string& ziel) {
  const std::string anfrage =
      "GET " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  return median_ms([&] {
    const auto a = testclient::anfrage(port, anfrage);
    if (a.status != 200) bench::abbruch(ziel + ": Status " + std::to_string(a.status));
  });
}

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  if (lauf.kurz) Runden = 1;
  const int n = lauf.waehle(50, 2000);
  std::printf("Auswertung: %d Teilnehmer mit je 4 Teilnahmen, Median aus %d Laeufen\n\n", n, Runden);

  auto v = bench::neue_veranstaltung(n);
  // Fields not named keep their defaults. The order matters: further down modi[0] and modi[1] are
  // picked by index, and modi[1] has to remain a "wettbewerb" mode for the single participant.
  const struct {
    const char* name;
    kadu_kern::Wertungsmodus modus;
  } modi[] = {
      {"wettkampf", {.sprint_messgenauigkeit = "zehntel"}},
      {"wettbewerb", {.sprint_messgenauigkeit = "zehntel", .wertungssystem = kadu_kern::Wertungssystem::wettbewerb}},
      {"wettbewerb nach Jahrgang",
       {.sprint_messgenauigkeit = "zehntel",
        .wertungssystem = kadu_kern::Wertungssystem::wettbewerb,
        .vergleichsgruppe = kadu_kern::Vergleichsgruppe::jahrgang}},
  };
  // Zero means not yet set. The first pass stores the time of modi[0], which later serves as the
  // yardstick for the HTTP pages.
  double eine_auswertung = 0;
  for (const auto& m : modi) {
    const auto z = messe(*v, m.modus);
    if (eine_auswertung == 0) eine_auswertung = z.auswertung;
    std::printf("  %-26s Auswertung %8.3f ms  roh geladen %8.3f ms\n", m.name, z.auswertung, z.roh);
    // 2.0 is the limit for the ratio: 6 ms against 4 ms raw gives 1.5 and stays below it.
    bench::verhaeltnis_zeile(std::string("Auswertung ") + m.name + " (" + std::to_string(n) + " Teilnehmer)",
                             z.auswertung, z.roh, "ms", 2.0);
  }

  // Each size gets its own event, whose folder is removed at the end of the pass. A ratio that
  // stays about equal between the sizes means the evaluation grows no faster than plain loading.
  for (const int groesse : {lauf.waehle(20, 500), lauf.waehle(80, 8000)}) {
    auto andere = bench::neue_veranstaltung(groesse);
    for (const auto& m : {modi[0], modi[1]}) {
      const auto z = messe(*andere, m.modus);
      std::printf("  %5d Teilnehmer, %-11s Auswertung %8.3f ms  roh geladen %8.3f ms  Verhaeltnis %.2f\n", groesse,
                  m.name, z.auswertung, z.roh, z.auswertung / z.roh);
    }
  }

  {
    auto db = pruefe(kadu_daten::oeffne_datenbank(v->pfade.datenbank, bench::Schluessel), "oeffnen");
    auto schueler = pruefe(kadu_daten::lade_schueler_sortiert(db), "schueler");
    // Takes the middle of the sorted list, index 1000 of 2000. The list must not be empty here.
    const std::vector<kadu_daten::Schueler> einer{schueler[schueler.size() / 2]};
    const double allein = median_ms(
        [&] { (void)pruefe(kadu_daten::auswertung_berechnen(db, v->grundlage(modi[1].modus), einer), "einer"); });
    std::printf("  ein Teilnehmer im wettbewerb (ueber die ganze Veranstaltung platziert): %.3f ms\n", allein);
    const auto geladen = pruefe(kadu_daten::lade_schueler(db), "schueler");
    const double sortieren = median_ms([&] {
      // Sorting works in place, so each run needs a fresh copy; otherwise all runs after the first
      // would sort an already sorted list. The copying is included in the time.
      auto kopie = geladen;
      kadu_daten::sortiere_schueler(kopie);
    });
    std::printf("  Sortierung allein (%zu Teilnehmer): %.3f ms\n\n", geladen.size(), sortieren);
  }

  {
    kadu_server::SchluesselAngaben angaben{.schluessel = bench::Schluessel,
                                           .schluesseldatei = v->ordner / ".db_schluessel",
                                           .fehlende_schluesseldatei = {},
                                           .aus_umgebung = false};
    auto zustand = kadu_server::baue_zustand(v->ablage, angaben, kadu_server::seiten::routentabelle());
    // Port 0 lets the system choose a free port, which is why the real one is asked for
    // afterwards. The server lives only in this block and is gone before v removes the data
    // folder.
    auto server = kadu_server::Server::starten(0, zustand);
    if (!server) bench::abbruch("Server: " + server.error().message());
    const auto port = (*server)->port();
    for (const char* ziel : {"/dashboard", "/bestenliste?gruppierung=klasse",
                             "/bestenliste?gruppierung=klassenstufe&nach_geschlecht=1"}) {
      const double ms = get_ms(port, ziel);
      std::printf("  GET %-52s %8.3f ms  (eine Auswertung %.3f ms, %.1f mal)\n", ziel, ms, eine_auswertung,
                  ms / eine_auswertung);
    }
  }
  return 0;
}
