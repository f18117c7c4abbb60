#pragma once

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/import/import_fehler.hpp"
#include "kadu-kern/import/schueler_import.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

// Der Teilnehmerimport ueber dem Datenordner: die hochgeladenen Dateien in der
// Zwischenablage, ihre Analyse fuer die Vorschau und der Importlauf in die Datenbank.
namespace kadu_daten {

inline constexpr std::string_view Importordnername = "import-zwischenablage";
// Dateien, die niemand mehr importiert (Browser geschlossen), raeumt der naechste Upload weg.
inline constexpr std::chrono::seconds ImportdateiHoechstalter{21600};

enum class SchuelerImportFehlerArt : std::uint8_t {
  Importordner,  // der Ordner der Zwischenablage liess sich nicht anlegen
  Zwischendatei,  // die hochgeladene Datei liess sich nicht speichern
  Datei,          // die gespeicherte Datei liess sich nicht lesen
  Lesen,          // Text oder CSV der Datei unlesbar
  Daten,          // Datenbank
};

// Der Fehler der Importschritte: die Art, der Anzeigetext, die Diagnose.
class [[nodiscard]] SchuelerImportFehler {
 public:
  static SchuelerImportFehler importordner(std::error_code code) {
    return {SchuelerImportFehlerArt::Importordner, code};
  }
  static SchuelerImportFehler zwischendatei(std::error_code code) {
    return {SchuelerImportFehlerArt::Zwischendatei, code};
  }
  static SchuelerImportFehler datei(std::error_code code) { return {SchuelerImportFehlerArt::Datei, code}; }
  static SchuelerImportFehler lesen(kadu_kern::ImportFehler fehler) {
    return {SchuelerImportFehlerArt::Lesen, std::move(fehler)};
  }
  static SchuelerImportFehler daten(DatenFehler fehler) { return {SchuelerImportFehlerArt::Daten, std::move(fehler)}; }

  SchuelerImportFehlerArt art() const { return art_; }
  // "Import-Ordner: ...", "Zwischendatei: ...", der Text des Systems, des Lesers
  // oder des Speichers.
  std::string text() const;
  std::string diagnose() const;
  // Ob der Schritt an vollem Datentraeger oder voller Datenbank scheiterte.
  bool datentraeger_voll() const;
  // Ob sein Festschreiben nicht bestaetigt ist (ein fsync scheiterte).
  bool ungesichert() const;
  // Was der Fehler ueber den Datentraeger sagt (wie DatenFehler::datentraegerfall; ein
  // Fehler des Systems mit EIO ist nicht bestaetigt).
  Datentraegerfall datentraegerfall() const;

 private:
  using Ursache = std::variant<std::error_code, kadu_kern::ImportFehler, DatenFehler>;
  SchuelerImportFehler(SchuelerImportFehlerArt art, Ursache ursache) : art_(art), ursache_(std::move(ursache)) {}

