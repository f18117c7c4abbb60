#pragma once

#include <vector>

#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-server/formular.hpp"
#include "kadu-server/routen.hpp"

// Layout-Editor der Urkunden und seine Live-Vorschau.
namespace kadu_server::seiten {

std::vector<Route> urkunden_layout_routen();

// Setzt die Felder des Editors in ein Layout (kein Objekt: nur die Begrenzung von
// Veranstalter und Datum). Felder heissen "<typ>__<element>__<eigenschaft>"; Zahlen
// (Komma oder Punkt, Unterstriche und Leerraum am Rand fallen weg) ersetzen den
// Wert an seiner Stelle oder kommen hinten dazu, was sich nicht lesen laesst,
// bleibt. Jeder Schalter jedes Typs ist danach genau dann an, wenn sein Feld
// gesendet wurde. "schriftart" mit einer gueltigen Kennung setzt die Schrift; die
// Vorgabeschrift entfernt den Eintrag.
void layout_formular_lesen(kadu_daten::JsonWert& layout, const Formularpaare& felder);

}  // namespace kadu_server::seiten
