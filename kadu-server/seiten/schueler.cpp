#include "kadu-server/seiten/schueler.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> schueler_routen() {
  return {
      {.endpunkt = "schueler.schueler_uebersicht",
       .regeln = {"/schueler"},
       .methoden = {"GET"}},
      {.endpunkt = "schueler.schueler_anlegen",
       .regeln = {"/schueler/neu"},
       .methoden = {"GET", "POST"}},
      {.endpunkt = "schueler.schueler_bearbeiten",
       .regeln = {"/schueler/<int:schueler_id>/bearbeiten"},
       .methoden = {"GET", "POST"}},
      {.endpunkt = "schueler.schueler_loeschen",
       .regeln = {"/schueler/<int:schueler_id>/loeschen"},
       .methoden = {"GET", "POST"}},
      {.endpunkt = "schueler.schueler_teilnahme_entfernen",
       .regeln = {"/schueler/<int:schueler_id>/teilnahme/<int:teilnahme_id>/entfernen"},
       .methoden = {"POST"}},
      {.endpunkt = "schueler.schueler_riegen_vorschau",
       .regeln = {"/schueler/riegen-vorschau"},
       .methoden = {"POST"}},
  };
}

}  // namespace kadu_server::seiten
