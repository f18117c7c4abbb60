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

inline constexpr std::string_view KeineAktiveText = "Keine aktive Veranstaltung ausgewählt.";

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

// Die Einstellungen der aktiven Veranstaltung; Fehlendes nimmt die Vorgaben.
Ergebnis<VeranstaltungsEinstellungen> lade_einstellungen(const Datenablage& ablage);
// Dasselbe fuer eine bestimmte Veranstaltung.
Ergebnis<VeranstaltungsEinstellungen> lade_einstellungen(const Datenablage& ablage, std::string_view id);
// Schreibt genau die acht Schluessel: gegebener Text, sonst der alte Wert, sonst die Vorgabe.
Ergebnis<void> speichere_einstellungen(const Datenablage& ablage, std::span<const Formularwert> werte);
JsonWert einstellungen_als_json(const VeranstaltungsEinstellungen& einstellungen);
// Das eingestellte Wettkampfjahr, sonst das Jahr des Datums, sonst das laufende Jahr.
Ergebnis<std::int64_t> ermittle_wettkampfjahr(const Datenablage& ablage);
// Das Wettkampfjahr aus schon geladenen Einstellungen (sonst das laufende Jahr der Uhr).
std::int64_t wettkampfjahr(const VeranstaltungsEinstellungen& einstellungen, const Datenablage& ablage);

// "2025-07-03" oder "03.07.2025" (Ziffern jeder bekannten Schrift), getrimmt; sonst nichts.
std::optional<std::chrono::year_month_day> lies_datum(std::string_view text);
// Ein lesbares Datum als "%d.%m.%Y", jeder andere Text unveraendert, kein Text leer.
std::string deutsches_datum_text(std::optional<std::string_view> text);
// Ein lesbares Datum als "%Y-%m-%d", wie ein Datumsfeld des Browsers es allein
// annimmt; jeder andere Text und kein Text leer.
std::string iso_datum_text(std::optional<std::string_view> text);

}  // namespace kadu_daten
