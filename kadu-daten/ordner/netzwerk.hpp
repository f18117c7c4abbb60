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

struct NetzwerkPin {
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// Was die beiden Dateien ueber den Zugang anderer Geraete sagen; der Server haelt es
// ab dem Start im Speicher und aendert es dort, bevor er die Dateien schreibt.
struct Netzwerkzugang {
  // Der Stand des eingeschalteten Zugriffs ("stand", leer in Dateien frueherer
  // Versionen ohne ihn); nichts, wenn der Zugriff aus ist.
  std::optional<std::string> zugriff;
  // Ob eine PIN gesetzt ist; `pin` nur, wenn sie sich lesen liess (sonst passt keine).
  bool pin_gesetzt = false;
  std::optional<NetzwerkPin> pin;
};

// "netzwerk_zugriff.json": fehlt die Datei, ist sie unlesbar, kaputt oder ohne "erlaubt",
// bleiben andere Geraete draussen (die Daten der Schueler verlassen den Hauptrechner erst,
// wenn jemand den Zugriff einschaltet); sonst zaehlt "erlaubt" nach JSON-Wahrheit.
bool netzwerk_zugriff_erlaubt(const std::filesystem::path& datenordner);
// Beide Dateien, wie netzwerk_zugriff_erlaubt, netzwerk_pin_gesetzt und lies_netzwerk_pin sie lesen.
Netzwerkzugang lies_netzwerkzugang(const std::filesystem::path& datenordner);

// Der Stand fuer den eingeschalteten Zugriff: der bisherige, wenn der Zugriff schon an
// ist und sein Stand so aussieht, wie dieses Programm ihn schreibt (32 Hex-Ziffern);
// sonst neu aus dem Zufall. So gilt keine Sitzung von vor dem Ausschalten wieder
// (zugangsstand), auch nicht aus einer Ablage, die ein Stromausfall zurueckbrachte.
// Ohne Zufall des Systems ein Dateifehler.
Ergebnis<std::string> stand_zum_einschalten(const std::optional<std::string>& bisher);
// Schreibt {"erlaubt": false} ohne Stand, sonst {"erlaubt": true, "stand": "<stand>"}.
Ergebnis<void> schreibe_zugriffsstand(const std::filesystem::path& datenordner,
                                      const std::optional<std::string>& stand);
// stand_zum_einschalten und schreibe_zugriffsstand mit dem Stand, den die Datei jetzt hat.
Ergebnis<void> schreibe_netzwerk_zugriff(const std::filesystem::path& datenordner, bool erlaubt);

// Wofuer eine bestaetigte PIN gilt: SHA-256 (64 Hex-Ziffern) ueber Salt und Digest der
// PIN (jedes Setzen zieht ein neues Salt) und den Stand des eingeschalteten Zugriffs.
// Eine neue PIN, eine entfernte und ein aus- und wieder eingeschalteter Zugriff geben
// je einen neuen Stand; aeltere Dateien ohne "stand" zaehlen als ein eigener, fester Stand.
std::string zugangsstand(const Netzwerkzugang& zugang);
// Derselbe fuer die Dateien im Datenordner.
std::string zugangsstand(const std::filesystem::path& datenordner);

// Die beiden Dateien des Zugangs.
enum class Netzwerkdatei { Zugriff, Pin };

// Schreibt die eine Datei so, wie `zugang` sagt: den Schalter mit seinem Stand, die PIN
// mit Salt und Digest oder ohne Datei, wenn keine gesetzt ist (eine, die sich beim Start
// nicht lesen liess, bleibt, wie sie ist). Scheitert das Ersetzen, bevor die neue Datei
// an ihrem Platz steht (volle Platte, ein gescheitertes fsync der Temporaerdatei), wird
// die vorige an Ort und Stelle geleert, was keinen freien Platz braucht: sonst laese ein
// Neustart aus ihr einen weiteren Zugang als den, der jetzt gilt. Leer heissen beide das
// Engste (das Netz bleibt zu, keine PIN passt). Der Fehler ist der des Schreibens.
Ergebnis<void> schreibe_netzwerkdatei(const std::filesystem::path& datenordner, Netzwerkdatei datei,
                                      const Netzwerkzugang& zugang);

// Ob es einen Eintrag "netzwerk_pin.json" gibt (jeder Art, auch einen Verweis), ohne ihn zu lesen.
bool netzwerk_pin_gesetzt(const std::filesystem::path& datenordner);
// Salt und Digest aus "netzwerk_pin.json"; nichts, wenn sie fehlt oder kaputt ist. Der
// Digest zaehlt nur so geschrieben, wie schreibe_netzwerk_pin ihn schreibt (kleine Hex-Ziffern).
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
