#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kadu-daten/datenbank/statistik.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/erfassung/autosave.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/eingabeformat.hpp"
#include "kadu-server/antwort.hpp"
#include "kadu-server/formular.hpp"
#include "plattform/schablone/schablone.hpp"

// Was mehrere Seitenfamilien teilen. Eine Familie bindet nur diese Datei und den
// Serverkern ein, nie eine andere Familie.
namespace kadu_server {
class Seite;
}

namespace kadu_server::seiten {

// ---- Anfragen lesen ----

// Der erste Wert dieses Namens ohne Unicode-Leerraum an den Enden; leer, wenn es ihn nicht gibt.
std::string formularfeld(const Formularpaare& paare, std::string_view name);

// Das Formular einer Seite, die bei GET zeigt und bei POST speichert: bei POST gelesen
// (ein unlesbares ist schon die Antwort), bei GET keines.
std::expected<std::optional<Formularpaare>, Antwort> formular_bei_post(const Seite& seite);

// Ob ein Content-Type-Wert JSON ausweist (application/json oder application/...+json);
// nullptr (kein Kopf) nicht.
bool ist_json_inhaltstyp(const std::string* inhaltstyp);

// ---- Ergebnisseiten (Teilnehmer und Riege) ----

// Wie die Veranstaltung, fuer die eine Seite gebaut wurde, zur geoeffneten steht: die
// geoeffnete (ohne oder mit leerer Id, sonst Gleichheit Byte fuer Byte), eine andere,
// die es noch gibt (mit beiden Namen), oder eine, die es sicher nicht gibt (eine Id,
// die kein Ordnername sein kann, oder ihr Ordner fehlt). Laesst sich das nicht
// feststellen (die geoeffnete oder ihr Ordner unlesbar), der Fehler: kein Urteil ueber
// die Seite. Das automatische Speichern und beide Ergebnisformulare entscheiden so.
struct VeranstaltungDerSeite {
  enum class Bezug { Geoeffnet, Andere, Unbekannt };
  Bezug bezug = Bezug::Geoeffnet;
  std::string geoeffnet_name;  // bei Andere
  std::string eigene_name;     // bei Andere
};
kadu_daten::Ergebnis<VeranstaltungDerSeite> veranstaltung_der_seite(
    Seite& seite, const std::optional<std::string>& veranstaltungs_id);

// Ein Formular, dessen Veranstaltung sich nicht pruefen liess: nichts gespeichert.
inline constexpr std::string_view FormularVeranstaltungNichtLesbarText =
    "Nicht gespeichert: Der Hauptrechner konnte gerade nicht prüfen, welche Veranstaltung geöffnet ist. Bitte zurück "
    "zur Eingabe und noch einmal speichern.";
// Vor dem Speichern eines Ergebnisformulars: nichts, wenn es zur geoeffneten gehoert.
// Sonst die Antwort: fuer eine andere Veranstaltung (es gibt sie noch oder sicher nicht)
// die Meldung `andere_text` und `danach`; ist es nicht festzustellen,
// FormularVeranstaltungNichtLesbarText mit Fehlerbericht, dem Hauptrechner als
// Fehlerseite, einem anderen Geraet als 503 mit dem Weg zurueck zur Eingabe.
std::optional<Antwort> formular_fremder_veranstaltung(Seite& seite, const Formularpaare& formular,
                                                      std::string_view andere_text,
                                                      const std::function<Antwort()>& danach);

// ---- Automatisches Speichern eines Felds ----

inline constexpr std::string_view UngueltigeAnfrageText = "Ungültige Anfrage.";
// Ein Koerper ueber der Grenze der Route (413), beim automatischen Speichern.
inline constexpr std::string_view EingabeZuLangText = "Die Eingabe ist zu lang.";
inline constexpr std::string_view TeilnehmerNichtGefundenText = "Teilnehmer nicht gefunden.";
inline constexpr std::string_view RiegeNichtGefundenText = "Riege nicht gefunden.";
inline constexpr std::string_view TeilnahmeNichtGefundenText = "Teilnahme nicht gefunden.";
inline constexpr std::string_view UngueltigeMessmethodeText = "Ungültige Messmethode.";
inline constexpr std::string_view AndereVeranstaltungText =
    "Diese Seite gehört zu einer anderen Veranstaltung - bitte neu öffnen.";
inline constexpr std::string_view AndereVeranstaltungRiegeText =
    "Diese Seite gehört zu einer anderen Veranstaltung - bitte die Riege neu öffnen.";
inline constexpr std::string_view SpeichernFehlgeschlagenText = "Speichern fehlgeschlagen: ";
// Was ein anderes Geraet statt der Einzelheiten eines gescheiterten Speicherns liest.
inline constexpr std::string_view SpeichernFehlgeschlagenGeraetText =
    "Speichern fehlgeschlagen. Die Einzelheiten stehen im Fehlerbericht auf dem Hauptrechner.";
// Ein fsync nach dem Festschreiben scheiterte (503): der Wert steht vielleicht, ist aber
// nicht sicher auf der Platte; das Seitenskript sendet ihn von selbst noch einmal.
inline constexpr std::string_view SpeichernNichtBestaetigtText =
    "Speichern nicht bestätigt: die Daten ließen sich nicht sicher auf den Datenträger schreiben. Der Wert wird "
    "gleich noch einmal gesendet.";
// Die geoeffnete Veranstaltung oder die der Seite liess sich beim automatischen
// Speichern nicht lesen (503): ob die Seite noch gilt, steht nicht fest; das Skript
// behaelt den Wert und sendet ihn wieder.
inline constexpr std::string_view VeranstaltungNichtLesbarText =
    "Der Hauptrechner konnte gerade nicht prüfen, welche Veranstaltung geöffnet ist - nichts gespeichert, der Wert "
    "wird gleich noch einmal gesendet.";
// Vor und nach dem Wert, den ein anderes Geraet gespeichert hat.
inline constexpr std::string_view FremderWertText = "Inzwischen von einem anderen Gerät gespeichert: ";
inline constexpr std::string_view UeberschreibenText = ". Zum Überschreiben erneut speichern.";

// Eine Seite, deren Veranstaltung es noch gibt, die aber am Hauptrechner gerade nicht
// geoeffnet ist: ihr Skript behaelt den Wert und sendet ihn wieder, bis sie es ist.
// Die Antwort ist 409 mit "andere_veranstaltung": true und diesem Text.
std::string andere_veranstaltung_text(std::string_view geoeffnet, std::string_view eigene);

// Was einem automatischen Speichern fehlt (404): genau eine Angabe im JSON,
// "riege_fehlt" oder "teilnahme_fehlt", neben "fehler". Die Seite behaelt den Wert
// dann sichtbar auf dem Geraet, statt ihn zu vergessen.
enum class Fehlt { Riege, Teilnahme };
Antwort fehlt_antwort(Fehlt was, std::string_view text);

// Der Koerper eines automatischen Speicherns: JSON-Inhaltstyp und genau ein
// JSON-Objekt (Leerraum danach erlaubt); sonst nichts.
std::optional<nlohmann::json> autosave_objekt(const Seite& seite);

// Eine id aus einem JSON-Wert: Ganzzahl (unsigned ueber int64 wird dessen Maximum),
// Text nach lies_ganzzahl, Gleitkomma zur Null hin abgeschnitten (NaN 0, sonst an
// den Grenzen gekappt), true 1, false 0; null, Array, Objekt und Fehlendes nichts.
std::optional<std::int64_t> json_als_ganzzahl(const nlohmann::json* wert);
std::optional<std::int64_t> teilnahme_id_aus_json(const nlohmann::json& objekt);

// Das Anfrageobjekt eines automatischen Speicherns; andere Schluessel zaehlen nicht.
// "aenderung" ist die Aenderungsmarke, die das Feld zuletzt sah: eine Ganzzahl oder
// der Text einer; null oder fehlend heisst ohne Marke (dann gilt "bisher").
// "teilnahme_id", "schueler_id" und "disziplin_id" sind ganze Zahlen oder der Text einer
// (null oder fehlend heisst nicht gesendet); eine Gleitkommazahl (auch 893.5) oder ein
// Wahrheitswert macht die Anfrage ungueltig, bei "teilnahme_id" nennt ein Text, der keine
// Zahl ist, keine Teilnahme. "schueler_id" und "disziplin_id" nennen Teilnehmer und
// Disziplin, fuer die die Seite gebaut wurde.
struct AutosaveAnfrage {
  kadu_daten::AutosaveEingabe eingabe;
  // Die Veranstaltung der Seite: nichts oder leer heisst keine Pruefung; kein Text wird sein kompaktes JSON.
  std::optional<std::string> veranstaltungs_id;
  // "wert", "messmethode" und "bisher" sind Text, null oder fehlen, "aenderung" wie oben;
  // sonst ist die Anfrage ungueltig.
  bool werte_lesbar = true;
};
AutosaveAnfrage lies_autosave_anfrage(const nlohmann::json& objekt);
// Der Koerper eines automatischen Speicherns, gelesen und geprueft in der Reihenfolge
// beider Endpunkte, bevor sie Teilnehmer oder Riege suchen: ueber der Grenze der Route
// 413 mit EingabeZuLangText, kein JSON-Objekt 400, eine Seite einer Veranstaltung, die
// es gibt, die aber nicht geoeffnet ist, 409 mit andere_veranstaltung_text, eine Seite
// einer unbekannten (auch einer Id, die kein Ordnername sein kann) 409 mit
// `andere_veranstaltung`, unlesbare Werte 400. Laesst sich die geoeffnete Veranstaltung
// oder die der Seite nicht lesen, ist das kein Urteil ueber die Seite: 503 mit
// VeranstaltungNichtLesbarText, und nichts wird gespeichert (veranstaltung_der_seite).
std::expected<kadu_daten::AutosaveEingabe, Antwort> autosave_eingabe(Seite& seite,
                                                                   std::string_view andere_veranstaltung);

// Die Antwort auf eine Ablehnung des Speichers: Status, {"fehler", "ok": false} (beim
// fremden Wert mit "gespeichert", "aenderung" und von der Riegenseite "riege_nummer",
// beim Fehlen mit "teilnahme_fehlt" oder "riege_fehlt"), ein interner Fehler als
// Fehlerseite mit Bericht.
unsigned autosave_fehler_status(const kadu_daten::ErfassungsFehler& fehler);
std::string autosave_fehler_text(const kadu_daten::ErfassungsFehler& fehler);
nlohmann::json autosave_fehler_json(const kadu_daten::ErfassungsFehler& fehler);
// {"aenderung", "eingabemaske": {"format", "trennzeichen", "typ"}, "formatiert", "ok": true, "punkte"},
// von der Riegenseite dazu "riege_nummer", die Nummer der Riege beim Speichern.
nlohmann::json autosave_antwort_json(const kadu_daten::AutosaveAntwort& antwort);

// Speichert und antwortet: 200 mit dem gespeicherten Stand, eine Ablehnung als
// {"fehler", "ok": false}, ein voller Datentraeger als 507 mit DatentraegerVollText,
// ein nicht bestaetigtes Speichern (DatenFehlerArt::Ungesichert) als 503 mit
// SpeichernNichtBestaetigtText, ein gescheitertes Speichern als 500 (anderen Geraeten nur mit
// SpeichernFehlgeschlagenGeraetText), ein interner Fehler als Fehlerseite; die
// Einzelheiten stehen jeweils im Fehlerbericht. Geprueft und gelesen wird auf
// `verbindung`, geschrieben auf dem Schreibdienst (Seite::schreibe).
Antwort autosave_beantworten(Seite& seite, kadu_daten::Verbindung& verbindung,
                             const kadu_daten::AutosaveAuftrag& auftrag);

// Die Vorlagenformen von eingabe_info und eingabemaske.
schablone::Wert eingabeformat_wert(const kadu_kern::Eingabeformat& format);
schablone::Wert eingabemaske_wert(const kadu_kern::Eingabemaske& maske);
// Punkte, sonst Platzpunkte, sonst none.
schablone::Wert punkte_wert(const std::optional<std::int64_t>& punkte, const std::optional<std::int64_t>& platzpunkte);

// ---- Veranstaltungen und ihre Daten ----

// Die Zahlen einer Veranstaltung fuer Uebersichten: eine Datenbank, die sich mit
// dem Schluessel nicht oeffnen oder nicht zaehlen laesst (eine fremde Veranstaltung),
// zaehlt 0 und haelt die Seite nicht auf; nur eine ungueltige Id ist ein Fehler.
kadu_daten::Ergebnis<kadu_daten::VeranstaltungsStatistik> statistik_fuer_uebersicht(
    const kadu_daten::Datenablage& ablage, std::string_view veranstaltungs_id);

// Die Zahlen einer Veranstaltung fuer Vorlagen, in dieser Reihenfolge: anzahl_schueler,
// anzahl_riegen, anzahl_teilnahmen, anzahl_erfasste_teilnahmen.
schablone::Wert statistik_als_werte(const kadu_daten::VeranstaltungsStatistik& statistik);

inline constexpr std::string_view SicherungVorAktionFehltText =
    "Vor dieser Aktion konnte keine Sicherung angelegt werden - sie wurde deshalb nicht ausgeführt. Bitte prüfe, "
    "ob auf dem Datenträger genug Platz ist, und versuche es erneut.";

// Sichert die Veranstaltung der Anfrage vor einer Aktion, die Daten leert oder
// ueberschreibt ("vor-aktion_<anlass>_<Zeit>.zip"). Misslingt es, steht eine Zeile
// auf stderr, in der Sitzung der Flash "error" mit SicherungVorAktionFehltText,
// und die Aktion darf nicht laufen (false).
bool vor_aktion_sichern(Seite& seite, std::string_view anlass);

// ---- Urkunden ----

// Die drei Urkundentypen als Paare (Kennung, Bezeichnung) in der Reihenfolge der
// Auswahllisten: teilnahme, sieger, ehren.
schablone::Wert urkundentypen_liste();

}  // namespace kadu_server::seiten
