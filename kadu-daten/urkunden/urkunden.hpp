#pragma once

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Was auf den Urkunden einer Veranstaltung steht, ausser dem Layout: die
// Leistungszeilen je Teilnehmer, was fuer eine Urkunde noch fehlt, das Datum und
// das zweistellige Jahr. Alles nur gelesen, bei jedem Aufruf neu.
namespace kadu_daten {

// Eine Teilnahme, wie der Text "Es fehlt" sie sieht.
struct TeilnahmeStand {
  std::string disziplin_name;
  kadu_kern::Kategorie kategorie{};
  bool hat_wert = false;  // wettbewerb: eine Leistung, wettkampf: Punkte
  bool riege_abgeschlossen = false;
};

// Alle Zeilen eines Teilnehmers und die, die ueber die Urkunde entscheiden, beide
// in Zeilenreihenfolge (Kategorie, dann Anzeigename bytweise, stabil).
struct Leistungszeilen {
  std::vector<std::string> alle;
  std::vector<std::string> relevant;

  bool operator==(const Leistungszeilen&) const = default;
};

// Die Zeilen je Teilnehmer der Liste; nur wer mindestens eine Zeile hat, steht
// darin. Drei Abfragen, gleich wie viele Teilnehmer.
Ergebnis<std::unordered_map<std::int64_t, Leistungszeilen>> urkundendaten(Verbindung& verbindung,
                                                                          kadu_kern::Wertungssystem wertungssystem,
                                                                          std::span<const std::int64_t> schueler_ids);
// Der Text "Es fehlt" fuer jeden Teilnehmer der Liste.
Ergebnis<std::unordered_map<std::int64_t, std::string>> urkunden_uebersichtsdaten(
    Verbindung& verbindung, kadu_kern::Wertungssystem wertungssystem, std::span<const std::int64_t> schueler_ids);

// Die fehlenden Disziplinen (nach Kategorie, dann Name, ohne Doppelte) und danach
// die fehlenden Bereiche ("Bereich Sprung"), mit ", " verbunden; ohne jeden Wert
// "Alle Daten fehlen".
std::string fehlend_text(kadu_kern::Wertungssystem wertungssystem, std::span<const TeilnahmeStand> teilnahmen);

// U+202F zwischen einer Zahl und der Einheit dahinter ("50m", "7,26 kg"), damit
// der Druck dort nie umbricht.
std::string einheit_schuetzen(std::string_view text);
// Der Wert wie in der Erfassung (Stellen des Regelwerks), mit U+202F und der
// Anzeigeeinheit, wenn es eine gibt.
std::string leistung_mit_einheit(const kadu_kern::DisziplinKonfiguration& konfiguration, double wert);

// Der Klassenfilter der Urkundenseiten: leer laesst jeden durch; ab neun Bytes mit
// "jahrgang_" vorn die Klassenstufe (der Rest nach lies_ganzzahl, "05" und "+5"
// sind 5); sonst nur genau derselbe Klassentext.
bool klassenfilter_passt(std::string_view filter, std::string_view klasse);

// Das Veranstaltungsdatum als "%d.%m.%Y", wenn es sich als Datum lesen laesst,
// sonst das heutige Datum der Uhr.
std::string urkundendatum(const VeranstaltungsEinstellungen& einstellungen, const Datenablage& ablage);

// Die letzten zwei Zeichen des Jahres als Dezimalzahl (2025 "25", 2007 "07", 7 "7").
std::string jahr_kurz(std::int64_t jahr);

}  // namespace kadu_daten
