#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Schulstempel, Unterschrift und Hintergrundvorlagen der Urkunden.
namespace kadu_server::seiten {

std::vector<Route> urkunden_bilder_routen();

}  // namespace kadu_server::seiten
