#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Nach Updates suchen.
namespace kadu_server::seiten {

std::vector<Route> info_routen();

}  // namespace kadu_server::seiten
