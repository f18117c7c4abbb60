#pragma once

#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Wie weit die Ergebnisse einer Riege erfasst sind, und die Uebersicht aller Riegen,
// von der aus an einer Station die Erfassung beginnt.
namespace kadu_daten {

enum class Riegenstatus { gruen, hellgruen, orange, rot };

// Abgeschlossen: "gruen", wenn jeder Wert da ist (oder keiner gebraucht wird), sonst
// "hellgruen". Offen: "gruen", wenn alle da sind, "orange" bei einem Teil, sonst "rot".
Riegenstatus riegen_status(bool abgeschlossen, std::span<const std::optional<double>> werte);
// "gruen", "hellgruen", "orange", "rot": Klassen der Seiten.
std::string_view riegen_status_wort(Riegenstatus status);
// "fertig", "abgeschlossen, aber nicht alle Ergebnisse erfasst", "teilweise erfasst", "noch nichts erfasst".
std::string_view riegen_status_text(Riegenstatus status);

// Fertig zaehlt eine Riege, die gruen oder abgeschlossen ist.
bool riege_fertig(bool abgeschlossen, Riegenstatus status);

// Ganze Prozent von fertig an gesamt, bei genau halb zur geraden Zahl (3 von 8: 38); 0 ohne Riegen.
std::int64_t fortschritt_prozent(std::int64_t fertig, std::int64_t gesamt);

struct Riegenkasten {
  std::int64_t nummer = 0;
  Riegenstatus status = Riegenstatus::rot;
  bool fertig = false;
  // Ein Wert unter plausibel_min oder ueber plausibel_max der Disziplin.
  bool unplausibel = false;

  bool operator==(const Riegenkasten&) const = default;
};

// Die Kaesten der Riegen in der gegebenen Reihenfolge. Es zaehlen alle Teilnahmen
// einer Riege, auch die, deren Teilnehmer fehlt; eine Riege ohne Disziplin oder
// ohne Konfiguration im Regelwerk ist nie unplausibel.
Ergebnis<std::vector<Riegenkasten>> riegenkaesten(Verbindung& verbindung, std::span<const Riege> riegen,
                                                  kadu_kern::Wertungssystem wertungssystem);

}  // namespace kadu_daten
