#include "kadu-server/seiten/bestenliste.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> bestenliste_routen() {
  return {
      {.endpunkt = "bestenliste.bestenliste_uebersicht",
       .regeln = {"/bestenliste"},
       .methoden = {"GET"}},
  };
}

}  // namespace kadu_server::seiten
