#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Teilnehmer-Import: Analyse, Import und Korrektur.
namespace kadu_server::seiten {

std::vector<Route> schueler_import_routen();

}  // namespace kadu_server::seiten
