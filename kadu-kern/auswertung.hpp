#pragma once

#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/wettbewerb/urkunden.hpp"
#include "kadu-kern/sortierung.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Die reinen Regeln der Auswertung einer Veranstaltung: Summe und Urkunde im
// Wertungssystem "wettkampf", Prozente und Riegenstatus der Uebersicht, die Gesamtplaetze des Exports und die
// Reihenfolge der Teilnehmer, die alle Auswertungs- und Urkundenseiten zeigen.
// Gespeicherte Zahlen kommen auch aus eingespielten Archiven: jede Summe und das
// Alter rechnen gesaettigt, nie mit Ueberlauf.
namespace kadu_kern {

inline constexpr std::string_view FrageNurZweiDisziplinen = "Auf Grund der Behinderung nur 2 Disziplinen möglich?";
inline constexpr std::string_view FrageOhneSportprothese = "Weitsprung ohne Sportprothese (Beinprothese)?";

struct SonderfallFrage {
  std::optional<std::int64_t> riege_nummer;  // nur bei einer Frage zu einer Teilnahme
  std::string text;

  friend bool operator==(const SonderfallFrage&, const SonderfallFrage&) = default;
};

// Ein Teilnehmer, dessen Behinderungsklasse Fragen offen laesst; nie ohne Frage.
struct Sonderfall {
  std::vector<SonderfallFrage> fragen;
  std::int64_t schueler_id = 0;

  friend bool operator==(const Sonderfall&, const Sonderfall&) = default;
};

// Im "wettkampf" steht jeder ausgewertete Teilnehmer in genau einer der ersten drei
// Listen, im "wettbewerb" in einer der ersten beiden.
struct Auswertung {
  std::vector<Einstufung> eingestuft;
  std::vector<std::int64_t> unvollstaendig;
  std::vector<std::int64_t> nicht_einstufbar;  // mit Summe, aber juenger als 8
  std::vector<Sonderfall> sonderfaelle;
};

// Die Punkte einer gewerteten Teilnahme ("wettkampf").
struct GewertetePunkte {
  Kategorie kategorie{};
  std::int64_t punkte = 0;
};

// Die Summe eines Teilnehmers, die erste Regel, die greift: aus drei Kategorien die
// drei besten Kategoriebesten; mit Behinderungsklasse, zwei Kategorien und drei
// Wertungen die drei besten Wertungen; mit genau zwei Wertungen und "nur zwei
// Disziplinen: ja" s + s/2 (abgerundet). Sonst nichts.
std::optional<std::int64_t> wettkampf_summe(std::span<const GewertetePunkte> punkte, bool hat_behinderungsklasse,
                                            std::optional<bool> nur_zwei_disziplinen);

// Das Alter fuer die Urkundenschwellen: Wettkampfjahr minus Geburtsjahr, ueber 20
// als 20; nichts unter 8. Ein Ueberlauf zaehlt nach seinem Vorzeichen.
std::optional<std::int64_t> schwellenalter(std::int64_t wettkampfjahr, std::int64_t geburtsjahr);

// Die Urkunde nach den eingebauten Schwellen; beide Grenzen schliessen ein.
Urkundentyp wettkampf_urkunde(std::int64_t summe, std::int64_t alter, Geschlecht geschlecht);

// Der Anteil in Prozent, ganzzahlig: erst teilen, dann mal 100, zur geraden Zahl
// gerundet (1 von 8 gibt 12, 3 von 8 gibt 38); 0 ohne Gesamtzahl.
std::int64_t prozent(std::int64_t anzahl, std::int64_t gesamt);

// Der Stand einer Riege auf der Uebersicht.
enum class Riegenstatus : std::uint8_t { gruen, hellgruen, orange, rot };
std::string_view text(Riegenstatus status);
// Abgeschlossen: "gruen", oder "hellgruen", wenn ein Wert fehlt. Offen: "rot" ohne
// erfassten Wert, "gruen" mit allen, sonst "orange".
Riegenstatus riegenstatus(bool abgeschlossen, std::size_t teilnahmen, std::size_t erfasst);

// Die Reihenfolge der Teilnehmer: Klasse natuerlich, Nachname, Vorname (je erst
// gefaltet, dann wie gespeichert), id, Stelle in der geladenen Liste. Einmal je
// Teilnehmer gebaut, nicht in jedem Vergleich.
struct SchuelerSortierschluessel {
  Sortierschluessel klasse;
  Vergleichstext nachname;
  Vergleichstext vorname;
  std::int64_t id = 0;
  std::size_t stelle = 0;

  friend std::strong_ordering operator<=>(const SchuelerSortierschluessel&, const SchuelerSortierschluessel&) = default;
  friend bool operator==(const SchuelerSortierschluessel&, const SchuelerSortierschluessel&) = default;
};

SchuelerSortierschluessel schueler_sortierschluessel(std::string_view klasse, std::string_view nachname,
                                                     std::string_view vorname, std::int64_t id, std::size_t stelle);

// Addiert und bleibt an den Grenzen von int64 stehen.
std::int64_t gesaettigt_addieren(std::int64_t a, std::int64_t b);

// Der Platz jeder Summe unter allen: "wettkampf" 1 + Zahl der groesseren, "wettbewerb"
// (Summe von Plaetzen) 1 + Zahl der kleineren; 30, 25, 25, 20 geben 1, 2, 2, 4 und 4, 2, 2, 1.
std::vector<std::int64_t> gesamtplaetze(std::span<const std::int64_t> summen, Wertungssystem wertungssystem);

}  // namespace kadu_kern
