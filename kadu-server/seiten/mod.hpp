#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

#include "kadu-server/routen.hpp"

// Alle Seitenrouten des Programms und der Serverstart.
namespace kadu_server {
class Zustand;
}

namespace kadu_server::seiten {

// Die Routentabelle mit allen Seitenfamilien (und der Route der statischen Dateien).
std::shared_ptr<const Routentabelle> routentabelle();

// Bindet den Port, baut die Schichten und bedient, bis der Prozess endet; kehrt nur
// mit dem Fehler des Betriebssystems zurueck. Die Routen kommen aus dem Zustand.
std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port);

}  // namespace kadu_server::seiten
