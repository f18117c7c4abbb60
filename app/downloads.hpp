#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Zertifikats-PDFs und Downloads, die das Hauptfenster nicht selbst laedt: vom
// eigenen Server holen, speichern und (PDF) mit dem Standardprogramm oeffnen oder
// (Download) ueber den Speicherdialog von zenity ablegen. Liefert der Server nicht,
// was erwartet war, zeigt das Hauptfenster das Ziel selbst. Was die Webansicht selbst
// herunterlaedt (Formularposts wie die Schluesseldatei, Archive), geht danach denselben
// Weg: jede Datei mit Schuelerdaten ausserhalb des Datenordners liegt nur fuer den
// Benutzer lesbar (0600).
namespace app {

struct LokaleAntwort {
  std::string kopf;    // Statuszeile und Kopfzeilen, UTF-8 (ungueltiges ersetzt)
  std::string koerper;  // die rohen Bytes nach der Leerzeile
};

inline constexpr std::chrono::seconds LokaleLesefrist{120};

// Ein HTTP/1.0-GET an 127.0.0.1 ohne Cookie; der Fehler ist ein Text.
std::expected<LokaleAntwort, std::string> lokal_abrufen(std::uint16_t port, std::string_view ziel,
                                                        std::chrono::milliseconds lesefrist = LokaleLesefrist);
// " 200" in der ersten Zeile.
bool status_ok(const LokaleAntwort& antwort);
// Status 200 und irgendwo im Kopf (ohne Gross- und Kleinschreibung) "application/pdf".
bool ist_pdf(const LokaleAntwort& antwort);

// Der Dateiname aus content-disposition, als Parameter nach RFC 6266 gelesen (filename*
// in UTF-8 vor filename), bereinigt; nichts, wenn keiner brauchbar ist.
std::optional<std::string> dateiname_aus_antwort(std::string_view kopf);
// "Downloads" im Heimordner (HOME, sonst USERPROFILE), sonst der Heimordner selbst;
// ohne Heimordner nichts: der gemeinsame temporaere Ordner ist kein Ziel fuer Schuelerdaten.
std::optional<std::filesystem::path> download_ordner();
// Der Ordner fuer Dateien, die das Programm nur schreibt, um sie zu oeffnen (PDFs fuer
// Betrachter und Druck, Downloads ohne gewaehlten Ort): "kadu-tool" unter
// XDG_RUNTIME_DIR, sonst "kadu-tool-<uid>" im temporaeren Ordner (TMPDIR, sonst /tmp),
// nur fuer den Benutzer (0700, ein echter Ordner von ihm). Der Fehler ist ein Text.
std::expected<std::filesystem::path, std::string> oeffnungsordner();
// Beim Start: entfernt, was ein frueherer Lauf dort zum Oeffnen abgelegt hat (auch
// halb geladene Downloads der Webansicht).
void leere_oeffnungsordner();
// Der Name, oder der erste freie von "S (2).E" bis "S (99999).E" ("S (2)" ohne Endung).
std::filesystem::path freier_dateiname(const std::filesystem::path& ordner, std::string_view name);
// "window.location.href = "...";" mit dem Ziel als Skripttext.
std::string navigationsskript(std::string_view ziel);

// Was eine Aktion vom Fenster braucht.
struct Aktionsumgebung {
  std::uint16_t port = 0;
  // Laesst das Ziel einmal durch und zeigt es im Hauptfenster.
  std::function<void(const std::string& ziel)> navigiere_hauptfenster;
  // Eine Zeile fuer die Standardfehlerausgabe (ohne Zeilenende).
  std::function<void(const std::string& zeile)> melde;
  // Sagt dem Benutzer im Fenster, dass eine Datei nicht geschrieben wurde: was (die
  // Ueberschrift) und warum.
  std::function<void(const std::string& was, const std::string& grund)> zeige_fehler;
  std::chrono::milliseconds lesefrist = LokaleLesefrist;
};

// Speichert ein PDF unter freiem Namen im Oeffnungsordner (0600) und oeffnet es mit xdg-open.
void oeffne_pdf(const Aktionsumgebung& umgebung, const std::string& ziel);
// Holt das Ziel und legt es mit lege_download_ab ab; oeffnet nichts.
void speichere_datei(const Aktionsumgebung& umgebung, const std::string& ziel);
// Der eine Weg jeder heruntergeladenen Datei: fragt mit zenity nach dem Speicherort
// und schreibt dort (eine vorhandene Datei wird ersetzt, der Dialog hat gefragt). Ohne
// Dialog geht sie unter freiem Namen in den Download-Ordner, ohne ihn in den
// Oeffnungsordner. Immer nur fuer den Benutzer lesbar (0600), gleich welche
// Dateierstellungsmaske gilt.
void lege_download_ab(const Aktionsumgebung& umgebung, const std::string& name, std::string_view bytes);

// Downloads der Webansicht: sie schreibt in eine Datei in einem neuen Ordner im
// Oeffnungsordner (0700); nichts, wenn der Oeffnungsordner abgelehnt ist (dann schon
// gemeldet, auch im Fenster).
std::optional<std::filesystem::path> webdownload_ziel(const Aktionsumgebung& umgebung);
// Nach dem fertigen Download: nimmt die Datei aus ihrem Ordner, entfernt ihn und legt
// sie mit lege_download_ab unter dem Namen ab.
void uebernimm_webdownload(const Aktionsumgebung& umgebung, const std::filesystem::path& datei,
                           const std::string& name);
// Nach einem abgebrochenen oder gescheiterten Download: entfernt die Datei samt Ordner.
void verwirf_webdownload(const std::filesystem::path& datei);

}  // namespace app
