#include "app/server_zustand.hpp"

#include "kadu-daten/protokoll.hpp"
#include "kadu-server/server.hpp"

namespace app {

// Bis der volle Serverzustand gebaut wird: Datenablage und Programmprotokoll; der
// Server liefert damit die statischen Dateien aus und schreibt seine Berichte.
struct Serverzustand {
  std::shared_ptr<const kadu_daten::Datenablage> datenablage;
  std::shared_ptr<const kadu_daten::Protokoll> protokoll;
};

std::shared_ptr<Serverzustand> baue_serverzustand(kadu_daten::Datenablage datenablage, const SchluesselAngaben&) {
  auto ablage = std::make_shared<const kadu_daten::Datenablage>(std::move(datenablage));
  // Protokoll laesst sich weder kopieren noch verschieben: direkt an seinem Platz anlegen.
  std::shared_ptr<const kadu_daten::Protokoll> protokoll(
      new kadu_daten::Protokoll(kadu_daten::protokoll_oeffnen(ablage->datenordner, ablage->jetzt)));
  return std::make_shared<Serverzustand>(Serverzustand{std::move(ablage), std::move(protokoll)});
}

const std::filesystem::path& datenordner_von(const Serverzustand& zustand) {
  return zustand.datenablage->datenordner;
}

std::error_code starte_server(std::shared_ptr<Serverzustand> zustand, std::uint16_t port) {
  kadu_server::ServerDienste dienste;
  dienste.protokoll = zustand->protokoll;
  dienste.ablage = zustand->datenablage;
  return kadu_server::starte_server(port, {}, std::move(dienste));
}

}  // namespace app
