#pragma once

#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Wie eine Disziplin eingegeben wird: das wirksame Format (Sprints folgen der
// Zeitnahme der Veranstaltung), die Eingabemaske fuer den Browser und die kurze
// Beschreibung, die die Ergebnisseiten als "eingabe_info" zeigen.
namespace kadu_kern {

// Wie Erfassung, Auswertung und Urkunden die aktive Veranstaltung werten.
struct Wertungsmodus {
  std::string sprint_messgenauigkeit;  // wie gespeichert, meist "zehntel" oder "hundertstel"
  Wertungssystem wertungssystem = Wertungssystem::wettkampf;
  Vergleichsgruppe vergleichsgruppe = Vergleichsgruppe::klasse;  // Plaetze je Klasse oder je Klassenstufe
};

// Die Konfiguration mit dem Sprintformat der Veranstaltung. `kategorie` ist die
// der Disziplinzeile; nur bei einem Sprint aendern sich Format der Maske und
// `nachkommastellen`, alles andere bleibt wie im Regelwerk. Ohne Messmethode gilt Handzeitnahme.
DisziplinKonfiguration wirksame_konfiguration(const DisziplinKonfiguration& konfiguration, Kategorie kategorie,
                                              const Wertungsmodus& modus, std::optional<Messmethode> messmethode);

// Der Hinweis der Maske, sonst der der Disziplin, sonst leer.
std::string eingabehinweis(const DisziplinKonfiguration& konfiguration);

// Die Maske mit aufgeloestem Hinweis: `hinweis` ist immer gesetzt, notfalls leer.
Eingabemaske eingabemaske_kopieren(const DisziplinKonfiguration& konfiguration);

// Eine Grenze, wie das Regelwerk sie schreibt: 638 bleibt ganz, 180.0 dezimal.
using Grenzwert = std::variant<std::int64_t, double>;

struct Eingabeformat {
  std::string anzeige_einheit;
  std::string hinweis;
  std::string format;  // "mmss" oder "decimal"
  std::optional<Grenzwert> plausibel_min;
  std::optional<Grenzwert> plausibel_max;
  std::uint32_t nachkommastellen = 0;

  bool operator==(const Eingabeformat&) const = default;
};

// Die Grenzen kommen aus dem JSON-Text des Regelwerks, nicht aus der gelesenen
// Konfiguration, damit eine ganze Zahl ganz bleibt. Die Ergebnisseiten geben die
// wirksame Konfiguration, damit `nachkommastellen` dem Sprintformat folgt.
Eingabeformat eingabeformat_beschreiben(Wertungssystem wertungssystem, std::string_view config_key,
                                        const DisziplinKonfiguration& konfiguration);

// {"nachkommastellen", "anzeige_einheit", "hinweis", "format", "plausibel_min",
// "plausibel_max"} in dieser Reihenfolge; fehlende Grenzen sind null.
nlohmann::ordered_json eingabeformat_als_json(const Eingabeformat& format);
// {"typ", "format", "trennzeichen", "vorlaufend", "nachlaufend", "hinweis"}, alles Texte.
nlohmann::ordered_json eingabemaske_als_json(const Eingabemaske& maske);

}  // namespace kadu_kern
