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

// Was eine Wiederherstellung im Ordner der Veranstaltung anlegt: den Arbeitsordner mit
// allem, was sie einsetzen wird, und den Vermerk, der zuerst geschrieben und zuletzt
// entfernt wird. Findet ein Start den Vermerk (und niemanden, der ihn sperrt), fuehrt er
// das Einsetzen zu Ende, bevor die Veranstaltung geoeffnet wird.
inline constexpr std::string_view WiederherstellungsVermerk = ".wiederherstellung.json";
inline constexpr std::string_view WiederherstellungsArbeitsordner = ".wiederherstellung_";
// "kadu.db-wal" und "kadu.db-shm" einer ersetzten Datenbank bekommen dies und die Zeit angehaengt.
inline constexpr std::string_view BeiseiteAnhang = ".vor-wiederherstellung-";

struct EinspielFehler {
  // Die Sicherung des aktuellen Stands misslang: dann ist nichts geschehen.
  bool sicherung_vorher = false;
  DatenFehler fehler;
};

// Sichert zuerst den jetzigen Stand (Anlass "wiederherstellung", notfalls als
// Rohkopie), entpackt das Archiv in einen Arbeitsordner der Veranstaltung (dasselbe
// Dateisystem), prueft Datenbank (mit dem Schluessel der Ablage), Einstellungen, Layout
// und Bilder und setzt dann hinter dem Vermerk alles ein: eine gueltige Datenbank
// bekommt den Inhalt ueber das Online-Backup der Engine (andere Verbindungen behalten
// ihre Datei); sonst kommen "-wal" und "-shm" beiseite und die Datei wird ersetzt.
// Einstellungen, Layout und Bilder kommen durch Umbenennen, optionale Dateien, die das
// Archiv nicht hat, verschwinden; nur die aktive Veranstaltung (`aktive_id`, wie der
// Aufrufer sie bestimmt hat) wird zuletzt migriert.
// Ein Abbruch an jeder Stelle laesst die Veranstaltung, wie sie war, oder (nach dem
// naechsten Start) wie in der Sicherung. Zwei Wiederherstellungen derselben
// Veranstaltung laufen nacheinander.
std::expected<void, EinspielFehler> spiele_sicherung_ein(const Datenablage& ablage, std::string_view id,
                                                         std::string_view archiv, std::string_view aktive_id);

enum class Abschluss {
  Nichts,           // kein Vermerk, oder ein lebender Prozess ist noch daran
  Abgeschlossen,    // zu Ende eingesetzt
  Zurueckgenommen,  // ging nicht zu Ende: die Sicherung davor ist wieder eingesetzt
};

// Fuehrt eine abgebrochene Wiederherstellung der Veranstaltung zu Ende (siehe oben);
// fehlen dafuer Dateien des Arbeitsordners, setzt sie die Sicherung davor wieder ein.
// Ein Fehler laesst den Vermerk fuer den naechsten Versuch liegen.
Ergebnis<Abschluss> schliesse_wiederherstellung_ab(const Datenablage& ablage, std::string_view id);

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
