#pragma once

#include "kadu-daten/auswertung/auswertung.hpp"
#include "plattform/xlsx-schreiber/xlsx_schreiber.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Die Ergebnistabelle zum Weitergeben: eine Zeile je Teilnehmer mit Klasse, Name,
// Geschlecht, Jahrgang, dem gespeicherten Wert jeder Disziplin, Summe, Platz in der
// ganzen Veranstaltung und Urkunde; dazu ihre Form als CSV und als Arbeitsmappe.
namespace kadu_daten {

struct ExportLeer {
  bool operator==(const ExportLeer&) const = default;
};
struct ExportText {
  std::string text;
  bool operator==(const ExportText&) const = default;
};
struct ExportZahl {
  double zahl = 0;  // auch Jahre, Summen und Plaetze
  bool operator==(const ExportZahl&) const = default;
};
using ExportZelle = std::variant<ExportLeer, ExportText, ExportZahl>;

struct ExportTabelle {
  std::vector<std::string> kopfzeile;
  std::vector<std::vector<ExportZelle>> zeilen;  // jede so lang wie die Kopfzeile
};

// Name, bei nicht leerem Kennwert " " und Kennwert, bei nicht leerer Einheit " (Einheit)".
std::string disziplin_spaltentitel(const Disziplin& disziplin);

// Die Tabelle der Veranstaltung: Teilnehmer in der Reihenfolge der Seiten,
// ausgewertet ueber alle; der erste Fehler beendet sie.
Ergebnis<ExportTabelle> export_tabelle(Verbindung& verbindung, const Wertungsgrundlage& grundlage);

// Ein Feld: ein Apostroph vor + - = @ TAB CR am Anfang (keine Formel in der
// Tabellenkalkulation), dann Anfuehrungszeichen, wenn LF, CR, " oder ; vorkommt.
std::string csv_zelle(std::string_view text);
// UTF-8 mit BOM, ";" zwischen Feldern, CR LF nach jeder Zeile; Zahlen mit Komma,
// nie in Anfuehrungszeichen.
std::string csv_text(const ExportTabelle& tabelle);

// Die Breite einer Spalte aus ihrem Titel allein: max(12, Zeichen + 3).
double spaltenbreite(std::string_view titel);
// Die Arbeitsmappe mit dem Blatt "Ergebnisse": fette Kopfzeile, Breiten aus den
// Titeln, Autofilter ueber alle Zeilen, erste Zeile fixiert. Die Datei entsteht
// unter `temp_ordner` und ist danach wieder weg.
xlsx_schreiber::Ergebnis<std::string> xlsx_bytes(const ExportTabelle& tabelle,
                                                 const std::filesystem::path& temp_ordner);

}  // namespace kadu_daten
