#pragma once

#include "kadu-kern/import/csv_leser.hpp"
#include "kadu-kern/import/zellwert.hpp"
#include "kadu-kern/modell.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// Teilnehmerimport ohne Ein- und Ausgabe: welche Spalte welches Feld fuellt, und
// welche Zeile ein neuer Teilnehmer wird und welche mit welchem Grund abgelehnt.
namespace kadu_kern {

// ---------------------------------------------------------------- Spalten

enum class Importfeld : std::uint8_t {
  vorname,
  nachname,
  klasse,
  geschlecht,
  geburtsjahr,
  geburtsdatum,
  behinderungsklasse
};

inline constexpr std::array<Importfeld, 4> Pflichtfelder{Importfeld::vorname, Importfeld::nachname,
                                                         Importfeld::klasse, Importfeld::geschlecht};

// "vorname", "nachname", ... : Werte der Zuordnungsfelder im Formular und Schluessel
// der nach Feldern geschluesselten Datensaetze.
std::string_view text(Importfeld feld);
std::optional<Importfeld> importfeld_aus_text(std::string_view text);

// CSV: Paare (Kopftext, Feldtext) in Reihenfolge. Ein im Formular gewaehlter Feldtext
// wird genommen, wie er kommt; einen unbekannten liest nur niemand.
using Spaltenzuordnung = std::vector<std::pair<std::string, std::string>>;
// Tabellen: Paare (Spalte ab 0, Feld).
using Spaltenvorschlaege = std::vector<std::pair<std::size_t, Importfeld>>;
// Eine Tabellenzeile nach Feldern: Paare (Feld, Zelle).
using Feldzeile = std::vector<std::pair<Importfeld, Zellwert>>;

// Kopftext einer CSV-Datei: getrimmt, klein, "schueler_" und dann "klassen_" vorn
// entfernt, dann genau ein Eintrag der Namensliste ("Name" ist der Vorname).
std::optional<Importfeld> spalte_zuordnen(std::string_view kopftext);

// Kopfzeile einer Tabelle: je Spalte der erste noch freie Suchtext, der im
// kleingeschriebenen Kopf vorkommt; jedes Feld hoechstens einmal, die linke Spalte gewinnt.
Spaltenvorschlaege zuordnungen_vorschlagen(const Tabellenzeile& kopf);

// Welche Kopftexte ein Feld bekommen: fuer Textdateien die Namen, die spalte_zuordnen
// kennt ("Vorname: „vn“, „name“ oder „vorname“"), fuer Tabellen der Suchtext, den der
// Kopf enthalten muss ("Vorname: eine Überschrift mit „vorname“"). Fuer die Seite, die
// eine fehlende Pflichtspalte erklaert.
enum class Importquelle : std::uint8_t { Text, Tabelle };
std::string gesuchte_kopftexte(Importfeld feld, Importquelle quelle);

// Was die Seite einer fehlenden Pflichtspalte zur ersten Zeile rät (`kopftexte`: ihre
// nicht leeren Zellen). Steht in einer Tabelle dort nur eine Zelle und enthält sie ";",
// "," oder einen Tabulator, ist die ganze Zeile einer Liste in einer Spalte gelandet
// (eine Tabellenkalkulation hat eine CSV-Datei ohne Aufteilen geöffnet): dann nennt der
// Hinweis diese Ursache und die Abhilfe, sonst den Titel über den Überschriften.
std::string kopfzeilen_hinweis(const std::vector<std::string>& kopftexte, Importquelle quelle);

// Die Pflichtfelder, die keine Spalte fuellt, in der Reihenfolge der Pflichtfelder.
std::vector<Importfeld> fehlende_pflichtspalten(const Spaltenzuordnung& zuordnung);
std::vector<Importfeld> fehlende_pflichtspalten(const Spaltenvorschlaege& vorschlaege);

// Ein Datensatz ueber Kopftexten wird einer ueber Feldtexten; spaetere Spalten
// desselben Felds gewinnen, Spalten ohne Zuordnung entfallen.
Datensatz datensatz_umschluesseln(const Datensatz& satz, const Spaltenzuordnung& zuordnung);

// Der Wert des Felds ohne Leerraum an den Enden; leer, wenn Feld oder Wert fehlt.
std::string feldtext(const Datensatz& nach_feld, Importfeld feld);

// Geburtsjahr, wenn es einen nicht leeren Wert hat, sonst das Geburtsdatum (auch
// leer), sonst Leer.
Zellwert geburtsangabe_waehlen(const Datensatz& nach_feld);

// Die Zelle des Felds; ein leerer Text, wo keine Spalte oder keine Zelle ist.
Zellwert zelle_nach_feld(const Tabellenzeile& zeile, const Spaltenvorschlaege& vorschlaege, Importfeld feld);
// Anzeigetext dieser Zelle, getrimmt (eine 0 bleibt "0").
std::string feldtext_aus_zeile(const Tabellenzeile& zeile, const Spaltenvorschlaege& vorschlaege, Importfeld feld);
// Eingabetext der ersten Zelle des Felds (eine 0 wird leer); leer ohne das Feld.
std::string feldtext_aus_zellen(const Feldzeile& zeile, Importfeld feld);

// ---------------------------------------------------------------- Zeilen

struct GeschlechtErkennung {
  bool divers = false;
  std::optional<Geschlecht> geschlecht;
  bool divers_ohne_angabe = false;  // divers ohne "(w)" oder "(m)"

