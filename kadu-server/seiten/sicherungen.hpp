#pragma once

#include <vector>

#include "kadu-server/routen.hpp"

// Sicherungen einspielen und herunterladen, Veranstaltungen aus- und einfuehren.
namespace kadu_server::seiten {

std::vector<Route> sicherungen_routen();

}  // namespace kadu_server::seiten
