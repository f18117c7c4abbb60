#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Urkundenuebersicht, Urkunden als PDF und der Probedruck.
namespace kadu_server::seiten {

std::vector<Route> urkunden_routen();

}  // namespace kadu_server::seiten
