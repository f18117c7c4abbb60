#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-server/schichten.hpp"

// Schicht 10 (Huelle um den Handler): macht aus einer Ausnahme der Seite oder einer
// Antwort mit Fehlerbericht einen Bericht in error.log, eine Protokollzeile und die
// Fehlerseite. Abweisungen der Tore davor laufen nicht durch sie. Scheitert eine Antwort
// am Datentraeger (voll, nicht sicher angenommen), schreibt nur die erste einer Stoerung
// Bericht und Zeile; die weiteren zaehlt das Protokoll (kadu_daten::melde_stoerung), und
// ein Schreiben bekommt statt der Fehlerseite die Seite, die sagt, was gilt (503).
namespace kadu_server {

class Zustand;

// Was ein anderes Geraet statt des Berichts sieht (vier Zeilen, ohne Umbruch am Ende).
std::string bericht_fuer_anderes_geraet(std::string_view kennung);

Huelle fehlerseite_abfangen(std::shared_ptr<Zustand> zustand);

// Was der Bericht ueber die Anfrage sagt: Aufruf, Namen der Suchparameter, Geraet,
// Laufzeit, Browser und die Veranstaltung der Anfrage (schon bestimmt, sonst die aktive).
kadu_daten::FehlerberichtKontext bericht_kontext(const Anfrage& anfrage, const Zustand& zustand);
// Legt den Bericht ab, schreibt ihn auf die Fehlerausgabe und eine ERROR-Zeile ins
// Programmprotokoll: fuer die Fehlerseite und fuer Ausnahmen vor ihr.
// `anlass` beginnt Fehlerausgabe und Zeile.
kadu_daten::AbgelegterBericht melde_anfragefehler(const Zustand& zustand, kadu_daten::FehlerberichtArt art,
                                                  const kadu_daten::FehlerberichtKontext& kontext,
                                                  std::string_view fehlertext,
                                                  std::string_view anlass = "Unbehandelter Fehler");

}  // namespace kadu_server
