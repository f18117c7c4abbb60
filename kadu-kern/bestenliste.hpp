#pragma once

#include "kadu-kern/auswertung.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/tabellen.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// Die Bestenlisten einer Gruppe von Teilnehmern: die Gesamtliste nach Summe, die
// Liste mit Urkunden und je Disziplin jede erfasste Leistung fuer sich. Im
// "wettkampf" werden Leistungen mit Behinderungsklasse ueber die Faktortabellen
// vergleichbar gemacht, gezeigt wird immer der erfasste Wert.
namespace kadu_kern {

enum class Gruppierung : std::uint8_t { klasse, klassenstufe, geburtsjahr };

// "klasse", "klassenstufe", "geburtsjahr".
std::string_view text(Gruppierung gruppierung);
// Genau einer der drei Texte, sonst nichts.
std::optional<Gruppierung> gruppierung_aus_text(std::string_view text);
// Die Wahl der Seite in ihrer Reihenfolge: Schluessel und Beschriftung.
std::array<std::pair<std::string_view, std::string_view>, 3> gruppierungs_optionen();

// Die Gruppe derer, deren Klasse keine Klassenstufe nennt ("EF", "Kl. 7c").
struct OhneKlassenstufe {
  friend auto operator<=>(const OhneKlassenstufe&, const OhneKlassenstufe&) = default;
};
// Eine Zahl (Klassenstufe, Jahrgang), ein Text (Klasse) oder keine Klassenstufe.
using Gruppenschluessel = std::variant<std::int64_t, std::string, OhneKlassenstufe>;

struct Teilnehmergruppe {
  Gruppenschluessel schluessel;
  std::vector<const Schueler*> mitglieder;  // in der Reihenfolge der gegebenen Teilnehmer
};

// Die Gruppen der Teilnehmer, Zahlen aufsteigend, Texte natuerlich. Wer keine
// Klassenstufe hat, steht in der letzten Gruppe, damit niemand still wegfaellt.
// Die Zeiger zeigen in `schueler`.
std::vector<Teilnehmergruppe> bilde_gruppen(std::span<const Schueler> schueler, Gruppierung gruppierung);
// "5a", "Klassenstufe 5", "Jahrgang 2012", "Ohne Klassenstufe".
std::string gruppenname(const Gruppenschluessel& schluessel, Gruppierung gruppierung);

struct Geschlechtergruppe {
  std::string_view anzeige;  // "weiblich" oder "männlich"
  std::vector<const Schueler*> mitglieder;
};
// Erst die Maedchen, dann die Jungen, je in ihrer Reihenfolge; leere fallen weg.
std::vector<Geschlechtergruppe> geschlechtergruppen(std::span<const Schueler* const> mitglieder);

struct Bestenlisteneinstufung {
  std::int64_t gesamt = 0;
  Urkundentyp urkundentyp = Urkundentyp::teilnahme;
};

struct Bestenlistenkontext {
  std::unordered_map<std::int64_t, std::vector<const Teilnahme*>> teilnahmen_je_schueler;  // nach id
  std::unordered_map<std::int64_t, const Disziplin*> disziplin_je_teilnahme;  // nur wo Riege und Disziplin da sind
  std::unordered_map<std::int64_t, Bestenlisteneinstufung> einstufung_je_schueler;
  Wertungssystem wertungssystem = Wertungssystem::wettkampf;
};
// Aus den Tabellen der Veranstaltung und ihrer Auswertung; lebt nicht laenger als `daten`.
Bestenlistenkontext bestenlistenkontext(const Veranstaltungsdaten& daten, const Auswertung& auswertung,
                                        Wertungssystem wertungssystem);

struct GesamtEintrag {
  std::int64_t rang = 0;  // Stelle, nie geteilt
  const Schueler* schueler = nullptr;
  std::int64_t gesamtpunkte = 0;
};
struct UrkundenEintrag {
  std::int64_t rang = 0;  // geteilt: 1, 2, 2, 4
  const Schueler* schueler = nullptr;
  std::int64_t gesamtpunkte = 0;
  Urkundentyp urkundentyp = Urkundentyp::teilnahme;
};
struct DisziplinEintrag {
  std::int64_t rang = 0;  // Stelle, nie geteilt
  const Schueler* schueler = nullptr;
  std::optional<double> leistung;  // der erfasste Wert; nichts, wenn er nicht endlich ist
  std::string leistung_text;
};
struct Disziplinliste {
  std::string disziplin_name;  // Name, bei nicht leerem Kennwert mit Leerzeichen und Kennwert
  std::string einheit;
  std::vector<DisziplinEintrag> eintraege;
};
struct Bestenlistengruppe {
  std::vector<GesamtEintrag> gesamt;
  std::vector<UrkundenEintrag> urkundenliste;  // nie gekuerzt
  std::vector<Disziplinliste> je_disziplin;
};

// Die drei Listen einer Gruppe. Mit `top10` behalten Gesamt- und
// Disziplinlisten die ersten zehn und alle, die mit dem zehnten gleichauf sind.
Bestenlistengruppe bestenliste_gruppe(std::span<const Schueler* const> mitglieder,
                                      const Bestenlistenkontext& kontext, bool top10);

}  // namespace kadu_kern
