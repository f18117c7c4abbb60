#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-server/routen.hpp"

namespace kadu_server {
class Zustand;
}

// Netzwerkzugriff, Netzwerkadresse, PIN und die PIN-Seite.
namespace kadu_server::seiten {

inline constexpr std::string_view ZugriffErlaubtText = "Zugriff von anderen Geräten im Netzwerk ist jetzt erlaubt.";
// Nach dem, was gilt ("PIN gesetzt", "PIN entfernt", "Zugriff gesperrt"), wenn die
// Sitzungen der anderen Geraete nicht enden konnten; danach der Fehlertext ("error").
inline constexpr std::string_view GeraeteNichtAbgemeldetText =
    " - aber die anderen Geräte konnten nicht abgemeldet werden: ";
// Ebenso, wenn die Datei der Aenderung nicht sicher geschrieben werden konnte; im Speicher
// gilt die Aenderung trotzdem, denn sie nimmt nur weg, und die Datei wird wieder
// geschrieben, sobald die Platte sie nimmt. Danach der Grund.
inline constexpr std::string_view NichtSicherGespeichertText =
    " - das gilt ab sofort, ließ sich aber nicht sicher speichern und gilt nach einem Neustart des Programms "
    "vielleicht nicht mehr (Kadu-Tool speichert es von selbst erneut, sobald der Datenträger es annimmt): ";
// Das Einschalten, dessen Datei nicht sicher auf die Platte kam ("error"); danach der Grund.
inline constexpr std::string_view EinschaltenNichtGespeichertText =
    "Zugriff bleibt gesperrt - das Einschalten ließ sich nicht sicher speichern und gilt darum nicht. Bitte erneut "
    "versuchen, sobald der Datenträger wieder schreibt: ";
// Der Grund auf voller Platte: ohne „Es wurde nichts gespeichert“, denn was nur wegnimmt, gilt.
inline constexpr std::string_view DatentraegerVollGrundText =
    "Der Datenträger ist voll - bitte Platz schaffen (zum Beispiel alte Sicherungen löschen).";
// Der Grund, wenn der Datentraeger ein Schreiben nicht sicher angenommen hat (fsync).
inline constexpr std::string_view DatentraegerUnsicherGrundText =
    "Der Datenträger hat das Schreiben nicht sicher angenommen (Ein-/Ausgabefehler).";

// Die Uhr der Sperren auf der PIN-Seite: Sekunden seit dem Bau des Zustands, monoton.
using Serveruhr = std::function<double(const Zustand&)>;

// Ohne Uhr die monotone Uhr des Systems; Tests geben eine, die sie selbst weiterstellen.
std::vector<Route> netzwerk_routen(Serveruhr uhr = {});

// Sperre nach n falschen PINs (die gerade gezaehlte eingeschlossen): bis 4 keine,
// dann 30, 60, 300 und ab 8 immer 900 Sekunden.
std::uint32_t pin_sperrsekunden(std::uint32_t fehlversuche);
// "1 Sekunde", "{} Sekunden"; ab 60 Sekunden aufgerundete Minuten ("1 Minute", "{} Minuten").
std::string sperrdauer_text(std::uint32_t sekunden);
// Die Seite nach der PIN, wenn sie ein Pfad dieses Servers ist: beginnt mit "/", aber
// nicht mit "//" oder "/\", und ohne Steuerzeichen (auch U+007F bis U+009F); sonst "/".
std::string pin_naechste_seite(std::string_view wert);

}  // namespace kadu_server::seiten
