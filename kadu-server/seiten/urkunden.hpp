#pragma once

#include <vector>

#include "kadu-server/routen.hpp"
#include "plattform/schablone/schablone.hpp"

// Urkundenuebersicht, Urkunden als PDF und der Probedruck.
namespace kadu_server::seiten {

std::vector<Route> urkunden_routen();

// Die drei Urkundentypen als Paare (Kennung, Bezeichnung) in der Reihenfolge der
// Auswahllisten: teilnahme, sieger, ehren.
schablone::Wert urkundentypen_liste();

}  // namespace kadu_server::seiten
