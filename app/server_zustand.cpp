/*
 * Wraps the server's state in a type of the app's own, so that callers of the header need not know
 * the server's types. baue_serverzustand copies the key details field by field into the server's
 * struct, and the resulting state is later handed to starte_server.
 */
#include "app/server_zustand.hpp"

#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/zustand.hpp"

namespace app {

struct Serverzustand {
  std::shared_ptr<kadu_server::Zustand> zustand;
};

std::shared_ptr<Serverzustand> baue_serverzustand(kadu_daten::Datenablage datenablage,
                                                  const SchluesselAngaben& schluessel) {
  kadu_server::SchluesselAngaben angaben{
      .schluessel = schluessel.schluessel,
      .schluesseldatei = schluessel.schluesseldatei,
      .fehlende_schluesseldatei = schluessel.fehlende_schluesseldatei,
      .aus_umgebung = schluessel.aus_umgebung,
  };
  return std::make_shared<Serverzustand>(
      Serverzustand{kadu_server::baue_zustand(std::move(datenablage), angaben)});
}

const std::filesystem::path& datenordner_von(const Serverzustand& zustand) {
  // The reference points into the shared state and is valid just as long as that state lives.
  return zustand.zustand->datenablage.datenordner;
}

std::error_code starte_server(std::shared_ptr<Serverzustand> zustand, std::uint16_t port) {
  return kadu_server::seiten::starte_server(zustand->zustand, port);
}

}  // namespace app
