#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Datenbank-Schluessel: ausfuehren, ersetzen, uebernehmen.
namespace kadu_server::seiten {

std::vector<Route> schluessel_routen();

}  // namespace kadu_server::seiten
