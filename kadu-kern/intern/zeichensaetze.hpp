#pragma once

#include <optional>
#include <string>
#include <string_view>

// Die drei Einbyte-Zeichensaetze des Teilnehmerimports, als eigene Tabellen: der
// Konverter von ICU fuer Windows-1252 bildet die fuenf unbelegten Bytes ab, statt
// abzulehnen. Nur kadu_kern bindet diesen Header ein.
namespace kadu_kern::intern {

// Nichts, sobald eines der unbelegten Bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D vorkommt.
std::optional<std::string> als_windows1252(std::string_view bytes);
// Mac Roman ("macintosh" des WHATWG-Encoding-Standards): jedes Byte hat ein Zeichen.
std::string als_mac_roman(std::string_view bytes);
// ISO 8859-1: Bytewert gleich Codepunkt.
std::string als_latin1(std::string_view bytes);

}  // namespace kadu_kern::intern
