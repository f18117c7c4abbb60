#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Das Vokabular des Wettbewerbs. Jeder Wert hat einen klein geschriebenen Text
// (Regelwerke, Einstellungen, Anfragen) und einen gross geschriebenen Namen
// (Datenbankspalten). Die Reihenfolge der Werte ist ihre Nummer.
namespace kadu_kern {

enum class Wertungssystem : std::uint8_t { wettkampf, wettbewerb };
enum class Vergleichsgruppe : std::uint8_t { klasse, jahrgang };
// Die Reihenfolge ist auch die Sortierung der Disziplinen nach Kategorie.
enum class Kategorie : std::uint8_t { sprint, sprung, wurf, ausdauer };
enum class Wertungsrichtung : std::uint8_t { kleiner_ist_besser, groesser_ist_besser };
enum class Messmethode : std::uint8_t { manuell, elektronisch };
// Geschlecht einer Disziplin oder eines Teilnehmers: "w"/"m", gespeichert "W"/"M".
enum class Geschlecht : std::uint8_t { weiblich, maennlich };
// Reihenfolge der Wertigkeit: ehren vor sieger vor teilnahme.
enum class Urkundentyp : std::uint8_t { ehren, sieger, teilnahme };

inline constexpr std::array<Wertungssystem, 2> Wertungssysteme{Wertungssystem::wettkampf,
                                                              Wertungssystem::wettbewerb};
inline constexpr std::array<Vergleichsgruppe, 2> Vergleichsgruppen{Vergleichsgruppe::klasse,
                                                                  Vergleichsgruppe::jahrgang};
inline constexpr std::array<Kategorie, 4> Kategorien{Kategorie::sprint, Kategorie::sprung,
                                                     Kategorie::wurf, Kategorie::ausdauer};
inline constexpr std::array<Urkundentyp, 3> Urkundentypen{Urkundentyp::ehren, Urkundentyp::sieger,
                                                          Urkundentyp::teilnahme};
// Auswahllisten (Urkundenseiten, Layout-Editor) zeigen die Typen umgekehrt.
inline constexpr std::array<Urkundentyp, 3> UrkundentypenZurAuswahl{
    Urkundentyp::teilnahme, Urkundentyp::sieger, Urkundentyp::ehren};

// Klein geschriebener Text ("wettkampf", "sprint", "w", ...).
std::string_view text(Wertungssystem w);
std::string_view text(Vergleichsgruppe v);
std::string_view text(Kategorie k);
std::string_view text(Wertungsrichtung r);
std::string_view text(Messmethode m);
std::string_view text(Geschlecht g);

// Gross geschriebener Name fuer Datenbankspalten ("SPRINT", "MANUELL", "W", ...).
std::string_view grossname(Wertungssystem w);
std::string_view grossname(Vergleichsgruppe v);
std::string_view grossname(Kategorie k);
std::string_view grossname(Wertungsrichtung r);
std::string_view grossname(Messmethode m);
std::string_view grossname(Geschlecht g);

// Die Leser nehmen genau den klein geschriebenen Text oder genau den gross
// geschriebenen Namen: kein Trimmen, keine gemischte Schreibung.
std::optional<Wertungssystem> wertungssystem_aus_text(std::string_view text);
std::optional<Vergleichsgruppe> vergleichsgruppe_aus_text(std::string_view text);
std::optional<Kategorie> kategorie_aus_text(std::string_view text);
std::optional<Wertungsrichtung> wertungsrichtung_aus_text(std::string_view text);
std::optional<Messmethode> messmethode_aus_text(std::string_view text);
std::optional<Geschlecht> geschlecht_aus_text(std::string_view text);

// "ehren", "sieger", "teilnahme": Pfad- und Abfragewerte, Schluessel des Urkundenlayouts.
std::string_view id(Urkundentyp t);
// "Ehrenurkunde", "Siegerurkunde", "Teilnahmeurkunde".
std::string_view anzeigename(Urkundentyp t);
// Genau eine der drei Ids, sonst nichts.
std::optional<Urkundentyp> urkundentyp_aus_id(std::string_view id);

// "ab 8 Jahren", "10 Jahre", "8–9 Jahre" (Halbgeviertstrich ohne Leerzeichen).
std::string altersangabe(std::int64_t von, std::int64_t bis);
// "Klasse 5", "Klassen 1–2".
std::string klassenangabe(std::int64_t von, std::int64_t bis);
// Eine Anzahl mit dem Wort in der Form, die zu ihr passt: "1 Ergebnis", "0 Ergebnisse",
// "2 Ergebnisse". Das Wort darf eine Wortgruppe sein ("Zeile konnte"/"Zeilen
// konnten"); die Einzahl gilt nur fuer genau 1. Fuer jede Zahl in einem Text.
std::string anzahl_text(std::int64_t anzahl, std::string_view einzahl, std::string_view mehrzahl);
// Nur die passende Form, fuer ein Wort vor der Zahl ("Es wurde 1 Datei ...").
std::string_view nach_anzahl(std::int64_t anzahl, std::string_view einzahl, std::string_view mehrzahl);
// Ersetzt das erste Zeichen durch seine volle Grossschreibung ("ß" wird "SS").
std::string erster_buchstabe_gross(std::string_view text);

}  // namespace kadu_kern
