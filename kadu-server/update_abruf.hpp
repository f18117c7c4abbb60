#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kadu-server/zustand.hpp"

// Der Abruf, mit dem der Zustand gebaut wird (`Zustand::update_abruf`): ein HTTPS-GET
// mit den festen Kopfzeilen der Update-Pruefung, Proxy aus der Umgebung, 8 Sekunden
// fuer alles, hoechstens zehn Weiterleitungen und 65537 Bytes.
namespace kadu_server {

inline constexpr std::string_view UpdateUserAgent = "Kadu-Tool-Updatepruefung";

// Nur Tests weichen ab: eine eigene Zertifizierungsstelle, eine kuerzere Frist.
struct AbrufOptionen {
  std::optional<std::filesystem::path> ca_datei;
  std::chrono::milliseconds zeitgrenze{8000};
};

std::expected<std::string, AbrufFehler> rufe_url_ab(std::string_view url);
std::expected<std::string, AbrufFehler> rufe_url_ab(std::string_view url, const AbrufOptionen& optionen);

}  // namespace kadu_server
