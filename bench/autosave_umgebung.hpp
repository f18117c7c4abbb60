/*
 * Builds a throwaway event database with a live server on top and measures how long autosave
 * requests take over real HTTP connections. Schule sets up the folder, event, rows and server in
 * that order and hands out an Umgebung, which borrows its target list. offene_last starts one
 * thread per device; each runs geraet_speichert, which picks targets, builds requests with
 * speichern_fuer, sends them through its own Geraet and records into its own Zeiten. The threads
 * are joined before the results are merged, and drucke turns them into percentiles. A failed setup
 * step ends the process through abbruch.
 */
#pragma once

// Was die Benchmarks des automatischen Speicherns teilen: eine Veranstaltung mit
// Disziplinen, Riegen, Teilnehmern und Teilnahmen, der echte Server darueber, Geraete
// mit gehaltener Verbindung von einer Quelladresse und die Anfragen, wie die Seiten
// sie senden.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

namespace autosave_bench {

namespace fs = std::filesystem;
using Messuhr = std::chrono::steady_clock;

// Filling the database, creating the data store and starting the server all use this one key; they
// open the same database file, so the value must be the same everywhere.
inline const std::string Schluessel = "5a0c9a1be27d4c8596a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566";

[[noreturn]] inline void abbruch(const std::string& text) {
  std::fprintf(stderr, "autosave-bench: %s\n", text.c_str());
  std::exit(1);
}

// Unwraps a result or ends the program with the name of the step and the error text. For a void
// result nothing is returned, so the call is a plain check; otherwise the value is moved out.
template <typename T>
T pruefe(kadu_daten::Ergebnis<T> ergebnis, const char* was) {
  if (!ergebnis) abbruch(std::string(was) + ": " + ergebnis.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*ergebnis);
}

// The pointers refer to string literals, so entries can be copied freely and own nothing.
struct Disziplinangabe {
  const char* config_key;
  const char* name;
  const char* kategorie;
  const char* einheit;
  const char* richtung;
  const char* geschlecht;
  const char* werte[3];  // wie ein Geraet sie sendet
};

// Order matters: the four W entries come first, then the four M entries, because fuelle picks a
// participant's disciplines by offset 0 or 4. A position here is also the value of
// Ziel::disziplin, while the database id is that position plus one.
inline const Disziplinangabe Disziplinen[] = {
    {"sprint_50m_w_9_12", "Sprint", "SPRINT", "sekunden", "KLEINER_IST_BESSER", "W", {"9,4", "10,1", "8,8"}},
    {"weitsprung_w_9_99", "Weitsprung", "SPRUNG", "meter", "GROESSER_IST_BESSER", "W", {"3,12", "2,87", "3,40"}},
    {"schlagballwurf_80g_w_9_11", "Schlagballwurf", "WURF", "meter", "GROESSER_IST_BESSER", "W", {"21,5", "18,0", "25,5"}},
    {"ausdauer_800m_w_9_99", "Ausdauerlauf", "AUSDAUER", "sekunden", "KLEINER_IST_BESSER", "W", {"3:58", "4:21", "4:05"}},
    {"sprint_50m_m_9_12", "Sprint", "SPRINT", "sekunden", "KLEINER_IST_BESSER", "M", {"9,1", "9,8", "8,6"}},
    {"weitsprung_m_9_99", "Weitsprung", "SPRUNG", "meter", "GROESSER_IST_BESSER", "M", {"3,40", "3,05", "3,71"}},
    {"schlagballwurf_80g_m_9_10", "Schlagballwurf", "WURF", "meter", "GROESSER_IST_BESSER", "M", {"28,5", "24,0", "33,5"}},
    {"ausdauer_1000m_m_9_99", "Ausdauerlauf", "AUSDAUER", "sekunden", "KLEINER_IST_BESSER", "M", {"4:30", "4:52", "5:10"}},
};
// Also the spacing of the Riege numbers: discipline d owns the ten numbers from d * 10 + 1 on,
// which gives 80 Riegen for the eight disciplines.
inline constexpr int Klassen = 10;

// Ein Ziel fuer ein Speichern: Riege mit Nummer, Teilnahme, Teilnehmer, Disziplin.
struct Ziel {
  // Serves as both id and nummer of the Riege, since fuelle inserts the same value for the two
  // columns.
  std::int64_t riege_nummer;
  std::int64_t teilnahme_id;
  std::int64_t schueler_id;
  // Zero-based index into Disziplinen, used to choose a fitting value to send; it is not the
  // database id.
  int disziplin;
};

// Je Klasse und Geschlecht teilen sich die Teilnehmer die vier Riegen ihrer Disziplinen.
inline std::vector<Ziel> fuelle(const fs::path& pfad, int teilnehmer) {
  using kadu_daten::SqlWert;
  // This connection is local to the function, so it is gone before Schule starts the server on the
  // same file.
  kadu_daten::Verbindung db = pruefe(kadu_daten::oeffne_datenbank(pfad, Schluessel), "oeffnen");
  (void)pruefe(kadu_daten::migriere_schema(db, kadu_daten::ohne_fortschritt), "migrieren");
  // One transaction covers all the inserts, so the rows are committed once at the end instead of
  // one by one.
  auto t = pruefe(kadu_daten::Transaktion::beginne(db), "begin");
  for (std::size_t d = 0; d < std::size(Disziplinen); ++d) {
    const auto& a = Disziplinen[d];
    pruefe(kadu_daten::fuehre_sql_aus(
               db,
               "INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, kennwert, "
               "geschlecht, altersklasse_von, altersklasse_bis) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, 9, 12)",
               {SqlWert{static_cast<std::int64_t>(d + 1)}, SqlWert{a.config_key}, SqlWert{a.name}, SqlWert{a.kategorie},
                SqlWert{a.einheit}, SqlWert{a.richtung}, SqlWert{a.geschlecht}}),
           "disziplin");
  }
  // Two parallel classes per year: k = 0 gives 5a, k = 1 gives 5b, k = 9 gives 9b.
  auto klasse = [](int k) { return std::to_string(5 + k / 2) + (k % 2 == 0 ? "a" : "b"); };
  // Numbers run without gaps from 1: d = 2 and k = 3 give 2 * 10 + 3 + 1 = 24. ziele_des_geraets
  // relies on this when it shares the Riegen out by remainder.
  auto riege_nummer = [](std::size_t d, int k) { return static_cast<std::int64_t>(d) * Klassen + k + 1; };
  for (std::size_t d = 0; d < std::size(Disziplinen); ++d) {
    for (int k = 0; k < Klassen; ++k) {
      pruefe(kadu_daten::fuehre_sql_aus(
                 db, "INSERT INTO riege (id, disziplin_id, klasse, nummer, abgeschlossen) VALUES (?1, ?2, ?3, ?1, 0)",
                 {SqlWert{riege_nummer(d, k)}, SqlWert{static_cast<std::int64_t>(d + 1)}, SqlWert{klasse(k)}}),
             "riege");
    }
  }
  const char* vornamen[] = {"Anna", "Ben", "Cem", "Dana", "Émile", "Fritz", "Gül", "Hanno"};
  const char* nachnamen[] = {"Müller", "Schmidt", "Öztürk", "Weiß", "Nguyen", "Brandt", "Keller"};
  std::vector<Ziel> ziele;
  // Odd s are boys, and each pair of s moves on one class. For s = 23, k is 11 % 10 = 1, so the
  // class is 5b, and the disciplines 4 to 7 lead to the Riegen 42, 52, 62 and 72.
  for (int s = 0; s < teilnehmer; ++s) {
    const bool maennlich = s % 2 == 1;
    const int k = (s / 2) % Klassen;
    const auto schueler_id = static_cast<std::int64_t>(s + 1);
    // Without a column list the ten values must match the column order of the table, so a change
    // to the schueler schema has to be followed here. Appending s keeps the first names distinct
    // although the lists repeat.
    pruefe(kadu_daten::fuehre_sql_aus(db, "INSERT INTO schueler VALUES (?1, ?2, ?3, ?4, ?5, 2015, 0, NULL, NULL, ?1)",
                                      {SqlWert{schueler_id}, SqlWert{std::string(vornamen[s % 8]) + std::to_string(s)},
                                       SqlWert{nachnamen[s % 7]}, SqlWert{klasse(k)}, SqlWert{maennlich ? "M" : "W"}}),
           "schueler");
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t d = (maennlich ? 4 : 0) + j;
      pruefe(kadu_daten::fuehre_sql_aus(
                 db, "INSERT INTO teilnahme (schueler_id, riege_id, messmethode) VALUES (?1, ?2, 'MANUELL')",
                 {SqlWert{schueler_id}, SqlWert{riege_nummer(d, k)}}),
             "teilnahme");
      // The row id has to be read right after the teilnahme insert, as a further insert on this
      // connection would replace it.
      ziele.push_back({riege_nummer(d, k), db.letzte_zeilen_id(), schueler_id, static_cast<int>(d)});
    }
  }
  pruefe(t.commit(), "commit");
  return ziele;
}

