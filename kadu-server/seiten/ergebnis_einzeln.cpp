#include "kadu-server/seiten/ergebnis_einzeln.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> ergebnis_einzeln_routen() {
  return {
      {.endpunkt = "ergebnis_einzeln.schueler_ergebnisse",
       .regeln = {"/schueler/<int:schueler_id>/ergebnisse"},
       .methoden = {"GET", "POST"}},
      {.endpunkt = "ergebnis_einzeln.schueler_ergebnisse_autosave",
       .regeln = {"/schueler/<int:schueler_id>/ergebnisse/autosave"},
       .methoden = {"POST"}},
  };
}

}  // namespace kadu_server::seiten
