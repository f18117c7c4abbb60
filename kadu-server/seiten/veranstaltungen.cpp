#include "kadu-server/seiten/veranstaltungen.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> veranstaltungen_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltungen_uebersicht",
       .regeln = {"/veranstaltungen"},
       .methoden = {"GET"}},
      {.endpunkt = "veranstaltungen.veranstaltung_neu",
       .regeln = {"/veranstaltungen/neu"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_wechseln",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/wechseln"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_loeschen",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/loeschen"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechner},
  };
}

}  // namespace kadu_server::seiten
