#include "kadu-server/seiten/schluessel.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> schluessel_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_schluessel_exportieren",
       .regeln = {"/veranstaltung/schluessel/exportieren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_schluessel_importieren",
       .regeln = {"/veranstaltung/schluessel/importieren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_schluessel_uebernehmen",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/schluessel-uebernehmen"},
       .methoden = {"GET", "POST"},
       .zugang = NurHauptrechner},
  };
}

}  // namespace kadu_server::seiten
