#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Riegenuebersicht, Erfassung je Riege und ihr automatisches Speichern.
namespace kadu_server::seiten {

std::vector<Route> erfassung_routen();

}  // namespace kadu_server::seiten
