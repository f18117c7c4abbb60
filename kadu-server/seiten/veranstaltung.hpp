#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Verwaltungsseite der aktiven Veranstaltung, ihre Einstellungen und die Datenaktionen.
namespace kadu_server::seiten {

std::vector<Route> veranstaltung_routen();

}  // namespace kadu_server::seiten
