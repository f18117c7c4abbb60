#pragma once

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-kern/modell.hpp"

#include <array>
#include <cstdint>

// Beispielergebnisse fuer die vorhandenen Teilnahmen der aktiven Veranstaltung,
// damit sich Erfassung, Auswertung und Urkunden vor dem Sportfest ausprobieren
// lassen: gewoehnliche Ergebnisse, dazu Teilnehmer ohne oder mit nur einem
// Ergebnis und ("wettkampf") Summen genau an einer Urkundenschwelle oder einen
// Punkt darunter; jede siebte Riege wird abgeschlossen. Alle Werte kommen aus
// einem kleinen Zufallsgenerator: derselbe Startwert auf denselben Daten ergibt
// dieselben Ergebnisse, denn die Reihenfolge der Ziehungen ist fest.
namespace kadu_daten {

// SplitMix64. Jede Ziehung ist genau ein Schritt.
class Zufallsgenerator {
 public:
  explicit Zufallsgenerator(std::uint64_t startwert) : zustand_(startwert) {}

  std::uint64_t naechste();
  // (z >> 11) * 2^-53, in [0, 1).
  double bruch();
  // z mod n; n muss groesser als 0 sein.
  std::uint64_t ganzzahl(std::uint64_t n);

 private:
  std::uint64_t zustand_;
};

// 8 Bytes aus der Zufallsquelle des Systems (little-endian); sonst die Uhr in
// Nanosekunden seit 1970, vor 1970 eine feste Zahl.
std::uint64_t zufalls_seed();

// Gezaehlt werden Teilnehmer (nicht Teilnahmen) und Riegen.
struct Testdatenergebnis {
  std::uint64_t grenzfaelle = 0;     // Summe an einer Urkundenschwelle ("wettkampf")
  std::uint64_t unvollstaendig = 0;  // ohne neues Ergebnis
  std::uint64_t teilweise = 0;       // nur in der ersten Teilnahme
  std::uint64_t normal = 0;
  std::uint64_t abgeschlossene_riegen = 0;

  bool operator==(const Testdatenergebnis&) const = default;
};

// Nachkommastellen, mit denen Punkte in Leistungen umgerechnet werden, je Kategorie.
inline constexpr std::array<std::uint32_t, 4> TESTDATEN_NACHKOMMASTELLEN{1, 2, 1, 0};

struct Testdatenbereich {
  double von;
  double bis;
  std::uint32_t nachkommastellen;
};
// Der Wertebereich je Kategorie, wenn das Regelwerk keinen nennt.
inline constexpr std::array<Testdatenbereich, 4> TESTDATEN_BEREICHE{{
    {7.5, 18.0, 1},
    {1.8, 4.8, 2},
    {2.0, 20.0, 1},
    {60.0, 600.0, 1},
}};

// Fuellt die Teilnahmen mit Beispielergebnissen und schliesst jede siebte Riege
// (nach nummer, id). Gelesen wird vorher, geschrieben werden nur geaenderte
// Zeilen, alles in einer Transaktion ab "BEGIN IMMEDIATE", ohne Verlaufseintraege.
// `jahr` ist das Bezugsjahr fuer das Alter. Laesst sich fuer eine Disziplin keine
// Leistung zu Punkten finden, ein Veranstaltungsfehler mit dem Text der
// Umrechnung; geschrieben ist dann nichts.
Ergebnis<Testdatenergebnis> erzeuge_testergebnisse(Verbindung& verbindung, kadu_kern::Wertungssystem wertungssystem,
                                                   kadu_kern::Vergleichsgruppe vergleichsgruppe, std::int32_t jahr,
                                                   Zufallsgenerator& generator);

// Der Inhalt der Markierung pfade.testdaten_markierung, an der jede Seite die Warnung
// "Enthält Testdaten" zeigt.
inline constexpr std::string_view TestdatenMarkierungText = "Testdaten erzeugt\n";

// erzeuge_testergebnisse mit der Markierung der Veranstaltung: sie steht (atomar
// geschrieben), bevor die Transaktion beginnt, und verschwindet wieder, wenn nichts
// festgeschrieben wurde und sie vorher nicht da war. Ein Absturz laesst so
// nie Testdaten ohne ihre Warnung stehen, hoechstens eine Warnung ohne neue Testdaten.
// Laesst sich die Markierung nicht schreiben, wird nichts erzeugt.
Ergebnis<Testdatenergebnis> erzeuge_markierte_testergebnisse(Verbindung& verbindung, const VeranstaltungsPfade& pfade,
                                                             kadu_kern::Wertungssystem wertungssystem,
                                                             kadu_kern::Vergleichsgruppe vergleichsgruppe,
                                                             std::int32_t jahr, Zufallsgenerator& generator);

// Der Wert mit genau n Nachkommastellen als Dezimaltext (genau gerundet, ein
// genauer Gleichstand zur geraden Ziffer) und zurueckgelesen.
double runde_auf_stellen(std::uint32_t nachkommastellen, double wert);
// Zur naechsten ganzen Zahl, eine genaue Haelfte zur geraden.
std::int64_t runde_gerade(double wert);

}  // namespace kadu_daten
