#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

// Was abgebrochene Sicherungen, Wiederherstellungen, Einfuhren und Schreibvorgaenge
// liegen lassen (ein beendeter Prozess, ein Absturz, ein Stromausfall): halbe
// temporaere Dateien, Arbeitsordner mit einer ganzen Kopie der Datenbank, halb
// angelegte Veranstaltungen. Ohne Aufraeumen fuellt das ueber eine Saison die Platte,
// und eine halb eingesetzte Wiederherstellung bliebe halb.
namespace kadu_daten {

// Die Arbeitsordner der Datenbankkopie liegen im Sicherungsbereich des Datenordners
// ("automatische-sicherungen"), auf demselben Dateisystem und mit 0700.
inline constexpr std::string_view ArbeitsordnerPraefix = ".kadu_backup_";
// So hiessen die Arbeitsordner von Sicherung, Wiederherstellung und Einfuhr frueher,
// im temporaeren Ordner des Systems.
inline constexpr std::string_view AlteArbeitsordnerPraefixe[] = {"kadu_backup_", "kadu_restore_", "kadu_import_"};

// Die Kopie einer Schluesseluebernahme liegt neben der Datenbank unter deren Namen
// mit diesem Anhang (mit ihren "-wal" und "-shm"), bis sie die Datenbank ersetzt; die
// Uebernahme sperrt dafuer den Veranstaltungsordner geteilt.
inline constexpr std::string_view UebernahmeAnhang = ".uebernahme-tmp";

// So lange wartet der Start hoechstens auf einen gesperrten Arbeitsordner einer
// Sicherung: ein Prozess, der eben mit kill -9 endete, haelt seine Sperren, bis er ganz
// abgeraeumt ist (etwa nach einem fsync, das er noch zu Ende bringt), und ein Neustart
// gleich danach saehe den Ordner sonst als benutzt. Eine laufende Sicherung eines
// anderen Programms entfernt ihren Ordner am Ende selbst.
inline constexpr std::chrono::milliseconds StartSperrenWartezeit{10'000};

// Entfernt die eigenen Reste: nur Eintraege nach den eigenen Mustern (versteckte
// temporaere ZIPs ".<Sicherungsname>.<8 Hex>.tmp" in den Sicherungsordnern,
// Arbeitsordner ".kadu_backup_XXXXXX" im Sicherungsbereich, alte Arbeitsordner
// des Benutzers im temporaeren Ordner), die niemand mehr sperrt und die aelter sind
// als dieser Durchgang; alte Arbeitsordner, die keine Sperre kennen, erst, wenn zehn
// Minuten nichts mehr an ihnen geschrieben wurde. Jede Entfernung steht einmal im
// Programmprotokoll ("Veraltete Sicherungsreste entfernt: <Pfad>"). Gibt die
// entfernten Pfade; was sich nicht entfernen laesst, bleibt bis zum naechsten Mal.
// Mit `sperren_abwarten` wartet es vorher bis dahin, dass die Arbeitsordner, die
// jetzt gesperrt sind, frei oder verschwunden sind.
std::vector<std::filesystem::path> entferne_sicherungsreste(const Datenablage& ablage,
                                                            std::chrono::milliseconds sperren_abwarten = {});

// Beim Start, bevor eine Veranstaltung geoeffnet wird: fuehrt abgebrochene
// Wiederherstellungen zu Ende (oder nimmt sie zurueck) und traegt abgebrochene
// Einfuhren aus (in der Liste: fertig; sonst verschwindet der Ordner). Dann entfernt es
// die eigenen Reste, die niemand mehr sperrt und die aelter sind als dieser Durchgang:
// die Temporaerdateien des atomaren Schreibens (".<Name>.<8 Hex>.tmp") im Datenordner,
// in "veranstaltungen" und in jedem Veranstaltungsordner; Arbeitsordner von
// Wiederherstellung und Einfuhr; einen Veranstaltungsordner, der in keinem Eintrag der
// (brauchbaren) Liste steht und nichts als "veranstaltung.json" haelt; die beiseite
// gelegten "-wal"/"-shm" einer fertigen Wiederherstellung, wenn deren eigene Sicherung
// juenger ist als sie; die Kopie einer abgebrochenen Schluesseluebernahme
// (UebernahmeAnhang) mit "-wal" und "-shm"; und die Sicherungsreste oben. Alles andere bleibt. Jeder Schritt
// steht einmal im Programmprotokoll. Auf gesperrte Arbeitsordner der Sicherung
// wartet es bis `sperren_abwarten`. Gibt die entfernten Pfade.
std::vector<std::filesystem::path> raeume_beim_start_auf(
    const Datenablage& ablage, std::chrono::milliseconds sperren_abwarten = StartSperrenWartezeit);

}  // namespace kadu_daten
