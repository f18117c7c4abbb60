#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/erfassung/autosave.hpp"
#include "kadu-kern/eingabeformat.hpp"
#include "kadu-server/routen.hpp"
#include "plattform/schablone/schablone.hpp"

// Ergebnisse eines Teilnehmers und ihr automatisches Speichern; dazu, was beide
// Ergebnisseiten (Teilnehmer und Riege) teilen.
namespace kadu_server {
class Seite;
}

namespace kadu_server::seiten {

std::vector<Route> ergebnis_einzeln_routen();

// ---- Gemeinsam mit der Erfassung je Riege ----

// Ob die Seite fuer die Veranstaltung dieser Anfrage gebaut wurde: ja ohne oder mit
// leerer Id, sonst nur bei Gleichheit Byte fuer Byte (nein, wenn sie sich nicht bestimmen laesst).
bool gehoert_zur_aktiven_veranstaltung(Seite& seite, const std::optional<std::string>& veranstaltungs_id);

// Der Koerper eines automatischen Speicherns: JSON-Inhaltstyp und genau ein
// JSON-Objekt (Leerraum danach erlaubt); sonst nichts.
std::optional<nlohmann::json> autosave_objekt(const Seite& seite);

// Speichert und antwortet: 200 mit dem gespeicherten Stand, eine Ablehnung als
// {"fehler", "ok": false}, ein interner Fehler als Fehlerseite.
Antwort autosave_beantworten(Seite& seite, kadu_daten::Verbindung& verbindung,
                             const kadu_daten::AutosaveAuftrag& auftrag);

// Die Vorlagenformen von eingabe_info und eingabemaske.
schablone::Wert eingabeformat_wert(const kadu_kern::Eingabeformat& format);
schablone::Wert eingabemaske_wert(const kadu_kern::Eingabemaske& maske);
// Punkte, sonst Platzpunkte, sonst none.
schablone::Wert punkte_wert(const std::optional<std::int64_t>& punkte, const std::optional<std::int64_t>& platzpunkte);

}  // namespace kadu_server::seiten
