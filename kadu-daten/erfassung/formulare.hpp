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
// der Rueckfall neben dem automatischen Speichern jedes Felds. Jede Zeile bringt die
// Aenderungsmarke mit, die die Seite zuletzt sah ("aenderung_<id>"), und wird mit dem
// gezeigten und dem gespeicherten Text verglichen: ein Wert, den ein anderes Geraet
// inzwischen gespeichert hat, bleibt stehen, und die Zeile wird als Konflikt genannt.
namespace kadu_daten {

// Der Wert des ersten Paars mit genau diesem Namen, unveraendert; nichts ohne ein solches.
std::optional<std::string> formularwert(std::span<const Formularwert> paare, std::string_view name);

enum class Feldaenderung {
  Unveraendert,
  Geaendert,
  // Geaendert ueber einen Wert, den ein anderes Geraet gespeichert hat, seit die Seite
  // ihn sah: nicht geschrieben, die Zeile wird genannt.
  Konflikt,
};
struct Feldvergleich {
  Feldaenderung art = Feldaenderung::Unveraendert;
  std::string vorher;  // beim Konflikt: der gespeicherte Text, getrimmt, oder "leer"

  bool operator==(const Feldvergleich&) const = default;
};

// Die Aenderungsmarke, die die Seite sah, und die gespeicherte. Ein Feld, das sich
// nicht lesen laesst ("1e3", leer, zu gross), sah keine: jede Aenderung gilt als fremd.
struct Aenderungsmarken {
  std::optional<std::int64_t> gesehen = 0;
  std::int64_t gespeichert = 0;
};

// Vergleicht gesendeten, gezeigten und gespeicherten Text (je getrimmt wie eine Eingabe):
// ohne gesendeten Text unveraendert. Mit Marken: gesendet gleich gezeigt oder gleich
// gespeichert unveraendert; sonst geaendert, wenn die Marke steht, und ein Konflikt,
// wenn sie sich bewegt hat. Ohne Marken vergleichen die Texte: ohne gezeigten geaendert;
// gesendet gleich gezeigt oder gleich gespeichert unveraendert; gezeigt gleich
// gespeichert geaendert; sonst ein Konflikt. `gespeichert` steht in der Zeitnahme, in
// der die Seite den Wert zeigte (der gespeicherten); stellt das Formular die Zeitnahme
// um, ist `umgestellt` derselbe Wert in der neuen, und ein gesendeter Text wie dieser
// ist ebenso schon gespeichert.
Feldvergleich konflikt_pruefen(std::optional<std::string_view> gesendet, std::optional<std::string_view> gezeigt,
                               std::string_view gespeichert,
                               std::optional<Aenderungsmarken> marken = std::nullopt,
                               std::optional<std::string_view> umgestellt = std::nullopt);

// Nimmt eine Meldung fuer die Sitzung der Anfrage sofort auf (Kategorie, Text).
using Melden = std::function<void(std::string_view kategorie, std::string text)>;

inline constexpr std::string_view KeineAenderungenText = "Keine Änderungen.";
inline constexpr std::string_view FremdeWerteBleibenText =
    "Nicht gespeichert: Diese Werte hat inzwischen ein anderes Gerät gespeichert; sie bleiben, wie sie sind: ";
// Vor den Werten einer Zeile, deren Teilnahme es nicht mehr gibt (der Teilnehmer
// geloescht, umgeteilt oder die id inzwischen an eine andere Teilnahme vergeben):
// "Müller, Anna 12,5; ...".
inline constexpr std::string_view TeilnahmenFehlenText =
    "Nicht gespeichert: Diese Teilnahmen gibt es nicht mehr, bitte die Werte prüfen und neu eintragen: ";
// Eine Seite einer Riege, die es nicht mehr gibt (geloescht, ihre id neu vergeben); ihr
// Formular speichert nichts und nennt die getippten Werte.
inline constexpr std::string_view RiegeGibtEsNichtText =
    "Diese Riege gibt es nicht mehr (die Riegen wurden inzwischen gelöscht oder neu gebildet).";
// Das Formular einer Seite nach der Nummer, deren Nummer inzwischen eine andere Riege traegt.
inline constexpr std::string_view NummerAndererRiegeText =
    "Diese Nummer trägt inzwischen eine andere Riege (die Riegen wurden neu nummeriert); sie wurde weder geändert "
    "noch abgeschlossen. Bitte die Riege in der Übersicht neu öffnen.";
// Das Formular nach der id, dessen Zeilen alle nicht zu dieser Riege gehoeren (eine Seite
// einer anderen Riege, deren Formular hierher ging): nichts geschrieben, nichts geschlossen.
inline constexpr std::string_view AndereRiegeText =
    "Keine dieser Zeilen gehört zu dieser Riege (die Riegen wurden inzwischen neu gebildet); in die Riege wurde nichts "
    "geschrieben, und sie bleibt, wie sie war. Bitte die Riege in der Übersicht neu öffnen.";
inline constexpr std::string_view NichtGespeichertText = "Nicht gespeichert: ";
inline constexpr std::string_view RiegeFehltWerteText = " Diese Werte wurden nicht gespeichert: ";
// Fuer eine Zeile, deren Teilnehmer sich nicht mehr bestimmen laesst (geloescht, oder
// eine Seite, die ihn nicht mitsendet).
inline constexpr std::string_view UnbekannterTeilnehmerText = "(Teilnehmer unbekannt)";

// ---- Ergebnisse eines Teilnehmers ----

// Seine Teilnahmen, deren Riege und Disziplin es gibt, nach dem Grossnamen der
// Kategorie (Bytefolge: Ausdauer zuerst), Name der Disziplin, Gruppe der Riege und id.
Ergebnis<std::vector<TeilnahmeMitRiege>> ergebniszeilen_laden(Verbindung& verbindung, std::int64_t schueler_id);

// Schreibt alle Zeilen des Teilnehmers und rechnet ihre Wertungen nach, alles in
// einer Transaktion mit einem Festschreiben. Die Zeilen werden erst in ihr gelesen:
// Zahl und Konflikte beziehen sich auf das, was dann gespeichert ist. Meldet abgelehnte Zeilen sofort,
// am Ende die Zahl der uebernommenen Werte, die Konflikte, deren gespeicherter Wert blieb,
// und getippte Werte fuer Teilnahmen, die ihm nicht mehr gehoeren.
// Hat sich die Marke einer Zeile bewegt oder ist sie ein Konflikt, bleibt auch ihre
// Messmethode gespeichert, wie sie ist: die des Formulars ist aelter.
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

// Ein Wert, der nicht geschrieben wurde, weil inzwischen ein anderer gespeichert war.
struct KonfliktEingabe {
  std::string text;         // wie gesendet, getrimmt
  std::string gespeichert;  // der gespeicherte Wert, wie das Feld ihn zeigt (leer ohne Wert)

