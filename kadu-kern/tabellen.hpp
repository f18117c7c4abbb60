#pragma once

#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Die Zeilen der vier Tabellen einer Veranstaltung als reine Werte: die Regeln
// rechnen mit ihnen, der Speicher liest und schreibt sie.
namespace kadu_kern {

// Ein Teilnehmer (Tabelle schueler).
struct Schueler {
  std::int64_t id = 0;
  std::string vorname;
  std::string nachname;
  std::string klasse;  // wie eingegeben
  Geschlecht geschlecht{};
  std::int64_t geburtsjahr = 0;
  bool divers = false;  // divers gemeldet, startet unter `geschlecht`
  std::optional<std::uint8_t> behinderungsklasse;  // Index 0 bis 11 ("A1" ... "E")
  std::optional<bool> nur_zwei_disziplinen_moeglich;
  std::int64_t nummer = 0;  // 0: noch keine Startnummer

  bool operator==(const Schueler&) const = default;
};

// Eine Disziplin je Geschlecht und Altersbereich (Tabelle disziplin).
struct Disziplin {
  std::int64_t id = 0;
  std::string config_key;  // Schluessel der Disziplin im Regelwerk
  std::string name;
  Kategorie kategorie{};
  std::string einheit;
  Wertungsrichtung wertungsrichtung{};
  std::optional<std::string> kennwert;
  Geschlecht geschlecht{};
  std::int64_t altersklasse_von = 0;  // Alter (wettkampf) oder Klassenstufe (wettbewerb)
  std::int64_t altersklasse_bis = 0;  // eingeschlossen

  bool operator==(const Disziplin&) const = default;
};

// Die Teilnehmer einer Disziplin und einer Gruppe (Tabelle riege).
struct Riege {
  std::int64_t id = 0;
  std::int64_t disziplin_id = 0;
  std::string klasse;                    // Gruppenschluessel, etwa eine Klasse
  std::optional<std::string> kriterien;  // Kriterien der Bildung als JSON-Array-Text
  std::int64_t nummer = 0;
  bool abgeschlossen = false;

  bool operator==(const Riege&) const = default;
};

// Ein Teilnehmer in einer Riege, mit Leistung und Wertung (Tabelle teilnahme).
struct Teilnahme {
  std::int64_t id = 0;
  std::int64_t schueler_id = 0;
  std::int64_t riege_id = 0;
  std::optional<double> leistung;
  Messmethode messmethode{};
  std::optional<bool> ohne_sportprothese;
  std::optional<std::int64_t> punkte;       // wettkampf
  std::optional<std::int64_t> platzpunkte;  // wettbewerb
  std::optional<std::int64_t> gesamtpunktzahl;
  std::optional<std::string> erfasst_am;
  // Waechst mit jeder gespeicherten Aenderung des Ergebnisses (leistung, messmethode,
  // ohne_sportprothese), gleich wer sie schreibt: die Datenbank zaehlt sie.
  std::int64_t aenderung = 0;

  bool operator==(const Teilnahme&) const = default;
};

// Alle vier Tabellen, je nach id.
struct Veranstaltungsdaten {
  std::vector<Schueler> schueler;
  std::vector<Disziplin> disziplinen;
  std::vector<Riege> riegen;
  std::vector<Teilnahme> teilnahmen;
};

}  // namespace kadu_kern
