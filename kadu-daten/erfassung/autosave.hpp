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

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Das automatische Speichern eines Felds der Riegen- oder Teilnehmerseite: ab der
// Suche der Teilnahme alles bis zur Antwort, in einem Aufruf. Pfad, Datenbank,
// Teilnehmer oder Riege, Anfrage und Veranstaltung prueft der Endpunkt davor. Eine
// Ablehnung kommt als ihre Art mit ihren Daten zurueck; was der Endpunkt darauf
// antwortet (Status, Text), entscheidet der Server.
namespace kadu_daten {

enum class ErfassungsFehlerArt {
  MessmethodeUnbekannt,  // weder "manuell" noch "elektronisch"
  WertAbgelehnt,         // die Leseregel der Disziplin nimmt den Wert nicht; ihr Grund in `grund`
  TeilnahmeFehlt,        // nicht (mehr) diesem Teilnehmer oder dieser Riege
  RiegeFehlt,            // die Riege der Seite gibt es nicht mehr (geloescht, ihre id neu vergeben)
  FremderWert,           // ein anderes Geraet hat inzwischen gespeichert; sein Wert in `gespeichert`,
                         // die Marke dieses Stands in `aenderung`, Zeitnahme und Prothesenangabe daneben
  Speichern,             // Lesen oder Schreiben scheiterte; der Fehler in `ursache`
  Intern,                // das Regelwerk oder die Datenbank ist nicht lesbar; der Fehler in `ursache`
};

struct [[nodiscard]] ErfassungsFehler {
  ErfassungsFehlerArt art = ErfassungsFehlerArt::Intern;
  std::string grund = {};        // WertAbgelehnt
  std::string gespeichert = {};  // FremderWert: wie die Seite ihn zeigt (leer ohne Wert)
  std::int64_t aenderung = 0;    // FremderWert: die Aenderungsmarke dazu
  // FremderWert: was sonst gespeichert ist. Auch eine andere Zeitnahme oder Prothesenangabe
  // bewegt die Marke; die Seite nennt sie, damit die Helferin weiss, was sich geaendert hat.
  kadu_kern::Messmethode messmethode = kadu_kern::Messmethode::manuell;
  std::optional<bool> ohne_sportprothese = {};
  std::optional<DatenFehler> ursache = {};  // Speichern, Intern
  // FremderWert von der Riegenseite: die Nummer, die die Riege jetzt hat.
  std::optional<std::int64_t> riege_nummer = {};

  static ErfassungsFehler mit_art(ErfassungsFehlerArt art) {
    ErfassungsFehler fehler{};
    fehler.art = art;
    return fehler;
  }
  static ErfassungsFehler wert_abgelehnt(std::string grund) {
    auto fehler = mit_art(ErfassungsFehlerArt::WertAbgelehnt);
    fehler.grund = std::move(grund);
    return fehler;
  }
  // `stand`: die gespeicherte Teilnahme, deren Marke, Zeitnahme und Prothesenangabe die Antwort nennt.
  static ErfassungsFehler fremder_wert(std::string gespeichert, const Teilnahme& stand,
                                       std::optional<std::int64_t> riege_nummer = std::nullopt) {
    auto fehler = mit_art(ErfassungsFehlerArt::FremderWert);
    fehler.gespeichert = std::move(gespeichert);
    fehler.aenderung = stand.aenderung;
    fehler.messmethode = stand.messmethode;
    fehler.ohne_sportprothese = stand.ohne_sportprothese;
    fehler.riege_nummer = riege_nummer;
    return fehler;
  }
  static ErfassungsFehler speichern(DatenFehler ursache) {
    auto fehler = mit_art(ErfassungsFehlerArt::Speichern);
    fehler.ursache = std::move(ursache);
    return fehler;
  }
  static ErfassungsFehler intern(DatenFehler ursache) {
    auto fehler = mit_art(ErfassungsFehlerArt::Intern);
    fehler.ursache = std::move(ursache);
    return fehler;
  }

