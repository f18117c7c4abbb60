#include "kadu-server/update_pruefung.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace kadu_server {

struct Updatepruefung::Innen {
  Uhr uhr;
  std::mutex sperre;
  std::condition_variable beendet;
  bool laeuft = false;
  std::uint64_t begonnen = 0;       // Nummer der zuletzt begonnenen Pruefung
  std::uint64_t abgeschlossen = 0;  // Nummer der zuletzt beendeten
  std::optional<Updatestand> ausgang;  // der zuletzt beendeten
  std::chrono::steady_clock::time_point ende{};
  // Zuletzt: wird zuerst zerstoert, solange Sperre und Bedingung noch da sind.
  std::thread arbeiter;

  // Der Einstieg des eigenen Threads: keine Ausnahme darf ihn verlassen.
  void pruefen_lassen(const Pruefen& pruefen, std::uint64_t nummer) {
    Updatestand stand = UpdateLaeuft{};
    try {
      stand = pruefen();
    } catch (const std::exception& f) {
      stand = UpdateAbgebrochen{f.what()};
    } catch (...) {
      stand = UpdateAbgebrochen{"unbekannte Ausnahme"};
    }
    {
      std::lock_guard s(sperre);
      ausgang = std::move(stand);
      ende = uhr();
      abgeschlossen = nummer;
      laeuft = false;
    }
    beendet.notify_all();
  }
};

Updatepruefung::Updatepruefung(Uhr uhr) : innen_(std::make_unique<Innen>()) {
  innen_->uhr = uhr ? std::move(uhr) : Uhr([] { return std::chrono::steady_clock::now(); });
}

Updatepruefung::~Updatepruefung() {
  if (innen_->arbeiter.joinable()) innen_->arbeiter.join();
}

Updatestand Updatepruefung::anfragen(const Pruefen& pruefen, Warten warten) {
  Innen& i = *innen_;
  std::unique_lock s(i.sperre);
  if (!i.laeuft && i.ausgang && std::holds_alternative<UpdateErgebnis>(*i.ausgang) &&
      i.uhr() - i.ende < UpdateErgebnisGiltFuer) {
    return *i.ausgang;
  }
  if (!i.laeuft) {
    // Der vorige Thread hat seinen Ausgang schon abgelegt und endet gleich, ohne die Sperre.
    if (i.arbeiter.joinable()) i.arbeiter.join();
    const std::uint64_t nummer = ++i.begonnen;
    i.arbeiter = std::thread([&i, pruefen, nummer] {
      ::pthread_setname_np(::pthread_self(), "kadu-update");
      i.pruefen_lassen(pruefen, nummer);
    });
    i.laeuft = true;
  }
  if (warten == Warten::nein) return UpdateLaeuft{};
  const std::uint64_t meine = i.begonnen;
  i.beendet.wait(s, [&] { return i.abgeschlossen >= meine; });
  return *i.ausgang;
}

}  // namespace kadu_server
