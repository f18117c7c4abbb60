#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/erfassung/speichern.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/eingabeformat.hpp"
#include "kadu-kern/erfassung.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Das automatische Speichern eines Felds der Riegen- oder Teilnehmerseite: ab der
// Suche der Teilnahme alles bis zur Antwort, in einem Aufruf. Pfad, Datenbank,
// Teilnehmer oder Riege, Inhaltstyp, JSON-Text und Veranstaltung prueft der Endpunkt
// davor; er gibt die Ablehnungen hier mit ihrem Status weiter.
namespace kadu_daten {

inline constexpr std::string_view UngueltigeAnfrageText = "Ungültige Anfrage.";
inline constexpr std::string_view TeilnehmerNichtGefundenText = "Teilnehmer nicht gefunden.";
inline constexpr std::string_view RiegeNichtGefundenText = "Riege nicht gefunden.";
inline constexpr std::string_view TeilnahmeNichtGefundenText = "Teilnahme nicht gefunden.";
inline constexpr std::string_view UngueltigeMessmethodeText = "Ungültige Messmethode.";
inline constexpr std::string_view AndereVeranstaltungText =
    "Diese Seite gehört zu einer anderen Veranstaltung - bitte neu öffnen.";
inline constexpr std::string_view AndereVeranstaltungRiegeText =
    "Diese Seite gehört zu einer anderen Veranstaltung - bitte die Riege neu öffnen.";
inline constexpr std::string_view SpeichernFehlgeschlagenText = "Speichern fehlgeschlagen: ";
// Vor und nach dem Wert, den ein anderes Geraet gespeichert hat.
inline constexpr std::string_view FremderWertText = "Inzwischen von einem anderen Gerät gespeichert: ";
inline constexpr std::string_view UeberschreibenText = ". Zum Überschreiben erneut speichern.";

enum class ErfassungsFehlerArt {
  Ungueltig,      // 400, JSON
  NichtGefunden,  // 404, JSON
  Konflikt,       // 409, JSON mit dem Wert, den ein anderes Geraet gespeichert hat
  Speichern,      // 500, JSON mit "Speichern fehlgeschlagen: " vorn
  Intern,         // 500, die Fehlerseite mit Fehlerbericht
};

class [[nodiscard]] ErfassungsFehler {
 public:
  static ErfassungsFehler ungueltig(std::string_view text) { return {ErfassungsFehlerArt::Ungueltig, std::string(text)}; }
  static ErfassungsFehler nicht_gefunden(std::string_view text) {
    return {ErfassungsFehlerArt::NichtGefunden, std::string(text)};
  }
  // Der gespeicherte Wert, wie die Seite ihn zeigt (leer ohne Wert); die Meldung nennt ihn.
  static ErfassungsFehler konflikt(std::string gespeichert) {
    std::string text = std::string(FremderWertText) + (gespeichert.empty() ? "leer" : gespeichert) +
                       std::string(UeberschreibenText);
    ErfassungsFehler konflikt{ErfassungsFehlerArt::Konflikt, std::move(text)};
    konflikt.gespeichert_ = std::move(gespeichert);
    return konflikt;
  }
  // "Speichern fehlgeschlagen: ", Diagnoseform, Zeilenumbruch, Anzeigetext.
  static ErfassungsFehler speichern(DatenFehler fehler) {
    std::string text = std::string(SpeichernFehlgeschlagenText) + fehler.vollstaendig();
    return {ErfassungsFehlerArt::Speichern, std::move(text), std::move(fehler)};
  }
  static ErfassungsFehler intern(DatenFehler fehler) {
    std::string text = fehler.vollstaendig();
    return {ErfassungsFehlerArt::Intern, std::move(text), std::move(fehler)};
  }