  friend bool operator==(const GeschlechtErkennung&, const GeschlechtErkennung&) = default;
};

struct ImportSchueler {
  std::string vorname;
  std::string nachname;
  std::string klasse;
  std::int64_t geburtsjahr = 0;
  Geschlecht geschlecht = Geschlecht::weiblich;
  bool divers = false;
  std::optional<std::uint8_t> behinderungsklasse;  // Index in Behinderungsklassen

  friend bool operator==(const ImportSchueler&, const ImportSchueler&) = default;
};

// Eine abgelehnte oder problematische Zeile, wie die Importseiten sie zeigen.
struct AbgelehnteZeile {
  std::int64_t zeile = 0;  // die Kopfzeile ist Zeile 1
  std::string vorname;
  std::string nachname;
  std::string klasse;
  std::string geschlecht_roh;
  std::string geburtsdatum_roh;
  std::string grund;
  // Was die Korrektur von der Zeile der Datei weitertraegt, damit es nicht verloren
  // geht: das aus der Geburtsangabe gelesene Jahr (auch aus einem vollen Datum), ob
  // die Zeile divers nennt, und die erkannte Behinderungsklasse (Index in
  // Behinderungsklassen).
  std::optional<std::int64_t> geburtsjahr;
  bool divers = false;
  std::optional<std::uint8_t> behinderungsklasse;

  friend bool operator==(const AbgelehnteZeile&, const AbgelehnteZeile&) = default;
};

// Das Ergebnis eines Importlaufs oder einer Korrektur.
struct ImportErgebnis {
  std::vector<std::string> fehler;  // hoechstens ein Eintrag: warum die Datei gar nicht lesbar war
  std::vector<AbgelehnteZeile> fehlgeschlagene_zeilen;
  std::vector<std::string> behinderungsklasse_unklar;
  std::uint64_t importiert = 0;
  std::uint64_t uebersprungen = 0;
  std::uint64_t neu_nummeriert = 0;
};

// Die fuenf Texte einer im Formular korrigierten Zeile, wie gesendet (ungetrimmt).
struct Korrekturzeile {
  std::string vorname;
  std::string nachname;
  std::string klasse;
  std::string geschlecht;
  std::string geburtsdatum;
};

// Wer schon da ist: die vier Werte genau verglichen (Byte fuer Byte, keine Faltung).
struct Identitaet {
  std::string vorname;
  std::string nachname;
  std::string klasse;
  std::int64_t geburtsjahr = 0;

