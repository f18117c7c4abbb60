#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Ergebnisse eines Teilnehmers und ihr automatisches Speichern.
namespace kadu_server::seiten {

std::vector<Route> ergebnis_einzeln_routen();

}  // namespace kadu_server::seiten