  ErfassungsFehlerArt art() const { return art_; }
  // Der Text fuer "fehler"; bei Intern der des Fehlerberichts.
  const std::string& text() const { return text_; }
  // Der Fehler des Speichers hinter Speichern und Intern.
  const std::optional<DatenFehler>& ursache() const { return ursache_; }
  std::string diagnose() const;
  unsigned status() const {
    switch (art_) {
      case ErfassungsFehlerArt::Ungueltig: return 400;
      case ErfassungsFehlerArt::NichtGefunden: return 404;
      case ErfassungsFehlerArt::Konflikt: return 409;
      default: return 500;
    }
  }
  // Alle ausser Intern antworten mit json(); Intern ist die Fehlerseite mit Bericht
  // ueber die Ursache.
  bool als_json() const { return art_ != ErfassungsFehlerArt::Intern; }
  // {"fehler": text, "ok": false}, beim Konflikt mit "gespeichert".
  nlohmann::json json() const;

 private:
  ErfassungsFehler(ErfassungsFehlerArt art, std::string text, std::optional<DatenFehler> ursache = std::nullopt)
      : art_(art), text_(std::move(text)), ursache_(std::move(ursache)) {}

  ErfassungsFehlerArt art_;
  std::string text_;
  std::optional<DatenFehler> ursache_;
  std::string gespeichert_;
};

// ---- Lesen der Anfrage ----

// Eine id aus einem JSON-Wert: Ganzzahl (unsigned ueber int64 wird dessen Maximum),
// Text nach lies_ganzzahl, Gleitkomma zur Null hin abgeschnitten (NaN 0, sonst an
// den Grenzen gekappt), true 1, false 0; null, Array, Objekt und Fehlendes nichts.
std::optional<std::int64_t> json_als_ganzzahl(const nlohmann::json* wert);
std::optional<std::int64_t> teilnahme_id_aus_json(const nlohmann::json& objekt);
// Nur genau "manuell" und "elektronisch"; die gespeicherten Grossnamen nicht.
std::optional<kadu_kern::Messmethode> messmethode_aus_anfrage(std::string_view text);

struct AutosaveEingabe {
  std::optional<std::int64_t> teilnahme_id;
  // Die Veranstaltung der Seite: nichts oder leer heisst keine Pruefung; kein Text wird sein kompaktes JSON.
  std::optional<std::string> veranstaltungs_id;
  std::optional<std::string> wert;         // nicht gegeben: nichts (auch null)
  std::optional<std::string> messmethode;  // nicht gegeben: nichts (auch null)
  // Der Wert, den das Feld zuletzt zeigte (geladen oder gespeichert); null und leer
  // heissen ohne Wert. Fehlt er (eine aeltere Seite), wird ohne Vergleich gespeichert.
  std::optional<std::optional<std::string>> bisher;
  // "wert", "messmethode" und "bisher" sind Text, null oder fehlen; sonst ist die Anfrage ungueltig.
  bool werte_lesbar = true;
};

// Liest die Schluessel des Anfrageobjekts; andere Schluessel zaehlen nicht.
AutosaveEingabe lies_autosave_eingabe(const nlohmann::json& objekt);

// ---- Die Riege einer Erfassungsseite ----

struct TeilnahmeMitSchueler {
  Teilnahme teilnahme;
  Schueler schueler;
};

struct Riegendaten {
  Riege riege;
  Disziplin disziplin;
  // Die Teilnahmen der Riege, deren Teilnehmer es gibt, nach Nachname, Vorname
  // (je gefaltet, dann genau) und id des Teilnehmers.
  std::vector<TeilnahmeMitSchueler> eintraege;
};

// Die Riege mit der Nummer (bei mehreren die mit der kleinsten id) samt Disziplin
// und Eintraegen; nichts, wenn es keine gibt oder ihre Disziplin fehlt.
Ergebnis<std::optional<Riegendaten>> riegendaten_laden(Verbindung& verbindung, std::int64_t nummer);

// Der Teilnehmer mit der id, oder nichts.
Ergebnis<std::optional<Schueler>> teilnehmer_laden(Verbindung& verbindung, std::int64_t schueler_id);

// ---- Speichern ----

// Von der Teilnehmerseite: die Teilnahme muss diesem Teilnehmer gehoeren; ein
// geleerter Wert leert auch Punkte und Platz der Teilnahme.
struct VonTeilnehmerseite {
  std::int64_t schueler_id = 0;
};
// Von der Riegenseite: die Teilnahme muss ein Eintrag der geladenen Riege sein.
struct VonRiegenseite {
  Riegendaten riege;
};

struct AutosaveAuftrag {
  std::variant<VonTeilnehmerseite, VonRiegenseite> seite;
  AutosaveEingabe eingabe;
  // Der Wertungsmodus oder der Fehler seines Lesens; ein Fehler zaehlt erst nach
  // der Suche der Teilnahme, wie es die Reihenfolge der Pruefungen verlangt.
  Ergebnis<kadu_kern::Wertungsmodus> modus;
  // Vor dem ersten Schreiben genommen.
  Aenderungsquelle quelle;
};

struct AutosaveAntwort {
  std::string formatiert;              // leer ohne Wert
  std::optional<std::int64_t> punkte;  // punkte, sonst platzpunkte, sonst nichts
  kadu_kern::Eingabemaske eingabemaske;

