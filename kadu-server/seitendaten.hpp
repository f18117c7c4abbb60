#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

// Was die Seiten aller Familien zwischen Anfrage und Datenablage teilen. Nichts
// hier haelt Zustand; jeder Aufruf liest frisch.
namespace kadu_server {

// Wie Erfassung, Auswertung und Urkunden die aktive Veranstaltung werten.
struct Wertungsmodus {
  std::string sprint_messgenauigkeit;  // wie gespeichert
  bool ist_wettbewerb = false;
  bool nach_jahrgang = false;
};

// Diagnoseform, Zeilenumbruch, Anzeigetext.
std::string datenfehler_text(const kadu_daten::DatenFehler& fehler);

class Zustand;

// Die Datenbank der aktiven Veranstaltung fuer eine Anfrage, oder der Fehlertext.
std::expected<kadu_daten::Verbindung, std::string> oeffne_aktive_datenbank(
    const kadu_daten::Datenablage& ablage, kadu_daten::Neuanlage neuanlage = kadu_daten::Neuanlage::Erlaubt);
// Dasselbe mit der Ablage des Zustands; gilt der Schluessel nur fuer diesen Lauf,
// wird keine fehlende Datei angelegt.
std::expected<kadu_daten::Verbindung, std::string> oeffne_aktive_datenbank(const Zustand& zustand);

// Nur ASCII-Ziffern (fuehrende Nullen erlaubt), hoechstens 9223372036854775807.
std::optional<std::int64_t> id_aus_text(std::string_view text);

std::expected<Wertungsmodus, std::string> wertungsmodus(const kadu_daten::Datenablage& ablage);

// Das gespeicherte Wertungssystem und das Wettkampfjahr der aktiven Veranstaltung.
std::expected<std::pair<std::string, std::int64_t>, std::string> einstellung_und_wettkampfjahr(
    const kadu_daten::Datenablage& ablage);

// "testdaten_erzeugt.txt" im Ordner der aktiven Veranstaltung; nichts, wenn sie
// sich nicht bestimmen laesst.
std::optional<std::filesystem::path> testdaten_markierung_pfad(const kadu_daten::Datenablage& ablage);

// Sortiert nach Klasse (natuerlich), Nachname, Vorname (je gefaltet, dann genau),
// id und bisheriger Stelle.
void schueler_einfuegesortierung(std::vector<kadu_daten::Schueler>& schueler);

}  // namespace kadu_server
