#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-kern/eingabeformat.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// Eine Veranstaltung, einmal bestimmt und gelesen: Id, Pfade, Einstellungen. Wer mit
// ihr arbeitet (eine Anfrage, ein Sicherungsdurchgang), bleibt bei ihr, auch wenn
// inzwischen eine andere aktiv wird; die Funktionen des Speichers nehmen sie, statt
// "aktiv.json" selbst zu lesen.
namespace kadu_daten {

// Womit die Auswertung rechnet: Modus und Wettkampfjahr.
struct Wertungsgrundlage {
  kadu_kern::Wertungsmodus modus;
  std::int64_t wettkampfjahr = 0;
};

struct Veranstaltung {
  std::string id;
  VeranstaltungsPfade pfade;
  VeranstaltungsEinstellungen einstellungen;
  // Das eingestellte Jahr, sonst das des Datums, sonst das der Uhr beim Lesen.
  std::int64_t wettkampfjahr = 0;

  // Wie Erfassung, Auswertung und Urkunden sie werten.
  kadu_kern::Wertungsmodus wertungsmodus() const;
  Wertungsgrundlage wertungsgrundlage() const { return {wertungsmodus(), wettkampfjahr}; }
};

// Liest Pfade und Einstellungen der Veranstaltung mit dieser Id.
Ergebnis<Veranstaltung> lade_veranstaltung(const Datenablage& ablage, std::string_view id);
// Dasselbe fuer die aktive (aktive_veranstaltung); schreibt nichts.
Ergebnis<Veranstaltung> lade_aktive_veranstaltung(const Datenablage& ablage);

}  // namespace kadu_daten