  bool operator==(const AutosaveAntwort&) const = default;
};

// Was vor der Schreibsperre feststeht: die gefundene Teilnahme mit Riege und
// Disziplin, die gelesene Eingabe, die Regel der Disziplin und die Teilnahmen, deren
// Wertungen nachgerechnet werden. Nur fuer autosave_festschreiben.
struct AutosaveVorhaben {
  Teilnahme teilnahme;
  Riege riege;
  Disziplin disziplin;
  kadu_kern::Wertungsmodus modus;
  Aenderungsquelle quelle;
  kadu_kern::Feldeingabe feld;
  bool geleert = false;  // von der Teilnehmerseite geleert: auch Punkte und Platz
  std::vector<std::int64_t> nachrechnen;
  // Die Regel, oder warum es keine gibt; der Fehler zaehlt erst nach dem frischen Lesen.
  Ergebnis<kadu_kern::Erfassungsregel> regel;
};

// Alles, was ohne Schreibsperre geht: prueft die Anfrage, sucht die Teilnahme, liest
// den Wert und sammelt die Teilnahmen der Riege fuer das Nachrechnen.
std::expected<AutosaveVorhaben, ErfassungsFehler> autosave_vorbereiten(Verbindung& verbindung,
                                                                       const AutosaveAuftrag& auftrag);

// Die eine Transaktion ab "BEGIN IMMEDIATE": liest die Teilnahme frisch, lehnt mit
// Konflikt ab, wenn ein anderes Geraet seit "bisher" einen anderen Wert gespeichert
// hat, schreibt nur, was die Anfrage aendert (ein Wert nie die Messmethode, eine
// Messmethode den Wert nur gerundet), den Verlaufseintrag, die Punkte oder Plaetze der
// ganzen Riege (im Wettbewerb der ganzen Gruppen) und liest die Antwort; ein
// Festschreiben. Scheitert etwas, ist nichts gespeichert. Die Uhr der Ablage gibt
// erfasst_am. Eine Teilnahme, die inzwischen fehlt, ist nicht gefunden. Die Verbindung
// darf eine andere sein als beim Vorbereiten (die Schreibverbindung der Datei).
std::expected<AutosaveAntwort, ErfassungsFehler> autosave_festschreiben(Verbindung& verbindung,
                                                                        const Datenablage& ablage,
                                                                        const AutosaveVorhaben& vorhaben);

// Beides auf einer Verbindung.
std::expected<AutosaveAntwort, ErfassungsFehler> autosave_speichern(Verbindung& verbindung, const Datenablage& ablage,
                                                                    const AutosaveAuftrag& auftrag);

// {"eingabemaske": {"format", "trennzeichen", "typ"}, "formatiert", "ok": true, "punkte"}.
nlohmann::json autosave_antwort_json(const AutosaveAntwort& antwort);

}  // namespace kadu_daten
