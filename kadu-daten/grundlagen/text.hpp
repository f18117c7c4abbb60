#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text- und Zahlenregeln, nach denen auch aeltere gespeicherte Daten gelesen werden.
namespace kadu_daten {

// Wert einer Dezimalziffer aus einem der 22 bekannten Ziffernbloecke (ASCII,
// arabisch-indisch, Devanagari, Thai, Vollbreite ...), sonst nichts.
std::optional<int> ziffernwert(char32_t zeichen);

// Ganzzahl aus einem eingegebenen oder gespeicherten Text: getrimmt, mit
// Vorzeichen, einzelnen Unterstrichen zwischen Ziffern, 64 Bit.
std::optional<std::int64_t> lies_ganzzahl(std::string_view text);

// Unicode White_Space.
bool ist_leerraum(char32_t zeichen);
// Entfernt Unicode-Leerraum an beiden Enden.
std::string_view trimme(std::string_view text);

// Liest das naechste Zeichen ab pos und setzt pos dahinter. Eine ungueltige
// Folge ergibt U+FFFD und verbraucht ihren laengsten gueltigen Anfang (mindestens ein Byte).
char32_t naechstes_zeichen(std::string_view text, std::size_t& pos);
bool ist_utf8(std::string_view bytes);
// Bytes als UTF-8, ungueltige Folgen durch U+FFFD ersetzt.
std::string utf8_ersetzt(std::string_view bytes);
void haenge_utf8_an(std::string& ziel, char32_t zeichen);

// Nur A bis Z werden klein; alle anderen Bytes bleiben (fuer Schemata, Kopfnamen, Spaltennamen).
std::string ascii_klein(std::string_view text);
bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b);

// Ein Text als Literal in doppelten Anfuehrungszeichen: \" \\ \n \r \t \0,
// andere Steuerzeichen als \u{hex}; druckbare Zeichen bleiben.
std::string als_literal(std::string_view text);

// Je Byte zwei Hex-Ziffern in Kleinbuchstaben.
std::string als_hex(std::span<const std::uint8_t> bytes);
// Das Byte aus den zwei Hex-Ziffern (beide Schreibweisen) an pos, sonst nichts.
std::optional<std::uint8_t> hex_byte(std::string_view text, std::size_t pos);
// Ein ganzer Hex-Text als Bytes; nichts, sobald ein Paar fehlt oder ungueltig ist.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text);

}  // namespace kadu_daten
