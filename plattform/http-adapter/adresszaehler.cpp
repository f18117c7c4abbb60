#include "plattform/http-adapter/adresszaehler.hpp"

namespace http_adapter {

bool Adresszaehler::unter_anteil(const std::string& adresse) const {
  if (je_adresse_ == 0) return true;
  const auto eintrag = je_adresse_belegt_.find(adresse);
  return eintrag == je_adresse_belegt_.end() || eintrag->second < je_adresse_;
}

void Adresszaehler::nehmen(const std::string& adresse) {
  ++belegt_;
  ++je_adresse_belegt_[adresse];
}

void Adresszaehler::abgeben(const std::string& adresse) {
  if (belegt_ > 0) --belegt_;
  if (auto eintrag = je_adresse_belegt_.find(adresse);
      eintrag != je_adresse_belegt_.end() && --eintrag->second == 0) {
    je_adresse_belegt_.erase(eintrag);
  }
}

std::optional<Adressgrenze::Platz> Adressgrenze::belegen(const std::string& adresse) {
  std::lock_guard sperre(mutex_);
  if (!zaehler_.frei_fuer(adresse)) return std::nullopt;
  zaehler_.nehmen(adresse);
  return Platz(this, adresse);
}

void Adressgrenze::abgeben(const std::string& adresse) {
  std::lock_guard sperre(mutex_);
  zaehler_.abgeben(adresse);
}

}  // namespace http_adapter
