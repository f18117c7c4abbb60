#pragma once

#include <string_view>

// Eine Verbindung nur zum Lesen oeffnet die Datenbank nur dann, wenn die Platte voll
// ist (oeffne_datenbank); sie traegt diesen URI-Parameter, an dem die Fehler ihrer
// Schreibversuche sie erkennen.
namespace kadu_daten::intern {

inline constexpr std::string_view NurLesenParameter = "readonly_shm";

}  // namespace kadu_daten::intern
