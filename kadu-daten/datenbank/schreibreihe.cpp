#include "kadu-daten/datenbank/schreibreihe.hpp"

#include <map>
#include <string>
#include <utility>

namespace kadu_daten {

bool Schreibreihe::anstellen(std::chrono::milliseconds hoechstens) {
  std::unique_lock sperre(mutex_);
  if (!belegt_ && wartende_.empty()) {
    belegt_ = true;
    return true;
  }
  // Jeder Wartende traegt sich selbst wieder aus: sein Eintrag lebt, solange er wartet.
  auto ich = wartende_.emplace(wartende_.end());
  const bool dran = ich->signal.wait_for(sperre, hoechstens, [&] { return ich->dran; });
  wartende_.erase(ich);
  return dran;
}

void Schreibreihe::loslassen() {
  const std::lock_guard sperre(mutex_);
  if (wartende_.empty()) {
    belegt_ = false;
    return;
  }
  Wartender& naechster = wartende_.front();
  naechster.dran = true;
  naechster.signal.notify_one();
}

std::size_t Schreibreihe::wartende() const {
  const std::lock_guard sperre(mutex_);
  return wartende_.size();
}

std::shared_ptr<Schreibreihe> schreibreihe_fuer(const std::filesystem::path& datei) {
  // Eine Reihe je Veranstaltung, solange der Prozess laeuft; das sind wenige. Nie
  // abgebaut: auch ein Thread, der beim Beenden noch schreibt, findet sie.
  static auto& mutex = *new std::mutex;
  static auto& reihen = *new std::map<std::string, std::shared_ptr<Schreibreihe>>;
  const std::lock_guard sperre(mutex);
  auto& reihe = reihen[datei.lexically_normal().string()];
  if (!reihe) reihe = std::make_shared<Schreibreihe>();
  return reihe;
}

Reihenplatz::Reihenplatz(std::shared_ptr<Schreibreihe> reihe, std::chrono::milliseconds hoechstens) {
  if (reihe && reihe->anstellen(hoechstens)) reihe_ = std::move(reihe);
}

Reihenplatz& Reihenplatz::operator=(Reihenplatz&& anderer) noexcept {
  if (this != &anderer) {
    loslassen();
    reihe_ = std::move(anderer.reihe_);
  }
  return *this;
}

Reihenplatz::~Reihenplatz() { loslassen(); }

void Reihenplatz::loslassen() {
  if (reihe_) std::exchange(reihe_, nullptr)->loslassen();
}

}  // namespace kadu_daten
