#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Der Datenbank-Schluessel zum Mitnehmen: die mit einer Passphrase geschuetzte
// Schluesseldatei (".kadukey") und die Uebernahme einer Veranstaltung, deren
// Datenbank unter einem anderen Schluessel steht.
//
// Die Schluesseldatei ist genau eine Zeile ohne Zeilenende:
//   {"verfahren": "pbkdf2-sha256-fernet-v1", "salt": "<16 Bytes Base64>", "daten": "<Fernet-Token>"}
// Das Token verschluesselt die 64 Zeichen des Schluessels; sein Schluessel kommt
// aus PBKDF2-HMAC-SHA256 (600000 Runden) ueber Passphrase und Salt.
namespace kadu_daten {

inline constexpr std::string_view SchluesseldateiVerfahren = "pbkdf2-sha256-fernet-v1";
inline constexpr std::string_view SchluesseldateiEndung = ".kadukey";
inline constexpr std::uint32_t SchluesseldateiRunden = 600000;
inline constexpr std::size_t SchluesseldateiSaltLaenge = 16;

inline constexpr std::string_view PassphraseFehltText = "Bitte die Passphrase eingeben.";
inline constexpr std::string_view KeineSchluesseldateiText = "Das ist keine gueltige Kadu-Tool-Schluesseldatei.";
inline constexpr std::string_view FalschePassphraseText = "Falsche Passphrase oder beschaedigte Schluesseldatei.";
inline constexpr std::string_view KeinSchluesselImInhaltText =
    "Die entschluesselte Datei enthaelt keinen gueltigen Datenbank-Schluessel.";
inline constexpr std::string_view ExportPassphraseFehltText = "Bitte eine Passphrase eingeben.";
inline constexpr std::string_view UngueltigerExportSchluesselText = "Ungueltiger Datenbank-Schluessel.";
inline constexpr std::string_view KeineDatenbankText = "Diese Veranstaltung hat noch keine Datenbank.";
inline constexpr std::string_view FremderSchluesselPasstNichtText =
    "Dieser Schlüssel passt nicht zu dieser Veranstaltung.";

// Der Fernet-Schluessel (URL-sicheres Base64 der 32 abgeleiteten Bytes: 16 zum
// Signieren, 16 zum Verschluesseln). Die Passphrase zaehlt Byte fuer Byte, ungetrimmt.
// Scheitern kann nur libcrypto selbst.
Ergebnis<std::string> fernet_schluessel(std::string_view passphrase, std::span<const std::uint8_t> salt);

// Die Zeile der Schluesseldatei fuer einen Schluessel aus 64 Hex-Ziffern (so, wie er
// ist, Gross- und Kleinschreibung bleiben); frisches Salt, Token mit der Zeit der
// Systemuhr. Fehler: Schluessel mit dem Text fuer die Seite.
Ergebnis<std::string> erzeuge_schluesseldatei(std::string_view schluessel, std::string_view passphrase);

// "kadu-schluessel_<Zeit>.kadukey".
std::string schluesseldatei_name(LokaleZeit zeit);

// Der Schluessel aus einer Schluesseldatei. Die Pruefungen in dieser Reihenfolge,
// die erste entscheidet: Passphrase leer; kein Objekt mit "verfahren", "salt" (Base64)
// und "daten"; Token falsch, veraendert oder Passphrase falsch; Inhalt kein Schluessel.
// Jeder Fehler ist Schluessel mit einem der vier Texte oben.
Ergebnis<std::string> importiere_schluesseldatei(std::string_view inhalt, std::string_view passphrase);

// Bringt die Datenbank einer Veranstaltung vom fremden Schluessel unter den der
// Datenablage. Die bisherige Datei bleibt als "kadu.db.vor-uebernahme-<Zeit>" (mit
// ihren "-wal"/"-shm") liegen; gibt deren Pfad.
Ergebnis<std::filesystem::path> uebernehme_veranstaltung(const Datenablage& ablage, std::string_view id,
                                                         std::string_view fremder_schluessel);

}  // namespace kadu_daten
