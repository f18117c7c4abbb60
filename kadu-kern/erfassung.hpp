#pragma once

#include "kadu-kern/eingabeformat.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"
#include "kadu-kern/tabellen.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Der Weg eines eingegebenen Werts bis zu dem, was gespeichert und gezeigt wird:
// lesen, pruefen, runden, gegen den inzwischen gespeicherten Wert halten. Der
// Speicher fragt einmal nach der Regel einer Disziplin und rechnet dann mit ihr.
namespace kadu_kern {

// Die Konfiguration zum config_key der Disziplin im Regelwerk des Wertungssystems;
// nichts bei leerem oder unbekanntem Schluessel.
const DisziplinKonfiguration* konfiguration_der_disziplin(Wertungssystem wertungssystem, const Disziplin& disziplin);

// Leistung und Zeitnahme einer Teilnahme, mit der Marke ihrer letzten Aenderung.
struct Leistungsstand {
  std::optional<double> leistung;
  Messmethode messmethode{};
  std::int64_t aenderung = 0;

  bool operator==(const Leistungsstand&) const = default;
};

// Was ein Feld der Erfassung sendet, schon gelesen.
struct Feldeingabe {
  // Gegeben: der gelesene Wert (nichts heisst geleert); nicht gegeben: der Wert bleibt.
  std::optional<std::optional<double>> wert;
  std::optional<Messmethode> messmethode;  // nichts: sie bleibt
  // Der Wert, den das Feld zuletzt zeigte; fehlt er (eine aeltere Seite), wird nicht verglichen.
  std::optional<std::optional<std::string>> bisher;
  // Die Aenderungsmarke, die das Feld zuletzt sah; gegeben gilt sie statt "bisher".
  std::optional<std::int64_t> aenderung;
};

// Das Ergebnis gegen den gespeicherten Stand.
struct Uebernahme {
  Leistungsstand neu;  // Sprintzeiten auf die Stellen der neuen Zeitnahme gerundet
  // Der gespeicherte Wert, wie die Seite ihn zeigt, wenn ein anderes Geraet ihn
  // geaendert hat, seit das Feld ihn sah; dann wird nichts gespeichert.
  std::optional<std::string> fremder_wert;
};

// Ein gespeicherter Wert, wie das Feld ihn zeigt, mit der Maske seiner Zeitnahme.
struct Feldanzeige {
  std::string formatiert;  // leer ohne Wert
  Eingabemaske eingabemaske;
};

// Wie eine Disziplin der Veranstaltung erfasst wird: ihre Konfiguration im Regelwerk,
// die Kategorie ihrer Zeile und der Wertungsmodus der Veranstaltung.
class Erfassungsregel {
 public:
  Erfassungsregel(const DisziplinKonfiguration& konfiguration, Kategorie kategorie, Wertungsmodus modus)
      : konfiguration_(&konfiguration), kategorie_(kategorie), modus_(std::move(modus)) {}

  // Die Konfiguration mit dem Sprintformat der Veranstaltung und dieser Zeitnahme.
  DisziplinKonfiguration wirksam(std::optional<Messmethode> messmethode) const;
  // Der Wert im Speicherformat oder die Meldung (lies_leistung); ihre Grenzen stehen im
  // Format, in dem das Feld mit dieser Zeitnahme Werte zeigt.
  std::expected<std::optional<double>, std::string> lies(std::optional<std::string_view> text,
                                                         Messmethode messmethode) const;
  // Sprintzeiten auf die wirksamen Stellen gerundet (halb von Null weg auf dem
  // kuerzesten Dezimaltext), alles andere wie gegeben.
  std::optional<double> zum_speichern(std::optional<double> leistung, Messmethode messmethode) const;
  // Mit Marke: jede Aenderung seit der Marke des Felds ist ein fremder Wert, auch wenn
  // der Wert danach wieder so aussieht wie vorher (gesetzt und wieder geleert). Ohne
  // Marke werden Werte verglichen, nicht Texte: "bisher" wird gelesen und gerundet,
  // wie es gespeichert wuerde, so ist das Runden nach einem Wechsel der Zeitnahme kein
  // fremder Wert. Ein Speichern, das Wert und Zeitnahme nicht aendert, ueberschreibt nichts.
  Uebernahme uebernimm(const Leistungsstand& gespeichert, const Feldeingabe& eingabe) const;
  Feldanzeige anzeige(const Leistungsstand& stand) const;

 private:
  std::optional<std::string> fremder_wert(const Leistungsstand& gespeichert,
                                          const std::optional<std::string>& bisher) const;

  const DisziplinKonfiguration* konfiguration_;
  Kategorie kategorie_;
  Wertungsmodus modus_;
};

}  // namespace kadu_kern
