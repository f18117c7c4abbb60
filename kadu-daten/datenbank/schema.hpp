#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Die Tabellen einer Veranstaltungsdatenbank und ihre Migration auf Version 10.
// Die Texte der CREATE-Anweisungen stehen so im Katalog der Engine, wie aeltere
// Datenbanken sie auch haben; spaetere Schritte suchen Indizes beim Namen.
namespace kadu_daten {

inline constexpr std::int64_t AktuelleSchemaVersion = 10;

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
// an (eine neue teilnahme gleich mit ihrer Aenderungsmarke, jede neue mit dem
// Trigger ihrer vergebenen ids), alle in einer Transaktion (oder in der schon offenen
// des Aufrufers); vorhandene bleiben, wie sie sind.
Ergebnis<void> erstelle_schema(Verbindung& verbindung);
// Wirft alle Tabellen samt Aenderungsverlauf weg und legt das Schema neu an, in
// einer Transaktion: ein Fehler mittendrin laesst die Daten, wie sie waren. Die
// vergebenen ids bleiben: keine neue Zeile bekommt eine id, die es schon gab.
Ergebnis<void> loesche_alle_daten(Verbindung& verbindung);

// ---- Vergebene ids ----
//
// Eine id von schueler, riege oder teilnahme kommt nie wieder, auch nicht nach dem
// Loeschen der neuesten Zeilen, dem Neubilden der Riegen, "alle Daten loeschen" oder
// dem Einspielen einer aelteren Sicherung: Seiten und Werte auf den Geraeten nennen
// Zeilen bei ihrer id, und die Engine gaebe sonst die hoechste id + 1 wieder her. Die
// Tabelle vergebene_ids haelt je Tabelle die hoechste je vergebene id; ein Trigger je
// Tabelle hebt sie bei jedem Einfuegen, und jede neue Zeile nimmt ihre id aus
// neue_id_sql. Nur Rueckgaengig setzt eine geloeschte Zeile unter ihrer alten id
// wieder ein (dieselbe Zeile kommt zurueck).

struct VergebeneIds {
  std::int64_t schueler = 0;
  std::int64_t riege = 0;
  std::int64_t teilnahme = 0;

  // Je Tabelle die groessere.
  VergebeneIds hoechste(const VergebeneIds& andere) const;
  bool operator==(const VergebeneIds&) const = default;
};

// Der Ausdruck fuer die id einer neuen Zeile von "schueler", "riege" oder "teilnahme":
// eins ueber der hoechsten je vergebenen und ueber jeder vorhandenen.
std::string neue_id_sql(std::string_view tabelle);
// Was die Datenbank an vergebenen ids kennt: ihre Marken, die hoechsten vorhandenen ids
// und, solange sie nicht migriert ist, jede id, die der Aenderungsverlauf nennt (auch
// geloeschter Zeilen). Fehlende Tabellen zaehlen nichts.
Ergebnis<VergebeneIds> bekannte_ids(Verbindung& verbindung);
// Hebt die Marken auf mindestens `ids`; legt die Tabelle an, wenn sie fehlt (die
// Trigger legt erst die Migration an). Fuer die Wiederherstellung: die eingespielte
// Datenbank vergibt keine id, die die ersetzte schon vergeben hatte.
Ergebnis<void> hebe_vergebene_ids(Verbindung& verbindung, const VergebeneIds& ids);
// Schritt 10: die Tabelle vergebene_ids, ihre Marken aus bekannte_ids und die drei
// Trigger, in einer Transaktion (oder der des Aufrufers). true, wenn etwas fehlte.
Ergebnis<bool> ergaenze_vergebene_ids(Verbindung& verbindung);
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
