#include "kadu-server/seiten/netzwerk.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> netzwerk_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_netzwerkzugriff_umschalten",
       .regeln = {"/veranstaltung/netzwerkzugriff/umschalten"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_netzwerk_ip_aktualisieren",
       .regeln = {"/veranstaltung/netzwerk-ip/aktualisieren"},
       .methoden = {"POST"}},
      {.endpunkt = "veranstaltungen.veranstaltung_netzwerk_pin_setzen",
       .regeln = {"/veranstaltung/netzwerk-pin/setzen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_netzwerk_pin_entfernen",
       .regeln = {"/veranstaltung/netzwerk-pin/entfernen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "netzwerk_pin.pin_eingeben",
       .regeln = {"/netzwerk-pin"},
       .methoden = {"GET", "POST"}},
  };
}

}  // namespace kadu_server::seiten
