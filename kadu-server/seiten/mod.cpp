/*
 * Joins the route lists of the page families into one table and passes the server start on to the
 * server core. Each family supplies its own list, and its pages enter this table only by being
 * named here. The two functions do not call each other: the start receives just the state and the
 * port.
 */
#include "kadu-server/seiten/mod.hpp"

#include "kadu-server/seiten/bestenliste.hpp"
#include "kadu-server/seiten/dashboard.hpp"
#include "kadu-server/seiten/disziplinen_matrix.hpp"
#include "kadu-server/seiten/erfassung.hpp"
#include "kadu-server/seiten/ergebnis_einzeln.hpp"
#include "kadu-server/seiten/ergebnisbericht.hpp"
#include "kadu-server/seiten/info.hpp"
#include "kadu-server/seiten/netzwerk.hpp"
#include "kadu-server/seiten/protokoll.hpp"
#include "kadu-server/seiten/riegen.hpp"
#include "kadu-server/seiten/roter_faden.hpp"
#include "kadu-server/seiten/schluessel.hpp"
#include "kadu-server/seiten/schueler.hpp"
#include "kadu-server/seiten/schueler_import.hpp"
#include "kadu-server/seiten/selbsttest.hpp"
#include "kadu-server/seiten/sicherungen.hpp"
#include "kadu-server/seiten/urkunden.hpp"
#include "kadu-server/seiten/urkunden_bilder.hpp"
#include "kadu-server/seiten/urkunden_layout.hpp"
#include "kadu-server/seiten/veranstaltung.hpp"
#include "kadu-server/seiten/veranstaltungen.hpp"
#include "kadu-server/seiten/verlauf.hpp"
#include "kadu-server/server.hpp"

namespace kadu_server::seiten {

std::shared_ptr<const Routentabelle> routentabelle() {
  std::vector<Route> alle;
  // Taken by value on purpose: the elements of an initializer list are const, so with a reference
  // the std::move below would quietly copy each route.
  for (auto familie : {
        veranstaltungen_routen(),
        veranstaltung_routen(),
        schueler_routen(),
        disziplinen_matrix_routen(),
        riegen_routen(),
        erfassung_routen(),
        ergebnis_einzeln_routen(),
        dashboard_routen(),
        bestenliste_routen(),
        ergebnisbericht_routen(),
        urkunden_routen(),
        urkunden_layout_routen(),
        urkunden_bilder_routen(),
        schueler_import_routen(),
        sicherungen_routen(),
        schluessel_routen(),
        netzwerk_routen(),
        protokoll_routen(),
        roter_faden_routen(),
        verlauf_routen(),
        info_routen(),
        selbsttest_routen(),
       }) {
    // Appending keeps the order of the families and of the routes within each.
    for (auto& route : familie) alle.push_back(std::move(route));
  }
  return std::make_shared<const Routentabelle>(std::move(alle));
}

std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port) {
  // The qualified name selects the server core's function; unqualified, the lookup would also find
  // this function itself.
  return kadu_server::starte_server(std::move(zustand), port);
}

}  // namespace kadu_server::seiten
