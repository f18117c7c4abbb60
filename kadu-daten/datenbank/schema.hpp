#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Die Tabellen einer Veranstaltungsdatenbank und ihre Migration auf Version 9.
// Die Texte der CREATE-Anweisungen stehen so im Katalog der Engine, wie aeltere
// Datenbanken sie auch haben; spaetere Schritte suchen Indizes beim Namen.
namespace kadu_daten {

inline constexpr std::int64_t AktuelleSchemaVersion = 9;

struct MigrationsErgebnis {
  enum class Art {
    Aktuell,   // war schon aktuell
    Migriert,  // von `version` auf die aktuelle gebracht
    ZuNeu,     // `version` ist hoeher: ein neueres Programm hat geschrieben
  };
  Art art;
  std::int64_t version;
  bool operator==(const MigrationsErgebnis&) const = default;
};

// Wird vor einer faelligen Migration einer Datenbank mit Teilnehmern einmal
// mit der frueheren Version gerufen (Sicherung "migration"); die Migration laeuft
// danach weiter, gleich was der Schritt tat.
using VorMigration = std::function<void(std::int64_t fruehere_version)>;
// Ein Schritt, der nichts tut.
void ohne_fortschritt(std::int64_t fruehere_version);

// Legt fehlende Tabellen disziplin, schueler, riege, teilnahme mit ihren Indizes
// an (eine neue teilnahme gleich mit ihrer Aenderungsmarke), alle in einer
// Transaktion (oder in der schon offenen des Aufrufers); vorhandene bleiben, wie sie sind.
Ergebnis<void> erstelle_schema(Verbindung& verbindung);
// Wirft alle Tabellen samt Aenderungsverlauf weg und legt das Schema neu an, in
// einer Transaktion: ein Fehler mittendrin laesst die Daten, wie sie waren.
Ergebnis<void> loesche_alle_daten(Verbindung& verbindung);
Ergebnis<MigrationsErgebnis> migriere_schema(Verbindung& verbindung, const VorMigration& vor_migration);

Ergebnis<std::int64_t> schema_version(Verbindung& verbindung);
Ergebnis<void> setze_schema_version(Verbindung& verbindung, std::int64_t version);

// Die Schritte der Migration. Tabellen- und Spaltennamen sind feste Texte des
// Systems und kommen nie aus einer Eingabe.
Ergebnis<bool> ergaenze_spalte(Verbindung& verbindung, std::string_view tabelle, std::string_view spalte,
                               std::string_view typ);
Ergebnis<bool> ergaenze_nummer(Verbindung& verbindung);
Ergebnis<bool> korrigiere_altersklassen(Verbindung& verbindung);
Ergebnis<bool> ergaenze_indizes(Verbindung& verbindung);
// Die Aenderungsmarke jeder Teilnahme: die Spalte aenderung (anfangs 0) und der
// Trigger, der sie bei jeder gespeicherten Aenderung von leistung, messmethode
// oder ohne_sportprothese um eins erhoeht, gleich welcher Schreiber sie macht.
// Ein Geraet vergleicht so Aenderungen statt Werten. true, wenn etwas fehlte.
Ergebnis<bool> ergaenze_aenderungsmarke(Verbindung& verbindung);
Ergebnis<std::vector<std::string>> spaltenliste(Verbindung& verbindung, std::string_view tabelle);
Ergebnis<std::vector<std::string>> indexliste(Verbindung& verbindung, std::string_view tabelle);

}  // namespace kadu_daten
