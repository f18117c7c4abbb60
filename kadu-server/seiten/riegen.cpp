#include "kadu-server/seiten/riegen.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> riegen_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_riegen_bilden",
       .regeln = {"/veranstaltung/riegen-bilden"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_riegen_loeschen",
       .regeln = {"/veranstaltung/riegen-loeschen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "riegen.riegen_druckansicht",
       .regeln = {"/riegen"},
       .methoden = {"GET"}},
  };
}

}  // namespace kadu_server::seiten
