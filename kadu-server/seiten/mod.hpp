#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

#include "kadu-server/router.hpp"

// Der Seitenrouter mit allen Seitenrouten und der Serverstart des Programms.
namespace kadu_server {
class Zustand;
}

namespace kadu_server::seiten {

// Alle Seitenrouten; jeder Handler haelt einen Griff auf den Zustand.
Router seiten_routen(std::shared_ptr<Zustand> zustand);

// Bindet den Port, baut Routen und Schichten und bedient, bis der Prozess endet;
// kehrt nur mit dem Fehler des Betriebssystems zurueck.
std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port);

}  // namespace kadu_server::seiten
