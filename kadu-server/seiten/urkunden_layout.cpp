#include "kadu-server/seiten/urkunden_layout.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> urkunden_layout_routen() {
  return {
      {.endpunkt = "urkunden.urkunden_layout_bearbeiten",
       .regeln = {"/urkunden/layout"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechner},
      {.endpunkt = "urkunden.urkunden_layout_vorschau",
       .regeln = {"/urkunden/layout/vorschau"},
       .methoden = {"GET"}},
      {.endpunkt = "urkunden.urkunden_layout_vorschau_werte",
       .regeln = {"/urkunden/layout/vorschau-werte"},
       .methoden = {"GET", "POST"}},
  };
}

}  // namespace kadu_server::seiten
