#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

// Die eine Tuer zu den verschluesselten Datenbanken der Veranstaltungen:
// oeffnen mit dem Schluessel, pruefen, kopieren, und Dateihilfen fuer die
// Wiederherstellung.
namespace kadu_daten {

// Darf das Oeffnen eine fehlende Datei anlegen? Eine unter einem Schluessel
// angelegte Datenbank oeffnet sich nur mit genau diesem Schluessel wieder; wer
// einen Schluessel nur fuer diesen Programmlauf haelt, legt nichts an.
enum class Neuanlage { Erlaubt, Verboten };

// Oeffnet eine Datenbankdatei mit dem Schluessel (64 Hex-Ziffern, als Rohschluessel
// gegeben) und prueft ihn. Danach: WAL, Busy-Zeit 5000 ms, erweiterte Ergebniscodes,
// Fremdschluessel an. Passt der Schluessel nicht oder ist die Datei keine solche
// Datenbank, FalscherSchluessel; ein Text, der kein Schluessel ist, ebenso (ohne
// die Datei anzufassen). Eine volle Platte oder ein Ein-/Ausgabefehler bei der
// Probe ist ein Datei-Fehler mit dem Text des Systems (sonst der Fehler der Engine),
// nie FalscherSchluessel. Der Schluessel erscheint in keinem Fehlertext.
Ergebnis<Verbindung> oeffne_datenbank(const std::filesystem::path& pfad, std::string_view schluessel,
                                      Neuanlage neuanlage = Neuanlage::Erlaubt);

// Kopiert den Inhalt der Quelle ueber das Online-Backup der Engine in einem Schritt
// (einer Lesetransaktion der Quelle) in das Ziel, verschluesselt mit dem
// Zielschluessel; der alte Inhalt des Ziels wird ersetzt. Die Quelle muss es geben;
// ein fehlendes Ziel wird angelegt. Die Kopie ist der Stand bei ihrem Beginn, auch
// wenn andere Verbindungen in die Quelle schreiben, und sie dauert dann kaum laenger;
// danach schreibt ein passiver Checkpoint das WAL der Quelle zurueck.
Ergebnis<void> kopiere_datenbank(const std::filesystem::path& quelle, const std::filesystem::path& ziel,
                                 std::string_view quell_schluessel, std::string_view ziel_schluessel);

inline constexpr std::string_view NichtKonsistentText = "Die SQLite-Datenbank ist nicht konsistent.";
inline constexpr std::string_view TabellenFehlenText = "Die Datenbank enthält nicht die erwarteten Kadu-Tool-Tabellen.";

// Oeffnet, prueft mit "PRAGMA integrity_check" und sieht nach den Tabellen
// disziplin, schueler, riege und teilnahme; der Aenderungsverlauf muss nicht da sein.
Ergebnis<void> pruefe_datenbank(const std::filesystem::path& pfad, std::string_view schluessel,
                                Neuanlage neuanlage = Neuanlage::Erlaubt);
// Wie pruefe_datenbank vor dem Oeffnen mit Migration: eine Datenbank der Version 0,
// der Tabellen fehlen, ist eine, deren erstes Anlegen abbrach (volle Platte,
// Stromausfall), und gilt als zu migrieren; die Migration legt das Schema an.
Ergebnis<void> pruefe_datenbank_vor_migration(const std::filesystem::path& pfad, std::string_view schluessel,
                                              Neuanlage neuanlage = Neuanlage::Erlaubt);
// true, wenn die Datei da ist und pruefe_datenbank gelingt; legt nie etwas an.
bool datenbank_gueltig(const std::filesystem::path& pfad, std::string_view schluessel);

// Der Pfad im selben Ordner, dessen Dateiname um den Anhang verlaengert ist
// ("kadu.db" und "-wal" ergibt "kadu.db-wal").
std::filesystem::path pfad_mit_anhang(const std::filesystem::path& pfad, std::string_view anhang);
// Derselbe Ordner mit einem anderen Dateinamen.
std::filesystem::path verbinde_pfad(const std::filesystem::path& pfad, std::string_view dateiname);
// Atomares Umbenennen im selben Dateisystem; der Fehler des Systems unveraendert.
std::expected<void, std::error_code> benenne_um(const std::filesystem::path& von, const std::filesystem::path& nach);
// Umbenennen, sonst (etwa ueber Dateisysteme hinweg) kopieren und die Quelle loeschen.
Ergebnis<void> verschiebe_datei(const std::filesystem::path& von, const std::filesystem::path& nach);

}  // namespace kadu_daten
