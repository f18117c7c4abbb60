// Automatisches Speichern unter Last: Geraete (Clients mit je einer gehaltenen
// Verbindung, 30 Geraete von zehn Adressen ab 127.0.0.2, durch die Plaetze fuer Koerper
// anderer Geraete) speichern Werte in eine Veranstaltung mit 2000 Teilnehmern und 8000
// Teilnahmen, zwei Drittel ueber die Riegenseite, ein Drittel ueber die Teilnehmerseite.
// Die Laeufe:
// - offene Last: 30 Speicherungen/s, verteilt auf 30 Geraete (je eines in der Sekunde,
//   zu festen Zeiten; gemessen ab der geplanten Zeit), p50 und p99; Ziel p99 / 25 ms
//   hoechstens 1;
// - Saettigung: 30 Geraete speichern 20 s lang ohne Pause, daneben holt ein Client
//   immer wieder eine statische Datei; Durchsatz, p50 und p99 beider Wege; danach
//   dieselben 30 Clients von 127.0.0.1 (ohne die Plaetze); Ziel: die Geraete schaffen
//   mindestens 0,8 davon;
// - Formularflut: acht Geraete senden ohne Pause Formulare aus lauter kurzen Paaren
//   (1,9 MB, ueber der Grenze der Felder) an eine Riege; der Hauptrechner speichert
//   daneben zehnmal in der Sekunde; Ziel: sein p99 hoechstens 100 ms;
// - rohe Schleife: dieselben Anweisungen ueber die C-Schnittstelle von SQLCipher auf
//   derselben Datenbank, eine Transaktion je Speichern, ein Thread, gezaehlt nach einem
//   Einlauf von 3 s; Ziel: unser Durchsatz mindestens die Haelfte davon.
//
// Aufruf: bench_autosave [--kurz]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/autosave_umgebung.hpp"
#include "bench/bench_hilfen.hpp"

#include <sqlcipher/sqlite3.h>

