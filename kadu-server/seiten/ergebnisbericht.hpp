#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Ergebnisbericht, Druckmarke und die Ausfuhr als CSV und XLSX.
namespace kadu_server::seiten {

std::vector<Route> ergebnisbericht_routen();

}  // namespace kadu_server::seiten
