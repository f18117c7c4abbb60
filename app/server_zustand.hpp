#pragma once

#include "app/start.hpp"
#include "kadu-daten/datenablage.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

// Die Naht zwischen Programmstart und Server: baut den Serverzustand aus Datenablage
// und Schluesselangaben und startet damit den Server.
namespace app {

struct Serverzustand;

std::shared_ptr<Serverzustand> baue_serverzustand(kadu_daten::Datenablage datenablage,
                                                  const SchluesselAngaben& schluessel);
const std::filesystem::path& datenordner_von(const Serverzustand& zustand);
// Bedient auf dem Port bis zum Ende des Prozesses; kehrt nur mit dem Fehler zurueck,
// wenn der Server nicht starten konnte.
std::error_code starte_server(std::shared_ptr<Serverzustand> zustand, std::uint16_t port);

}  // namespace app
