#include "kadu-server/seiten/ergebnisbericht.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> ergebnisbericht_routen() {
  return {
      {.endpunkt = "ergebnisbericht.ergebnisbericht_uebersicht",
       .regeln = {"/ergebnisbericht"},
       .methoden = {"GET"}},
      {.endpunkt = "ergebnisbericht.ergebnisbericht_gedruckt_markieren",
       .regeln = {"/ergebnisbericht/gedruckt-markieren"},
       .methoden = {"POST"}},
      {.endpunkt = "ergebnisbericht.ergebnisbericht_export_xlsx",
       .regeln = {"/ergebnisbericht/export.xlsx"},
       .methoden = {"GET"}},
      {.endpunkt = "ergebnisbericht.ergebnisbericht_export_csv",
       .regeln = {"/ergebnisbericht/export.csv"},
       .methoden = {"GET"}},
  };
}

}  // namespace kadu_server::seiten
