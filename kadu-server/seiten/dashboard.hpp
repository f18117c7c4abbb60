#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Uebersicht der Auswertung.
namespace kadu_server::seiten {

std::vector<Route> dashboard_routen();

}  // namespace kadu_server::seiten
