#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Der Kontext, den jede Operation des Datenordners bekommt, und die Uhr dazu.
namespace kadu_daten {

// Ortszeit ohne Zone: Kalenderdatum, Uhrzeit, Nanosekunden (reicht von 1678 bis 2262).
using LokaleZeit = std::chrono::local_time<std::chrono::nanoseconds>;
// Liefert die aktuelle Ortszeit; Tests setzen eine feste Uhr ein.
using Uhr = std::function<LokaleZeit()>;

// Die Ortszeit eines Zeitpunkts (ueber localtime_r).
LokaleZeit lokale_zeit(std::chrono::system_clock::time_point zeitpunkt);
// Die Uhr des Systems.
LokaleZeit systemzeit();
Uhr systemuhr();

// Formatiert nach strftime-Art; bekannt sind %Y (mindestens vierstellig),
// %m, %d, %H, %M, %S und %%. Andere Zeichen bleiben, wie sie sind.
std::string zeit_text(LokaleZeit zeit, std::string_view muster);
std::int64_t jahr_von(LokaleZeit zeit);

struct Datenablage {
  std::filesystem::path datenordner;
  std::string schluessel;  // 64 Hex-Ziffern; nie protokollieren
  // Vorgaben einer neuen Veranstaltung, einmal beim Start aus der Uhr berechnet.
  std::string veranstaltungsname;
  std::string veranstalter;
  std::string datum;
  std::string veranstaltungstyp;
  Uhr jetzt;
};

inline constexpr std::string_view StandardVeranstalter = "Velmar für Sport";
inline constexpr std::string_view StandardVeranstaltungstyp = "Almsportfest";

// Baut den Kontext mit den Vorgaben des heutigen Tags: Name "Almsportfest <Jahr>",
// Veranstalter, Datum "%d.%m.%Y", Typ. Ohne Uhr gilt die Systemuhr.
Datenablage erstelle_datenablage(std::filesystem::path datenordner, std::string schluessel, Uhr jetzt = {});

}  // namespace kadu_daten
