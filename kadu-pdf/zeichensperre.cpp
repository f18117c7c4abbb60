/*
 * Admits one holder at a time in order of arrival: the constructor draws a number and waits until
 * it is called, and the destructor calls the next.
 */
#include "kadu-pdf/intern/zeichensperre.hpp"

#include <condition_variable>
#include <mutex>

namespace kadu_pdf::intern {

namespace {

// Eine Sperre mit Wartenummern: std::mutex liesse einen Wartenden beliebig oft
// ueberholen.
struct Reihe {
  std::mutex mutex;
  std::condition_variable dran;
  std::uint64_t naechste_nummer = 0;
  std::uint64_t aufgerufen = 0;
};

Reihe& reihe() {
  static Reihe r;
  return r;
}

}  // namespace

Zeichensperre::Zeichensperre() {
  Reihe& r = reihe();
  std::unique_lock sperre(r.mutex);
  const std::uint64_t meine = r.naechste_nummer++;
  r.dran.wait(sperre, [&] { return r.aufgerufen == meine; });
}

Zeichensperre::~Zeichensperre() {
  Reihe& r = reihe();
  {
    std::lock_guard sperre(r.mutex);
    ++r.aufgerufen;
  }
  // Wakes all waiters, since only the one with the matching number may go on and notify_one could
  // pick another.
  r.dran.notify_all();
}

}  // namespace kadu_pdf::intern
