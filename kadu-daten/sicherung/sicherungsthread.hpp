#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Der Thread "automatische-sicherung": sichert die aktive Veranstaltung gleich beim
// Start und dann jeweils ein Intervall nach dem Ende der letzten Sicherung.
namespace kadu_daten {

inline constexpr std::string_view SicherungsThreadName = "automatische-sicherung";
inline constexpr std::chrono::seconds SicherungsIntervall{1800};
// Laenger schlaeft der Thread am Stueck nie, damit er ein gesetztes stopp bald sieht.
inline constexpr std::chrono::milliseconds LaengsteSchlafscheibe{200};

struct SicherungsKontext {
  Datenablage ablage;  // eine eigene Kopie
  std::chrono::nanoseconds intervall = SicherungsIntervall;
  // Laeuft auf dem Sicherungsthread, mit jedem Fehler eines Durchgangs.
  std::function<void(const DatenFehler&)> bei_fehler;
  std::shared_ptr<std::atomic<bool>> stopp = std::make_shared<std::atomic<bool>>(false);
};

// Das Intervall, wenn es kuerzer ist als LaengsteSchlafscheibe, sonst diese.
std::chrono::nanoseconds schlafscheibe(std::chrono::nanoseconds intervall);

// Durchgang, warten, Durchgang ...; stopp wird nur beim Warten angesehen, nie
// mitten in einem Durchgang. Kehrt erst zurueck, wenn stopp gesetzt ist.
void sicherungs_schleife(SicherungsKontext kontext);

// Der Koerper des Threads: benennt ihn, faengt Programmfehler als Panik und
// fuehrt die Schleife aus.
void sicherungs_thread(SicherungsKontext kontext);

// Startet den Thread abgeloest. Laesst er sich nicht starten, bekommt bei_fehler
// einmal den Fehler als Datei, und das Programm laeuft ohne automatische Sicherung.
void starte_sicherungs_thread(SicherungsKontext kontext);

// Was die Migration einer Datenbank fuer ihre Sicherung vorher braucht.
struct MigrationsSicherung {
  const Datenablage* ablage = nullptr;
  std::string veranstaltungs_id;
  // Nach dem Aufruf: der Pfad der Sicherung oder ihr Fehler; leer, wenn keine versucht wurde.
  std::optional<Ergebnis<std::filesystem::path>> ergebnis;
};

// Sichert vor einer Migration mit dem Anlass "migration" und legt das Ergebnis ab;
// die Migration geht in jedem Fall weiter. Die fruehere Version wird nicht gebraucht.
void sichere_vor_migration(MigrationsSicherung& sicherung, std::int64_t fruehere_version);

}  // namespace kadu_daten
