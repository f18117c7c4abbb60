#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// "geraetesitzungen.json" im Datenordner: die Sitzungen anderer Geraete, die die PIN
// bestaetigt haben, damit ein Neustart des Programms (Absturz, Update, Stromausfall)
// keine Station abmeldet. Statt der Id steht nur ihr SHA-256 darin: wer die Datei
// liest, hat damit kein Cookie, das eine Sitzung oeffnet. Nur fuer den Besitzer lesbar.
namespace kadu_daten {

inline constexpr std::string_view GeraetesitzungenDatei = "geraetesitzungen.json";
// Mehr liest der Start nicht; so viele haelt auch der Sitzungsspeicher hoechstens.
inline constexpr std::size_t GeraetesitzungenHoechstens = 2000;
// Laenger ist keine Adresse (IPv6 mit Zone bleibt darunter).
inline constexpr std::size_t ClientHoechstlaenge = 64;

struct GespeicherteSitzung {
  std::string schluessel;    // sitzungsschluessel der Id
  std::string client;        // die Adresse, von der die Sitzung bestaetigt wurde
  std::int64_t zuletzt = 0;  // zuletzt beschrieben, Sekunden seit 1970 (UTC)

  bool operator==(const GespeicherteSitzung&) const = default;
};

// SHA-256 der Id als 64 Hex-Ziffern in Kleinbuchstaben; nichts, wenn libcrypto versagt.
std::optional<std::string> sitzungsschluessel(std::string_view id);

// Die gespeicherten Sitzungen; eine fehlende, unlesbare oder kaputte Datei gibt keine,
// ein Eintrag, der nicht passt (Schluessel, Adresse, Zeit), faellt weg. Hoechstens
// GeraetesitzungenHoechstens, die zuletzt beschriebenen.
std::vector<GespeicherteSitzung> lies_geraetesitzungen(const std::filesystem::path& datenordner);
// Ersetzt die Datei atomar (0600); keine Sitzung: die Datei verschwindet.
Ergebnis<void> schreibe_geraetesitzungen(const std::filesystem::path& datenordner,
                                         std::span<const GespeicherteSitzung> sitzungen);

}  // namespace kadu_daten
