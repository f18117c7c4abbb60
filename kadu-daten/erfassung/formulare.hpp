#pragma once

#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/erfassung/autosave.hpp"
#include "kadu-daten/erfassung/speichern.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-kern/eingabeformat.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Das Speichern der ganzen Formulare beider Ergebnisseiten (Teilnehmer und Riege):
// der Rueckfall neben dem automatischen Speichern jedes Felds. Jede Zeile wird mit
// dem gezeigten und dem gespeicherten Text verglichen, damit ein Wert, den ein
// anderes Geraet inzwischen gespeichert hat, nicht still verloren geht.
namespace kadu_daten {

// Der Wert des ersten Paars mit genau diesem Namen, unveraendert; nichts ohne ein solches.
std::optional<std::string> formularwert(std::span<const Formularwert> paare, std::string_view name);

enum class Feldaenderung {
  Unveraendert,
  Geaendert,
  // Geaendert ueber einen Wert, den ein anderes Geraet seit dem Aufbau der Seite gespeichert hat.
  UeberFremdenWert,
};
struct Feldvergleich {
  Feldaenderung art = Feldaenderung::Unveraendert;
  std::string vorher;  // bei UeberFremdenWert: der gespeicherte Text, getrimmt, oder "leer"

  bool operator==(const Feldvergleich&) const = default;
};

// Vergleicht gesendeten, gezeigten und gespeicherten Text (je getrimmt wie eine Eingabe):
// ohne gesendeten Text unveraendert; ohne gezeigten geaendert; gesendet gleich gezeigt
// oder gleich gespeichert unveraendert; gezeigt gleich gespeichert geaendert; sonst
// geaendert ueber den fremden Wert.
Feldvergleich konflikt_pruefen(std::optional<std::string_view> gesendet, std::optional<std::string_view> gezeigt,
                               std::string_view gespeichert);

// Nimmt eine Meldung fuer die Sitzung der Anfrage sofort auf (Kategorie, Text).
using Melden = std::function<void(std::string_view kategorie, std::string text)>;

inline constexpr std::string_view KeineAenderungenText = "Keine Änderungen.";
inline constexpr std::string_view FremdeWerteErsetztText =
    "Hinweis: Diese Werte waren inzwischen von einem anderen Gerät gespeichert worden und wurden durch deine "
    "Eingabe ersetzt: ";

// ---- Ergebnisse eines Teilnehmers ----

// Seine Teilnahmen, deren Riege und Disziplin es gibt, nach dem Grossnamen der
// Kategorie (Bytefolge: Ausdauer zuerst), Name der Disziplin, Gruppe der Riege und id.
Ergebnis<std::vector<TeilnahmeMitRiege>> ergebniszeilen_laden(Verbindung& verbindung, std::int64_t schueler_id);

// Schreibt alle Zeilen des Teilnehmers und rechnet ihre Wertungen nach, alles in
// einer Transaktion mit einem Festschreiben. Die Zeilen werden erst in ihr gelesen:
// Zahl und Konflikte beziehen sich auf das, was dann gespeichert ist. Meldet abgelehnte Zeilen sofort,
// am Ende die Zahl der uebernommenen Werte und die ersetzten fremden Werte.
Ergebnis<void> ergebnisse_speichern(Verbindung& verbindung, const Datenablage& ablage,
                                    const kadu_kern::Wertungsmodus& modus, std::int64_t schueler_id,
                                    std::span<const Formularwert> formular, const Aenderungsquelle& quelle,
                                    const Melden& melden);

// ---- Eine Riege ----

// Ein abgelehnter Text einer Zeile mit dem Grund, den die Seite in der Zeile zeigt.
struct AbgelehnteEingabe {
  std::string text;   // wie gesendet
  std::string grund;  // die Meldung der Leseregel, wie das automatische Speichern sie gibt

  bool operator==(const AbgelehnteEingabe&) const = default;
};

struct Riegenspeicherung {
  // Teilnahme-id -> der abgelehnte Text und sein Grund.
  std::map<std::int64_t, AbgelehnteEingabe> fehlerhafte_eingaben;
};

// Schreibt alle Eintraege der Riege mit der Nummer (mit `aktion` "abschliessen"
// auch den Abschluss) und rechnet ihre Wertungen nach, in einer Transaktion. Die Riege
// wird erst in der Transaktion gelesen; gibt es sie dann nicht mehr, wird nichts
// geschrieben und das Ergebnis ist nichts. Eine abgelehnte Zeile wird sofort gemeldet
// und kommt mit ihrem Grund zurueck, damit die Seite ihn in der Zeile zeigt.
Ergebnis<std::optional<Riegenspeicherung>> riegenformular_speichern(
    Verbindung& verbindung, const Datenablage& ablage, const kadu_kern::Wertungsmodus& modus, std::int64_t nummer,
    std::span<const Formularwert> formular, const Aenderungsquelle& quelle, const Melden& melden);

}  // namespace kadu_daten
