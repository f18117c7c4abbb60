#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "plattform/text/text.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Die Dateien des Netzwerkzugriffs im Datenordner und die eigene Adresse im Schulnetz.
namespace kadu_daten {

inline constexpr std::size_t PinSaltLaenge = 16;
inline constexpr std::size_t PinHashLaenge = 32;

// "netzwerk_zugriff.json": fehlt die Datei, ist sie unlesbar, kaputt oder ohne "erlaubt",
// bleiben andere Geraete draussen (die Daten der Schueler verlassen den Hauptrechner erst,
// wenn jemand den Zugriff einschaltet); sonst zaehlt "erlaubt" nach JSON-Wahrheit.
bool netzwerk_zugriff_erlaubt(const std::filesystem::path& datenordner);
// Schreibt {"erlaubt": false} oder {"erlaubt": true, "stand": "<32 Hex-Ziffern>"}. Den
// Stand zieht jedes Einschalten neu aus dem Zufall; ist der Zugriff schon an, bleibt er.
// So gilt keine Sitzung von vor dem Ausschalten wieder (zugangsstand), auch nicht aus
// einer Ablage, die ein Stromausfall zurueckbrachte. Ohne Zufall des Systems ein Dateifehler.
Ergebnis<void> schreibe_netzwerk_zugriff(const std::filesystem::path& datenordner, bool erlaubt);

// Wofuer eine bestaetigte PIN gilt: SHA-256 (64 Hex-Ziffern) ueber Salt und Digest der
// PIN-Datei (jedes Setzen zieht ein neues Salt) und den Stand des eingeschalteten
// Zugriffs. Eine neue PIN, eine entfernte und ein aus- und wieder eingeschalteter
// Zugriff geben je einen neuen Stand; aeltere Dateien ohne "stand" zaehlen als ein
// eigener, fester Stand.
std::string zugangsstand(const std::filesystem::path& datenordner);

struct NetzwerkPin {
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// Ob es einen Eintrag "netzwerk_pin.json" gibt (jeder Art, auch einen Verweis), ohne ihn zu lesen.
bool netzwerk_pin_gesetzt(const std::filesystem::path& datenordner);
// Salt und Digest aus "netzwerk_pin.json"; nichts, wenn sie fehlt oder kaputt ist.
std::optional<NetzwerkPin> lies_netzwerk_pin(const std::filesystem::path& datenordner);
// Schreibt {"salt": "<hex>", "hash": "<hex>"} nur fuer den Besitzer lesbar (0600).
Ergebnis<void> schreibe_netzwerk_pin(const std::filesystem::path& datenordner, std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> hash);
// Schaltet die PIN ab (entfernt und synchronisiert den Ordner); eine fehlende Datei ist kein Fehler.
Ergebnis<void> entferne_netzwerk_pin(const std::filesystem::path& datenordner);

// Die IPv4-Adresse, ueber die dieser Rechner ins Netz geht, ohne ein Paket zu senden;
// nichts ohne Route, bei IPv6, Loopback oder einer Schnittstelle ohne IPv4-Adresse.
std::optional<std::string> lokale_adresse();

}  // namespace kadu_daten
