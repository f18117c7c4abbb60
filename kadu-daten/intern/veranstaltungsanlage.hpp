#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/intern/temp_ordner.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

// Eine Veranstaltung, die ganz oder gar nicht entsteht (das Einspielen eines Archivs),
// und was das Aufraeumen beim Start ueber die Liste wissen muss.
namespace kadu_daten::intern {

// Liegt in einem Veranstaltungsordner, solange er noch nicht in der Liste steht. Ein
// Start, der ihn findet (und niemanden, der den Ordner sperrt), traegt die Anlage aus:
// steht die Id in der Liste, ist sie fertig; sonst verschwindet der Ordner.
inline constexpr std::string_view AnlageVermerk = ".anlage-unfertig";

// Der Ordner "veranstaltungen" des Datenordners (angelegt, wenn er fehlt).
Ergebnis<std::filesystem::path> veranstaltungen_ordner(const Datenablage& ablage);

// Nimmt einen gesperrten Ordner in "veranstaltungen" (mit allem ausser
// "veranstaltung.json") als neue, nicht aktive Veranstaltung auf: die Einstellungen
// wie bei lege_veranstaltung_an aus werte, dahinter die zusaetzlichen; dann wird er
// unter der ersten freien Id umbenannt und erst danach in die Liste eingetragen.
// Scheitert ein Schritt, verschwindet der Ordner mit seinem Besitzer.
Ergebnis<JsonWert> nimm_veranstaltung_auf(const Datenablage& ablage, std::span<const Formularwert> werte,
                                          std::span<const Formularwert> zusaetzlich, TemporaererOrdner& vorbereitet);

// Die Ids in "index.json", ohne etwas zu reparieren oder zu schreiben; nichts, wenn
// die Datei fehlt oder nicht brauchbar ist (dann baute das Lesen die Liste aus den
// Ordnern neu, und jeder Ordner mit Einstellungen gehoerte dazu).
std::optional<std::set<std::string>> ids_im_index(const Datenablage& ablage);

}  // namespace kadu_daten::intern