  friend bool operator==(const Identitaet&, const Identitaet&) = default;
};

struct IdentitaetHash {
  std::size_t operator()(const Identitaet& identitaet) const;
};

using Identitaeten = std::unordered_set<Identitaet, IdentitaetHash>;

Identitaet identitaet(const ImportSchueler& schueler);

// Alter von 5 bis 20 Jahren (Bezugsjahr minus Geburtsjahr) ist plausibel.
inline constexpr std::int64_t JuengstesAlter = 5;
inline constexpr std::int64_t AeltestesAlter = 20;

// "m", "junge", "männlich" / "w", "weiblich", "mädchen" (ab einer Klammer wird nichts
// mehr verglichen); alles, was mit d beginnt, ist divers, mit "(w)" oder "(m)" darin
// auch mit dem Geschlecht, in dem gewertet wird.
GeschlechtErkennung erkenne_geschlecht(std::string_view text);

// Geburtsjahr aus einem Jahr, einer Tagesnummer der Tabellen (Tag 25569 ist der
// 1. 1. 1970), einem Datum oder einem Text (vierstellige Zahl von 1900 bis 2100 oder
// kurzes Datum wie 3.5.12).
std::optional<std::int64_t> jahr_aus_zelle(const Zellwert& wert);

// Vorname, Nachname und Klasse der Zeile, getrimmt: leer fehlen sie, ueber ihrer
// Hoechstlaenge (kadu-kern/teilnehmerfelder.hpp) sind sie zu lang.
struct Pflichtangaben {
  std::string_view vorname = {};
  std::string_view nachname = {};
  std::string_view klasse = {};
};

// Die Gruende, aus denen die Zeile nicht importiert werden kann, in fester Reihenfolge;
// leer, wenn sie brauchbar ist.
std::vector<std::string> pruefe_importzeile(Pflichtangaben angaben, std::optional<Geschlecht> geschlecht,
                                            std::optional<std::int64_t> geburtsjahr,
                                            const Zellwert& geschlecht_zelle, const Zellwert& geburt_zelle,
                                            std::int64_t bezugsjahr);

// Ein "?" in Vor- oder Nachname steht fuer einen Buchstaben, den der Zeichensatz der
// Datei nicht hatte ("Y?lmaz" fuer "Yılmaz"): sie hat ihn beim Speichern verloren.
bool name_mit_fragezeichen(std::string_view vorname, std::string_view nachname);

// Die Gruende einer Zeile mit "; " verbunden, wie Problemzeilen sie zeigen.
std::string gruende_verbinden(const std::vector<std::string>& gruende);

// Eine Problemzeile mit den Eingabetexten der beiden Zellen, dem Jahr der
// Geburtsangabe und dem Vermerk divers; zu lange Namen und Klassen gekuerzt
// (anzeigetext).
AbgelehnteZeile problemzeile_bilden(std::int64_t zeile, std::string vorname, std::string nachname,
                                    std::string klasse, const Zellwert& geschlecht_zelle,
                                    const Zellwert& geburt_zelle, std::string grund);

// Eine Datenzeile des Importlaufs; die drei Texte schon getrimmt.
struct Importzeile {
  std::int64_t zeile = 0;
  std::string vorname;
  std::string nachname;
  std::string klasse;
  Zellwert geschlecht;
  Zellwert geburt;
  Zellwert behinderung;
};

// Geschlechtswahl der Vorschau fuer Zeilen, die divers ohne Wertungsgeschlecht nennen:
// Zeilennummer auf "m" oder "w".
using Geschlechtswahl = std::map<std::int64_t, std::string>;

// Die Behinderungsklasse einer Zelle (Index in Behinderungsklassen); nichts fuer eine
// leere Zelle, und fuer eine unbekannte, die dann mit Zeile und Namen in
// `behinderungsklasse_unklar` kommt.
std::optional<std::uint8_t> behinderungsklasse_lesen(ImportErgebnis& ergebnis, std::int64_t zeile,
                                                    std::string_view vorname, std::string_view nachname,
                                                    const Zellwert& zelle);

// Prueft eine Datenzeile. Abgelehnte Zeilen und unklare Behinderungsklassen kommen
// in das Ergebnis; eine unklare Behinderungsklasse allein lehnt nie ab.
std::optional<ImportSchueler> zeilen_klassifizieren(ImportErgebnis& ergebnis, const Importzeile& zeile,
                                                    const Geschlechtswahl& geschlechter, std::int64_t bezugsjahr);

// Eine von Hand korrigierte Zeile: der Teilnehmer oder die Gruende.
std::expected<ImportSchueler, std::vector<std::string>> korrekturzeile_pruefen(const Korrekturzeile& korrektur,
                                                                               std::int64_t bezugsjahr);
// Wie korrekturzeile_pruefen; eine Ablehnung kommt mit den getrimmten Texten in das Ergebnis.
std::optional<ImportSchueler> korrekturzeile_uebernehmen(ImportErgebnis& ergebnis, std::int64_t zeile,
                                                         const Korrekturzeile& korrektur, std::int64_t bezugsjahr);

// Ein bekannter Teilnehmer zaehlt als uebersprungen; ein neuer kommt in die Liste
// und in die Menge, damit eine Wiederholung in derselben Datei auch uebersprungen wird.
void importliste_bilden(ImportErgebnis& ergebnis, std::vector<ImportSchueler>& liste, Identitaeten& bekannte,
                        ImportSchueler schueler);

}  // namespace kadu_kern