// Die Quelladresse des Geraets g: die Stationen einer Schule kommen von zehn Adressen.
inline std::string geraeteadresse(int g) { return "127.0.0." + std::to_string(2 + g % 10); }

// Eine gehaltene HTTP/1.1-Verbindung von einer Quelladresse, mit dem Sitzungscookie des Servers.
class Geraet {
 public:
  Geraet(std::uint16_t port, std::string quelle) : port_(port), verbindung_(port, quelle.c_str()) {}

  // Der Status der Antwort; der Koerper wird ganz gelesen.
  int anfrage(const std::string& methode, const std::string& ziel, const std::string& json = {}) {
    // HTTP/1.1 keeps the connection open by default, so the same socket serves all requests of
    // this device and no connection setup enters the later times.
    std::string text = methode + " " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!cookie_.empty()) text += "Cookie: " + cookie_ + "\r\n";
    if (methode == "POST") {
      // size() counts bytes, which is what Content-Length needs even when the body holds UTF-8
      // characters of several bytes.
      text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n";
    }
    text += "\r\n" + json;
    verbindung_.senden(text);
    const auto antwort = verbindung_.lesen();
    // The first cookie received is kept for the life of the connection. The part before the first
    // semicolon is the name and value; attributes such as Path are cut off. Without a semicolon
    // find gives npos and the whole text stays.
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

// Nearest rank on a sorted copy, so the caller's order in time survives. With 100 values and p =
// 0.99, 0.99 * 99 + 0.5 = 98.51 gives index 98, the second largest; with 5 values the index is 4,
// the largest.
inline double perzentil(std::vector<double> werte, double p) {
  if (werte.empty()) return 0;
  std::sort(werte.begin(), werte.end());
  const auto stelle = static_cast<std::size_t>(p * static_cast<double>(werte.size() - 1) + 0.5);
  return werte[std::min(stelle, werte.size() - 1)];
}

inline double millisekunden(Messuhr::time_point a, Messuhr::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Was alle Laeufe ueber HTTP brauchen.
struct Umgebung {
  std::uint16_t port;
  std::string veranstaltungs_id;
  // A reference, not a copy: the list must outlive this object, and with it the Schule that owns
  // the list.
  const std::vector<Ziel>& ziele;
};

// Eine Anfrage an einen der beiden Endpunkte, wie die Seite sie sendet.
struct Speichern {
  std::string url;
  std::string json;
};

// Two of three requests go to the Riege page and the third to the participant page: nr 0 and 1 use
// /erfassung, nr 2 uses /schueler. The texts enter the JSON unescaped, so wert and the id must not
// contain quotes or backslashes.
inline Speichern speichern_fuer(const Umgebung& u, const Ziel& ziel, const std::string& wert, std::uint64_t nr) {
  return {nr % 3 == 2 ? "/schueler/" + std::to_string(ziel.schueler_id) + "/ergebnisse/autosave"
                      : "/erfassung/" + std::to_string(ziel.riege_nummer) + "/autosave",
          R"({"teilnahme_id": ")" + std::to_string(ziel.teilnahme_id) + R"(", "wert": ")" + wert +
              R"(", "veranstaltungs_id": ")" + u.veranstaltungs_id + "\"}"};
}

// Ein Geraet arbeitet in seinen eigenen Riegen; die Geraete teilen keine.
inline std::vector<const Ziel*> ziele_des_geraets(const Umgebung& u, int geraet, int geraete) {
  std::vector<const Ziel*> meine;
  for (const Ziel& z : u.ziele) {
    // Riege numbers start at 1, hence the minus one. With 4 devices, device 1 gets the Riegen 2,
    // 6, 10 and so on. With more devices than Riegen, the surplus ones get an empty list.
    if ((z.riege_nummer - 1) % geraete == geraet) meine.push_back(&z);
  }
  return meine;
}

// Die Zeiten einer Folge von Speicherungen in Millisekunden, mit dem Zeitpunkt jeder
// (Sekunden ab Beginn des Laufs), damit sich langsame zeitlich zuordnen lassen.
struct Zeiten {
  // Runs in step with ab_beginn: entry i of both lists belongs to the same request.
  std::vector<double> millisekunden;
  std::vector<double> ab_beginn;
  // Counts answers other than 200, whose times are still recorded, and connections that broke off
  // with an exception, which add no time.
  int fehler = 0;
  double sekunden = 0;

