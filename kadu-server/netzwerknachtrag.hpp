#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"

// Die Dateien des Netzwerkzugangs sagen, was im Speicher gilt: eine Aenderung, deren
// Datei nicht sicher auf die Platte kam, wird wieder geschrieben, sobald die Platte sie
// nimmt (bei jeder weiteren Aenderung und mindestens einmal je Minute auf einem eigenen
// Thread), bis Speicher und Dateien uebereinstimmen.
namespace kadu_server {

class Zustand;

inline constexpr std::chrono::seconds NachtragsIntervall{60};
inline constexpr std::string_view NachtragsThreadName = "zugang-nachtrag";

// Markiert die Datei als offen (Zustand::netzwerk_offen). Unter netzwerk_aenderungen.
void netzwerkdatei_offen(Zustand& zustand, kadu_daten::Netzwerkdatei datei);
// Schreibt jede offene Datei so, wie Zustand::netzwerkzugang sagt (kadu_daten::
// schreibe_netzwerkdatei: scheitert es, bleibt nie die weitere Datei von vorher lesbar
// stehen); was gelingt, ist nicht mehr offen. Der erste Fehler. Unter netzwerk_aenderungen.
kadu_daten::Ergebnis<void> schreibe_offene_netzwerkdateien(Zustand& zustand);

// Nimmt netzwerk_aenderungen, schreibt die offenen Dateien und danach die Ablage der
// Sitzungen, wenn ihr letztes Schreiben scheiterte. Der erste Fehler.
kadu_daten::Ergebnis<void> netzwerkzugang_nachtragen(Zustand& zustand);

// Die monotone Uhr des Nachtrags; Tests geben eine, die sie selbst weiterstellen.
using Nachtragsuhr = std::function<std::chrono::steady_clock::time_point()>;

// Ein Nachtrag je NachtragsIntervall auf der Uhr (ohne: die monotone Uhr des Systems),
// bis `stopp` gesetzt ist; eine gestellte Uhr sieht die Schleife spaetestens nach einer
// Sekunde.
void nachtrags_schleife(Zustand& zustand, std::stop_token stopp, const Nachtragsuhr& uhr = {});
// Startet die Schleife abgeloest fuer die Lebenszeit des Prozesses; laesst sich der
// Thread nicht starten, steht es auf der Fehlerausgabe und im Protokoll.
void starte_nachtrag(std::shared_ptr<Zustand> zustand);

}  // namespace kadu_server
