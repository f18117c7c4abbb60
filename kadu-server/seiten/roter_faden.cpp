#include "kadu-server/seiten/roter_faden.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> roter_faden_routen() {
  return {
      {.endpunkt = "roter_faden.roter_faden_umschalten",
       .regeln = {"/roter-faden/umschalten"},
       .methoden = {"POST"}},
  };
}

}  // namespace kadu_server::seiten
