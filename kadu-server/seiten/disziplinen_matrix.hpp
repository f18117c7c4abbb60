#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Disziplinen-Matrix und ihr Speichern.
namespace kadu_server::seiten {

std::vector<Route> disziplinen_matrix_routen();

}  // namespace kadu_server::seiten
