#include "kadu-server/seiten/disziplinen_matrix.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> disziplinen_matrix_routen() {
  return {
      {.endpunkt = "veranstaltungen.disziplinen_matrix",
       .regeln = {"/veranstaltung/disziplinen/matrix"},
       .methoden = {"GET"}},
      {.endpunkt = "veranstaltungen.disziplinen_matrix_speichern",
       .regeln = {"/veranstaltung/disziplinen/matrix/speichern"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
  };
}

}  // namespace kadu_server::seiten
