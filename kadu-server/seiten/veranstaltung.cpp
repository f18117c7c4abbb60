#include "kadu-server/seiten/veranstaltung.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> veranstaltung_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_verwalten",
       .regeln = {"/veranstaltung", "/"},
       .methoden = {"GET"}},
      {.endpunkt = "veranstaltungen.veranstaltung_speichern",
       .regeln = {"/veranstaltung/speichern"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_testdaten_erzeugen",
       .regeln = {"/veranstaltung/testdaten"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_daten_loeschen",
       .regeln = {"/veranstaltung/daten-loeschen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
      {.endpunkt = "veranstaltungen.veranstaltung_leistungsdaten_loeschen",
       .regeln = {"/veranstaltung/leistungsdaten-loeschen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner},
  };
}

}  // namespace kadu_server::seiten