  // Art und Daten, fuer Protokolle und Tests.
  std::string diagnose() const;
};

// Nur genau "manuell" und "elektronisch"; die gespeicherten Grossnamen nicht.
std::optional<kadu_kern::Messmethode> messmethode_aus_anfrage(std::string_view text);

// Was die Anfrage fuer das Feld mitbringt.
struct AutosaveEingabe {
  std::optional<std::int64_t> teilnahme_id;
  std::optional<std::string> wert;         // nicht gegeben: nichts (auch null)
  std::optional<std::string> messmethode;  // nicht gegeben: nichts (auch null)
  // Der Wert, den das Feld zuletzt zeigte (geladen oder gespeichert); null und leer
  // heissen ohne Wert. Fehlt er (eine aeltere Seite), wird ohne Vergleich gespeichert.
  std::optional<std::optional<std::string>> bisher;
  // Die Aenderungsmarke der Teilnahme, die das Feld zuletzt sah; gegeben gilt sie
  // statt "bisher": jede Aenderung seither ist ein fremder Wert.
  std::optional<std::int64_t> aenderung;
  // Der Teilnehmer und die Disziplin, fuer die die Seite gebaut wurde. ids kommen nach
  // dem Loeschen wieder: eine Teilnahme eines anderen Teilnehmers (eine Riege einer
  // anderen Disziplin) mit derselben id fehlt. Seiten von vor diesen Angaben senden sie nicht.
  std::optional<std::int64_t> schueler_id = std::nullopt;
  std::optional<std::int64_t> disziplin_id = std::nullopt;
};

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

struct RiegeMitDisziplin {
  Riege riege;
  Disziplin disziplin;
};

// Wie eine Seite ihre Riege findet. Nach der id: sie meint immer dieselbe Riege, wie
// oft die Riegen auch neu nummeriert werden; weil eine id nach dem Loeschen aller
// Riegen wiederkommt, mit der Disziplin, fuer die die Seite gebaut wurde. Nach der
// Nummer (getippte Nummern, Seiten von vor den ids): die Riege, die sie jetzt traegt.
struct Riegenwahl {
  enum class Nach { Nummer, Id };
  Nach nach = Nach::Nummer;
  std::int64_t wert = 0;
  // Gegeben: eine Riege einer anderen Disziplin gilt als fehlend.
  std::optional<std::int64_t> disziplin_id;

