#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Aenderungsverlauf, Rueckgaengig und Leeren.
namespace kadu_server::seiten {

std::vector<Route> verlauf_routen();

}  // namespace kadu_server::seiten
