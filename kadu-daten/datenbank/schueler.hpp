#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/tabellen.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Die Teilnehmer einer Veranstaltung (Tabelle schueler).
namespace kadu_daten {

using Schueler = kadu_kern::Schueler;

// Was das Teilnehmerformular liefert: die Felder ohne id und Nummer.
struct Schuelerdaten {
  std::string vorname;
  std::string nachname;
  std::string klasse;
  kadu_kern::Geschlecht geschlecht{};
  std::int64_t geburtsjahr = 0;
  bool divers = false;
  std::optional<std::uint8_t> behinderungsklasse;
  std::optional<bool> nur_zwei_disziplinen_moeglich;
};

// Alle Teilnehmer nach id, ganz oder gar nicht.
Ergebnis<std::vector<Schueler>> lade_schueler(Verbindung& verbindung);
// Die Zeilen einer engeren Abfrage ("SELECT * FROM schueler WHERE ...") mit ihren Parametern.
Ergebnis<std::vector<Schueler>> lade_schueler(Verbindung& verbindung, std::string_view select,
                                              std::span<const SqlWert> parameter);
// Liest die ganze Tabelle: eine unlesbare Zeile laesst jede Suche scheitern.
Ergebnis<std::optional<Schueler>> finde_schueler(Verbindung& verbindung, std::int64_t id);
Ergebnis<std::int64_t> zaehle_schueler(Verbindung& verbindung);
// Gibt es einen anderen Teilnehmer (ausser `ausser`) mit gleichem Vornamen,
// Nachnamen, gleicher Klasse und gleichem Geburtsjahr (Byte fuer Byte)?
Ergebnis<bool> zaehle_gleiche_schueler(Verbindung& verbindung, const Schuelerdaten& daten,
                                       std::optional<std::int64_t> ausser);
// Loescht den Teilnehmer mit allen Teilnahmen, in einer Transaktion.
Ergebnis<void> loesche_schueler(Verbindung& verbindung, std::int64_t id);
// Gibt allen Teilnehmern ohne Nummer die naechsten Nummern nach der hoechsten,
// nach Klasse (natuerlich), Nachname, Vorname, id; in einer Transaktion. Gibt
// die Zahl der neu nummerierten Teilnehmer.
Ergebnis<std::int64_t> vergebe_nummern(Verbindung& verbindung);

// Bindet die Daten an ?1 bis ?8: vorname, nachname, klasse, geschlecht ("W"/"M"),
// geburtsjahr, divers (0/1), behinderungsklasse (Code oder NULL) und
// nur_zwei_disziplinen_moeglich (NULL, 0 oder 1); so schreiben Anlegen und Aendern.
Anweisung& binde_schuelerdaten(Anweisung& anweisung, const Schuelerdaten& daten);

// Legt einen Teilnehmer ohne Nummer an (eine Anweisung) und gibt seine id. Nichts,
// wenn die Eindeutigkeit von Vorname, Nachname, Klasse und Geburtsjahr ihn abweist:
// dann war ein anderes Geraet mit demselben Teilnehmer schneller.
Ergebnis<std::optional<std::int64_t>> lege_schueler_an(Verbindung& verbindung, const Schuelerdaten& daten);
// Ob ein Schreibfehler die Eindeutigkeit von Vorname, Nachname, Klasse und
// Geburtsjahr meldet: ein Doppel, kein Fehler des Speichers.
bool ist_doppelter_schueler(const DatenFehler& grund);

}  // namespace kadu_daten
