#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-kern/modell.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Die Einstellungen einer Veranstaltung ("veranstaltung.json") und Datumstexte.
namespace kadu_daten {


struct VeranstaltungsEinstellungen {
  std::string veranstaltungsname;
  std::string veranstalter;
  std::string datum;
  std::string veranstaltungstyp;
  // Beim Laden einmal gelesen, klein oder gross geschrieben; ein anderer Text gilt als
  // Vorgabe (wettkampf, klasse). Als Text erscheinen sie nur in der Datei und den Vorlagen.
  kadu_kern::Wertungssystem wertungssystem = kadu_kern::Wertungssystem::wettkampf;
  kadu_kern::Vergleichsgruppe vergleichsgruppe = kadu_kern::Vergleichsgruppe::klasse;
  std::string wettkampfjahr;           // leer, wenn nicht gesetzt
  std::string sprint_messgenauigkeit;  // "zehntel" oder "hundertstel"
};

// Die Einstellungen aus "veranstaltung.json" der Veranstaltung; Fehlendes (auch eine
// fehlende oder unlesbare Datei) nimmt die Vorgaben. Die Veranstaltungen liest
// lade_veranstaltung damit.
VeranstaltungsEinstellungen lade_einstellungen(const Datenablage& ablage, const VeranstaltungsPfade& pfade);
// Schreibt genau die acht Schluessel in die Datei dieser Veranstaltung: gegebener
// Text, sonst der alte Wert, sonst die Vorgabe.
Ergebnis<void> speichere_einstellungen(const VeranstaltungsPfade& pfade, std::span<const Formularwert> werte);
// Die acht Schluessel als Texte, wie die Datei und die Vorlagen sie haben.
JsonWert einstellungen_als_json(const VeranstaltungsEinstellungen& einstellungen);
// Das eingestellte Wettkampfjahr, sonst das Jahr des Datums, sonst das laufende Jahr der Uhr.
std::int64_t wettkampfjahr(const VeranstaltungsEinstellungen& einstellungen, const Datenablage& ablage);

// "2025-07-03" oder "03.07.2025" (Ziffern jeder bekannten Schrift), getrimmt; sonst nichts.
std::optional<std::chrono::year_month_day> lies_datum(std::string_view text);
// Ein lesbares Datum als "%d.%m.%Y", jeder andere Text unveraendert, kein Text leer.
std::string deutsches_datum_text(std::optional<std::string_view> text);
// Ein lesbares Datum als "%Y-%m-%d", wie ein Datumsfeld des Browsers es allein
// annimmt; jeder andere Text und kein Text leer.
std::string iso_datum_text(std::optional<std::string_view> text);

}  // namespace kadu_daten
