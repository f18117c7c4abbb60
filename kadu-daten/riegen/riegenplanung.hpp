#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Riegenplanung: welche Disziplinen jeder Teilnehmer nimmt und in welche Gruppe
// einer Disziplin er nach den gewaehlten Kriterien faellt. Liest nur.
namespace kadu_daten {

// Die Kriterienwoerter einer Riegenbildung in der gewaehlten Reihenfolge
// ("klasse", "disziplin", "geschlecht", "altersklasse", "klasse_desc", ...).
using Riegenkriterien = std::vector<std::string>;

// Ein Knoten des Gruppenbaums: der Schluesselteil dieser Ebene, darunter die
// Gruppen des naechsten Kriteriums oder, auf der letzten Ebene, die Mitglieder.
// Der Baum leiht sich die Teilnehmer.
struct Gruppenknoten {
  std::string schluessel;
  std::variant<std::vector<Gruppenknoten>, std::vector<const Schueler*>> inhalt;

  const std::vector<Gruppenknoten>* kinder() const { return std::get_if<0>(&inhalt); }
  const std::vector<const Schueler*>* mitglieder() const { return std::get_if<1>(&inhalt); }
};

// Ein Blatt des abgeflachten Baums: die Schluesselteile von der Wurzel bis hier.
struct Riegengruppe {
  std::vector<std::string> schluesselteile;
  std::vector<const Schueler*> mitglieder;
};

// Der Plan einer Disziplin: Gruppenschluessel und Mitglieder in Planreihenfolge;
// leer, wenn niemand die Disziplin nimmt.
struct Disziplinplan {
  Disziplin disziplin;
  std::vector<std::pair<std::string, std::vector<const Schueler*>>> gruppen;
};

// Das Ergebnis der Planung: die gelesenen Teilnehmer und die Plaene, die auf sie
// zeigen. Nur verschiebbar, damit kein Plan auf eine verlassene Kopie zeigt.
struct Riegenplan {
  std::vector<Schueler> schueler;
  std::vector<Disziplinplan> disziplinen;  // je Disziplin eine, nach aufsteigender id

  Riegenplan() = default;
  Riegenplan(Riegenplan&&) = default;
  Riegenplan& operator=(Riegenplan&&) = default;
  Riegenplan(const Riegenplan&) = delete;
  Riegenplan& operator=(const Riegenplan&) = delete;
};

// Liest alle Teilnehmer und Disziplinen und plant die Riegen: im Wettbewerb nach
// Klassenstufen, sonst nach Alter. Der reine Klassenmodus gruppiert nur nach dem Klassentext.
Ergebnis<Riegenplan> plane_riegen(Verbindung& verbindung, const Riegenkriterien& kriterien, std::int64_t jahr,
                                  kadu_kern::Wertungssystem wertungssystem, bool nur_klasse);

// Gruppiert die Teilnehmer rekursiv nach den Kriterien; Gruppen in der Reihenfolge
// ihres ersten Mitglieds, Mitglieder in ihrer Reihenfolge.
std::vector<Gruppenknoten> gruppiere_nach_kriterien(std::span<const Schueler* const> schueler,
                                                    std::span<const std::string> kriterien, std::int64_t jahr);

// Die Blaetter des Baums, Tiefe zuerst.
std::vector<Riegengruppe> gruppen_abflachen(const std::vector<Gruppenknoten>& knoten);

}  // namespace kadu_daten
