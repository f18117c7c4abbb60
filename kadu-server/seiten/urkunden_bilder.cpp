#include "kadu-server/seiten/urkunden_bilder.hpp"

namespace kadu_server::seiten {

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> urkunden_bilder_routen() {
  return {
      {.endpunkt = "urkunden.urkunden_layout_bild_hochladen",
       .regeln = {"/urkunden/layout/bild/<feldname>"},
       .methoden = {"POST"},
       .zugang = NurHauptrechnerJson},
      {.endpunkt = "urkunden.urkunden_layout_bild_entfernen",
       .regeln = {"/urkunden/layout/bild/<feldname>/entfernen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechnerJson},
      {.endpunkt = "urkunden.urkunden_layout_bild_anzeigen",
       .regeln = {"/urkunden/layout/bild-anzeigen/<feldname>"},
       .methoden = {"GET"}},
      {.endpunkt = "urkunden.urkunden_layout_vorlage",
       .regeln = {"/urkunden/layout/vorlage/<typ>"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechnerJson,
       .koerpergrenze = VorlagenKoerpergrenze},
      {.endpunkt = "urkunden.urkunden_layout_vorlage_entfernen",
       .regeln = {"/urkunden/layout/vorlage/<typ>/entfernen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechnerJson},
  };
}

}  // namespace kadu_server::seiten
