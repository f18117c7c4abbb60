#pragma once

#include <optional>
#include <string_view>

#include "kadu-server/anfrage.hpp"

// Die eingebauten statischen Dateien unter "/static/" und die Seite fuer
// Adressen, die es nicht gibt.
namespace kadu_server {

// Content-Type nach dem Text hinter dem letzten "." (genau, Kleinschreibung).
std::string_view inhaltstyp(std::string_view name);

// Die Bytes zu einem Namen unter "/static/": eine Datei des eingebauten Baums oder,
// unter "schriften/", ein Schnitt der Urkundenschriften. Nichts bei leeren oder
// ".."-Segmenten, Ordnern und unbekannten Namen.
std::optional<std::string_view> statische_bytes(std::string_view dateiname);

// Handler von "/static/{*filename}"; `dateiname` ist schon prozentdekodiert.
Antwort statische_datei(std::string_view dateiname);


}  // namespace kadu_server
