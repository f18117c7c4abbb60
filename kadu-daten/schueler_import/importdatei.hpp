#pragma once

// Nur fuer den Teilnehmerimport in kadu-daten: das gemeinsame Lesen der Datei fuer
// Vorschau und Lauf.

#include "kadu-daten/schueler_import/schueler_import.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_daten::importdatei {

// Die Vorschau und der Lauf lesen dieselbe Datei etwas anders: der Lauf nimmt fuer
// Namen den Eingabetext, und ein Zeichensatzfehler laesst ihn scheitern.
enum class Zweck { Analyse, Lauf };

struct Kopf {
  kadu_kern::Spaltenzuordnung vorschlaege;      // (Kopftext, Feldtext)
  std::vector<MehrdeutigeSpalte> mehrdeutige;  // nur Textdateien
  std::vector<std::string> fehlende;
  std::vector<std::string> kopftexte;  // die nicht leeren Texte der ersten Zeile, getrimmt
  kadu_kern::Importquelle quelle = kadu_kern::Importquelle::Text;
  std::optional<Blattangabe> blatt;  // nur Arbeitsmappen
};

// Warum die Datei gar keine Zeilen hat ("Datei nicht lesbar: ...", "Keine Daten",
// "Keine Kopfzeile", "Encoding-Fehler: ..."), sonst nichts.
struct Lesestand {
  std::optional<std::string> fehler;
};

using Zeilenrueckruf = std::function<void(const kadu_kern::Importzeile&)>;

// Liest Kopf und Datenzeilen; jede Datenzeile geht mit ihrer Nummer an auf_zeile.
// `gewaehlt` (die Spaltenwahl des Formulars) gilt nur fuer Textdateien.
ImportErgebnisOder<Lesestand> zeilen_lesen(std::string_view bytes, bool xlsx, Zweck zweck,
                                           const kadu_kern::Spaltenzuordnung& gewaehlt, Kopf& kopf,
                                           const Zeilenrueckruf& auf_zeile);

// Die ganze Datei; ein Fehler mit dem Text des Systems.
ImportErgebnisOder<std::string> datei_lesen(const std::filesystem::path& pfad);

}  // namespace kadu_daten::importdatei
