#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UTF-8, Hex-Ziffern, Leerraum und HTTP-Token: einmal fuer alle Schichten.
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
// Nur " \t\r\n\f\v" zaehlen (Kopfwerte, Cookies, Protokolltexte).
bool ist_ascii_leerraum(char zeichen) noexcept;
std::string_view trimme_ascii(std::string_view text) noexcept;
std::string_view trimme_ascii_rechts(std::string_view text) noexcept;

// Ein Zeichen eines HTTP-Tokens (RFC 7230, tchar): Buchstaben, Ziffern und !#$%&'*+-.^_`|~.
bool ist_token_zeichen(char zeichen) noexcept;

}  // namespace textregeln
