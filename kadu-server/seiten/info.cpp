#include "kadu-server/seiten/info.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> info_routen() {
  return {
      {.endpunkt = "info.update_pruefung_starten",
       .regeln = {"/update/pruefen"},
       .methoden = {"POST"}},
  };
}

}  // namespace kadu_server::seiten
