#include "kadu-server/seiten/verlauf.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> verlauf_routen() {
  return {
      {.endpunkt = "verlauf.verlauf_uebersicht",
       .regeln = {"/verlauf"},
       .methoden = {"GET"}},
      {.endpunkt = "verlauf.verlauf_rueckgaengig",
       .regeln = {"/verlauf/<int:eintrag_id>/rueckgaengig"},
       .methoden = {"POST"}},
      {.endpunkt = "verlauf.verlauf_leeren",
       .regeln = {"/verlauf/leeren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
  };
}

}  // namespace kadu_server::seiten
