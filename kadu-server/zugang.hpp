#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kadu-server/schichten.hpp"

// Die Schichten, die vor der Seite entscheiden, ob und wem der Server dient: die
// Tore Datenbankproblem (4), Netzwerksperre (8) und PIN (9) am Kopf, die Huelle der
// Startmeldung (7), die der Handler oder eine Abweisung weiter innen schon sieht.
// Sperre und PIN urteilen noch einmal, wenn der Handler beginnt (schichten_anlegen), und
// lesen dafuer den Zugang jedes Mal neu. Sie antworten einem Seitenskript als JSON (403
// und 401) mit "fehler".
namespace kadu_server {

class Zustand;

inline constexpr std::string_view GesperrtTitel = "Zugriff gesperrt";
inline constexpr std::string_view GesperrtText =
    "Der Zugriff von anderen Geräten ist auf dem Hauptrechner gerade ausgeschaltet. Bitte dort unter "
    "„Veranstaltung“ → „Erweitert“ → „Netzwerkzugriff“ einschalten und diese Seite danach neu laden.";

// Die Antwort des PIN-Tors an ein Seitenskript (JSON-Anfrage), statt der Weiterleitung,
// die ein Skript nicht lesen kann; "pin_seite" ist die Adresse der PIN-Seite.
inline constexpr std::string_view PinErforderlichText =
    "PIN erforderlich - dieses Gerät ist nicht (mehr) angemeldet. Bitte die PIN eingeben.";

Tor datenbank_problem_seite(std::shared_ptr<Zustand> zustand);
Huelle startmeldung_zeigen(std::shared_ptr<Zustand> zustand);
Tor netzwerk_sperre_pruefen(std::shared_ptr<Zustand> zustand);
Tor netzwerk_pin_pruefen(std::shared_ptr<Zustand> zustand);

}  // namespace kadu_server
