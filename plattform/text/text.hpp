#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// UTF-8, Hex-Ziffern, Leerraum, Ziffern und Ganzzahlen, ASCII-Schreibung und
// HTTP-Token: einmal fuer alle Schichten. Was ICU braucht, steht in unicode.hpp.
namespace textregeln {

inline constexpr char32_t Ersatzzeichen = 0xFFFD;

// Liest das naechste Zeichen ab pos und setzt pos dahinter. Eine ungueltige Folge
// ergibt U+FFFD und verbraucht ihren laengsten gueltigen Anfang (mindestens ein
// Byte); Ueberlangformen, Ersatzhaelften und Werte ueber U+10FFFF sind ungueltig.
char32_t naechstes_zeichen(std::string_view text, std::size_t& pos) noexcept;
bool ist_utf8(std::string_view bytes) noexcept;
// Bytes als UTF-8, ungueltige Folgen durch U+FFFD ersetzt.
std::string utf8_ersetzt(std::string_view bytes);
void haenge_utf8_an(std::string& ziel, char32_t zeichen);
// Zahl der Zeichen, wie naechstes_zeichen sie zaehlt.
std::size_t anzahl_zeichen(std::string_view text) noexcept;

enum class HexSchreibung { Klein, Gross };
// Zwei Hex-Ziffern fuer ein Byte.
void haenge_hex_an(std::string& ziel, std::uint8_t byte, HexSchreibung schreibung = HexSchreibung::Klein);
std::optional<std::uint8_t> hex_ziffer(char zeichen) noexcept;
// Das Byte aus den zwei Hex-Ziffern (beide Schreibweisen) an pos, sonst nichts.
std::optional<std::uint8_t> hex_byte(std::string_view text, std::size_t pos) noexcept;

// Unicode White_Space.
bool ist_leerraum(char32_t zeichen) noexcept;
// Entfernt Unicode-Leerraum an beiden Enden.
std::string_view trimme(std::string_view text) noexcept;
// Entfernt an beiden Enden die Zeichen, fuer die `ist_raum` wahr ist (eine
// Schicht mit eigener Leerraum-Regel, etwa Pythons str.isspace, teilt so die Schleife).
std::string_view trimme(std::string_view text, bool (*ist_raum)(char32_t) noexcept) noexcept;
// Nur " \t\r\n\f\v" zaehlen (Kopfwerte, Cookies, Protokolltexte).
bool ist_ascii_leerraum(char zeichen) noexcept;
std::string_view trimme_ascii(std::string_view text) noexcept;
std::string_view trimme_ascii_rechts(std::string_view text) noexcept;

// Ein Zeichen eines HTTP-Tokens (RFC 7230, tchar): Buchstaben, Ziffern und !#$%&'*+-.^_`|~.
bool ist_token_zeichen(char zeichen) noexcept;

// Wert einer Dezimalziffer aus einem der 22 bekannten Ziffernbloecke (ASCII,
// arabisch-indisch, Devanagari, Thai, Vollbreite ...), sonst nichts.
std::optional<int> ziffernwert(char32_t zeichen) noexcept;

// Ganzzahl aus einem eingegebenen oder gespeicherten Text: getrimmt, mit
// Vorzeichen, einzelnen Unterstrichen zwischen Ziffern, 64 Bit.
std::optional<std::int64_t> lies_ganzzahl(std::string_view text) noexcept;

// Eine nicht negative Ganzzahl aus genau ASCII-Ziffern (fuehrende Nullen erlaubt),
// ohne Vorzeichen und Leerraum, hoechstens 9223372036854775807; sonst nichts.
std::optional<std::int64_t> lies_ascii_ziffern(std::string_view text) noexcept;

// Teilt an jedem Trenner von links, ohne Ueberlappung: "a - b" an " - " gibt "a"
// und "b", ein leerer Text einen leeren Teil. Die Teile zeigen in den Text.
std::vector<std::string_view> teile_an(std::string_view text, std::string_view trenner);
// Die Teile mit dem Trenner dazwischen; keine Teile geben den leeren Text.
std::string verbinde(std::span<const std::string> teile, std::string_view trenner);

// Nur A bis Z werden klein; alle anderen Bytes bleiben (fuer Schemata, Kopfnamen, Spaltennamen).
std::string ascii_klein(std::string_view text);
bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b) noexcept;

// Ein Text als Literal in doppelten Anfuehrungszeichen: \" \\ \n \r \t \0,
// andere Steuerzeichen als \u{hex}; druckbare Zeichen bleiben.
std::string als_literal(std::string_view text);

// Je Byte zwei Hex-Ziffern in Kleinbuchstaben.
std::string als_hex(std::span<const std::uint8_t> bytes);
// Ein ganzer Hex-Text als Bytes; nichts, sobald ein Paar fehlt oder ungueltig ist.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text);

}  // namespace textregeln
