#include "kadu-server/lastgrenze.hpp"

#include "kadu-server/routen.hpp"

namespace kadu_server {

Lastgrenze::Lastgrenze()
    : schwere_(SchwereAnfragenHoechstens, SchwereAnfragenJeGeraet),
      sendestau_(std::make_shared<http_adapter::Sendestau>(UngesendetHoechstens, UngesendetJeGeraet)) {}

std::optional<Lastgrenze::Platz> Lastgrenze::belegen(const std::string& adresse, Aufwand aufwand) {
  if (aufwand != Aufwand::schwer) {
    if (!sendestau_->unter_anteil(adresse)) return std::nullopt;
    return Platz();
  }
  if (!sendestau_->frei_fuer(adresse)) return std::nullopt;
  return schwere_.belegen(adresse);
}

}  // namespace kadu_server
