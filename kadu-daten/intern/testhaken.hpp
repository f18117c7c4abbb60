#pragma once

// Haltepunkte fuer Tests, die einen Prozess mitten in einer Sicherung oder einem
// Schreibvorgang beenden (kill -9) und danach sehen wollen, was liegen bleibt. Im Programm ist keine
// Haltefunktion gesetzt; dann kostet ein Haltepunkt nur das Lesen eines Zeigers.
namespace kadu_daten::intern {

enum class Haltepunkt {
  DatenbankKopie,          // nach dem ersten Schritt des Online-Backups
  NeueDateiVorUmbenennen,  // schreibe_neue_datei: temporaere Datei geschrieben, noch nicht umbenannt
  VorDemNachrechnen,       // Ergebnisse geschrieben, Punkte und Plaetze noch nicht nachgerechnet
  ImportEingefuegt,        // Importlauf: Teilnehmer eingefuegt, noch nicht nummeriert
};

using Haltefunktion = void (*)(Haltepunkt);

void setze_haltefunktion(Haltefunktion funktion);
void halte_an(Haltepunkt punkt);

}  // namespace kadu_daten::intern
