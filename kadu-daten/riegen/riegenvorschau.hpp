#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/riegen/riegenbildung.hpp"
#include "kadu-daten/riegen/riegenplanung.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Riegen nach einer Teilnehmeraenderung nachfuehren und fuer das Teilnehmer-
// formular vorhersagen, in welche Riegen ein Teilnehmer kaeme. Die Kriterien der
// letzten Bildung stehen nirgends sonst: sie sind die der neuesten Riege.
namespace kadu_daten {

// Ein Eintrag der Vorschau, in Disziplinreihenfolge.
struct Vorschautreffer {
  std::string disziplin_name;               // Name, mit Kennwert dahinter, wo es einen gibt
  std::optional<std::int64_t> riege_nummer;  // die Nummer der Riege, in die er kaeme
  bool neu = false;                          // es gibt die Riege noch nicht

  bool operator==(const Vorschautreffer&) const = default;
};

// Die Kriterien der neuesten Riege; ohne gespeicherte Kriterien aus der Form der
// Gruppenschluessel erschlossen ("klasse", wenn keiner " - " enthaelt). Nichts,
// wenn es keine Riegen gibt oder die Kriterien unklar sind; ein unlesbarer
// Kriterientext ist der Fehler Wert in "riege.kriterien".
Ergebnis<std::optional<Riegenkriterien>> letzte_riegenkriterien(Verbindung& verbindung);

// Der Gruppenschluessel, den eine Bildung mit diesen Kriterien dem Teilnehmer gibt.
std::string riegen_gruppenschluessel(const Schueler& schueler, const Riegenkriterien& kriterien, std::int64_t jahr);

// Jede Disziplin des Geschlechts, deren Bereich passt, mit der Riege, in die der
// Teilnehmer mit diesen Formularwerten kaeme. Nichts ohne Kriterien einer Bildung.
// Prueft weder Behinderungsklasse noch die Auswahl je Kategorie der Planung.
Ergebnis<std::optional<std::vector<Vorschautreffer>>> riegen_vorschau(Verbindung& verbindung, bool maennlich,
                                                                     std::string_view klasse,
                                                                     std::int64_t geburtsjahr, std::int64_t jahr,
                                                                     kadu_kern::Wertungssystem wertungssystem);

// Wiederholt die letzte Bildung mit ihren Kriterien (eigene Transaktion: der
// Aufrufer haelt keine). Nichts, und nichts geaendert, ohne Kriterien einer Bildung.
Ergebnis<std::optional<Riegenbildungsergebnis>> riegen_nachfuehren(Verbindung& verbindung, std::int64_t jahr,
                                                                   kadu_kern::Wertungssystem wertungssystem);

}  // namespace kadu_daten