  // Leaves sekunden alone, because the devices run side by side and their durations must not add
  // up. The caller sets it once for the whole run.
  void anhaengen(const Zeiten& andere) {
    millisekunden.insert(millisekunden.end(), andere.millisekunden.begin(), andere.millisekunden.end());
    ab_beginn.insert(ab_beginn.end(), andere.ab_beginn.begin(), andere.ab_beginn.end());
    fehler += andere.fehler;
  }
  double durchsatz() const { return sekunden > 0 ? static_cast<double>(millisekunden.size()) / sekunden : 0; }
};

// Ein Geraet speichert auf seine Ziele, solange `takt` einen Zeitpunkt gibt; der
// Zeitpunkt ist, ab wann die Speicherung zaehlt (der Takt wartet selbst, wenn er muss).
template <class Takt>
void geraet_speichert(const Umgebung& u, int g, int geraete, const std::string& quelle, unsigned saat,
                      Messuhr::time_point beginn, Zeiten& zeiten, Takt takt) {
  // A fixed seed per device makes the sequence of targets and values repeatable between runs.
  std::mt19937 zufall(saat);
  const auto meine = ziele_des_geraets(u, g, geraete);
  try {
    Geraet v(u.port, quelle);
    // The test for an empty list also protects the remainder below from a division by zero; a
    // device without targets ends without saving.
    for (std::uint64_t i = 0; !meine.empty(); ++i) {
      const Ziel& ziel = *meine[zufall() % meine.size()];
      const auto anfrage = speichern_fuer(u, ziel, Disziplinen[ziel.disziplin].werte[zufall() % 3], i);
      // The request is already built when the clock is asked, so with a clock that returns the
      // current moment the building would not count.
      const std::optional<Messuhr::time_point> ab = takt();
      if (!ab) break;
      const int status = v.anfrage("POST", anfrage.url, anfrage.json);
      zeiten.millisekunden.push_back(millisekunden(*ab, Messuhr::now()));
      zeiten.ab_beginn.push_back(millisekunden(beginn, *ab) / 1000.0);
      if (status != 200) ++zeiten.fehler;
    }
  } catch (const std::exception& e) {
    // An exception must not leave the function, since it would end the whole process from inside a
    // thread. The device stops here, and the times gathered so far are kept.
    std::fprintf(stderr, "Geraet %d: %s\n", g, e.what());
    ++zeiten.fehler;
  }
}

// Offene Last: jedes Geraet speichert einmal je `abstand`, zu festen Zeiten, gegeneinander
// versetzt. Die Zeit zaehlt ab dem geplanten Senden: wer warten muss, weil die vorige
// Antwort zu spaet kam, zahlt das mit.
template <class Quelle>
Zeiten offene_last(const Umgebung& u, int geraete, std::chrono::milliseconds abstand, std::chrono::seconds dauer,
                   Quelle quelle) {
  // Sized before the threads start and never resized, so the references stay valid; each thread
  // writes to its own element and needs no lock.
  std::vector<Zeiten> je_geraet(static_cast<std::size_t>(geraete));
  // The lead of 100 ms lets threads start and connect before the first planned request.
  const auto beginn = Messuhr::now() + std::chrono::milliseconds(100);
  const auto schluss = beginn + dauer;
  std::vector<std::thread> threads;
  for (int g = 0; g < geraete; ++g) {
    // g is copied because the loop changes it while the threads run. quelle is called inside the
    // threads, so it must cope with parallel calls.
    threads.emplace_back([&, g] {
      // Spreads the devices over one interval: with 1000 ms and 4 devices they start at 0, 250,
      // 500 and 750 ms.
      auto geplant = beginn + abstand * g / geraete;
      geraet_speichert(u, g, geraete, quelle(g), static_cast<unsigned>(g) * 104729u + 3u, beginn,
                       je_geraet[static_cast<std::size_t>(g)], [&]() -> std::optional<Messuhr::time_point> {
                         // The planned time decides, not the current one. A device that has fallen
                         // behind still sends all its planned requests, so the run can last longer
                         // than dauer.
                         if (geplant >= schluss) return std::nullopt;
                         const auto jetzt = geplant;
                         geplant += abstand;
                         // Returns at once when the planned time has passed, so a late device
                         // catches up without pausing while its delay stays in the measured time.
                         std::this_thread::sleep_until(jetzt);
                         return jetzt;
                       });
    });
  }
  for (auto& t : threads) t.join();
  Zeiten zeiten;
  // The planned duration is the base for the throughput, not the time until the last answer.
  zeiten.sekunden = std::chrono::duration<double>(dauer).count();
  for (auto& z : je_geraet) zeiten.anhaengen(z);
  return zeiten;
}

inline void drucke(const char* name, const Zeiten& z) {
  std::printf("  %-12s p50 %8.2f ms   p99 %8.2f ms   %8.1f/s (%zu, %d Fehler)\n", name,
              perzentil(z.millisekunden, 0.50), perzentil(z.millisekunden, 0.99), z.durchsatz(), z.millisekunden.size(),
              z.fehler);
}

// Eine Schule in einem eigenen Datenordner, mit dem Server des Programms darueber; die
// Geraete kommen von anderen Adressen, der Netzwerkzugriff ist eingeschaltet.
class Schule {
 public:
  explicit Schule(int teilnehmer) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char vorlage[] = "/tmp/kadu-bench-autosave-XXXXXX";
    if (::mkdtemp(vorlage) == nullptr) abbruch("kein temporaerer Ordner");
    ordner_ = vorlage;
    ablage_ = kadu_daten::erstelle_datenablage(ordner_, Schluessel, kadu_daten::systemuhr());
    const kadu_daten::Formularwert werte[] = {{"veranstaltungsname", "Sportfest"}, {"wertungssystem", "wettkampf"}};
    auto eintrag = pruefe(kadu_daten::lege_veranstaltung_an(ablage_, werte, kadu_daten::Aktivierung::Ja), "veranstaltung");
    id_ = eintrag["id"].get<std::string>();
    datenbank_ = pruefe(kadu_daten::veranstaltungs_pfade(ablage_, id_), "pfade").datenbank;
    // The database is filled directly, not over HTTP, and before the server exists, so the setup
    // does not compete with it for the file.
    ziele_ = fuelle(datenbank_, teilnehmer);
    if (!kadu_daten::schreibe_netzwerk_zugriff(ordner_, true)) abbruch("netzwerk_zugriff.json");
    auto zustand = kadu_server::baue_zustand(ablage_,
                                             {.schluessel = Schluessel,
                                              .schluesseldatei = ordner_ / ".db_schluessel",
                                              .fehlende_schluesseldatei = {},
                                              .aus_umgebung = false},
                                             kadu_server::seiten::routentabelle());
    // Port 0 leaves the choice of a free port open; umgebung() asks the running server which one
    // it got.
    auto server = kadu_server::Server::starten(0, zustand);
    if (!server) abbruch("Server startet nicht: " + server.error().message());
    server_ = std::move(*server);
  }
  // A copy would delete the same folder a second time, so copying is ruled out.
  Schule(const Schule&) = delete;
  Schule& operator=(const Schule&) = delete;
  ~Schule() {
    // The server goes first, so that it no longer works on the files when the folder is removed.
    server_.reset();
    std::error_code f;
    // The overload with an error code does not report a failed removal by throwing, which matters
    // inside a destructor.
    fs::remove_all(ordner_, f);
  }

  // The result refers to ziele_ and names the port of this server, so it is valid only while this
  // object lives.
  Umgebung umgebung() const { return {server_->port(), id_, ziele_}; }
  const kadu_daten::Datenablage& ablage() const { return ablage_; }
  const fs::path& datenbank() const { return datenbank_; }
  const std::vector<Ziel>& ziele() const { return ziele_; }

 private:
  fs::path ordner_;
  kadu_daten::Datenablage ablage_;
  std::string id_;
  fs::path datenbank_;
  std::vector<Ziel> ziele_;
  std::unique_ptr<kadu_server::Server> server_;
};

}  // namespace autosave_bench
