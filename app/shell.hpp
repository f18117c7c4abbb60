#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Die Fenster des Programms: ein Hauptfenster mit Webansicht auf den eigenen Server
// und das Vorschaufenster der Urkunden. GTK bleibt in shell.cpp.
namespace app {

inline constexpr std::string_view Produktname = "Kadu-Tool";
inline constexpr std::string_view Programmversion = KADU_VERSION;
inline constexpr std::string_view HauptLabel = "haupt";
inline constexpr std::string_view VorschauLabel = "vorschau";

struct Fensterdefinition {
  std::string label;
  std::string titel;
  std::string adresse;
  int breite = 0;  // Innenmasse in logischen Pixeln
  int hoehe = 0;
  int min_breite = 0;
  int min_hoehe = 0;
  std::optional<std::string> startskript;  // laeuft in jeder Seite des Fensters, nicht in Rahmen
  bool navigationshaken = false;
};

Fensterdefinition hauptfenster_definition(std::string url);
Fensterdefinition vorschaufenster_definition(std::uint16_t port);

// Was die Shell vor dem Aufbau festlegt: Programmname fuer GLib und die Fenstertabelle.
struct Shellkonfiguration {
  std::string programmname;  // fuer g_set_prgname und die Datenordner der Webansicht
  std::string anwendungsname;
  Fensterdefinition haupt;
  Fensterdefinition vorschau;
};
Shellkonfiguration erstelle_shellkonfiguration(std::string url, std::uint16_t port);

// Oeffnet die Anzeige und legt das Hauptfenster an; der Fehlertext geht in
// "Fehler beim Starten der App: {}". Nur auf dem Hauptthread.
std::expected<void, std::string> baue_shell(const Shellkonfiguration& konfiguration, std::uint16_t port);
// Die Ereignisschleife; endet, wenn das letzte Fenster geschlossen ist.
void fuehre_shell_aus();

}  // namespace app
