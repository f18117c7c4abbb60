#pragma once

#include "kadu-kern/import/import_fehler.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// CSV-Leser fuer hochgeladene Teilnehmerlisten: doppelte Anfuehrungszeichen, ein
// verdoppeltes steht im Feld fuer eines, Zeilen enden nur nach LF.
namespace kadu_kern {

using CsvZeile = std::vector<std::string>;

// Paare (Schluessel, Wert) in Reihenfolge, Schluessel eindeutig; kein Wert, wo die
// Zeile zu kurz war. Ueber Kopftexte gelesen oder nach Importfeldern umgeschluesselt.
using Datensatz = std::vector<std::pair<std::string, std::optional<std::string>>>;

class CsvLeser {
 public:
  CsvLeser(std::string text, char trenner) : text_(std::move(text)), trenner_(trenner) {}

  // Eine Zeile (auch ohne Felder, fuer eine Leerzeile), nichts am Ende der Daten,
  // oder ein Fehler: ein einzelnes CR mitten in der Zeile, ein Anfuehrungszeichen,
  // das bis zum Ende offen bleibt. Nach einem Fehler wird der Leser nicht weiter benutzt.
  std::expected<std::optional<CsvZeile>, ImportFehler> naechste_zeile();

 private:
  std::string text_;
  char trenner_;
  std::size_t position_ = 0;
  std::uint64_t zeilennummer_ = 0;  // der zuletzt gelesenen Zeile, ab 1
};

// Liest den dekodierten Text mit dem gefundenen Trennzeichen ("," oder ";").
CsvLeser lies_csv(std::string text, char trenner);

// Setzt einen Schluessel: ersetzt den Wert an seiner Stelle oder haengt ihn an.
void datensatz_setzen(Datensatz& satz, std::string_view schluessel, std::optional<std::string> wert);

// Die naechste Zeile mit Feldern als Datensatz ueber dem Kopf: ueberzaehlige Werte
// entfallen, fehlende werden kein Wert. Ein doppelter Kopftext haelt den Wert seines
// letzten Vorkommens an der Stelle des ersten.
std::expected<std::optional<Datensatz>, ImportFehler> naechster_datensatz(CsvLeser& leser,
                                                                        const std::vector<std::string>& kopf);

}  // namespace kadu_kern