  SchuelerImportFehlerArt art_;
  Ursache ursache_;
};

template <typename T>
using ImportErgebnisOder = std::expected<T, SchuelerImportFehler>;

// ---------------------------------------------------------------- Zwischenablage

// "import-zwischenablage" im Datenordner, mit allen fehlenden Eltern angelegt und
// dann auf 0700 gesetzt (scheitert das, bleibt es dabei).
ImportErgebnisOder<std::filesystem::path> importordner(const std::filesystem::path& datenordner);

// Loescht jede regulaere Datei (Verweise nicht verfolgt), deren Aenderungszeit mehr
// als ImportdateiHoechstalter vor `jetzt` liegt; genau so alt bleibt sie. Fehler sind still.
void alte_importdateien_loeschen(const std::filesystem::path& ordner, std::chrono::system_clock::time_point jetzt);

// 24 Zufallsbytes des Systems als 32 Zeichen base64url ohne Auffuellung; nichts ohne Zufall.
std::optional<std::string> neue_importkennung();

// 20 bis 64 Zeichen aus A-Z, a-z, 0-9, "-" und "_": nur so eine Kennung nennt je eine Datei.
bool ist_importkennung(std::string_view kennung);

// ".csv", ".xlsx" oder ".xlsm" nach dem klein geschriebenen Dateinamen, sonst nichts.
std::optional<std::string_view> importendung(std::string_view dateiname);

// Ob der Pfad eine Arbeitsmappe nennt (endet klein geschrieben auf ".xlsx" oder ".xlsm").
bool ist_xlsx_datei(const std::filesystem::path& pfad);

// Die gespeicherte Datei einer Sitzung: nichts, wenn die Kennung fehlt, die Form
// verletzt oder nicht die der Sitzung ist (das alles, bevor die Platte gefragt wird);
// sonst die erste regulaere Datei der Kennung mit .csv, .xlsx, .xlsm.
ImportErgebnisOder<std::optional<std::filesystem::path>> importdatei_finden(
    const std::filesystem::path& datenordner, const std::optional<std::string>& sitzungskennung,
    const std::optional<std::string>& kennung);

// Legt die Datei neu (O_EXCL) mit 0600 an und schreibt die Bytes unveraendert.
ImportErgebnisOder<void> importdatei_schreiben(const std::filesystem::path& pfad, std::string_view bytes);

// ---------------------------------------------------------------- Analyse

struct MehrdeutigeSpalte {
  std::string original;
  std::vector<std::string> moegliche_zuordnungen;
};

struct UnklaresGeschlecht {
  std::uint64_t zeile = 0;
  std::string wert;  // der Text der Zelle, ungetrimmt
  std::string vorname;
  std::string nachname;
  std::string klasse;
};

// Eine Zeile, deren Name ein "?" enthaelt: die Datei hat dort einen Buchstaben verloren.
struct NameMitFragezeichen {
  std::uint64_t zeile = 0;
  std::string vorname;
  std::string nachname;
  std::string klasse;
};

// Welches Blatt einer Arbeitsmappe gelesen wurde.
struct Blattangabe {
  std::string name;
  bool aktiv = true;                // das aktive Blatt; sonst das erste
  std::vector<std::string> andere;  // die uebrigen Blaetter
};

// Die Vorschau einer hochgeladenen Datei.
struct ImportAnalyse {
  kadu_kern::Spaltenzuordnung spalten_vorschlaege;
  std::vector<MehrdeutigeSpalte> mehrdeutige_spalten;
  std::vector<UnklaresGeschlecht> unklare_geschlechter;
  std::vector<std::string> fehlende_spalten;
  std::uint64_t gesamt_zeilen = 0;  // Nummer der letzten gepruefen Zeile (Kopf ist 1)
  std::uint64_t gueltige_zeilen = 0;
  std::vector<std::string> fehler;  // hoechstens ein Eintrag; dann ist alles andere leer
  std::vector<kadu_kern::AbgelehnteZeile> problematische_zeilen;
  std::vector<NameMitFragezeichen> namen_mit_fragezeichen;  // sie werden trotzdem importiert
  // Fehlt eine Pflichtspalte, erklaert die Seite warum: was in der ersten Zeile steht
  // und welche Ueberschriften je fehlendem Feld gesucht wurden.
  std::vector<std::string> kopfzeile;
  std::vector<std::string> gesuchte_kopftexte;
  std::string kopfzeilen_hinweis;  // was zur ersten Zeile zu tun ist
  std::optional<Blattangabe> blatt;  // nur Arbeitsmappen
};

// Liest und prueft die gespeicherte Datei, ohne die Datenbank zu beruehren.
// Unlesbare Dateien, die man dem Benutzer erklaeren kann, stehen in `fehler`; ein
// CSV-Fehler oder eine unlesbare Textdatei ist ein Fehler.
ImportErgebnisOder<ImportAnalyse> analysiere_importdatei(const std::filesystem::path& pfad, std::int64_t bezugsjahr);

// ---------------------------------------------------------------- Importlauf

// Was das Vorschauformular dem Lauf mitgibt.
struct ImportVorgaben {
  kadu_kern::Spaltenzuordnung spalten;  // (Kopftext, Feldtext); nur fuer Textdateien
  kadu_kern::Geschlechtswahl geschlechter;
  std::map<std::int64_t, kadu_kern::Korrekturzeile> korrekturen;
};

// Liest die Datei erneut, ordnet zu, prueft, ueberspringt Bekannte und fuegt alle
// neuen Teilnehmer ein und nummeriert sie, wenn die Veranstaltung schon Nummern
// vergeben hat, beides in einer Transaktion: ganz oder gar nicht. Eine korrigierte
// Zeile behaelt die Behinderungsklasse und den Vermerk divers ihrer eigenen Zeile, und
// Geschlecht oder Geburtsangabe der Datei, wo die Korrektur sie leer laesst.
ImportErgebnisOder<kadu_kern::ImportErgebnis> importiere_schueler(Verbindung& verbindung,
                                                                  const std::filesystem::path& pfad,
                                                                  const ImportVorgaben& vorgaben,
                                                                  std::int64_t bezugsjahr);

// Eine Zeile des Korrekturformulars: die fuenf Texte, dazu die Behinderungsklasse
// (Code oder leer), der Vermerk divers und die Texte von Geschlecht und Geburtsangabe,
// die die Ergebnisseite von der Zeile der Datei mitgibt; diese gelten, wo die
// Korrektur das Feld leer laesst.
struct Korrekturformularzeile {
  std::int64_t zeile = 0;
  kadu_kern::Korrekturzeile texte;
  std::string behinderungsklasse;
  bool divers = false;
  std::string geschlecht_datei;
  std::string geburt_datei;
};

// Prueft die Zeilen in ihrer Reihenfolge gegen die jetzt gespeicherten Teilnehmer,
// fuegt die brauchbaren ein und nummeriert nach wie der Importlauf.
ImportErgebnisOder<kadu_kern::ImportErgebnis> korrekturen_speichern(Verbindung& verbindung,
                                                                    const std::vector<Korrekturformularzeile>& zeilen,
                                                                    std::int64_t bezugsjahr);

// Die Identitaeten aller gespeicherten Teilnehmer, wie gespeichert.
Ergebnis<kadu_kern::Identitaeten> bekannte_identitaeten(Verbindung& verbindung);

// Fuegt die Liste in einer Transaktion (BEGIN IMMEDIATE, oder der offenen des
// Aufrufers) ein, ganz oder gar nicht.
// Innerhalb der Transaktion werden die gespeicherten Teilnehmer erneut gelesen: wer
// inzwischen (durch einen gleichzeitigen Import) da ist, wird uebersprungen statt
// doppelt gespeichert, und `ergebnis` zaehlt ihn um.
Ergebnis<void> schueler_einfuegen(Verbindung& verbindung, const std::vector<kadu_kern::ImportSchueler>& liste,
                                  kadu_kern::ImportErgebnis& ergebnis);

// Ob schon ein Teilnehmer eine Nummer ueber 0 hat.
Ergebnis<bool> nummerierung_vorhanden(Verbindung& verbindung);

// Nach dem Einfuegen: hat die Veranstaltung schon Nummern, bekommen alle ohne die
// naechsten. Der Importlauf ruft es in der Transaktion des Einfuegens.
Ergebnis<void> nummern_nachziehen(Verbindung& verbindung, kadu_kern::ImportErgebnis& ergebnis);

}  // namespace kadu_daten
