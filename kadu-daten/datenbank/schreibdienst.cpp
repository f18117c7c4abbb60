#include "kadu-daten/datenbank/schreibdienst.hpp"

#include "kadu-daten/protokoll/panik.hpp"

#include <exception>
#include <semaphore>
#include <utility>

namespace kadu_daten {

// Lebt auf dem Stapel dessen, der wartet, bis fertig freigegeben ist.
struct Schreibdienst::Auftrag {
  std::move_only_function<void()> arbeit;
  std::exception_ptr ausnahme;
  std::binary_semaphore fertig{0};
};

Schreibdienst::Schreibdienst(std::string threadname)
    : thread_([this, name = std::move(threadname)]() mutable { laufen(std::move(name)); }) {}

Schreibdienst::~Schreibdienst() {
  {
    const std::lock_guard sperre(mutex_);
    ende_ = true;
  }
  signal_.notify_one();
  thread_.join();
}

void Schreibdienst::fuehre_aus(std::move_only_function<void()> auftrag) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    auftrag();
    return;
  }
  Auftrag eintrag{.arbeit = std::move(auftrag), .ausnahme = nullptr};
  {
    const std::lock_guard sperre(mutex_);
    warteschlange_.push_back(&eintrag);
  }
  signal_.notify_one();
  eintrag.fertig.acquire();
  if (eintrag.ausnahme) std::rethrow_exception(eintrag.ausnahme);
}

void Schreibdienst::laufen(std::string threadname) {
  setze_threadname(std::move(threadname));
  std::unique_lock sperre(mutex_);
  while (true) {
    signal_.wait(sperre, [this] { return ende_ || !warteschlange_.empty(); });
    if (warteschlange_.empty()) return;
    Auftrag* eintrag = warteschlange_.front();
    warteschlange_.pop_front();
    sperre.unlock();
    try {
      eintrag->arbeit();
    } catch (...) {
      eintrag->ausnahme = std::current_exception();
    }
    // Nach release gehoert der Eintrag wieder dem Wartenden und kann schon weg sein.
    eintrag->fertig.release();
    sperre.lock();
  }
}

}  // namespace kadu_daten
