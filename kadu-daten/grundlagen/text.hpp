#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plattform/text/text.hpp"

// Text- und Zahlenregeln, nach denen auch aeltere gespeicherte Daten gelesen werden.
namespace kadu_daten {

// Wert einer Dezimalziffer aus einem der 22 bekannten Ziffernbloecke (ASCII,
// arabisch-indisch, Devanagari, Thai, Vollbreite ...), sonst nichts.
std::optional<int> ziffernwert(char32_t zeichen);

// Ganzzahl aus einem eingegebenen oder gespeicherten Text: getrimmt, mit
// Vorzeichen, einzelnen Unterstrichen zwischen Ziffern, 64 Bit.
std::optional<std::int64_t> lies_ganzzahl(std::string_view text);

// UTF-8, Hex-Ziffern und Leerraum kommen aus der gemeinsamen Textschicht.
using textregeln::anzahl_zeichen;
using textregeln::haenge_hex_an;
using textregeln::haenge_utf8_an;
using textregeln::hex_byte;
using textregeln::HexSchreibung;
using textregeln::ist_leerraum;
using textregeln::ist_utf8;
using textregeln::naechstes_zeichen;
using textregeln::trimme;
using textregeln::utf8_ersetzt;

// Teilt an jedem Trenner von links, ohne Ueberlappung: "a - b" an " - " gibt "a"
// und "b", ein leerer Text einen leeren Teil. Die Teile zeigen in den Text.
std::vector<std::string_view> teile_an(std::string_view text, std::string_view trenner);

// Nur A bis Z werden klein; alle anderen Bytes bleiben (fuer Schemata, Kopfnamen, Spaltennamen).
std::string ascii_klein(std::string_view text);
bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b);

// Ein Text als Literal in doppelten Anfuehrungszeichen: \" \\ \n \r \t \0,
// andere Steuerzeichen als \u{hex}; druckbare Zeichen bleiben.
std::string als_literal(std::string_view text);

// Je Byte zwei Hex-Ziffern in Kleinbuchstaben.
std::string als_hex(std::span<const std::uint8_t> bytes);
// Ein ganzer Hex-Text als Bytes; nichts, sobald ein Paar fehlt oder ungueltig ist.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text);

}  // namespace kadu_daten