  static Riegenwahl nach_nummer(std::int64_t nummer, std::optional<std::int64_t> disziplin_id = std::nullopt) {
    return {Nach::Nummer, nummer, disziplin_id};
  }
  static Riegenwahl nach_id(std::int64_t riege_id, std::optional<std::int64_t> disziplin_id = std::nullopt) {
    return {Nach::Id, riege_id, disziplin_id};
  }
};

// Die gewaehlte Riege (nach der Nummer bei mehreren die mit der kleinsten id) und ihre
// Disziplin; nichts, wenn es keine gibt, ihre Disziplin fehlt oder eine andere ist als
// die gegebene.
Ergebnis<std::optional<RiegeMitDisziplin>> riege_laden(Verbindung& verbindung, const Riegenwahl& wahl);
inline Ergebnis<std::optional<RiegeMitDisziplin>> riege_laden(Verbindung& verbindung, std::int64_t nummer) {
  return riege_laden(verbindung, Riegenwahl::nach_nummer(nummer));
}

// Dieselbe Riege samt Eintraegen; nichts wie bei riege_laden.
Ergebnis<std::optional<Riegendaten>> riegendaten_laden(Verbindung& verbindung, const Riegenwahl& wahl);
inline Ergebnis<std::optional<Riegendaten>> riegendaten_laden(Verbindung& verbindung, std::int64_t nummer) {
  return riegendaten_laden(verbindung, Riegenwahl::nach_nummer(nummer));
}

// Der Teilnehmer mit der id, oder nichts.
Ergebnis<std::optional<Schueler>> teilnehmer_laden(Verbindung& verbindung, std::int64_t schueler_id);

// ---- Speichern ----

// Von der Teilnehmerseite: die Teilnahme muss diesem Teilnehmer gehoeren (und dem
// gesendeten, wenn die Seite einen sendet); ein geleerter Wert leert auch Punkte und
// Platz der Teilnahme.
struct VonTeilnehmerseite {
  std::int64_t schueler_id = 0;
};
// Von der Riegenseite: die Teilnahme muss zu dieser Riege gehoeren, ihr Teilnehmer
// bestehen und, wenn die Seite einen sendet, der gesendete sein; eine Abfrage prueft
// das, ohne die Riege mit allen Teilnehmern zu laden. Die Antwort nennt die Nummer, die
// die Riege beim Speichern hat; gibt es die Riege dann nicht mehr, fehlt sie.
struct VonRiegenseite {
  RiegeMitDisziplin riege;
};

struct AutosaveAuftrag {
  std::variant<VonTeilnehmerseite, VonRiegenseite> seite;
  AutosaveEingabe eingabe;
  kadu_kern::Wertungsmodus modus;
  // Vor dem ersten Schreiben genommen.
  Aenderungsquelle quelle;
};

struct AutosaveAntwort {
  std::string formatiert;              // leer ohne Wert
  std::optional<std::int64_t> punkte;  // punkte, sonst platzpunkte, sonst nichts
  kadu_kern::Eingabemaske eingabemaske;
  std::int64_t aenderung = 0;  // die Aenderungsmarke nach dem Speichern
  std::optional<std::int64_t> riege_nummer;  // von der Riegenseite: ihre Nummer beim Speichern
  // Die gespeicherte Zeitnahme: die Zeile zeigt sie danach, auch nach einem Konflikt.
  kadu_kern::Messmethode messmethode = kadu_kern::Messmethode::manuell;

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
  bool von_riegenseite = false;  // die Riege wird frisch gelesen, ihre Nummer beantwortet
  std::vector<std::int64_t> nachrechnen;
  // Die Regel, oder warum es keine gibt; der Fehler zaehlt erst nach dem frischen Lesen.
  Ergebnis<kadu_kern::Erfassungsregel> regel;
};

// Alles, was ohne Schreibsperre geht: prueft die Anfrage, sucht die Teilnahme, liest
// den Wert und sammelt die Teilnahmen der Riege fuer das Nachrechnen.
std::expected<AutosaveVorhaben, ErfassungsFehler> autosave_vorbereiten(Verbindung& verbindung,
                                                                       const AutosaveAuftrag& auftrag);

// Die eine Transaktion ab "BEGIN IMMEDIATE": liest die Teilnahme frisch, lehnt mit
// Konflikt ab, wenn seit der Marke des Felds (ohne Marke: seit "bisher") ein anderer
// Wert gespeichert wurde, schreibt nur, was die Anfrage aendert (ein Wert nie die Messmethode, eine
// Messmethode den Wert nur gerundet), den Verlaufseintrag, die Punkte oder Plaetze der
// ganzen Riege (im Wettbewerb der ganzen Gruppen) und liest die Antwort; ein
// Festschreiben. Scheitert etwas, ist nichts gespeichert. Die Uhr der Ablage gibt
// erfasst_am. Eine Teilnahme, die inzwischen fehlt, ist nicht gefunden, die Riege der
// Riegenseite ebenso; die Antwort der Riegenseite traegt die Nummer, die ihre Riege in
// dieser Transaktion hat. Die Verbindung
// darf eine andere sein als beim Vorbereiten (die Schreibverbindung der Datei).
std::expected<AutosaveAntwort, ErfassungsFehler> autosave_festschreiben(Verbindung& verbindung,
                                                                        const Datenablage& ablage,
                                                                        const AutosaveVorhaben& vorhaben);

}  // namespace kadu_daten
