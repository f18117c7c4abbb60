#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Die Seite "Selbsttest": GET zeigt die Zeilen vom Start, POST prueft alles neu.
namespace kadu_server::seiten {

std::vector<Route> selbsttest_routen();

}  // namespace kadu_server::seiten
