#pragma once

#include "kadu-kern/import/import_fehler.hpp"
#include "kadu-kern/import/zellwert.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Hochgeladene Arbeitsmappen (XLSX, XLSM) als Zeilen von Zellwerten, mit Grenzen
// gegen Archive, die riesig entpacken, und Blaetter absurder Groesse.
namespace kadu_kern {

inline constexpr std::uint64_t XlsxHoechsteTeile = 10000;
inline constexpr std::uint64_t XlsxHoechsteBytesJeTeil = 64ull << 20;
inline constexpr std::uint64_t XlsxHoechsteBytesGesamt = 128ull << 20;
inline constexpr std::uint64_t XlsxHoechsteZeile = 199999;   // ab 0
inline constexpr std::uint64_t XlsxHoechsteSpalte = 999;     // ab 0, Spalte ALL
// Text aller Zellen zusammen: ein geteilter Text zaehlt bei jeder Zelle, die ihn
// nennt, denn jede bekommt ihre Kopie.
inline constexpr std::uint64_t XlsxHoechsteTextbytes = 64ull << 20;

// Das aktive Blatt (sonst das erste), Zeile r der Liste ist Zeile r + 1 des Blatts,
// Spalte 0 ist A; Zeilen ohne Zellen sind leer, dazwischen steht Leer. Jeder Teil
// des Archivs wird vor dem ersten XML entpackt gezaehlt, keiner Groessenangabe wird
// geglaubt. Zahlen ohne Nachkommateil unter 1e15 werden Ganzzahl, Datumszellen Datum
// ("2016-05-03 00:00:00"), reine Zeiten Text ("08:30:00"), Fehlerwerte ihr Text.
// Mehr als XlsxHoechsteTextbytes Text in den Zellen lehnt das Lesen ab.
std::expected<Tabelle, ImportFehler> lies_xlsx(std::string_view bytes);

// Wie lies_xlsx, dazu welches Blatt gelesen wurde: die Vorschau nennt es, denn ist
// ein Hinweisblatt aktiv, fehlen sonst unerklaert alle Spalten.
struct XlsxBlatt {
  Tabelle tabelle;
  std::string name;
  bool aktiv = true;  // das aktive Blatt der Mappe; sonst das erste, weil activeTab ausserhalb lag
  std::vector<std::string> andere;  // die uebrigen Blaetter in Mappenreihenfolge
};
std::expected<XlsxBlatt, ImportFehler> lies_xlsx_blatt(std::string_view bytes);

}  // namespace kadu_kern
