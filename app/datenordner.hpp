#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// Der Datenordner beim Start: aus Umgebung, Einstellungsdatei oder Vorgabe, mit
// Schreibtest, Ordnerwahl und dem Angebot, die alten Daten mitzunehmen.
namespace app {

// Bekommt den Hinweistext, gibt den gewaehlten Ordner oder nichts (abgebrochen).
using Ordnerwahl = std::function<std::optional<std::filesystem::path>(const std::string& titel)>;
// Bekommt den bisherigen und den neuen Ordner; true heisst: die Daten kopieren.
using Rueckfrage = std::function<bool(const std::filesystem::path& bisher, const std::filesystem::path& neu)>;

// Die Umgebungsvariablen, die den Datenordner bestimmen. Eine Variable gilt als
// gesetzt, sobald es sie gibt, auch mit leerem Wert.
struct DatenordnerUmgebung {
  std::optional<std::string> datenordner = std::nullopt;      // KADU_DATENORDNER
  std::optional<std::string> einstellungen = std::nullopt;    // KADU_EINSTELLUNGEN
  std::optional<std::string> xdg_config_home = std::nullopt;  // XDG_CONFIG_HOME
  std::optional<std::string> xdg_data_home = std::nullopt;    // XDG_DATA_HOME
  std::optional<std::string> home = std::nullopt;             // HOME
  std::optional<std::string> userprofile = std::nullopt;      // USERPROFILE

  static DatenordnerUmgebung aus_prozess();
};

// Die Einstellungsdateien in der Reihenfolge, in der sie gelesen und beschrieben werden.
std::vector<std::filesystem::path> einstellungsdateien(const DatenordnerUmgebung& umgebung);
// "Kadu-Tool" unter XDG_DATA_HOME, sonst unter ".local/share" im Heimordner.
std::filesystem::path standard_datenordner(const DatenordnerUmgebung& umgebung);

// Der Datenordner oder ein Fehlertext. Danach gibt es den Ordner, er hat den
// Schreibtest bestanden und (nach bestem Bemuehen) die Rechte 0700.
std::expected<std::filesystem::path, std::string> ermittle_datenordner(const Ordnerwahl& ordnerwahl,
                                                                      const Rueckfrage& rueckfrage,
                                                                      const DatenordnerUmgebung& umgebung);
std::expected<std::filesystem::path, std::string> ermittle_datenordner(const Ordnerwahl& ordnerwahl,
                                                                      const Rueckfrage& rueckfrage);

// Fuer Aufrufer, die keinen Dialog zeigen duerfen: waehlt nichts, antwortet nein.
std::optional<std::filesystem::path> ohne_ordnerwahl(const std::string& titel);
bool ohne_rueckfrage(const std::filesystem::path& bisher, const std::filesystem::path& neu);

// Liegt schon eine Veranstaltungsdatenbank im Ordner? Nur das Vorhandensein zaehlt.
bool enthaelt_veranstaltungen(const std::filesystem::path& ordner);

// Legt den Ordner an, schreibt eine Probedatei und entfernt sie; der erste Fehler zaehlt.
std::error_code pruefe_schreibbar(const std::filesystem::path& ordner);
// Lesbar und mit mindestens einem Eintrag, der kein Rest des Schreibtests ist.
bool hat_inhalt(const std::filesystem::path& ordner);

struct Kopiermenge {
  std::uint64_t dateien = 0;
  std::uint64_t bytes = 0;
};
// Kopiert einen Ordnerbaum (ohne Reste des Schreibtests); Verweise werden als ihr Ziel kopiert.
std::expected<Kopiermenge, std::error_code> kopiere_ordner(const std::filesystem::path& quelle,
                                                           const std::filesystem::path& ziel);
// Kopiert den Inhalt in den neuen Ordner und vergleicht danach Dateizahl und Bytes.
// Der bisherige Ordner wird nie veraendert.
std::expected<void, std::string> verschiebe_datenordner(const std::filesystem::path& bisher,
                                                        const std::filesystem::path& neu);

}  // namespace app
