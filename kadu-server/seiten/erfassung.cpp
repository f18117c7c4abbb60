#include "kadu-server/seiten/erfassung.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> erfassung_routen() {
  return {
      {.endpunkt = "erfassung.erfassung_suche",
       .regeln = {"/erfassung"},
       .methoden = {"GET"}},
      {.endpunkt = "erfassung.erfassung_riege",
       .regeln = {"/erfassung/<int:nummer>"},
       .methoden = {"GET", "POST"}},
      {.endpunkt = "erfassung.erfassung_riege_autosave",
       .regeln = {"/erfassung/<int:nummer>/autosave"},
       .methoden = {"POST"}},
  };
}

}  // namespace kadu_server::seiten
