#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Datenbank-Schluessel: exportieren, ersetzen, eine fremd verschluesselte Veranstaltung uebernehmen.
namespace kadu_server::seiten {

std::vector<Route> schluessel_routen();

}  // namespace kadu_server::seiten
