#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Der rote Faden ein- und ausschalten.
namespace kadu_server::seiten {

std::vector<Route> roter_faden_routen();

}  // namespace kadu_server::seiten
