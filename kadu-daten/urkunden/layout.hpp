#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string_view>

#include "kadu-daten/grundlagen/json_text.hpp"

// Das Urkundenlayout einer Veranstaltung ("urkunden_layout.json"): je Urkundentyp
// Seitengroesse und Positionen in mm, Schriftgroessen in Punkt. Ein JSON-Objekt,
// kein fester Satz: unbekannte Mitglieder und Werte unerwarteten Typs bleiben,
// die Reihenfolge der Mitglieder erreicht die gespeicherte Datei.
namespace kadu_daten {

// Das eingebaute Layout ("standardlayout.json", zur Bauzeit eingebettet), genau so
// geschrieben (zwei Leerzeichen Einrueckung, ganze Zahlen ohne Dezimalpunkt, ein
// Zeilenumbruch am Ende).
std::string_view standardlayout();

// Die Datei ueber dem eingebauten Layout, drei Ebenen tief ergaenzt: Fehlendes
// kommt in dessen Reihenfolge hinten dazu, Gespeichertes wird nie ersetzt. Eine
// fehlende, unlesbare oder nicht als Objekt lesbare Datei ergibt das eingebaute
// Layout. Scheitert nie und schreibt nichts.
JsonWert lade_urkunden_layout(const std::filesystem::path& pfad);

// Haelt die Zeile mit Veranstalter und Datum jedes Typs mindestens 10 mm von den
// Seitenraendern entfernt, soweit die Seite das zulaesst; die Zahlform bleibt.
void veranstalter_datum_begrenzen(JsonWert& layout);

}  // namespace kadu_daten
