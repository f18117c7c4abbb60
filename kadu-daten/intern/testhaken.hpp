#pragma once

// Haltepunkte fuer Tests, die einen Prozess mitten in einer Sicherung, einer
// Wiederherstellung, dem Einspielen eines Archivs oder einem Schreibvorgang beenden
// (kill -9) und danach sehen wollen, was liegen bleibt und was der naechste Start daraus macht. Im Programm ist keine
// Haltefunktion gesetzt; dann kostet ein Haltepunkt nur das Lesen eines Zeigers.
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

}  // namespace kadu_daten::intern
