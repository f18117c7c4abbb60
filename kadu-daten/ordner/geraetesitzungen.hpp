#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// Groesser schreibt das Programm die Datei nie (2000 Eintraege zu hoechstens etwa 300
// Bytes); eine groessere liest der Start gar nicht erst.
inline constexpr std::size_t GeraetesitzungenHoechstgroesse = 1 << 20;
// Laenger ist keine Adresse (IPv6 mit Zone bleibt darunter).
inline constexpr std::size_t ClientHoechstlaenge = 64;

struct GespeicherteSitzung {
  std::string schluessel;    // sitzungsschluessel der Id
  std::string client;        // die Adresse, von der die Sitzung bestaetigt wurde
  std::int64_t zuletzt = 0;  // zuletzt beschrieben, Sekunden seit 1970 (UTC)
  std::string stand;         // der zugangsstand (netzwerk.hpp), unter dem die PIN bestaetigt wurde

  bool operator==(const GespeicherteSitzung&) const = default;
};

// SHA-256 der Id als 64 Hex-Ziffern in Kleinbuchstaben; nichts, wenn libcrypto versagt.
std::optional<std::string> sitzungsschluessel(std::string_view id);

// Eine Zeile fuer das Protokoll: warum die abgelegten Sitzungen ungelesen blieben.
using Sitzungsmeldung = std::function<void(const std::string&)>;

// Die gespeicherten Sitzungen; eine fehlende, unlesbare oder kaputte Datei gibt keine,
// ein Eintrag, der nicht passt (Schluessel, Adresse, Zeit, Stand), faellt weg. Hoechstens
// GeraetesitzungenHoechstens, die zuletzt beschriebenen. Gelesen wird nur eine
// gewoehnliche Datei unter dem Namen (kein Verweis, keine FIFO, kein Geraet), ohne zu
// warten, bis GeraetesitzungenHoechstgroesse, in einer Zeit, die mit ihrer Groesse
// waechst und nicht mit deren Quadrat; alles andere bleibt ungelesen und `melden`
// (ohne: die Fehlerausgabe) bekommt eine Zeile dazu.
std::vector<GespeicherteSitzung> lies_geraetesitzungen(const std::filesystem::path& datenordner,
                                                       const Sitzungsmeldung& melden = {});
// Ersetzt die Datei atomar (0600); keine Sitzung: die Datei verschwindet. Beides
// synchronisiert danach den Ordner.
Ergebnis<void> schreibe_geraetesitzungen(const std::filesystem::path& datenordner,
                                         std::span<const GespeicherteSitzung> sitzungen);

}  // namespace kadu_daten
