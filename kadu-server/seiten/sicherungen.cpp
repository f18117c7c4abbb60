#include "kadu-server/seiten/sicherungen.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> sicherungen_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_export",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/export"},
       .methoden = {"GET"}},
      {.endpunkt = "veranstaltungen.veranstaltung_import",
       .regeln = {"/veranstaltungen/import"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechner,
       .koerpergrenze = UploadKoerpergrenze},
      {.endpunkt = "veranstaltungen.veranstaltung_backup_wiederherstellen",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/backup-wiederherstellen"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechner,
       .koerpergrenze = UploadKoerpergrenze},
      {.endpunkt = "veranstaltungen.veranstaltung_sicherung_einspielen",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/sicherung-einspielen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_sicherung_herunterladen",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/sicherung/<dateiname>"},
       .methoden = {"GET"},
       .zugang = NurHauptrechner},
  };
}

}  // namespace kadu_server::seiten
