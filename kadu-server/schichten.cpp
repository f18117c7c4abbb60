#include "kadu-server/schichten.hpp"

namespace kadu_server {

Antwort Weiter::operator()(Anfrage& anfrage) const {
  for (std::size_t i = naechste_; i < bis_; ++i) {
    const auto& huelle = stapel_->schichten_[i].huelle;
    if (huelle) return huelle(anfrage, Weiter(*stapel_, i + 1, bis_, *innen_));
  }
  return (*innen_)(anfrage);
}

std::optional<Antwort> Schichtstapel::kopf_urteilen(Anfrage& anfrage, const Tor& innen) const {
  const auto zurueck = [&](std::size_t platz, Antwort abweisung) {
    const Innen abgewiesen = [&abweisung](Anfrage&) { return std::move(abweisung); };
    return Weiter(*this, 0, platz, abgewiesen)(anfrage);
  };
  for (std::size_t i = 0; i < AnzahlSchichten; ++i) {
    const auto& tor = schichten_[i].tor;
    if (!tor) continue;
    if (auto abweisung = tor(anfrage)) return zurueck(i, std::move(*abweisung));
  }
  if (innen) {
    if (auto abweisung = innen(anfrage)) return zurueck(AnzahlSchichten, std::move(*abweisung));
  }
  return std::nullopt;
}

}  // namespace kadu_server
