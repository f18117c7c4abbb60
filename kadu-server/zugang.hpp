#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kadu-server/schichten.hpp"

// Die Schichten, die vor der Seite entscheiden, ob und wem der Server dient:
// Datenbankproblem (4), Startmeldung (7), Netzwerksperre (8), PIN (9).
namespace kadu_server {

class Zustand;

inline constexpr std::string_view GesperrtTitel = "Zugriff gesperrt";
inline constexpr std::string_view GesperrtText =
    "Der Zugriff von anderen Geräten ist auf dem Hauptrechner gerade ausgeschaltet. Bitte dort unter "
    "„Veranstaltung“ → „Erweitert“ → „Netzwerkzugriff“ einschalten und diese Seite danach neu laden.";

Schicht datenbank_problem_seite(std::shared_ptr<Zustand> zustand);
Schicht startmeldung_zeigen(std::shared_ptr<Zustand> zustand);
Schicht netzwerk_sperre_pruefen(std::shared_ptr<Zustand> zustand);
Schicht netzwerk_pin_pruefen(std::shared_ptr<Zustand> zustand);

}  // namespace kadu_server
