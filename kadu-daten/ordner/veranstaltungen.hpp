#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Die Liste der Veranstaltungen ("veranstaltungen/index.json"), die aktive
// Veranstaltung ("aktiv.json") und die Pfade in einem Veranstaltungsordner.
// Jedes Lesen-Aendern-Schreiben der beiden Dateien laeuft im Prozess unter einer
// Sperre; zwischen Prozessen gewinnt das letzte (atomare) Schreiben.
namespace kadu_daten {

inline constexpr std::string_view NichtGefundenText = "Die ausgewaehlte Veranstaltung wurde nicht gefunden.";
inline constexpr std::string_view NameFehltText = "Bitte einen Veranstaltungsnamen eingeben.";
inline constexpr std::string_view KeineAktiveText = "Keine aktive Veranstaltung ausgewählt.";
// Wie bei den Namen der Teilnehmer, gezaehlt in Zeichen: die Liste der Veranstaltungen,
// jede Seite und jede Urkunde zeigen den Namen.
inline constexpr std::size_t HoechstlaengeVeranstaltungsname = 200;
inline constexpr std::string_view NameZuLangText = "Veranstaltungsname ist zu lang (höchstens 200 Zeichen).";

// Ein Schluessel und ein Text, etwa ein Formularfeld; bei doppeltem Schluessel gilt das erste Paar.
using Formularwert = std::pair<std::string, std::string>;

// Die Pfade einer Veranstaltung; nur hier stehen die Dateinamen im Veranstaltungsordner.
struct VeranstaltungsPfade {
  std::filesystem::path ordner;
  std::filesystem::path datenbank;        // "kadu.db"
  std::filesystem::path konfiguration;    // "veranstaltung.json"
  std::filesystem::path urkunden_layout;  // "urkunden_layout.json"
  std::filesystem::path schulstempel;     // "schulstempel.png"
  std::filesystem::path unterschrift;     // "unterschrift.png"
  std::filesystem::path testdaten_markierung;  // "testdaten_erzeugt.txt": die Veranstaltung haelt Testdaten
};

struct VeranstaltungsKopf {
  std::string veranstaltungsname;
  std::string veranstalter;
  std::string datum;
  std::string veranstaltungstyp;
};

enum class Aktivierung { Nein, Ja };

// Wahr, wenn der getrimmte Name mehr Zeichen hat als HoechstlaengeVeranstaltungsname.
bool veranstaltungsname_zu_lang(std::string_view name);

// Gruppen aus a-z und 0-9, verbunden durch einzelne Bindestriche.
bool ist_veranstaltungs_id(std::string_view id);

// Pruefen die Id und legen "veranstaltungen" an; der Veranstaltungsordner selbst wird nicht angelegt.
Ergebnis<std::filesystem::path> veranstaltungsordner(const Datenablage& ablage, std::string_view id);
Ergebnis<VeranstaltungsPfade> veranstaltungs_pfade(const Datenablage& ablage, std::string_view id);
Ergebnis<std::filesystem::path> aktiv_json_pfad(const Datenablage& ablage);
Ergebnis<std::filesystem::path> index_json_pfad(const Datenablage& ablage);

// Die Eintraege in Dateireihenfolge, nur die mit vorhandenem Ordner; liest nur. Fehlt
// "index.json" oder ist sie kaputt, gelten die Eintraege, die der Start aus den Ordnern baut.
Ergebnis<std::vector<JsonWert>> lies_veranstaltungsindex(const Datenablage& ablage);
// Dieselben Eintraege, neueste ("erstellt_am") zuerst.
Ergebnis<std::vector<JsonWert>> liste_veranstaltungen(const Datenablage& ablage);
// Die Id, die "aktiv.json" nennt, wenn ihr Ordner da ist; liest nur. Sonst ein Fehler
// der Art Veranstaltung (KeineAktiveText).
Ergebnis<std::string> aktive_veranstaltung(const Datenablage& ablage);
// Der Schritt beim Start: zuerst "index.json" aus den Ordnern, wenn sie fehlt oder kaputt
// ist (eine kaputte wird als ".defekt-<Zeit>" beiseitegelegt); dann die vermerkte aktive
// Veranstaltung, sonst die neueste, sonst eine neue mit den Vorgaben; die gewaehlte wird
// in "aktiv.json" vermerkt.
Ergebnis<std::string> stelle_aktive_veranstaltung_her(const Datenablage& ablage);

// Legt Ordner, "veranstaltung.json" und Listeneintrag an; gibt den Eintrag zurueck.
// Ist eine Id inzwischen vergeben, gilt die naechste freie. Scheitert ein Schritt,
// verschwindet, was schon angelegt war, und die Liste bleibt, wie sie war.
Ergebnis<JsonWert> lege_veranstaltung_an(const Datenablage& ablage, std::span<const Formularwert> werte,
                                         Aktivierung aktivierung);
Ergebnis<void> aktiviere_veranstaltung(const Datenablage& ablage, std::string_view id);
Ergebnis<VeranstaltungsKopf> veranstaltungs_kopfdaten(const Datenablage& ablage, std::string_view id);
// Loescht eine vorhandene Veranstaltung; war sie aktiv, wird eine andere aktiv (oder eine neue angelegt).
Ergebnis<void> loesche_veranstaltung(const Datenablage& ablage, std::string_view id);
// Entfernt Ordner und Listeneintrag, ohne sich um die aktive Veranstaltung zu kuemmern.
Ergebnis<void> entferne_veranstaltung(const Datenablage& ablage, std::string_view id);

}  // namespace kadu_daten
