#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kadu-server/schichten.hpp"

// Schicht 10: macht aus einer Ausnahme der Seite oder einer Antwort mit
// Fehlerbericht einen Bericht in error.log, eine Protokollzeile und die Fehlerseite.
namespace kadu_server {

class Zustand;

// Was ein anderes Geraet statt des Berichts sieht (vier Zeilen, ohne Umbruch am Ende).
std::string bericht_fuer_anderes_geraet(std::string_view kennung);
// Die Seite, wenn sich "fehlerseite.html" nicht rendern laesst; der Bericht wird maskiert.
std::string fehlerseite_rueckfall(std::string_view bericht);

Schicht fehlerseite_abfangen(std::shared_ptr<Zustand> zustand);

}  // namespace kadu_server
