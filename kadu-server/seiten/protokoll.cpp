#include "kadu-server/seiten/protokoll.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> protokoll_routen() {
  return {
      {.endpunkt = "protokoll.protokoll_herunterladen",
       .regeln = {"/protokoll/herunterladen"},
       .methoden = {"GET"},
       .zugang = NurHauptrechner},
      {.endpunkt = "protokoll.datenordner_oeffnen",
       .regeln = {"/datenordner/oeffnen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "protokoll.fehlerbericht_anzeigen",
       .regeln = {"/fehlerprotokoll"},
       .methoden = {"GET"},
       .zugang = NurHauptrechner},
      {.endpunkt = "protokoll.fehlerbericht_herunterladen",
       .regeln = {"/fehlerprotokoll/herunterladen"},
       .methoden = {"GET"},
       .zugang = NurHauptrechner},
      {.endpunkt = "protokoll.fehlerbericht_loeschen",
       .regeln = {"/fehlerprotokoll/loeschen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
  };
}

}  // namespace kadu_server::seiten
