#include "kadu-server/seiten/dashboard.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> dashboard_routen() {
  return {
      {.endpunkt = "dashboard.dashboard_uebersicht",
       .regeln = {"/dashboard"},
       .methoden = {"GET"}},
  };
}

}  // namespace kadu_server::seiten
