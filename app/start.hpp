#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "app/datenordner.hpp"
#include "kadu-server/schluesselangaben.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Die Schritte des Programmstarts, die ohne Fenster auskommen.
namespace app {

// Der eine Port des eingebauten Servers; Serverthread, Warten, Fensteradresse und
// Navigationshaken nehmen alle diesen Wert.
inline constexpr std::uint16_t ServerPort = 8765;
inline constexpr std::string_view Supportadresse = "support@kadu-tool.de";

// Liest KADU_DB_KEY einmal und nimmt die Variable aus der Umgebung dieses Prozesses,
// damit kein Kindprozess den Schluessel sieht (zenity, xdg-open, die Prozesse der
// Webansicht, der PDF-Betrachter). Als Erstes im Start zu rufen, bevor ein Thread
// oder ein Kindprozess entsteht: unsetenv ist neben anderen Threads nicht sicher.
std::optional<std::string> nimm_schluessel_aus_umgebung();

// Schritt 1 des Starts mit den beiden zenity-Dialogen; Fehler als Starttext.
std::expected<std::filesystem::path, std::string> ermittle_startordner();
// Schritt 2: Umgebungsvariable, Schluesseldatei, sonst ein neuer Schluessel (siehe
// kadu_daten::schluessel_beim_start). `umgebungswert` ist KADU_DB_KEY oder nullptr.
std::expected<kadu_server::SchluesselAngaben, std::string> ermittle_schluessel(
    const std::filesystem::path& datenordner, const char* umgebungswert);

// Wohin ein Startfehlerbericht geht und was darin steht.
struct Startfehlerbericht {
  std::filesystem::path ordner;
  std::string text;
  // Der Ordner "Kadu-Tool" im gemeinsamen temporaeren Ordner statt des Datenordners.
  bool im_temporaeren_ordner = false;
};
// Findet den Ordner ohne Dialog (sonst "Kadu-Tool" im temporaeren Ordner) und setzt den Text zusammen.
Startfehlerbericht startfehlerbericht(std::string_view meldung, const app::DatenordnerUmgebung& umgebung,
                                      const std::filesystem::path& temporaer);
std::filesystem::path temporaerer_ordner();
std::filesystem::path fehlerlog_von(const std::filesystem::path& datenordner);

// Schreibt den Startfehlerbericht nach "protokoll/error.log" und oeffnet die Datei mit xdg-open.
void melde_startfehler(std::string_view meldung);
// Meldung auf stderr, Bericht, Rueckgabewert 1: das Ende eines gescheiterten Starts.
[[noreturn]] void starte_nicht(std::string_view meldung);

// Der Datenordner fuer Stellen, die ihn sonst nicht bekommen; einmal gesetzt, dann nur gelesen.
void setze_globaler_datenordner(std::filesystem::path ordner);
const std::filesystem::path* globaler_datenordner();

// Fuer jede gescheiterte automatische Sicherung: stderr und, wenn bekannt, das Programmprotokoll.
void melde_sicherungsfehler(const kadu_daten::DatenFehler& fehler);

// Versucht alle `takt` eine Verbindung zu 127.0.0.1:port, bis sie gelingt oder die Frist um ist.
bool warte_auf_server(std::uint16_t port, std::chrono::milliseconds frist = std::chrono::seconds(5),
                      std::chrono::milliseconds takt = std::chrono::milliseconds(50));

std::string fenster_url(std::uint16_t port);

}  // namespace app
