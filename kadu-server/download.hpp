#pragma once

#include <string>
#include <string_view>

#include "kadu-server/antwort.hpp"

// Die Teile von Content-Disposition fuer download_antwort (kadu-server/antwort.hpp).
namespace kadu_server {

// Der Text hinter "filename=": der Name selbst, wenn er nur aus Token-Zeichen
// besteht, sonst in Anfuehrungszeichen mit "\\" vor "\\" und "\"".
std::string dateiname_parameter(std::string_view name);

// Der Wert von Content-Disposition fuer einen Namen (noch ohne die Pruefung auf Steuerzeichen).
std::string inhalt_disposition(std::string_view dateiname);

}  // namespace kadu_server
