#include "kadu-server/seiten/schueler_import.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> schueler_import_routen() {
  return {
      {.endpunkt = "veranstaltungen.schueler_import_analyse",
       .regeln = {"/veranstaltung/schueler-import/analyse"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .koerpergrenze = UploadKoerpergrenze},
      {.endpunkt = "veranstaltungen.schueler_import_durchfuehren",
       .regeln = {"/veranstaltung/schueler-import/importieren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.schueler_import_zeilen_korrigieren",
       .regeln = {"/veranstaltung/schueler-import/zeilen-korrigieren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
  };
}

}  // namespace kadu_server::seiten
