/*
 * Walks a request through the layers by index: gates are called in a plain loop, while shells
 * nest, each receiving a Weiter that starts one place further in. A rejection at the head reuses
 * that walk with a shortened end.
 */
#include "kadu-server/schichten.hpp"

namespace kadu_server {

Antwort Weiter::operator()(Anfrage& anfrage) const {
  for (std::size_t i = naechste_; i < bis_; ++i) {
    const Schicht& schicht = stapel_->schichten_[i];
    // Innerhalb der Huellen davor, wie eine Abweisung am Kopf.
    if (tore_ == Tore::am_handler && schicht.auch_am_handler && schicht.tor) {
      if (auto abweisung = schicht.tor(anfrage)) return std::move(*abweisung);
    }
    if (schicht.huelle) return schicht.huelle(anfrage, Weiter(*stapel_, i + 1, bis_, *innen_, tore_));
  }
  return (*innen_)(anfrage);
}

std::optional<Antwort> Schichtstapel::kopf_urteilen(Anfrage& anfrage, const Tor& innen) const {
  const auto zurueck = [&](std::size_t platz, Antwort abweisung) {
    // Moves the rejection out, so it can be delivered only once.
    const Innen abgewiesen = [&abweisung](Anfrage&) { return std::move(abweisung); };
    // If the gate at index 4 rejects, the shells at 0 to 3 run.
    return Weiter(*this, 0, platz, abgewiesen, Weiter::Tore::nicht)(anfrage);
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
