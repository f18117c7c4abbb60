#pragma once

#include <string>
#include <string_view>

#include "kadu-server/anfrage.hpp"

namespace kadu_server {

// Status 200 mit Content-Type, "Cache-Control: no-cache" und Content-Disposition;
// ein Name mit Nicht-ASCII bekommt eine ASCII-Ersatzform und filename*=UTF-8''.
// Wuerde der Kopfwert Steuerzeichen enthalten, fehlt Content-Disposition.
Antwort download_antwort(std::string bytes, std::string_view inhaltstyp, std::string_view dateiname);

// Der Text hinter "filename=": der Name selbst, wenn er nur aus Token-Zeichen
// besteht, sonst in Anfuehrungszeichen mit "\\" vor "\\" und "\"".
std::string dateiname_parameter(std::string_view name);

// Der Wert von Content-Disposition fuer einen Namen (noch ohne die Pruefung auf Steuerzeichen).
std::string inhalt_disposition(std::string_view dateiname);

}  // namespace kadu_server
