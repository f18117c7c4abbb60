// Automatisches Speichern unter Last: Geraete (Clients auf 127.0.0.2 mit je einer
// gehaltenen Verbindung) speichern Werte in eine Veranstaltung mit 2000 Teilnehmern
// und 8000 Teilnahmen, zwei Drittel ueber die Riegenseite, ein Drittel ueber die
// Teilnehmerseite. Drei Laeufe:
// - offene Last: 30 Speicherungen/s, verteilt auf 30 Geraete (je eines in der Sekunde,
//   zu festen Zeiten; gemessen ab der geplanten Zeit), p50 und p99; Ziel p99 / 25 ms
//   hoechstens 1;
// - Saettigung: 30 Geraete speichern 20 s lang ohne Pause, daneben holt ein Client
//   immer wieder eine statische Datei; Durchsatz, p50 und p99 beider Wege;
// - rohe Schleife: dieselben Anweisungen ueber die C-Schnittstelle von SQLCipher auf
//   derselben Datenbank, eine Transaktion je Speichern, ein Thread, gezaehlt nach einem
//   Einlauf von 3 s; Ziel: unser Durchsatz mindestens die Haelfte davon.
//
// Aufruf: bench_autosave [--kurz]

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_hilfen.hpp"
#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/testclient.hpp"

#include <sqlcipher/sqlite3.h>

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

// Was alle Laeufe ueber HTTP brauchen.
struct Umgebung {
  std::uint16_t port;
  std::string veranstaltungs_id;
  const std::vector<Ziel>& ziele;
};

// Eine Anfrage an einen der beiden Endpunkte, wie die Seite sie sendet.
struct Speichern {
  std::string url;
  std::string json;
};

Speichern speichern_fuer(const Umgebung& u, const Ziel& ziel, const std::string& wert, std::uint64_t nr) {
  return {nr % 3 == 2 ? "/schueler/" + std::to_string(ziel.schueler_id) + "/ergebnisse/autosave"
                      : "/erfassung/" + std::to_string(ziel.riege_nummer) + "/autosave",
          R"({"teilnahme_id": ")" + std::to_string(ziel.teilnahme_id) + R"(", "wert": ")" + wert +
              R"(", "veranstaltungs_id": ")" + u.veranstaltungs_id + "\"}"};
}

// Ein Geraet arbeitet in seinen eigenen Riegen; die Geraete teilen keine.
std::vector<const Ziel*> ziele_des_geraets(const Umgebung& u, int geraet, int geraete) {
  std::vector<const Ziel*> meine;
  for (const Ziel& z : u.ziele) {
    if ((z.riege_nummer - 1) % geraete == geraet) meine.push_back(&z);
  }
  return meine;
}

struct Zeiten {
  std::vector<double> millisekunden;
  int fehler = 0;
  double sekunden = 0;
};

