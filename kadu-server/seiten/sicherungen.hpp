#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kadu-server/routen.hpp"

// Sicherungen einspielen und herunterladen, Veranstaltungen aus- und einfuehren.
namespace kadu_server::seiten {

std::vector<Route> sicherungen_routen();

// Ein Dateiname nur aus A-Z, a-z, 0-9, ".", "_" und "-": NFKD, "/" und "\" wie
// Leerraum, Stuecke mit "_" verbunden, "." und "_" an den Enden weg, Geraetenamen
// (CON, NUL, COM1 ...) mit "_" davor. Kann leer sein.
std::string sicherer_dateiname(std::string_view name);
// Ab dem letzten Punkt nach den fuehrenden Punkten, der Punkt mit: "a.tar.gz" gibt
// ".gz", ".zip" und "backup" geben "".
std::string dateiendung(std::string_view name);

}  // namespace kadu_server::seiten
