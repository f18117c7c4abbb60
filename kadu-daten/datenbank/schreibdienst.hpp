#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Ein eigener Thread, der Auftraege nacheinander in der Folge ihres Eintreffens
// ausfuehrt; wer einen Auftrag gibt, wartet, bis er gelaufen ist. Was beim Eintreffen
// eines Durchgangs schon wartet, laeuft als ein Stapel: erst alle Auftraege, dann je
// Schluessel einmal, was sie danach verlangen (das fsync ihrer Datei), zuletzt gehen
// alle Wartenden weiter. So zahlt ein Stau von Speicherungen ein fsync statt eines je
// Speicherung, und keiner hoert "gespeichert", bevor es auf der Platte steht.
//
// Wozu: die Speicherungen vieler Geraete laufen ohnehin eine nach der anderen (eine
// Schreibsperre je Datei). Gab jede Anfrage die Sperre selbst an die naechste weiter,
// lag zwischen zwei Speicherungen jedesmal das Aufwecken eines schlafenden Threads,
// und wer die Sperre hielt, teilte die Kerne mit allen Wartenden. Der Dienst nimmt
// die naechste Speicherung ohne Pause, und seine eine Verbindung behaelt ihren
// Seitencache: die Engine verwirft ihn, sobald eine andere Verbindung festschreibt.
namespace kadu_daten {

class Schreibdienst {
 public:
  explicit Schreibdienst(std::string threadname);
  // Fuehrt noch aus, was schon wartet; dann endet der Thread.
  ~Schreibdienst();
  Schreibdienst(const Schreibdienst&) = delete;
  Schreibdienst& operator=(const Schreibdienst&) = delete;

  // Laesst auftrag auf dem Thread des Dienstes laufen und kehrt zurueck, wenn er
  // gelaufen ist; eine Ausnahme daraus kommt hier wieder heraus. Aus dem Thread des
  // Dienstes selbst laeuft er sofort (sonst wartete er auf sich selbst).
  void fuehre_aus(std::move_only_function<void()> auftrag);

  // Nur aus einem Auftrag: `schritt` laeuft nach allen Auftraegen des Stapels und bevor
  // ihre Wartenden weitergehen, je `schluessel` einmal; sein Ergebnis steht danach in
  // `ergebnis` jedes Auftrags, der ihn verlangte (das Objekt muss so lange leben, wie
  // der Auftrag wartet). Ein verschachtelter Auftrag kehrt vor dem Stapel zurueck: fuer
  // ihn laeuft der Schritt gleich nach ihm, wenn er ohne Ausnahme endete, nie vorher.
  void danach(const std::string& schluessel, const std::function<std::error_code()>& schritt,
              std::error_code& ergebnis);
  // Wie viele Auftraege auf den naechsten Stapel warten.
  std::size_t wartende();

 private:
  struct Auftrag;
  struct Abschluss {
    std::function<std::error_code()> schritt;
    std::vector<std::error_code*> ergebnisse;
  };
  void laufen(std::string threadname);

  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<Auftrag*> warteschlange_;
  bool ende_ = false;
  // Nur auf dem Thread des Dienstes.
  std::map<std::string, Abschluss> abschluesse_;
  int verschachtelt_ = 0;
  // Die Schritte verschachtelter Auftraege, der innerste zuletzt.
  std::vector<std::pair<std::function<std::error_code()>, std::error_code*>> verschachtelte_schritte_;
  std::thread thread_;  // zuletzt: er startet erst, wenn alles andere steht
};

}  // namespace kadu_daten
