#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Ein eigener Thread, der Auftraege nacheinander in der Folge ihres Eintreffens
// ausfuehrt; wer einen Auftrag gibt, wartet, bis er gelaufen ist.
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

 private:
  struct Auftrag;
  void laufen(std::string threadname);

  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<Auftrag*> warteschlange_;
  bool ende_ = false;
  std::thread thread_;  // zuletzt: er startet erst, wenn alles andere steht
};

}  // namespace kadu_daten