namespace {

using namespace autosave_bench;
using kadu_daten::SqlWert;

// Saettigung: jedes Geraet sendet die naechste Speicherung, sobald die Antwort da ist;
// daneben holt ein Client alle 10 ms eine statische Datei (ohne Pause naehme er den
// Speicherungen einen ganzen Kern).
template <class Quelle>
Zeiten saettigung(const Umgebung& u, int geraete, std::chrono::seconds dauer, Quelle quelle, Zeiten& statisch) {
  std::atomic<bool> laeuft{true};
  std::vector<Zeiten> je_geraet(static_cast<std::size_t>(geraete));
  std::vector<std::thread> threads;
  const auto start = Messuhr::now();
  for (int g = 0; g < geraete; ++g) {
    threads.emplace_back([&, g] {
      geraet_speichert(u, g, geraete, quelle(g), static_cast<unsigned>(g) * 7919u + 1u, start,
                       je_geraet[static_cast<std::size_t>(g)], [&]() -> std::optional<Messuhr::time_point> {
                         if (!laeuft.load()) return std::nullopt;
                         return Messuhr::now();
                       });
    });
  }
  threads.emplace_back([&] {
    try {
      Geraet v(u.port, "127.0.0.30");
      while (laeuft.load()) {
        const auto a = Messuhr::now();
        if (v.anfrage("GET", "/static/css/base.css") != 200) ++statisch.fehler;
        statisch.millisekunden.push_back(millisekunden(a, Messuhr::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Statisch: %s\n", e.what());
      ++statisch.fehler;
    }
  });
  std::this_thread::sleep_for(dauer);
  laeuft = false;
  for (auto& t : threads) t.join();
  Zeiten zeiten;
  zeiten.sekunden = std::chrono::duration<double>(Messuhr::now() - start).count();
  statisch.sekunden = zeiten.sekunden;
  for (auto& z : je_geraet) zeiten.anhaengen(z);
  return zeiten;
}

// Ein Formular auf eigener Verbindung, wie ein feindliches Geraet es sendet; die
// Antwort wird ganz gelesen. Schliesst der Server vor dem Ende des Koerpers, zaehlt die Antwort.
int formular_senden(std::uint16_t port, const std::string& quelle, const std::string& ziel, const std::string& koerper) {
  try {
    testclient::Verbindung v(port, quelle.c_str());
    v.senden("POST " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(koerper.size()) + "\r\n\r\n");
    try {
      v.senden(koerper);
    } catch (const std::runtime_error&) {
    }
    return v.lesen().status;
  } catch (const std::runtime_error&) {
    return 0;
  }
}

// Formularflut: acht Geraete senden ohne Pause je 1,9 MB kurzer Paare (weit ueber der
// Grenze der Felder); der Hauptrechner speichert in offener Last zehnmal je Sekunde.
Zeiten formularflut(const Umgebung& u, std::chrono::seconds dauer, int& abgewiesen) {
  std::string kurze_paare;
  while (kurze_paare.size() < 1'900'000) kurze_paare += "a=b&";
  std::atomic<bool> laeuft{true};
  std::atomic<int> zahl_abgewiesen{0};
  std::vector<std::thread> feinde;
  const std::string ziel = "/erfassung/" + std::to_string(u.ziele.front().riege_nummer);
  for (int f = 0; f < 8; ++f) {
    feinde.emplace_back([&, f] {
      const std::string quelle = "127.0.0." + std::to_string(40 + f);
      while (laeuft.load()) {
        if (formular_senden(u.port, quelle, ziel, kurze_paare) == 413) zahl_abgewiesen.fetch_add(1);
      }
    });
  }
  const Zeiten haupt = offene_last(u, 1, std::chrono::milliseconds(100), dauer, [](int) { return std::string("127.0.0.1"); });
  laeuft = false;
  for (auto& t : feinde) t.join();
  abgewiesen = zahl_abgewiesen.load();
  return haupt;
}

// ---- Die rohe Schleife ----

struct SchliesseRoh {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalisiereRoh {
  void operator()(sqlite3_stmt* a) const { sqlite3_finalize(a); }
};
using RohAnweisung = std::unique_ptr<sqlite3_stmt, FinalisiereRoh>;

// Eine vorbereitete Anweisung, einmal gebaut und fuer jedes Speichern wieder benutzt.
class Roh {
 public:
  explicit Roh(const fs::path& pfad) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(pfad.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) abbruch("roh oeffnen");
    db_.reset(db);
    ausfuehren("PRAGMA key = \"x'" + Schluessel + "'\"");
    ausfuehren("PRAGMA journal_mode=WAL");
    ausfuehren("PRAGMA busy_timeout=5000");
    ausfuehren("PRAGMA foreign_keys = ON");
  }
  void ausfuehren(const std::string& sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      abbruch(sql + ": " + sqlite3_errmsg(db_.get()));
    }
  }
  sqlite3_stmt* anweisung(const char* sql) {
    for (auto& [text, a] : anweisungen_) {
      if (text == sql) {
        sqlite3_reset(a.get());
        sqlite3_clear_bindings(a.get());
        return a.get();
      }
    }
    sqlite3_stmt* a = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &a, nullptr) != SQLITE_OK) abbruch(sqlite3_errmsg(db_.get()));
    anweisungen_.emplace_back(sql, RohAnweisung(a));
    return a;
  }
  // Bindet die Werte und holt alle Zeilen; gibt die Zahl der Zeilen und die erste Spalte der ersten.
  std::pair<int, sqlite3_int64> lauf(const char* sql, std::initializer_list<SqlWert> werte) {
    sqlite3_stmt* a = anweisung(sql);
    int nr = 1;
    for (const SqlWert& w : werte) {
      if (const auto* z = std::get_if<std::int64_t>(&w)) sqlite3_bind_int64(a, nr, *z);
      if (const auto* d = std::get_if<double>(&w)) sqlite3_bind_double(a, nr, *d);
      if (const auto* t = std::get_if<std::string>(&w)) {
        sqlite3_bind_text(a, nr, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
      }
      ++nr;
    }
    int zeilen = 0;
    sqlite3_int64 erste = 0;
    for (int schritt; (schritt = sqlite3_step(a)) != SQLITE_DONE;) {
      if (schritt != SQLITE_ROW) abbruch(std::string(sql) + ": " + sqlite3_errmsg(db_.get()));
      // Alle Spalten lesen, wie ein Leser der Zeilen es tut.
      for (int i = 0, n = sqlite3_column_count(a); i < n; ++i) (void)sqlite3_column_text(a, i);
      if (zeilen++ == 0) erste = sqlite3_column_int64(a, 0);
    }
    return {zeilen, erste};
  }
  sqlite3_int64 letzte_id() const { return sqlite3_last_insert_rowid(db_.get()); }

 private:
  std::unique_ptr<sqlite3, SchliesseRoh> db_;
  std::vector<std::pair<std::string, RohAnweisung>> anweisungen_;
};

// Ein Speichern ueber die Riegenseite mit den Anweisungen, die das Programm dafuer
// schickt: die Riege laden, dann in einer Transaktion die Zeile frisch lesen, Wert und
// Zeit schreiben, Schnappschuesse und Beschreibung fuer den Verlauf, den Eintrag, die
// Punkte der ganzen Riege nachrechnen (geschrieben wird nur, was sich aendert: hier
// die gespeicherte) und die Antwort lesen.
// Die Riege eines Ziels als JSON-Listen ihrer Teilnahmen und Teilnehmer, wie das
// Nachrechnen sie abfragt.
struct Riegenlisten {
  std::string teilnahmen;
  std::string schueler;
};

void roh_speichern(Roh& roh, const Ziel& ziel, const Riegenlisten& listen, double wert, int punkte) {
  const SqlWert riege{ziel.riege_nummer};
  const SqlWert liste{"[" + std::to_string(ziel.riege_nummer) + "]"};
  roh.lauf("SELECT * FROM riege WHERE nummer = ?1 ORDER BY id LIMIT 1", {riege});
  roh.lauf("SELECT * FROM disziplin WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
           {SqlWert{"[" + std::to_string(ziel.disziplin + 1) + "]"}});
  roh.lauf("SELECT * FROM teilnahme WHERE riege_id IN (SELECT value FROM json_each(?1)) ORDER BY id", {liste});
  roh.lauf("SELECT * FROM schueler WHERE id IN (SELECT schueler_id FROM teilnahme WHERE riege_id = ?1) ORDER BY id",
           {riege});

  roh.ausfuehren("BEGIN IMMEDIATE");
  const SqlWert id{ziel.teilnahme_id};
  roh.lauf("SELECT * FROM teilnahme WHERE id = ?1 AND riege_id = ?2 AND schueler_id = ?3",
           {id, riege, SqlWert{ziel.schueler_id}});
  constexpr const char* Schnappschuss =
      "SELECT id AS teilnahme_id, leistung, messmethode, ohne_sportprothese, erfasst_am, schueler_id, riege_id "
      "FROM teilnahme WHERE id = ?1";
  roh.lauf(Schnappschuss, {id});
  roh.lauf("UPDATE teilnahme SET leistung = ?1, erfasst_am = ?2 WHERE id = ?3",
           {SqlWert{wert}, SqlWert{"2026-06-27 09:05:03.000000"}, id});
  roh.lauf(Schnappschuss, {id});
  roh.lauf("SELECT s.nachname, s.vorname, s.klasse, d.name, d.einheit FROM teilnahme t "
           "JOIN schueler s ON s.id = t.schueler_id JOIN riege r ON r.id = t.riege_id "
           "JOIN disziplin d ON d.id = r.disziplin_id WHERE t.id = ?1",
           {id});
  roh.lauf("INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle, davor, danach) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
           {SqlWert{"2026-06-27 09:05:03"}, SqlWert{"ergebnis"}, SqlWert{"Müller, Anna (5a), Sprint: 9,4 → 10,1"},
            SqlWert{"Gerät 127.0.0.2"}, SqlWert{R"({"teilnahme_id":1,"leistung":9.4})"},
            SqlWert{R"({"teilnahme_id":1,"leistung":10.1})"}});
  roh.lauf("DELETE FROM aenderungsverlauf WHERE id <= ?1", {SqlWert{roh.letzte_id() - 2000}});
  roh.lauf("SELECT * FROM teilnahme WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
           {SqlWert{listen.teilnahmen}});
  roh.lauf("SELECT * FROM schueler WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
           {SqlWert{listen.schueler}});
  roh.lauf("SELECT * FROM riege WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id", {liste});
  roh.lauf("SELECT * FROM disziplin WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
           {SqlWert{"[" + std::to_string(ziel.disziplin + 1) + "]"}});
  roh.lauf("UPDATE teilnahme SET punkte = ?1 WHERE id = ?2", {SqlWert{std::int64_t{punkte}}, id});
  roh.lauf("SELECT * FROM teilnahme WHERE id = ?1 AND riege_id = ?2 AND schueler_id = ?3",
           {id, riege, SqlWert{ziel.schueler_id}});
  roh.ausfuehren("COMMIT");
}

// Speicherungen je Sekunde der rohen Schleife, ein Thread. Gezaehlt wird erst nach dem
// Einlauf: gleich nach der Saettigung schreibt das System noch deren Seiten weg, und die
// rohe Schleife kaeme langsamer heraus, als sie ist.
double rohe_schleife(const fs::path& pfad, const std::vector<Ziel>& ziele, std::chrono::seconds einlauf,
                     std::chrono::seconds dauer) {
  Roh roh(pfad);
  std::map<std::int64_t, Riegenlisten> riegen;
  for (const Ziel& z : ziele) {
    Riegenlisten& l = riegen[z.riege_nummer];
    l.teilnahmen += (l.teilnahmen.empty() ? "[" : ",") + std::to_string(z.teilnahme_id);
    l.schueler += (l.schueler.empty() ? "[" : ",") + std::to_string(z.schueler_id);
  }
  for (auto& [nummer, l] : riegen) {
    l.teilnahmen += "]";
    l.schueler += "]";
  }
  std::mt19937 zufall(17);
  const auto speichere_bis = [&](Messuhr::time_point ende) {
    std::uint64_t anzahl = 0;
    while (Messuhr::now() < ende) {
      const Ziel& ziel = ziele[zufall() % ziele.size()];
      roh_speichern(roh, ziel, riegen.at(ziel.riege_nummer), 8.0 + static_cast<double>(zufall() % 40) / 10.0,
                    static_cast<int>(zufall() % 900));
      ++anzahl;
    }
    return anzahl;
  };
  speichere_bis(Messuhr::now() + einlauf);
  const auto start = Messuhr::now();
  const auto anzahl = speichere_bis(start + dauer);
  return static_cast<double>(anzahl) / std::chrono::duration<double>(Messuhr::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  const int teilnehmer = lauf.waehle(200, 2000);
  const int geraete = lauf.waehle(4, 30);
  const auto offen_dauer = std::chrono::seconds(lauf.waehle(2, 30));
  const auto saettigung_dauer = std::chrono::seconds(lauf.waehle(1, 20));
  const auto flut_dauer = std::chrono::seconds(lauf.waehle(1, 10));
  const auto roh_einlauf = std::chrono::seconds(lauf.waehle(0, 3));
  const auto roh_dauer = std::chrono::seconds(lauf.waehle(1, 10));
  // 30 Speicherungen/s auf 30 Geraete: jedes einmal in der Sekunde.
  const auto abstand = std::chrono::milliseconds(1000);
  const auto von_geraeten = [](int g) { return geraeteadresse(g); };
  const auto vom_hauptrechner = [](int) { return std::string("127.0.0.1"); };

  int rueckgabe = 0;
  try {
    Schule schule(teilnehmer);
    const Umgebung umgebung = schule.umgebung();

    std::printf("Autosave: %d Geraete von %d Adressen, %d Teilnehmer, %zu Teilnahmen\n", geraete, std::min(geraete, 10),
                teilnehmer, umgebung.ziele.size());
    const auto offen = offene_last(umgebung, geraete, abstand, offen_dauer, von_geraeten);
    Zeiten statisch;
    const auto satt = saettigung(umgebung, geraete, saettigung_dauer, von_geraeten, statisch);
    Zeiten statisch_haupt;
    const auto satt_haupt = saettigung(umgebung, geraete, saettigung_dauer, vom_hauptrechner, statisch_haupt);
    int abgewiesen = 0;
    const auto flut = formularflut(umgebung, flut_dauer, abgewiesen);
    const double roh = rohe_schleife(schule.datenbank(), umgebung.ziele, roh_einlauf, roh_dauer);

    std::printf("Offene Last, %d Speicherungen/s, %.0f s:\n", geraete, offen.sekunden);
    drucke("Autosave:", offen);
    std::printf("Saettigung, %.1f s, Geraete:\n", satt.sekunden);
    drucke("Autosave:", satt);
    drucke("Statisch:", statisch);
    std::printf("Saettigung, %.1f s, dieselben Clients von 127.0.0.1:\n", satt_haupt.sekunden);
    drucke("Autosave:", satt_haupt);
    std::printf("Formularflut, %.0f s: %d Formulare abgewiesen; der Hauptrechner daneben:\n", flut.sekunden,
                abgewiesen);
    drucke("Autosave:", flut);
    std::printf("Rohe Schleife (SQLCipher, eine Transaktion je Speichern): %.1f Speicherungen/s\n", roh);
    bench::verhaeltnis_zeile("Autosave-Durchsatz (30 Geraete) gegen rohe SQLCipher-Schleife", satt.durchsatz(), roh,
                             "Speicherungen/s", 0.5, bench::Richtung::Mindestens);
    bench::verhaeltnis_zeile("Autosave-Durchsatz von 10 Geraeteadressen gegen dieselben Clients von 127.0.0.1",
                             satt.durchsatz(), satt_haupt.durchsatz(), "Speicherungen/s", 0.8,
                             bench::Richtung::Mindestens);
    bench::verhaeltnis_zeile("Autosave p99 bei 30 Speicherungen/s (30 Geraete, 10 Adressen) gegen 25 ms",
                             perzentil(offen.millisekunden, 0.99), 25.0, "ms", 1.0);
    bench::verhaeltnis_zeile("Autosave p99 des Hauptrechners waehrend einer Formularflut von 8 Geraeten gegen 100 ms",
                             perzentil(flut.millisekunden, 0.99), 100.0, "ms", 1.0);
    const int fehler = offen.fehler + satt.fehler + statisch.fehler + satt_haupt.fehler + statisch_haupt.fehler + flut.fehler;
    if (fehler > 0 || satt.millisekunden.empty() || offen.millisekunden.empty() || flut.millisekunden.empty() ||
        abgewiesen == 0) {
      rueckgabe = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Benchmark fehlgeschlagen: %s\n", e.what());
    rueckgabe = 1;
  }
  return rueckgabe;
}
