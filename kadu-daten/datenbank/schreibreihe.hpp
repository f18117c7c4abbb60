#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>

// Die Schreiber dieses Prozesses auf eine Datenbankdatei stellen sich hier der Reihe
// nach an, bevor sie die Schreibsperre der Engine nehmen. Die Engine laesst Wartende
// schlafen, in wachsenden Schritten bis 100 ms, und wer gerade kommt, schnappt die
// freie Sperre oft vor ihnen weg: unter vielen Geraeten liefen so einzelne
// Speicherungen in die Busy-Zeit und scheiterten. In der Reihe kommt jeder in der
// Folge seines Eintreffens dran, sobald sein Vorgaenger fertig ist.
namespace kadu_daten {

class Schreibreihe {
 public:
  // true: vorn angekommen; false: die Zeit lief ab, der Platz ist aufgegeben.
  bool anstellen(std::chrono::milliseconds hoechstens);
  // Gibt den Platz dem Vordersten der Reihe weiter (belegt bleibt er), sonst wird er frei.
  void loslassen();
  std::size_t wartende() const;

 private:
  struct Wartender {
    std::condition_variable signal;
    bool dran = false;
  };
  mutable std::mutex mutex_;
  bool belegt_ = false;
  std::list<Wartender> wartende_;
};

// Die Reihe einer Datei; dieselbe Datei (gleicher Pfad) hat im Prozess dieselbe Reihe.
std::shared_ptr<Schreibreihe> schreibreihe_fuer(const std::filesystem::path& datei);

// Ein Platz ganz vorn in einer Reihe, vom Anstellen bis zum Loslassen. Wer nach
// `hoechstens` noch nicht dran ist, geht ohne Platz weiter: dann wartet die Engine
// selbst, wie ohne Reihe.
class [[nodiscard]] Reihenplatz {
 public:
  Reihenplatz() = default;
  Reihenplatz(std::shared_ptr<Schreibreihe> reihe, std::chrono::milliseconds hoechstens);
  Reihenplatz(Reihenplatz&& anderer) noexcept = default;
  Reihenplatz& operator=(Reihenplatz&& anderer) noexcept;
  Reihenplatz(const Reihenplatz&) = delete;
  Reihenplatz& operator=(const Reihenplatz&) = delete;
  ~Reihenplatz();

  bool vorn() const { return reihe_ != nullptr; }

 private:
  void loslassen();
  std::shared_ptr<Schreibreihe> reihe_;
};

}  // namespace kadu_daten
