#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Riegen, wie sie gelistet und gedruckt werden: ihre Reihenfolge, ihre
// einzeilige Beschreibung und die Blaetter der Druckansicht mit den Mitgliedern.
namespace kadu_daten {

// Stabil nach Nummer, bei gleicher Nummer nach id.
void sortiere_riegen_nach_nummer(std::vector<Riege>& riegen);

// "Sprint | 50m | 9–12 Jahre | Jungen | Klasse 5a | Jahrgang 2015": Name,
// Kennwert (wenn nicht leer), Alters- oder Klassenangabe, Geschlecht, die Klasse
// aus dem Gruppenschluessel an der Stelle von "klasse" in den gespeicherten
// Kriterien, dann die Teile des Schluessels, die sonst nicht zu sehen sind (der
// Jahrgang), damit sich die Riegen einer Disziplin auseinanderhalten lassen.
std::string riegen_beschreibung(const Disziplin& disziplin, std::string_view gruppenschluessel,
                                const std::optional<std::string>& kriterien, kadu_kern::Wertungssystem wertungssystem);

struct Riegenblatt {
  Riege riege{};
  Disziplin disziplin{};
  std::string beschreibung{};
  std::vector<Schueler> mitglieder{};  // nach Nachname, Vorname (je gefaltet, dann genau), id
};

// Alle Riegen in Riegenreihenfolge mit ihren Teilnehmern; jede Tabelle wird einmal
// gelesen. Riegen ohne Disziplin und Teilnahmen ohne Teilnehmer fallen weg.
Ergebnis<std::vector<Riegenblatt>> lade_riegenblaetter(Verbindung& verbindung,
                                                       kadu_kern::Wertungssystem wertungssystem);

}  // namespace kadu_daten
