/*
 * Runs orders from many threads on one worker thread, batch by batch. An order sits on its
 * caller's stack and only its pointer goes into the queue, guarded by mutex_. The worker takes the
 * whole queue, runs the orders, then the steps they registered through danach, and only then
 * releases the callers. Orders given from the worker itself skip the queue and settle their own
 * steps before returning.
 */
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
    // The flag is set under the mutex, so the worker cannot check its wait condition, miss the
    // change and then sleep through the notification.
    const std::lock_guard sperre(mutex_);
    ende_ = true;
  }
  signal_.notify_one();
  thread_.join();
}

void Schreibdienst::fuehre_aus(std::move_only_function<void()> auftrag) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    ++verschachtelt_;
    // Steps from this index on belong to this nested order. With two outer steps already stored,
    // it runs and removes entries from index 2 and leaves 0 and 1 to the outer order.
    const std::size_t anfang = verschachtelte_schritte_.size();
    // Auch nach einer Ausnahme: die Ergebnisse ihrer Schritte lebten auf dem Stapel, der jetzt abgebaut wird.
    struct Zurueck {
      Schreibdienst& dienst;
      std::size_t anfang;
      ~Zurueck() {
        --dienst.verschachtelt_;
        dienst.verschachtelte_schritte_.resize(anfang);
      }
    } zurueck{*this, anfang};
    auftrag();
    // Was er festschrieb, ist jetzt geschrieben: erst jetzt sein fsync.
    for (std::size_t i = anfang; i < verschachtelte_schritte_.size(); ++i) {
      auto& [schritt, ergebnis] = verschachtelte_schritte_[i];
      try {
        *ergebnis = schritt();
      } catch (...) {
        *ergebnis = std::make_error_code(std::errc::io_error);
      }
    }
    return;
  }
  Auftrag eintrag{.arbeit = std::move(auftrag), .ausnahme = nullptr};
  {
    const std::lock_guard sperre(mutex_);
    warteschlange_.push_back(&eintrag);
  }
  signal_.notify_one();
  // The worker writes ausnahme before it releases the semaphore, so the caller may read it
  // afterwards without the mutex.
  eintrag.fertig.acquire();
  if (eintrag.ausnahme) std::rethrow_exception(eintrag.ausnahme);
}

void Schreibdienst::danach(const std::string& schluessel, const std::function<std::error_code()>& schritt,
                           std::error_code& ergebnis) {
  if (verschachtelt_ > 0) {
    verschachtelte_schritte_.emplace_back(schritt, &ergebnis);
    return;
  }
  Abschluss& abschluss = abschluesse_[schluessel];
  // The first step given for a key is kept. Three orders with the same key lead to one call whose
  // result is written to three places.
  if (!abschluss.schritt) abschluss.schritt = schritt;
  abschluss.ergebnisse.push_back(&ergebnis);
}

std::size_t Schreibdienst::wartende() {
  const std::lock_guard sperre(mutex_);
  return warteschlange_.size();
}

void Schreibdienst::laufen(std::string threadname) {
  setze_threadname(std::move(threadname));
  std::unique_lock sperre(mutex_);
  while (true) {
    signal_.wait(sperre, [this] { return ende_ || !warteschlange_.empty(); });
    // An empty queue after the wait means ende_ is set. While orders are queued, the loop goes on
    // even after ende_, so the destructor leaves no caller waiting.
    if (warteschlange_.empty()) return;
    std::deque<Auftrag*> stapel;
    // Swapping frees the queue for new arrivals, which form the next batch while this one runs
    // unlocked.
    stapel.swap(warteschlange_);
    sperre.unlock();
    for (Auftrag* eintrag : stapel) {
      try {
        eintrag->arbeit();
      } catch (...) {
        eintrag->ausnahme = std::current_exception();
      }
    }
    for (auto& [schluessel, abschluss] : abschluesse_) {
      std::error_code fehler;
      try {
        fehler = abschluss.schritt();
      } catch (...) {
        // A throwing step becomes an error code, since an exception leaving the thread would end
        // the process and its callers must still be released.
        fehler = std::make_error_code(std::errc::io_error);
      }
      for (std::error_code* ergebnis : abschluss.ergebnisse) *ergebnis = fehler;
    }
    abschluesse_.clear();
    // Nach release gehoert ein Eintrag wieder seinem Wartenden und kann schon weg sein.
    for (Auftrag* eintrag : stapel) eintrag->fertig.release();
    sperre.lock();
  }
}

}  // namespace kadu_daten