  bool operator==(const KonfliktEingabe&) const = default;
};

struct Riegenspeicherung {
  // Teilnahme-id -> der abgelehnte Text und sein Grund.
  std::map<std::int64_t, AbgelehnteEingabe> fehlerhafte_eingaben;
  // Teilnahme-id -> der gesendete Text, der ueber einem fremden Wert nicht geschrieben wurde.
  std::map<std::int64_t, KonfliktEingabe> konflikte;
};

// Schreibt alle Eintraege der gewaehlten Riege (mit `aktion` "abschliessen" auch den
// Abschluss) und rechnet ihre Wertungen nach, in einer Transaktion. Die Riege wird erst
// in der Transaktion gelesen; gibt es sie dann nicht mehr, wird nichts geschrieben, die
// Meldung nennt die getippten Werte, und das Ergebnis ist nichts. Eine Zeile, deren
// Teilnahme nicht mehr zur Riege oder (mit "schueler_<id>") nicht mehr diesem
// Teilnehmer gehoert, wird nicht geschrieben; ihr getippter Wert wird mit dem Namen
// gemeldet. Eine abgelehnte Zeile wird sofort gemeldet und kommt mit ihrem Grund
// zurueck, damit die Seite ihn in der Zeile zeigt. Ein Konflikt und eine Zeile, deren
// Marke sich bewegt hat, behalten Messmethode und Prothesenangabe, wie sie gespeichert sind.
// Gehoert keine gesendete Zeile zur Riege (eine Seite von vor dem Neunummerieren oder
// Neubilden, das Formular einer anderen Riege): nichts geschrieben, nicht abgeschlossen,
// die Werte gemeldet (NummerAndererRiegeText, nach der id AndereRiegeText), nichts.
Ergebnis<std::optional<Riegenspeicherung>> riegenformular_speichern(
    Verbindung& verbindung, const Datenablage& ablage, const kadu_kern::Wertungsmodus& modus, const Riegenwahl& wahl,
    std::span<const Formularwert> formular, const Aenderungsquelle& quelle, const Melden& melden);

}  // namespace kadu_daten
