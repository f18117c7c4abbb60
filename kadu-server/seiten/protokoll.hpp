#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Programmprotokoll, Fehlerbericht und Datenordner.
namespace kadu_server::seiten {

std::vector<Route> protokoll_routen();

}  // namespace kadu_server::seiten
