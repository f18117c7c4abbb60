#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/eingabeformat.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <optional>

// Die Verbindung einer Disziplinzeile der Veranstaltung mit ihrer Konfiguration
// im eingebauten Regelwerk, und was Erfassung und Speichern daraus brauchen.
namespace kadu_daten {

// Die Konfiguration zum config_key der Zeile im Regelwerk des Wertungssystems
// (nie null); ein leerer oder unbekannter Schluessel ist ein Veranstaltungsfehler.
Ergebnis<const kadu_kern::DisziplinKonfiguration*> disziplin_konfiguration(kadu_kern::Wertungssystem wertungssystem,
                                                                          const Disziplin& disziplin);

// Die Konfiguration mit dem Sprintformat der Veranstaltung und der Zeitnahme der
// Teilnahme; ohne Messmethode gilt Handzeitnahme. Dieselben Fehler wie oben.
Ergebnis<kadu_kern::DisziplinKonfiguration> wirksame_konfiguration(const kadu_kern::Wertungsmodus& modus,
                                                                   const Disziplin& disziplin,
                                                                   std::optional<kadu_kern::Messmethode> messmethode);

// Der Wert, der gespeichert wird: Sprintzeiten auf die wirksamen Stellen gerundet
// (halb von Null weg auf dem kuerzesten Dezimaltext), alles andere wie eingegeben.
Ergebnis<std::optional<double>> leistung_fuer_speicherung(std::optional<double> leistung,
                                                          const kadu_kern::Wertungsmodus& modus,
                                                          const Disziplin& disziplin,
                                                          kadu_kern::Messmethode messmethode);

}  // namespace kadu_daten
