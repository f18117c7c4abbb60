#pragma once

#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Dateien im Datenordner: atomar schreiben, lesen, Kopien behalten.
namespace kadu_daten {

enum class Dateirechte {
  Normal,  // 0666 vor der Dateierstellungsmaske
  Privat,  // 0600: nur fuer den Besitzer
};

// Schreibt so, dass Leser nur den alten oder den neuen Inhalt sehen: eine
// exklusiv angelegte temporaere Datei daneben, fsync, rename, fsync des Ordners
// (erst damit ueberdauert das Umbenennen einen Stromausfall). Nach einem Fehler
// bleibt das Ziel unveraendert und keine temporaere Datei zurueck; scheitert erst das
// fsync des Ordners, steht der neue Inhalt schon da, aber nicht sicher auf der Platte:
// der Fehler ist dann ungesichert und festgeschrieben (DatenFehler::festgeschrieben),
// ebenso nach dem Umbenennen in schreibe_ohne_ersetzen, kopiere_atomar und
// schreibe_neue_datei und nach dem Entfernen in entferne_dauerhaft.
Ergebnis<void> schreibe_atomar(const std::filesystem::path& ziel, std::string_view bytes,
                               Dateirechte rechte = Dateirechte::Normal);

// Wie schreibe_atomar, aber mit vorgegebenem Namen der temporaeren Datei
// (die exklusiv angelegt wird und nach einem Fehler verschwindet).
Ergebnis<void> schreibe_ueber_temporaer(const std::filesystem::path& ziel, const std::filesystem::path& temporaer,
                                        std::string_view bytes, Dateirechte rechte);

// Wie schreibe_ueber_temporaer, aber ein vorhandenes Ziel wird nie ersetzt: dann
// verschwindet die temporaere Datei, und das Ergebnis ist false.
Ergebnis<bool> schreibe_ohne_ersetzen(const std::filesystem::path& ziel, const std::filesystem::path& temporaer,
                                      std::string_view bytes, Dateirechte rechte);

// Die Temporaerdatei, die schreibe_atomar fuer ein Ziel anlegt: "." Name "." acht
// Hex-Ziffern ".tmp". Gibt den Namen des Ziels, oder nichts fuer jeden anderen Namen.
std::optional<std::string_view> ziel_der_temporaerdatei(std::string_view name);

enum class Ersetzen { Ja, Nein };

// Schreibt wie schreibe_atomar (ohne Ersetzen: ein vorhandenes Ziel bleibt, der Fehler
// ist EEXIST), synchronisiert danach den Ordner und gibt die neue Datei gesperrt
// zurueck (ordnersperre.hpp): solange der Deskriptor offen ist, sieht jeder, dass ihr
// Schreiber noch lebt. So entstehen Vermerke, die ein Neustart zu Ende fuehrt.
Ergebnis<Deskriptor> schreibe_gesperrt(const std::filesystem::path& ziel, std::string_view bytes, Ersetzen ersetzen);

// Kopiert die Datei in eine Temporaerdatei neben dem Ziel, synchronisiert sie und
// benennt sie ueber das Ziel um: das Ziel ist nie halb geschrieben.
Ergebnis<void> kopiere_atomar(const std::filesystem::path& von, const std::filesystem::path& nach);

// fsync einer Datei oder eines Ordners (dann sind Umbenennungen darin dauerhaft).
Ergebnis<void> synchronisiere(const std::filesystem::path& pfad);
// fsync des Ordners, in dem `datei` steht: erst danach ist ein rename oder unlink
// darin dauerhaft. Jeder Weg, der einen Eintrag ersetzt oder entfernt, nimmt diesen.
Ergebnis<void> synchronisiere_ordner_von(const std::filesystem::path& datei);
// Legt einen Ordner an, dessen Name einen Stromausfall ueberdauert, bevor etwas darin
// zaehlt: jede fehlende Stufe, die oberste zuerst, mit mkdir (0777 vor der
// Dateierstellungsmaske) und gleich danach fsync des Ordners, in dem sie steht. Ein
// vorhandener Ordner kostet nichts; legte ein anderer eine Stufe eben an, wird ihr
// Ordner trotzdem synchronisiert. Scheitert ein fsync, verschwindet die eben angelegte
// (leere) Stufe wieder, damit der naechste Versuch sie neu anlegt und sichert.
Ergebnis<void> lege_ordner_an(const std::filesystem::path& ordner);
// Genau diese eine Stufe, neu, ebenso gesichert: false, wenn es den Namen schon gibt.
Ergebnis<bool> lege_neuen_ordner_an(const std::filesystem::path& ordner);

// Entfernt die Datei und synchronisiert ihren Ordner. Eine fehlende Datei ist kein
// Fehler; der Ordner wird auch dann synchronisiert, sonst stuende ein frueheres
// Entfernen, dessen fsync scheiterte, nie fest.
Ergebnis<void> entferne_dauerhaft(const std::filesystem::path& datei);

// Eine ganze Datei als Bytes.
Ergebnis<std::string> lies_datei(const std::filesystem::path& pfad);

// Eine JSON-Datei; fehlend, unlesbar oder ungueltig ergibt nichts (siehe lies_json_text).
std::optional<JsonWert> lies_json(const std::filesystem::path& pfad);
// Schreibt json_eingerueckt des Werts mit schreibe_atomar.
Ergebnis<void> schreibe_json(const std::filesystem::path& ziel, const JsonWert& wert);

// Zufallsbytes des Betriebssystems (getrandom).
std::expected<std::vector<std::uint8_t>, std::error_code> zufallsbytes(std::size_t anzahl);
// Acht Hex-Ziffern aus vier Zufallsbytes; ohne Zufall bleiben sie Nullen.
std::string zufalls_hex8();

// Legt eine neue Datei an, die nie eine vorhandene ersetzt: der Inhalt geht in
// eine temporaere Datei (gleich mit den richtigen Rechten, fsync), die dann ohne
// Ersetzen umbenannt wird, zuerst auf name(0), bei vergebenem Namen auf name(1),
// name(2) ... Gibt den gewaehlten Pfad zurueck.
Ergebnis<std::filesystem::path> schreibe_neue_datei(const std::function<std::filesystem::path(unsigned)>& name,
                                                    std::string_view bytes, Dateirechte rechte);
// Der Name einer behaltenen Kopie: basis, bei vergebenem Namen basis + "_1", "_2" ...
std::function<std::filesystem::path(unsigned)> kopie_mit_zaehler(std::filesystem::path basis);

// Ein Ordner nur fuer den Besitzer an einem Ort, an dem auch andere schreiben (der
// gemeinsame temporaere Ordner): neu mit 0700 angelegt; ein vorhandener muss ein
// echter Ordner (kein Verweis) dieses Benutzers sein und bekommt 0700. Sonst ein
// Datei-Fehler (ELOOP fuer einen Verweis, EPERM fuer einen fremden Ordner).
Ergebnis<void> privater_ordner(const std::filesystem::path& ordner);

// rename, das ein vorhandenes Ziel nie ersetzt (EEXIST statt dessen).
std::error_code benenne_um_ohne_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach);

}  // namespace kadu_daten
