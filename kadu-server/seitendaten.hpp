#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-kern/eingabeformat.hpp"

// Was die Seiten aller Familien zwischen Anfrage und Datenablage teilen. Nichts
// hier haelt Zustand; Fehler bleiben `DatenFehler`, bis die Seite antwortet.
namespace kadu_server {

// Wie Erfassung, Auswertung und Urkunden die aktive Veranstaltung werten.
using Wertungsmodus = kadu_kern::Wertungsmodus;

// Diagnoseform, Zeilenumbruch, Anzeigetext.
std::string datenfehler_text(const kadu_daten::DatenFehler& fehler);

// "testdaten_erzeugt.txt" im Ordner der Veranstaltung.
std::filesystem::path testdaten_markierung_pfad(const kadu_daten::VeranstaltungsPfade& pfade);
// Entfernt die Markierung; jeder Fehler, auch eine fehlende Datei, wird uebergangen.
void testdaten_markierung_entfernen(const kadu_daten::VeranstaltungsPfade& pfade);

// Sortiert nach Klasse (natuerlich), Nachname, Vorname (je gefaltet, dann genau),
// id und bisheriger Stelle.
void schueler_einfuegesortierung(std::vector<kadu_daten::Schueler>& schueler);

}  // namespace kadu_server
