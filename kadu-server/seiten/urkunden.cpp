#include "kadu-server/seiten/urkunden.hpp"

#include "kadu-kern/modell.hpp"

namespace kadu_server::seiten {

schablone::Wert urkundentypen_liste() {
  schablone::Liste liste;
  for (auto typ : kadu_kern::UrkundentypenZurAuswahl) {
    liste.push_back(schablone::Wert(
        schablone::Liste{schablone::Wert(kadu_kern::id(typ)), schablone::Wert(kadu_kern::anzeigename(typ))}));
  }
  return schablone::Wert(std::move(liste));
}

// Die Seiten dieser Familie kommen noch; bis dahin kennt url_for ihre Adressen und
// der Router antwortet wie ohne Route.
std::vector<Route> urkunden_routen() {
  return {
      {.endpunkt = "urkunden.urkunden_uebersicht",
       .regeln = {"/urkunden"},
       .methoden = {"GET"}},
      {.endpunkt = "urkunden.urkunden_pdf_typ",
       .regeln = {"/urkunden/pdf/typ/<typ>"},
       .methoden = {"GET"}},
      {.endpunkt = "urkunden.urkunden_pdf_einzeln",
       .regeln = {"/urkunden/pdf/schueler/<int:schueler_id>"},
       .methoden = {"GET"}},
      {.endpunkt = "urkunden.urkunden_probedruck",
       .regeln = {"/urkunden/probedruck/<typ>"},
       .methoden = {"GET"}},
  };
}

}  // namespace kadu_server::seiten
