#pragma once

// Haltepunkte fuer Tests, die einen Prozess mitten in einer Sicherung, einer
// Wiederherstellung, dem Einspielen eines Archivs oder einem Schreibvorgang beenden
// (kill -9) und danach sehen wollen, was liegen bleibt und was der naechste Start daraus macht. Im Programm ist keine
// Haltefunktion gesetzt; dann kostet ein Haltepunkt nur das Lesen eines Zeigers.
//
// Dazu Stellen, an denen Tests einen Fehler des Systems vortaeuschen, den es hier nicht
// von selbst gibt (ein fsync, das mit EIO scheitert), und ein Zaehler der
// synchronisierten Ordner, den kein Test von aussen saehe.
#include <cstdint>
#include <filesystem>

namespace kadu_daten::intern {

enum class Haltepunkt {
  DatenbankKopie,          // Online-Backup: alle Seiten kopiert, noch nicht abgeschlossen
  NeueDateiVorUmbenennen,  // schreibe_neue_datei: temporaere Datei geschrieben, noch nicht umbenannt
  WiederherstellungBereit,     // alles entpackt und geprueft, noch kein Vermerk
  WiederherstellungSchritt,    // Vermerk steht; nach jedem Schritt des Einsetzens
  WiederherstellungFertig,     // Vermerk entfernt, Arbeitsordner noch da
  AnlageBereit,                // Archiv entpackt und geprueft, die Veranstaltung noch nicht angelegt
  AnlageUmbenannt,             // Ordner unter seiner Id, noch nicht in der Liste
  AnlageEingetragen,           // in der Liste, Vermerk noch da
  VorDemNachrechnen,       // Ergebnisse geschrieben, Punkte und Plaetze noch nicht nachgerechnet
  ImportEingefuegt,        // Importlauf: Teilnehmer eingefuegt, noch nicht nummeriert
  EinstellungenVorDemSchreiben,  // speichere_einstellungen: der Ordner geprueft, noch nichts gelesen
  RiegenGebildet,          // Riegen und Teilnahmen geschrieben, Teilnehmer noch nicht nummeriert
  RiegenGeloescht,         // Riegen und Teilnahmen geloescht, noch kein Verlaufseintrag
  TestdatenGeschrieben,    // Markierung steht, Ergebnisse geschrieben, noch nicht festgeschrieben
  VeranstaltungAusgetragen,  // index.json ohne sie, ihr Ordner noch da
  ArbeitsordnerGesperrt,     // der Start wartet auf einen gesperrten Arbeitsordner einer Sicherung
};

using Haltefunktion = void (*)(Haltepunkt);

void setze_haltefunktion(Haltefunktion funktion);
void halte_an(Haltepunkt punkt);

enum class Fehlerstelle {
  WalSichern,        // das fsync des WAL nach einem Stapel des Schreibdienstes oder einem Festschreiben einer Seite
  WalWiederSichern,  // der Checkpoint, der die Datei nach einem gescheiterten fsync wieder dauerhaft macht
  OrdnerSichern,     // das fsync eines Ordners nach einem rename, unlink oder mkdir darin
};

// Gibt die errno, mit der der Schritt an der Stelle scheitern soll, oder 0.
using Fehlerfunktion = int (*)(Fehlerstelle);

void setze_fehlerfunktion(Fehlerfunktion funktion);
// Die errno der Fehlerfunktion fuer die Stelle; ohne Fehlerfunktion 0.
int vorgetaeuschter_fehler(Fehlerstelle stelle);

// Jedes fsync eines Ordners zaehlt hier (synchronisiere_ordner_von in dateien.hpp), und
// ein Beobachter sieht, welcher Ordner es war: so spielt ein Test einen Stromausfall nach,
// der jeden Namen verliert, dessen Ordner danach nicht mehr synchronisiert wurde.
using Ordnerbeobachter = void (*)(const std::filesystem::path& ordner);
void setze_ordnerbeobachter(Ordnerbeobachter beobachter);
void zaehle_ordnersynchronisierung(const std::filesystem::path& ordner);
std::uint64_t ordnersynchronisierungen();

}  // namespace kadu_daten::intern
