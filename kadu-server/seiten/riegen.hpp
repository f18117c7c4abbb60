#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Riegen bilden, alle Riegen loeschen und die Druckansicht.
namespace kadu_server::seiten {

std::vector<Route> riegen_routen();

}  // namespace kadu_server::seiten