// Ein Geraet speichert auf seine Ziele, solange `takt` einen Zeitpunkt gibt; der
// Zeitpunkt ist, ab wann die Speicherung zaehlt (der Takt wartet selbst, wenn er muss).
template <class Takt>
void geraet_speichert(const Umgebung& u, int g, int geraete, unsigned saat, std::vector<double>& zeiten,
                      std::atomic<int>& fehler, Takt takt) {
  std::mt19937 zufall(saat);
  const auto meine = ziele_des_geraets(u, g, geraete);
  try {
    Geraet v(u.port, "127.0.0.2");
    for (std::uint64_t i = 0; !meine.empty(); ++i) {
      const Ziel& ziel = *meine[zufall() % meine.size()];
      const auto anfrage = speichern_fuer(u, ziel, Disziplinen[ziel.disziplin].werte[zufall() % 3], i);
      const std::optional<Messuhr::time_point> ab = takt();
      if (!ab) break;
      const int status = v.anfrage("POST", anfrage.url, anfrage.json);
      zeiten.push_back(millisekunden(*ab, Messuhr::now()));
      if (status != 200) fehler.fetch_add(1);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Geraet %d: %s\n", g, e.what());
    fehler.fetch_add(1);
  }
}

// Offene Last: jedes Geraet speichert einmal je `abstand`, zu festen Zeiten, gegeneinander
// versetzt. Die Zeit zaehlt ab dem geplanten Senden: wer warten muss, weil die vorige
// Antwort zu spaet kam, zahlt das mit.
Zeiten offene_last(const Umgebung& u, int geraete, std::chrono::milliseconds abstand, std::chrono::seconds dauer) {
  std::vector<std::vector<double>> je_geraet(static_cast<std::size_t>(geraete));
  std::atomic<int> fehler{0};
  const auto beginn = Messuhr::now() + std::chrono::milliseconds(100);
  const auto schluss = beginn + dauer;
  std::vector<std::thread> threads;
  for (int g = 0; g < geraete; ++g) {
    threads.emplace_back([&, g] {
      auto geplant = beginn + abstand * g / geraete;
      geraet_speichert(u, g, geraete, static_cast<unsigned>(g) * 104729u + 3u, je_geraet[static_cast<std::size_t>(g)],
                       fehler, [&]() -> std::optional<Messuhr::time_point> {
                         if (geplant >= schluss) return std::nullopt;
                         const auto jetzt = geplant;
                         geplant += abstand;
                         std::this_thread::sleep_until(jetzt);
                         return jetzt;
                       });
    });
  }
  for (auto& t : threads) t.join();
  Zeiten zeiten{{}, fehler.load(), std::chrono::duration<double>(dauer).count()};
  for (auto& z : je_geraet) zeiten.millisekunden.insert(zeiten.millisekunden.end(), z.begin(), z.end());
  return zeiten;
}

// Saettigung: jedes Geraet sendet die naechste Speicherung, sobald die Antwort da ist;
// daneben holt ein Client alle 10 ms eine statische Datei (ohne Pause naehme er den
// Speicherungen einen ganzen Kern).
Zeiten saettigung(const Umgebung& u, int geraete, std::chrono::seconds dauer, Zeiten& statisch) {
  std::atomic<bool> laeuft{true};
  std::atomic<int> fehler{0};
  std::vector<std::vector<double>> je_geraet(static_cast<std::size_t>(geraete));
  std::vector<std::thread> threads;
  const auto start = Messuhr::now();
  for (int g = 0; g < geraete; ++g) {
    threads.emplace_back([&, g] {
      geraet_speichert(u, g, geraete, static_cast<unsigned>(g) * 7919u + 1u, je_geraet[static_cast<std::size_t>(g)],
                       fehler, [&]() -> std::optional<Messuhr::time_point> {
                         if (!laeuft.load()) return std::nullopt;
                         return Messuhr::now();
                       });
    });
  }
  threads.emplace_back([&] {
    try {
      Geraet v(u.port, "127.0.0.3");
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
  Zeiten zeiten{{}, fehler.load(), std::chrono::duration<double>(Messuhr::now() - start).count()};
  for (auto& z : je_geraet) zeiten.millisekunden.insert(zeiten.millisekunden.end(), z.begin(), z.end());
  return zeiten;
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

void drucke(const char* name, Zeiten& z) {
  const double p50 = perzentil(z.millisekunden, 0.50);
  const double p99 = perzentil(z.millisekunden, 0.99);
  std::printf("  %-12s p50 %8.2f ms   p99 %8.2f ms   %8.1f/s (%zu, %d Fehler)\n", name, p50, p99,
              static_cast<double>(z.millisekunden.size()) / z.sekunden, z.millisekunden.size(), z.fehler);
}

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  const int teilnehmer = lauf.waehle(200, 2000);
  const int geraete = lauf.waehle(4, 30);
  const auto offen_dauer = std::chrono::seconds(lauf.waehle(2, 30));
  const auto saettigung_dauer = std::chrono::seconds(lauf.waehle(1, 20));
  const auto roh_einlauf = std::chrono::seconds(lauf.waehle(0, 3));
  const auto roh_dauer = std::chrono::seconds(lauf.waehle(1, 10));
  // 30 Speicherungen/s auf 30 Geraete: jedes einmal in der Sekunde.
  const auto abstand = std::chrono::milliseconds(1000);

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
    // Die Geraete kommen von 127.0.0.2: der Netzwerkzugriff ist eingeschaltet.
    if (!schreibe_netzwerk_zugriff(ordner, true)) abbruch("netzwerk_zugriff.json");

    auto zustand = kadu_server::baue_zustand(
        ablage,
        {.schluessel = Schluessel, .schluesseldatei = ordner / ".db_schluessel", .fehlende_schluesseldatei = {},
         .aus_umgebung = false},
        kadu_server::seiten::routentabelle());
    auto server = kadu_server::Server::starten(0, zustand);
    if (!server) abbruch("Server startet nicht: " + server.error().message());
    const Umgebung umgebung{(*server)->port(), eintrag["id"].get<std::string>(), ziele};

    std::printf("Autosave: %d Geraete, %d Teilnehmer, %zu Teilnahmen\n", geraete, teilnehmer, ziele.size());
    auto offen = offene_last(umgebung, geraete, abstand, offen_dauer);
    Zeiten statisch;
    auto satt = saettigung(umgebung, geraete, saettigung_dauer, statisch);
    statisch.sekunden = satt.sekunden;
    const double roh = rohe_schleife(pfade.datenbank, ziele, roh_einlauf, roh_dauer);

    std::printf("Offene Last, %d Speicherungen/s, %.0f s:\n", geraete, offen.sekunden);
    drucke("Autosave:", offen);
    std::printf("Saettigung, %.1f s:\n", satt.sekunden);
    drucke("Autosave:", satt);
    drucke("Statisch:", statisch);
    std::printf("Rohe Schleife (SQLCipher, eine Transaktion je Speichern): %.1f Speicherungen/s\n", roh);
    const double durchsatz = static_cast<double>(satt.millisekunden.size()) / satt.sekunden;
    bench::verhaeltnis_zeile("Autosave-Durchsatz (30 Geraete) gegen rohe SQLCipher-Schleife", durchsatz, roh,
                             "Speicherungen/s", 0.5, bench::Richtung::Mindestens);
    bench::verhaeltnis_zeile("Autosave p99 bei 30 Speicherungen/s (30 Geraete) gegen 25 ms",
                             perzentil(offen.millisekunden, 0.99), 25.0, "ms", 1.0);
    if (offen.fehler + satt.fehler + statisch.fehler > 0 || satt.millisekunden.empty() || offen.millisekunden.empty()) {
      rueckgabe = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Benchmark fehlgeschlagen: %s\n", e.what());
    rueckgabe = 1;
  }
  fs::remove_all(ordner);
  return rueckgabe;
}
