#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Veranstaltungsliste, Anlegen, Wechseln und Loeschen von Veranstaltungen.
namespace kadu_server::seiten {

std::vector<Route> veranstaltungen_routen();

}  // namespace kadu_server::seiten
