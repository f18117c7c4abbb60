#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Eine Sicherung in eine vorhandene Veranstaltung zurueckspielen, und die Liste
// ihrer Sicherungsdateien fuer die Seite dazu.
namespace kadu_daten {

inline constexpr std::string_view SicherungUnvollstaendigText = "Das ZIP enthält keine vollständige Veranstaltungs-Sicherung.";
inline constexpr std::string_view LayoutUngueltigText = "Die Urkunden-Layoutdatei ist ungültig.";

struct EinspielFehler {
  // Die Sicherung des aktuellen Stands misslang: dann ist nichts geschehen.
  bool sicherung_vorher = false;
  DatenFehler fehler;
};

// Sichert zuerst den jetzigen Stand (Anlass "wiederherstellung", notfalls als
// Rohkopie), entpackt das Archiv in einen temporaeren Ordner, prueft Datenbank
// (mit dem Schluessel der Ablage), Einstellungen und Layout und ersetzt dann die
// Dateien der Veranstaltung. Eine lesbare Datenbank bekommt den Inhalt ueber das
// Online-Backup der Engine; sonst kommen "-wal" und "-shm" beiseite und die Datei
// wird ersetzt. Nur die aktive Veranstaltung wird danach migriert. Optionale
// Dateien, die das Archiv nicht hat, verschwinden. Bis zur Pruefung bleibt die
// Veranstaltung bei jedem Fehler, wie sie war.
std::expected<void, EinspielFehler> spiele_sicherung_ein(const Datenablage& ablage, std::string_view id,
                                                         std::string_view archiv);

struct Sicherungseintrag {
  std::string name;
  std::optional<LokaleZeit> zeitpunkt;  // nichts, wenn die Aenderungszeit nicht lesbar war
  std::string art;                      // "regelmäßig" oder anlass_text
  std::uint64_t groesse_kb = 1;
};

// Die Sicherungsdateien im Ordner (nur Namen nach dem Muster, nur gewoehnliche
// Dateien), neueste zuerst, bei gleicher Zeit in der Reihenfolge des Ordners. Ein
// fehlender Ordner ergibt eine leere Liste.
Ergebnis<std::vector<Sicherungseintrag>> liste_sicherungen(const std::filesystem::path& ordner);

// Die Groesse in KB: auf ganze gerundet, bei .5 zur geraden Zahl, mindestens 1.
std::uint64_t groesse_in_kb(std::uintmax_t bytes);

}  // namespace kadu_daten
