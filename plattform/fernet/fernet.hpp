#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// SHA-256, PBKDF2-HMAC-SHA256, Base64, Zufall des Systems und Fernet-Token über libcrypto.
// Fernet: 0x80, Erstellzeit (64 Bit big-endian, Sekunden), 16 Byte IV,
// AES-128-CBC mit PKCS #7, HMAC-SHA256 über alles davor; das Ganze URL-sicher
// Base64 mit Auffüllung.
namespace fernet {

enum class FehlerArt {
  Base64,            // kein gültiges Base64 im verlangten Alphabet
  Schluessel,        // Fernet-Schlüssel ist kein Base64 von genau 32 Bytes
  Token,             // Token falsch aufgebaut (Länge, Version)
  Zukunft,           // Erstellzeit mehr als die erlaubte Abweichung voraus
  Signatur,          // HMAC stimmt nicht: falscher Schlüssel oder verändert
  Entschluesselung,  // Auffüllung nach dem Entschlüsseln ungültig
  Zufall,            // Zufallsquelle des Systems versagt
  Bibliothek,        // libcrypto meldet einen Fehler
};

struct Fehler {
  FehlerArt art;
  std::string text;    // deutscher Anzeigetext
  std::string detail;  // Diagnose: errno- oder libcrypto-Text, sonst leer
};

template <class T>
using Ergebnis = std::expected<T, Fehler>;

using Bytes = std::vector<std::uint8_t>;

enum class Alphabet {
  Standard,   // + und /
  UrlSicher,  // - und _
};

// Immer mit Auffüllung durch '='.
std::string base64_kodiere(std::span<const std::uint8_t> daten, Alphabet alphabet);
// Streng: nur Zeichen des Alphabets, Länge ein Vielfaches von 4, '=' nur am Ende
// und ungenutzte Bits null; so hat jeder Inhalt genau eine gültige Schreibweise.
[[nodiscard]] Ergebnis<Bytes> base64_dekodiere(std::string_view text, Alphabet alphabet);

// Bytes aus getrandom(); unterbrochene Aufrufe werden wiederholt.
[[nodiscard]] Ergebnis<Bytes> zufallsbytes(std::size_t anzahl);

struct Schluessel {
  std::array<std::uint8_t, 16> signatur{};
  std::array<std::uint8_t, 16> verschluesselung{};

  // Die ersten 16 Bytes signieren, die letzten 16 verschlüsseln.
  static Schluessel aus_bytes(std::span<const std::uint8_t, 32> bytes);
  // Die Textform: URL-sicheres Base64 der 32 Bytes.
  [[nodiscard]] static Ergebnis<Schluessel> aus_text(std::string_view text);
  std::string als_text() const;
};

// SHA-256 (FIPS 180-4) der Bytes.
[[nodiscard]] Ergebnis<std::array<std::uint8_t, 32>> sha256(std::span<const std::uint8_t> daten);

// PBKDF2-HMAC-SHA256 (RFC 8018) mit `laenge` Byte Ausgabe; das Passwort zählt Byte für Byte.
[[nodiscard]] Ergebnis<Bytes> pbkdf2_sha256(std::string_view passwort, std::span<const std::uint8_t> salt,
                                            std::uint32_t runden, std::size_t laenge);

// Gleich lang und Byte für Byte gleich; die Dauer hängt nicht davon ab, wo sich
// zwei gleich lange Folgen unterscheiden.
bool gleich_in_konstanter_zeit(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// PBKDF2-HMAC-SHA256 mit 32 Byte Ausgabe; die Passphrase zählt Byte für Byte.
[[nodiscard]] Ergebnis<Schluessel> leite_schluessel_ab(std::string_view passphrase,
                                                       std::span<const std::uint8_t> salt,
                                                       std::uint32_t runden);

using Iv = std::array<std::uint8_t, 16>;

// So weit darf die Erstellzeit eines Tokens der eigenen Uhr voraus sein.
constexpr std::uint64_t ErlaubteUhrabweichung = 60;

[[nodiscard]] Ergebnis<std::string> verschluessle(const Schluessel& schluessel, std::string_view klartext,
                                                  std::uint64_t zeit, const Iv& iv);
// Zufälliger IV, Erstellzeit ist die Systemuhr.
[[nodiscard]] Ergebnis<std::string> verschluessle(const Schluessel& schluessel, std::string_view klartext);

// Ohne Höchstalter; nur Token aus der Zukunft (über ErlaubteUhrabweichung) werden
// abgelehnt. Die Signatur wird vor dem Entschlüsseln in konstanter Zeit geprüft.
[[nodiscard]] Ergebnis<std::string> entschluessle(const Schluessel& schluessel, std::string_view token,
                                                  std::uint64_t jetzt);
// Wie oben, mit der Systemuhr als jetzt.
[[nodiscard]] Ergebnis<std::string> entschluessle(const Schluessel& schluessel, std::string_view token);

}  // namespace fernet
