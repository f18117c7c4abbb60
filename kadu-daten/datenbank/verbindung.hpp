#pragma once

#include "kadu-daten/datenbank/schreibreihe.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// Eine kleine RAII-Schicht ueber der C-Schnittstelle von SQLCipher: Verbindung,
// vorbereitete Anweisung, Schreibtransaktion. Der Header der Engine bleibt in
// den .cpp-Dateien; nur ihre beiden Handle-Typen sind hier vorwaerts deklariert.
struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace kadu_daten {

struct SqlNull {};
// Ein Parameter einer Anweisung.
using SqlWert = std::variant<SqlNull, std::int64_t, double, std::string>;

// Die Speicherklasse eines Spaltenwerts, wie die Engine ihn haelt.
enum class Speicherklasse { Ganzzahl, Gleitkomma, Text, Blob, Null };

namespace intern {
struct SchliesseVerbindung {
  void operator()(sqlite3* db) const;
};
struct FinalisiereAnweisung {
  void operator()(sqlite3_stmt* anweisung) const;
};
}  // namespace intern

class Verbindung;

// Der Wert einer Spalte der aktuellen Zeile, einmal bei der Engine geholt; gilt bis
// zum naechsten Schritt. Die Zugriffe pruefen nichts: erst klasse() fragen.
class Spaltenwert {
 public:
  Speicherklasse klasse() const;
  std::int64_t ganzzahl() const;
  double gleitkomma() const;
  std::string_view text() const;

 private:
  friend class Anweisung;
  explicit Spaltenwert(sqlite3_value* wert) : wert_(wert) {}
  sqlite3_value* wert_;
};

// Eine vorbereitete Anweisung. Parameter werden ab 1 gezaehlt, Spalten ab 0.
// Ein Fehler beim Binden wird gemerkt und beim naechsten Schritt gemeldet.
//
// Die strengen Leser pruefen die Speicherklasse zuerst, denn die Engine wandelt
// sonst stillschweigend um (TEXT "abc" als Ganzzahl 0); eine falsche Klasse, NULL
// in einer Pflichtspalte und Text, der kein UTF-8 ist, sind Sqlite-Fehler.
class Anweisung {
 public:
  template <std::integral T>
  Anweisung& binde(int nr, T wert) {
    return binde_ganzzahl(nr, static_cast<std::int64_t>(wert));
  }
  Anweisung& binde(int nr, double wert);
  Anweisung& binde(int nr, std::string_view wert);
  Anweisung& binde(int nr, const char* wert) { return binde(nr, std::string_view(wert)); }
  Anweisung& binde(int nr, const std::string& wert) { return binde(nr, std::string_view(wert)); }
  Anweisung& binde(int nr, SqlNull);
  Anweisung& binde(int nr, const SqlWert& wert);
  template <typename T>
  Anweisung& binde(int nr, const std::optional<T>& wert) {
    return wert ? binde(nr, *wert) : binde(nr, SqlNull{});
  }
  // Bindet die Werte der Reihe nach an ?1, ?2 ...; eine andere Anzahl, als die
  // Anweisung erwartet, ist ein Fehler.
  Anweisung& binde_alle(std::span<const SqlWert> werte);

  // Ein Schritt: true, wenn eine Zeile bereitsteht; false am Ende.
  [[nodiscard]] Ergebnis<bool> schritt();
  // Schritte bis zum Ende; Ergebniszeilen werden verworfen.
  [[nodiscard]] Ergebnis<void> ausfuehren();
  // Zurueck auf Anfang, Bindungen geloescht: fuer die naechste Ausfuehrung.
  void zuruecksetzen();

  int spaltenzahl() const;
  std::string_view spaltenname(int spalte) const;
  // Die erste Spalte dieses Namens, ASCII-Buchstaben ohne Ruecksicht auf Gross-
  // und Kleinschreibung; fehlt sie, ein Sqlite-Fehler.
  Ergebnis<int> spalte(std::string_view name) const;

  Speicherklasse klasse(int spalte) const;
  Ergebnis<std::int64_t> ganzzahl(int spalte) const;                         // INTEGER
  Ergebnis<std::optional<std::int64_t>> ganzzahl_oder_null(int spalte) const;  // NULL, INTEGER
  Ergebnis<bool> wahrheitswert(int spalte) const;                            // INTEGER, ungleich 0
  Ergebnis<std::optional<bool>> wahrheitswert_oder_null(int spalte) const;
  Ergebnis<std::optional<double>> zahl_oder_null(int spalte) const;  // NULL, REAL, INTEGER
  Ergebnis<std::string> text(int spalte) const;                      // TEXT in UTF-8
  Ergebnis<std::optional<std::string>> text_oder_null(int spalte) const;

  // Ohne jede Pruefung, fuer Leser, die die Klasse selbst auswerten.
  Spaltenwert wert(int spalte) const;
  std::int64_t roh_ganzzahl(int spalte) const;
  double roh_gleitkomma(int spalte) const;
  std::string_view roh_text(int spalte) const;

 private:
  friend class Verbindung;
  Anweisung(sqlite3_stmt* anweisung, sqlite3* db);
  Anweisung& binde_ganzzahl(int nr, std::int64_t wert);
  Anweisung& merke_bindung(int ergebnis);
  DatenFehler spaltenfehler(int spalte, std::string_view erwartet) const;

  std::unique_ptr<sqlite3_stmt, intern::FinalisiereAnweisung> anweisung_;
  sqlite3* db_;
  std::optional<DatenFehler> bindefehler_;
};

// Entscheidet nach einem Festschreiben, das ins WAL schrieb, ob es bestaetigt werden
// darf: nichts, oder die Ursache, warum nicht (das fsync des WAL scheiterte).
using Festschreibpruefung = std::function<std::optional<std::string>()>;

// Eine offene Datenbankverbindung. Sie gehoert immer nur einem Thread und wird
// beim Loslassen geschlossen; eine offene Transaktion rollt die Engine dabei zurueck.
// Verbindungen entstehen ueber oeffne_datenbank (datenbank.hpp).
class Verbindung {
 public:
  // Uebernimmt das Handle; nur fuer oeffne_datenbank und Tests der Schicht.
  explicit Verbindung(sqlite3* db) : db_(db) {}

  // Genau eine Anweisung; Text nach ihr ausser Leerraum ist ein Fehler.
  [[nodiscard]] Ergebnis<Anweisung> bereite_vor(std::string_view sql);
  // Eine Folge von Anweisungen ohne Parameter (sqlite3_exec).
  [[nodiscard]] Ergebnis<void> fuehre_aus(std::string_view sql);

  bool in_transaktion() const;
  // Nur lesend geoeffnet (auf voller Platte, siehe oeffne_datenbank).
  bool nur_lesend() const;
  std::int64_t letzte_zeilen_id() const;
  std::int64_t geaenderte_zeilen() const;
  // Der letzte Fehler der Engine auf dieser Verbindung als Sqlite-Fehler.
  DatenFehler letzter_fehler() const;
  // Fuer Funktionen der Engine, die die Schicht nicht abbildet (Online-Backup).
  sqlite3* roh() const { return db_.get(); }

  // Beim Schliessen nicht in die Datei zurueckschreiben: sonst zahlt jede Anfrage, deren
  // Verbindung die letzte ist, einen Checkpoint, ein Loeschen und Neuanlegen des WAL
  // und mehrere fsync. Was festgeschrieben ist, steht im WAL und bleibt; die Engine
  // schreibt es beim Festschreiben von Zeit zu Zeit selbst zurueck. Nur fuer
  // Verbindungen auf die Datei einer Veranstaltung, die mit ihrem "-wal" umgeht, nie
  // fuer eine Kopie, die allein weitergegeben wird.
  void behalte_wal_beim_schliessen();

  // Laesst `pruefung` nach jedem Festschreiben laufen, das ins WAL schrieb. Nennt sie
  // eine Ursache, scheitert die Anweisung, die festschrieb (das COMMIT), mit
  // DatenFehler::ungesichert: festgeschrieben ist es dann trotzdem, bestaetigt nicht.
  // Der automatische Checkpoint der Engine (alle 1000 Seiten) laeuft danach wie sonst.
  // false, wenn die Engine keinen Platz fuer die Pruefung hatte; dann gilt keine.
  bool pruefe_festschreiben(Festschreibpruefung pruefung);

  // Die Schreibreihe der Datei (schreibreihe.hpp); ohne sie stellt Schreibplatz nirgends an.
  void setze_schreibreihe(std::shared_ptr<Schreibreihe> reihe) { reihe_ = std::move(reihe); }

 private:
  friend class Schreibplatz;
  std::unique_ptr<sqlite3, intern::SchliesseVerbindung> db_;
  std::shared_ptr<Schreibreihe> reihe_;
  int schreibtiefe_ = 0;
  Reihenplatz platz_;
};

// Stellt die Verbindung vor ihren Schreibschritten in die Schreibreihe ihrer Datei und
// haelt den Platz bis zum Ende; gewartet wird hoechstens die Busy-Zeit der Verbindung.
// Geschachtelt (eine Transaktion in einem laengeren Schreibvorgang) zaehlt nur der
// aeusserste.
class [[nodiscard]] Schreibplatz {
 public:
  explicit Schreibplatz(Verbindung& verbindung);
  Schreibplatz(Schreibplatz&& anderer) noexcept : verbindung_(std::exchange(anderer.verbindung_, nullptr)) {}
  Schreibplatz& operator=(Schreibplatz&&) = delete;
  Schreibplatz(const Schreibplatz&) = delete;
  ~Schreibplatz() { loslassen(); }

  void loslassen();

 private:
  Verbindung* verbindung_;
};

// Fuehrt eine Anweisung mit Parametern aus; gibt die Zahl der geaenderten Zeilen.
Ergebnis<std::int64_t> fuehre_sql_aus(Verbindung& verbindung, std::string_view sql,
                                      std::span<const SqlWert> parameter = {});
Ergebnis<std::int64_t> fuehre_sql_aus(Verbindung& verbindung, std::string_view sql,
                                      std::initializer_list<SqlWert> parameter);

// Die eine Ganzzahl der ersten Zeile (COUNT, EXISTS, MAX ...); keine Zeile oder
// eine andere Speicherklasse ist ein Fehler.
Ergebnis<std::int64_t> frage_ganzzahl(Verbindung& verbindung, std::string_view sql,
                                      std::span<const SqlWert> parameter = {});
Ergebnis<std::int64_t> frage_ganzzahl(Verbindung& verbindung, std::string_view sql,
                                      std::initializer_list<SqlWert> parameter);

// Beendet eine Schreibtransaktion: COMMIT; ist die Verbindung danach noch in
// der Transaktion, weil das COMMIT scheiterte, folgt ROLLBACK. Ergebnis ist das des COMMIT.
Ergebnis<void> beende_transaktion(Verbindung& verbindung);
// ROLLBACK, wenn die Verbindung in einer Transaktion ist; das Ergebnis zaehlt nicht.
void rolle_zurueck(Verbindung& verbindung);

// Eine Schreibtransaktion ab "BEGIN IMMEDIATE" (nimmt die Schreibsperre sofort,
// wartet hoechstens die Busy-Zeit), mit einem Schreibplatz davor. Ohne commit() rollt
// der Destruktor zurueck.
class [[nodiscard]] Transaktion {
 public:
  static Ergebnis<Transaktion> beginne(Verbindung& verbindung);

  Transaktion(Transaktion&& andere) noexcept
      : verbindung_(std::exchange(andere.verbindung_, nullptr)), platz_(std::move(andere.platz_)) {}
  Transaktion& operator=(Transaktion&&) = delete;
  Transaktion(const Transaktion&) = delete;
  ~Transaktion();

  // beende_transaktion; danach ist die Transaktion vorbei, gleich mit welchem Ergebnis.
  [[nodiscard]] Ergebnis<void> commit();

 private:
  Transaktion(Verbindung& verbindung, Schreibplatz platz) : verbindung_(&verbindung), platz_(std::move(platz)) {}
  Verbindung* verbindung_;
  Schreibplatz platz_;
};

// Fuehrt arbeit() in einer Schreibtransaktion aus: commit bei Erfolg, sonst
// ROLLBACK und der erste Fehler. arbeit gibt ein Ergebnis<T> zurueck. Ist schon
// eine Transaktion offen, gehoert arbeit() zu ihr (eine Aktion, ein Festschreiben):
// kein BEGIN, kein COMMIT; ueber einen Fehler entscheidet der Aufrufer.
template <typename F>
auto in_transaktion(Verbindung& verbindung, F&& arbeit) -> decltype(arbeit()) {
  if (verbindung.in_transaktion()) return arbeit();
  auto transaktion = Transaktion::beginne(verbindung);
  if (!transaktion) return std::unexpected(std::move(transaktion.error()));
  auto ergebnis = arbeit();
  if (!ergebnis) return ergebnis;
  if (auto ende = transaktion->commit(); !ende) return std::unexpected(std::move(ende.error()));
  return ergebnis;
}

}  // namespace kadu_daten
