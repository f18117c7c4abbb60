#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Sicherungen einer Veranstaltung als ZIP: das Archiv selbst, die Sicherungsdateien
// in "automatische-sicherungen/<id>" mit ihren Namen und die Anlaesse der
// Sicherungen vor einer Aktion.
//
// Das Archiv enthaelt flach und in dieser Reihenfolge "kadu.db" (eine konsistente
// Kopie unter demselben Schluessel), "veranstaltung.json" und, wenn vorhanden,
// "urkunden_layout.json", "schulstempel.png", "unterschrift.png".
namespace kadu_daten {

inline constexpr std::string_view SicherungenOrdnername = "automatische-sicherungen";
// Zeitstempel in den Dateinamen, etwa 2025-06-27_09-05-03.
inline constexpr std::string_view DateinamenZeitformat = "%Y-%m-%d_%H-%M-%S";

// Anlaesse der Sicherungen vor einer Aktion; sie stehen so im Dateinamen.
inline constexpr std::string_view AnlassTestdaten = "testdaten";
inline constexpr std::string_view AnlassMigration = "migration";
inline constexpr std::string_view AnlassDatenLoeschen = "daten-loeschen";
inline constexpr std::string_view AnlassRiegenLoeschen = "riegen-loeschen";
inline constexpr std::string_view AnlassWiederherstellung = "wiederherstellung";
inline constexpr std::string_view AnlassLeistungsdatenLoeschen = "leistungsdaten-loeschen";

inline constexpr std::string_view DatenbankFehltText = "Die Datenbank der Veranstaltung wurde nicht gefunden.";

// Ob erstelle_sicherung, wenn das konsistente Archiv misslingt, die Dateien so
// sichert, wie sie auf der Platte liegen (nur vor einer Wiederherstellung).
enum class Rohkopie { Nein, Ja };

// data folder / "automatische-sicherungen" / id; prueft die Id, legt nichts an.
Ergebnis<std::filesystem::path> sicherungsordner(const Datenablage& ablage, std::string_view id);

// Das Sicherungsarchiv einer Veranstaltung als Bytes, ganz im Speicher gebaut.
Ergebnis<std::string> schreibe_sicherungszip(const Datenablage& ablage, std::string_view id);

// Schreibt eine Sicherung in den Sicherungsordner, nachdem sie die Reste abgebrochener
// Sicherungen entfernt hat (entferne_sicherungsreste): ohne Anlass "auto-backup_<Zeit>.zip",
// mit Anlass "vor-aktion_<anlass>_<Zeit>.zip"; ist der Name vergeben, "_1", "_2" ...
// vor ".zip". Eine vorhandene Datei wird nie ersetzt. Danach wird der Ordner
// ausgeduennt. Gibt den Pfad der neuen Datei.
Ergebnis<std::filesystem::path> erstelle_sicherung(const Datenablage& ablage, std::string_view id,
                                                   std::optional<std::string_view> anlass, Rohkopie rohkopie);

// Der deutsche Text eines Anlasses, etwa "vor „Testdaten erzeugen“".
std::string anlass_text(std::string_view anlass);

// Ein Dateiname, der dem Muster der Sicherungsnamen als Ganzes folgt:
//   ^(?:auto-backup_|vor-aktion_(?P<anlass>[a-z0-9-]+)_)\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(?:_\d+)?\.zip$
struct SicherungsnameTreffer {
  std::optional<std::string> anlass;  // die Gruppe anlass; nichts bei einer automatischen Sicherung
};
std::optional<SicherungsnameTreffer> pruefe_sicherungsname(std::string_view name);
// Der Anlass einer Sicherung vor einer Aktion, nichts bei einer automatischen.
std::optional<std::string> anlass_gruppe(const SicherungsnameTreffer& treffer);

// Die Datei dieses Namens im Sicherungsordner, wenn der Name dem Muster folgt und
// sie eine gewoehnliche Datei ist. Das Muster laesst weder "/" noch ".." zu.
std::optional<std::filesystem::path> sicherungsdatei_pfad(const Datenablage& ablage, std::string_view id,
                                                          std::string_view name);

// Der Name eines Anlasses im Dateinamen: klein geschrieben, jede Folge anderer
// Zeichen als a-z, 0-9 und "-" ein "-", "-" an den Enden entfernt.
std::string anlass_slug(std::string_view anlass);

// Der Name eines exportierten Archivs: "kadu-backup_<name>_<Zeit>.zip"; im Namen
// bleiben Buchstaben und Ziffern (Unicode), jedes andere Zeichen wird ein "-".
std::string exportdateiname(std::string_view veranstaltungsname, LokaleZeit zeit);

}  // namespace kadu_daten
