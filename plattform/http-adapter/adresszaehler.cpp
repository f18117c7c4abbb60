/*
 * Counts what each address holds and the sum over all, and hands out movable receipts whose
 * destructors give the amount back. Adresszaehler does the arithmetic without a lock; Adressgrenze
 * and Sendestau wrap it in a mutex. Adressgrenze refuses at the limit, while Sendestau books
 * regardless and leaves asking to the caller.
 */
#include "plattform/http-adapter/adresszaehler.hpp"

#include <algorithm>

namespace http_adapter {

bool Adresszaehler::unter_anteil(const std::string& adresse) const {
  return je_adresse_ == 0 || belegt(adresse) < je_adresse_;
}

// Uses find, so asking about an unknown address adds no entry.
std::uint64_t Adresszaehler::belegt(const std::string& adresse) const {
  const auto eintrag = je_adresse_belegt_.find(adresse);
  return eintrag == je_adresse_belegt_.end() ? 0 : eintrag->second;
}

void Adresszaehler::nehmen(const std::string& adresse, std::uint64_t menge) {
  belegt_ += menge;
  je_adresse_belegt_[adresse] += menge;
}

void Adresszaehler::abgeben(const std::string& adresse, std::uint64_t menge) {
  // Capped at what is held, since the unsigned counter would otherwise wrap to a huge value.
  belegt_ -= std::min(belegt_, menge);
  if (auto eintrag = je_adresse_belegt_.find(adresse); eintrag != je_adresse_belegt_.end()) {
    eintrag->second -= std::min(eintrag->second, menge);
    if (eintrag->second == 0) je_adresse_belegt_.erase(eintrag);
  }
}

std::optional<Adressgrenze::Platz> Adressgrenze::belegen(const std::string& adresse) {
  std::lock_guard sperre(mutex_);
  // Check and count share one lock; otherwise two threads could both take the last place.
  if (!zaehler_.frei_fuer(adresse)) return std::nullopt;
  zaehler_.nehmen(adresse);
  // The temporary is emptied by the move, so its destructor does not call abgeben, which would
  // lock the held mutex again.
  return Platz(this, adresse);
}

void Adressgrenze::abgeben(const std::string& adresse) {
  std::lock_guard sperre(mutex_);
  zaehler_.abgeben(adresse);
}

bool Sendestau::frei_fuer(const std::string& adresse) const {
  std::lock_guard sperre(mutex_);
  return zaehler_.frei_fuer(adresse);
}

bool Sendestau::unter_anteil(const std::string& adresse) const {
  std::lock_guard sperre(mutex_);
  return zaehler_.unter_anteil(adresse);
}

Sendestau::Posten Sendestau::buchen(const std::string& adresse, std::uint64_t bytes) {
  if (bytes == 0) return {};
  std::lock_guard sperre(mutex_);
  zaehler_.nehmen(adresse, bytes);
  return Posten(this, adresse, bytes);
}

std::uint64_t Sendestau::belegt() const {
  std::lock_guard sperre(mutex_);
  return zaehler_.belegt();
}

std::uint64_t Sendestau::belegt(const std::string& adresse) const {
  std::lock_guard sperre(mutex_);
  return zaehler_.belegt(adresse);
}

void Sendestau::abgeben(const std::string& adresse, std::uint64_t bytes) {
  std::lock_guard sperre(mutex_);
  zaehler_.abgeben(adresse, bytes);
}

}  // namespace http_adapter
