/*
 * Declares one function that hands its routes to the caller by value.
 */
#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Bestenlisten.
namespace kadu_server::seiten {

std::vector<Route> bestenliste_routen();

}  // namespace kadu_server::seiten
