#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// Fehlerberichte in "protokoll/error.log": je ein abgeschlossener Block von
// "==== Fehlerbericht <id> ====" bis "==== Ende <id> ====".
namespace kadu_daten {

inline constexpr std::size_t FehlerlogMaxGroesse = 400000;
inline constexpr std::string_view BerichtKopf = "==== Fehlerbericht ";

// Fuer Berichte und die Startzeile des Protokolls.
#if defined(__x86_64__)
inline constexpr std::string_view Prozessorfamilie = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view Prozessorfamilie = "aarch64";
#else
inline constexpr std::string_view Prozessorfamilie = "unbekannt";
#endif

enum class FehlerberichtArt { Seite, Panik, Programmstart };

// "Fehler beim Bearbeiten einer Seite", "Programmabsturz (Panik)", "Fehler beim Programmstart".
std::string_view fehlerbericht_titel(FehlerberichtArt art);

// Was ueber die fehlgeschlagene Anfrage bekannt ist; alles darf fehlen.
struct FehlerberichtKontext {
  std::optional<std::uint64_t> laufzeit = {};  // Sekunden seit dem Start
  std::vector<std::string> suchparameter = {};  // nur die Namen
  std::vector<std::pair<std::string, std::string>> zusatzzeilen = {};
  std::optional<std::string> aufruf = {};  // Methode und Pfad
  std::optional<std::string> veranstaltungs_id = {};
  std::optional<std::string> browser = {};
  std::optional<bool> hauptrechner = {};
};

// "%Y%m%d-%H%M%S-" und vier Hex-Ziffern aus zwei Zufallsbytes. Ohne Uhr gilt die Systemuhr.
std::string fehlerbericht_kennung(const Uhr& jetzt = {});

// Der Text eines Berichts mit den letzten 40 Protokollzeilen; liest, schreibt nichts.
std::string schreibe_fehlerbericht(std::string_view kennung, FehlerberichtArt art,
                                   const FehlerberichtKontext& kontext, std::string_view fehlertext,
                                   const std::filesystem::path& datenordner, const Uhr& jetzt = {});

// Haengt den Bericht unter der prozessweiten Sperre an und kuerzt die Datei auf
// hoechstens FehlerlogMaxGroesse Bytes, indem die aeltesten ganzen Berichte wegfallen.
// Fehler werden nicht gemeldet.
void haenge_fehlerbericht_an(const std::filesystem::path& datenordner, std::string_view bericht);

// Der eine Weg, einen Bericht abzulegen: neue Kennung, Text, angehaengt.
struct AbgelegterBericht {
  std::string kennung;
  std::string text;
};
AbgelegterBericht berichte_fehler(const std::filesystem::path& datenordner, FehlerberichtArt art,
                                  const FehlerberichtKontext& kontext, std::string_view fehlertext,
                                  const Uhr& jetzt = {});

// Der ganze Text von "error.log" (UTF-8 mit Ersatzzeichen), leer ohne lesbare Datei.
std::string lies_fehlerlog(const std::filesystem::path& datenordner);
// Ab dem letzten Berichtskopf bis zum Ende, mit angehaengtem Zeilenumbruch.
std::optional<std::string> letzter_fehlerbericht(const std::filesystem::path& datenordner);
// true: geloescht, false: es gab keine Datei.
std::expected<bool, std::error_code> loesche_fehlerberichte(const std::filesystem::path& datenordner);

}  // namespace kadu_daten
