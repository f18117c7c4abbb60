#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

// Was abgebrochene Sicherungen liegen lassen (ein beendeter Prozess, ein Absturz, ein
// Stromausfall): halbe temporaere ZIPs in den Sicherungsordnern der Veranstaltungen
// und Arbeitsordner mit einer ganzen Kopie der Datenbank. Ohne Aufraeumen fuellt das
// ueber eine Saison die Platte.
namespace kadu_daten {

// Die Arbeitsordner der Datenbankkopie liegen im Sicherungsbereich des Datenordners
// ("automatische-sicherungen"), auf demselben Dateisystem und mit 0700.
inline constexpr std::string_view ArbeitsordnerPraefix = ".kadu_backup_";
// So hiessen sie frueher im temporaeren Ordner des Systems.
inline constexpr std::string_view AlterArbeitsordnerPraefix = "kadu_backup_";

// Entfernt die eigenen Reste: nur Eintraege nach den eigenen Mustern (versteckte
// temporaere ZIPs ".<Sicherungsname>.<8 Hex>.tmp" in den Sicherungsordnern,
// Arbeitsordner ".kadu_backup_XXXXXX" im Sicherungsbereich, alte "kadu_backup_XXXXXX"
// des Benutzers im temporaeren Ordner), die niemand mehr sperrt und die aelter sind
// als dieser Durchgang; alte Arbeitsordner, die keine Sperre kennen, erst, wenn zehn
// Minuten nichts mehr an ihnen geschrieben wurde. Jede Entfernung steht einmal im
// Programmprotokoll ("Veraltete Sicherungsreste entfernt: <Pfad>"). Gibt die
// entfernten Pfade; was sich nicht entfernen laesst, bleibt bis zum naechsten Mal.
std::vector<std::filesystem::path> entferne_sicherungsreste(const Datenablage& ablage);

}  // namespace kadu_daten
