#include "kadu-server/seiten/mod.hpp"

#include "kadu-server/seiten/selbsttest.hpp"
#include "kadu-server/server.hpp"

namespace kadu_server::seiten {

Router seiten_routen(std::shared_ptr<Zustand> zustand) {
  Router router;
  selbsttest_routen(router, zustand);
  return router;
}

std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port) {
  return kadu_server::starte_server(zustand, port, [zustand] { return seiten_routen(zustand); });
}

}  // namespace kadu_server::seiten
