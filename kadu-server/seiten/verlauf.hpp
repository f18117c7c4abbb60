#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kadu-server/routen.hpp"

// Aenderungsverlauf, Rueckgaengig und Leeren.
namespace kadu_server::seiten {

std::vector<Route> verlauf_routen();

// Eine gespeicherte Zeit "%Y-%m-%d %H:%M:%S" als "%d.%m.%Y, %H:%M:%S"; was nicht so
// gelesen werden kann, bleibt, wie es ist.
std::string verlauf_zeitpunkt(std::string_view text);

}  // namespace kadu_server::seiten
