#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"

#include <functional>
#include <string>
#include <string_view>

// "roter_faden.json" einer Veranstaltung: wann die Meilensteine eines
// Sportfests zuletzt erreicht wurden, dazu der Schalter "aktiv" des Leitfadens.
namespace kadu_daten {

// Ortszeit als "%Y-%m-%dT%H:%M:%S", ab einer Mikrosekunde mit ".ffffff" (abgeschnitten).
std::string iso_zeit_text(LokaleZeit zeit);
std::string jetzt_iso(const Uhr& jetzt);

// Der Eintrag der Veranstaltung; fehlend oder kaputt: ein leeres Objekt.
JsonWert lies_roter_faden(const Veranstaltung& veranstaltung);
// Liest, aendert und schreibt den Eintrag genau dieser Veranstaltung.
Ergebnis<void> aendere_roter_faden(const Veranstaltung& veranstaltung,
                                   const std::function<void(JsonWert& eintrag)>& aenderung);
// Ob der Leitfaden an ist: ohne "aktiv" ja, sonst nach der Wahrheit des Werts (json_wahr).
bool roter_faden_aktiv(const JsonWert& eintrag);
// Schaltet "aktiv" um (ein neues Mitglied kommt ans Ende, ein vorhandenes bleibt an
// seinem Platz, alle anderen bleiben, wie sie sind) und gibt den neuen Stand.
Ergebnis<bool> schalte_roter_faden_um(const Veranstaltung& veranstaltung);
// Setzt das Mitglied auf jetzt_iso der Uhr.
Ergebnis<void> setze_roter_faden_zeitpunkt(const Datenablage& ablage, const Veranstaltung& veranstaltung,
                                           std::string_view mitglied);
// Stempelt "backup_erstellt_am", wenn die Id die der Veranstaltung ist.
Ergebnis<void> merke_sicherung_erstellt(const Datenablage& ablage, const Veranstaltung& veranstaltung,
                                        std::string_view veranstaltungs_id);
// Stempelt den Urkundentyp unter "urkunden_gedruckt".
Ergebnis<void> merke_urkunden_gedruckt(const Datenablage& ablage, const Veranstaltung& veranstaltung,
                                       std::string_view urkundentyp);

}  // namespace kadu_daten
