#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kadu-daten/datenbank/statistik.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-server/formular.hpp"
#include "kadu-server/routen.hpp"
#include "plattform/schablone/schablone.hpp"

// Verwaltungsseite der aktiven Veranstaltung, ihre Einstellungen und die Datenaktionen.
namespace kadu_server::seiten {

std::vector<Route> veranstaltung_routen();

// Die Zahlen einer Veranstaltung fuer Uebersichten: eine Datenbank, die sich mit
// dem Schluessel nicht oeffnen oder nicht zaehlen laesst (eine fremde Veranstaltung),
// zaehlt 0 und haelt die Seite nicht auf; nur eine ungueltige Id ist ein Fehler.
kadu_daten::Ergebnis<kadu_daten::VeranstaltungsStatistik> statistik_fuer_uebersicht(
    const kadu_daten::Datenablage& ablage, std::string_view veranstaltungs_id);

// Die Zahlen einer Veranstaltung fuer Vorlagen, in dieser Reihenfolge: anzahl_schueler,
// anzahl_riegen, anzahl_teilnahmen, anzahl_erfasste_teilnahmen.
schablone::Wert statistik_als_werte(const kadu_daten::VeranstaltungsStatistik& statistik);

// Der erste Wert dieses Namens ohne Unicode-Leerraum an den Enden; leer, wenn es ihn nicht gibt.
std::string formularfeld(const Formularpaare& paare, std::string_view name);

inline constexpr std::string_view SicherungVorAktionFehltText =
    "Vor dieser Aktion konnte keine Sicherung angelegt werden - sie wurde deshalb nicht ausgeführt. Bitte prüfe, "
    "ob auf dem Datenträger genug Platz ist, und versuche es erneut.";

// Sichert die Veranstaltung der Anfrage vor einer Aktion, die Daten leert oder
// ueberschreibt ("vor-aktion_<anlass>_<Zeit>.zip"). Misslingt es, steht eine Zeile
// auf stderr, in der Sitzung der Flash "error" mit SicherungVorAktionFehltText,
// und die Aktion darf nicht laufen (false).
bool vor_aktion_sichern(Seite& seite, std::string_view anlass);

}  // namespace kadu_server::seiten
