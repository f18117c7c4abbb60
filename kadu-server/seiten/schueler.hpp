#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Teilnehmerliste, Formular, Anlegen, Bearbeiten, Loeschen und Riegenvorschau.
namespace kadu_server::seiten {

std::vector<Route> schueler_routen();

}  // namespace kadu_server::seiten
