#include "kadu-server/schichten.hpp"

namespace kadu_server {

Antwort Weiter::operator()(Anfrage& anfrage) const {
  for (std::size_t i = naechste_; i < AnzahlSchichten; ++i) {
    const auto& schicht = stapel_->schichten_[i];
    if (schicht) return schicht(anfrage, Weiter(*stapel_, i + 1, *innen_));
  }
  return (*innen_)(anfrage);
}

}  // namespace kadu_server
