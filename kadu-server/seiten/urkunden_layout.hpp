#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Layout-Editor der Urkunden und seine Live-Vorschau.
namespace kadu_server::seiten {

std::vector<Route> urkunden_layout_routen();

}  // namespace kadu_server::seiten
