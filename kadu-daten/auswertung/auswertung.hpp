#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"
#include "kadu-kern/auswertung.hpp"
#include "kadu-kern/eingabeformat.hpp"
#include "kadu-kern/tabellen.hpp"

#include <cstdint>
#include <span>
#include <vector>

// Die Auswertung einer Veranstaltung: wer mit welcher Summe welche Urkunde bekommt,
// wer noch unvollstaendig ist, wer sich nicht einstufen laesst und wer wegen seiner
// Behinderungsklasse Fragen offen hat. Jeder Aufruf liest die Tabellen neu und
// schreibt nichts.
//
//   auto schueler = lade_schueler_sortiert(db);          // die Reihenfolge aller Seiten
//   auto auswertung = auswertung_berechnen(db, veranstaltung.wertungsgrundlage(), *schueler);
namespace kadu_daten {

// Alle Teilnehmer in der Reihenfolge der Auswertungs- und Urkundenseiten.
Ergebnis<std::vector<Schueler>> lade_schueler_sortiert(Verbindung& verbindung);
// Sortiert nach kadu_kern::SchuelerSortierschluessel, stabil.
void sortiere_schueler(std::vector<Schueler>& schueler);

// Die vier Tabellen einer Veranstaltung, ganz geladen, jede nach id.
using Veranstaltungsdaten = kadu_kern::Veranstaltungsdaten;
Ergebnis<Veranstaltungsdaten> lade_veranstaltungsdaten(Verbindung& verbindung);

// Wertet die gegebenen Teilnehmer aus; zaehlt wird nur ihre id, gelesen wird jeder
// neu aus der Datenbank, und eine unbekannte id faellt weg. Plaetze des
// "wettbewerb" entstehen immer ueber die ganze Veranstaltung.
Ergebnis<kadu_kern::Auswertung> auswertung_berechnen(Verbindung& verbindung, const Wertungsgrundlage& grundlage,
                                                     std::span<const Schueler> schueler);

// Was jede Seite der Auswertung braucht, einmal geladen: die Tabellen, alle
// Teilnehmer in der Reihenfolge der Seiten und ihre Auswertung.
struct AusgewerteteVeranstaltung {
  Veranstaltungsdaten daten;
  std::vector<Schueler> schueler;  // sortiert
  kadu_kern::Auswertung auswertung;
};
Ergebnis<AusgewerteteVeranstaltung> werte_veranstaltung_aus(Verbindung& verbindung, const Wertungsgrundlage& grundlage);

// Dasselbe ueber schon geladenen Tabellen.
kadu_kern::Auswertung werte_aus(const Veranstaltungsdaten& daten, std::int64_t wettkampfjahr,
                                const kadu_kern::Wertungsmodus& modus, std::span<const Schueler> schueler);

}  // namespace kadu_daten
