#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Netzwerkzugriff, Netzwerkadresse, PIN und die PIN-Seite.
namespace kadu_server::seiten {

std::vector<Route> netzwerk_routen();

}  // namespace kadu_server::seiten
