#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-server/routen.hpp"
#include "kadu-server/update_pruefung.hpp"
#include "kadu-server/zustand.hpp"

// Nach Updates suchen: auf Klick den Update-Server fragen (eine Pruefung fuer alle, die
// eine Minute lang gilt, kadu-server/update_pruefung.hpp) und das Ergebnis einmal auf der
// Verwaltungsseite zeigen.
namespace kadu_server::seiten {

// Der Update-Server (ohne "/version.json") und sein Name in den Meldungen.
inline constexpr std::string_view UpdateAdresse = "https://updates.kadu-tool.de";
inline constexpr std::string_view UpdateHost = "updates.kadu-tool.de";
inline constexpr std::size_t VersionsdateiMaxBytes = 65536;

using kadu_server::UpdateErgebnis;

// Was ein anderes Geraet sieht, solange die Pruefung noch laeuft: es wartet nie auf sie.
inline constexpr std::string_view UpdateLaeuftText =
    "Es wird gerade nach Updates gesucht. Bitte gleich noch einmal auf „Nach Updates suchen“ klicken.";

// Wen die Pruefung fragt; nur Tests nehmen einen anderen Server.
struct Updatequelle {
  std::string adresse{UpdateAdresse};
  std::string host{UpdateHost};
};

// "linux-arm64" fuer aarch64 und arm64, sonst "linux-x64".
std::string_view plattformschluessel(std::string_view architektur);
// Der Schluessel der Architektur, fuer die das Programm gebaut ist.
std::string_view eigener_plattformschluessel();
std::optional<std::vector<std::uint64_t>> zerlege_version(std::string_view text);
UpdateErgebnis update_fehler(std::string meldung, std::string_view installiert = programmversion());
// Status "laeuft" mit UpdateLaeuftText.
UpdateErgebnis update_laeuft(std::string_view installiert = programmversion());
// Scheitert nie: jeder Fehler wird ein Ergebnis mit Status "fehler". Blockiert.
// `installiert` ist die eigene Version; Tests geben eine feste.
UpdateErgebnis update_pruefen(const UpdateAbruf& abruf, const Updatequelle& quelle = {},
                              std::string_view plattform = eigener_plattformschluessel(),
                              std::string_view installiert = programmversion());
// Kompaktes JSON in der Reihenfolge status, installiert, verfuegbar, meldung; UTF-8 unmaskiert.
std::string update_ergebnis_json(const UpdateErgebnis& ergebnis);

std::vector<Route> info_routen();

}  // namespace kadu_server::seiten
