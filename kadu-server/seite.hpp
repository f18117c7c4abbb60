#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/datenbank/verbindungspool.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/anfrage.hpp"
#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/antwort.hpp"
#include "kadu-server/formular.hpp"
#include "kadu-server/seitendaten.hpp"
#include "kadu-server/url.hpp"
#include "plattform/schablone/schablone.hpp"

// Was ein Seitenhandler fuer seine Anfrage bekommt: die Anfrage mit Kontext und
// Zustand, die aktive Veranstaltung (einmal je Anfrage bestimmt), ihre Datenbank
// (beim ersten Gebrauch geoeffnet), die Leser fuer Suchteil, Formulare und JSON,
// und die Antworten einer Seite.
//
//   Antwort schueler_uebersicht(Seite& seite) {
//     auto db = seite.datenbank();
//     if (!db) return seite.fehler(db.error());
//     ...
//     return seite.rendere("schueler.html", {{"schueler", liste}});
//   }
namespace kadu_server {

class Zustand;

// So tief schachtelt ein JSON-Koerper hoechstens; die Anfragen der Seiten brauchen zwei Ebenen.
inline constexpr int JsonKoerperTiefe = 32;

// Die Veranstaltung, die beim Bestimmen fuer diese Anfrage aktiv war; schaltet jemand
// inzwischen um, ist sie nicht mehr die aktive.
using VeranstaltungDerAnfrage = kadu_daten::Veranstaltung;

// Die aktive Veranstaltung dieser Anfrage: beim ersten Aufruf bestimmt (Id, Pfade,
// Einstellungen) und an die Anfrage gehaengt, danach dieselbe, auch fuer die
// Fehlerseite. Wird inzwischen umgeschaltet, bleibt die Anfrage bei ihrer.
kadu_daten::Ergebnis<std::shared_ptr<const VeranstaltungDerAnfrage>> veranstaltung_der_anfrage(Anfrage& anfrage,
                                                                                           const Zustand& zustand);
// Die schon bestimmte Veranstaltung der Anfrage, sonst nichts (liest nichts).
const VeranstaltungDerAnfrage* bestimmte_veranstaltung(const Anfrage& anfrage);

// Was fast jede Seite zuerst braucht: die Datenbank und die Veranstaltung der Anfrage.
struct Seitengrundlage {
  kadu_daten::Verbindung& db;
  const VeranstaltungDerAnfrage& veranstaltung;

  Wertungsmodus modus() const { return veranstaltung.wertungsmodus(); }
  kadu_daten::Wertungsgrundlage wertung() const { return veranstaltung.wertungsgrundlage(); }
};

class Seite {
 public:
  Seite(Anfrage& anfrage, Zustand& zustand, AnfrageKontext kontext);
  Seite(const Seite&) = delete;
  Seite& operator=(const Seite&) = delete;

  Anfrage& anfrage() { return anfrage_; }
  const Anfrage& anfrage() const { return anfrage_; }
  Zustand& zustand() const { return zustand_; }
  const AnfrageKontext& kontext() const { return kontext_; }
  const sitzung::Sitzung& sitzung() const { return kontext_.sitzung; }
  bool ist_hauptrechner() const { return kontext_.ist_hauptrechner; }
  // POST; GET und HEAD sind Lesen.
  bool ist_post() const { return anfrage_.methode() == "POST"; }

  // Ein Pfadparameter der Regel, prozentdekodiert (leer, wenn die Regel ihn nicht hat).
  const std::string& parameter(std::string_view name) const;
  // Ein Ganzzahl-Platzhalter als id (nur ASCII-Ziffern, `textregeln::lies_ascii_ziffern`), sonst nichts.
  std::optional<std::int64_t> id(std::string_view name) const;

  // Der Suchteil als Paare.
  Formularpaare suche() const { return suchparameter(anfrage_); }
  // Das URL-kodierte Formular (GET: Suchteil); die Abweisung (413, 415) als Antwort.
  std::expected<Formularpaare, Antwort> formular() const { return formular_lesen(anfrage_); }
  MultipartFormular multipart(std::string_view dateifeld) const { return multipart_formular(anfrage_, dateifeld); }
  // Der Koerper als JSON, oder nichts, wenn er keines ist, ueber der Grenze der Route
  // abgeschnitten wurde oder tiefer als JsonKoerperTiefe schachtelt (die Art im
  // Content-Type prueft die Seite selbst, wo es darauf ankommt).
  std::optional<nlohmann::json> json() const;

  // Die aktive Veranstaltung dieser Anfrage; was die Seite speichert, geht an sie.
  kadu_daten::Ergebnis<const VeranstaltungDerAnfrage*> veranstaltung();
  // Ihre Datenbank, beim ersten Aufruf geoeffnet und fuer die Anfrage behalten. Gilt
  // der Schluessel nur fuer diesen Lauf, entsteht keine fehlende Datei.
  kadu_daten::Ergebnis<kadu_daten::Verbindung*> datenbank();
  // Beides zusammen; der erste Fehler (Veranstaltung, dann Datenbank) kommt zurueck.
  kadu_daten::Ergebnis<Seitengrundlage> grundlage();
  // Laesst arbeit mit der Schreibverbindung der Veranstaltung laufen, auf dem
  // Schreibdienst, der die Speicherungen aller Geraete nacheinander nimmt
  // (Verbindungspool::schreibe); der Fehler ist der des Oeffnens. Ist die Datenbank der
  // Anfrage nur lesend offen (volle Platte), laeuft arbeit auf ihr.
  kadu_daten::Ergebnis<void> schreibe(std::move_only_function<void(kadu_daten::Verbindung&)> arbeit);
  kadu_daten::Ergebnis<Wertungsmodus> wertungsmodus();
  kadu_daten::Ergebnis<std::int64_t> wettkampfjahr();

  // Die Vorlage mit dem gemeinsamen Kontext und den Seitenwerten, 200; jeder Fehler
  // wird zur Fehlerseite.
  Antwort rendere(std::string_view vorlage, schablone::Abbildung werte = {}, unsigned status = 200);

  // Ein Fehler des Speichers als Antwort: die Fehlerseite mit Bericht
  // (`interner_fehler` mit `datenfehler_text`), auf vollem Datentraeger dessen Seite.
  Antwort fehler(const kadu_daten::DatenFehler& fehler) const;

  void flash(std::string_view kategorie, std::string text) const { kontext_.sitzung.flash(kategorie, std::move(text)); }
  std::expected<std::string, UrlFehler> url(std::string_view endpunkt, UrlParameter parameter = {}) const;
  // 302 zur URL des Endpunkts; kann sie nicht gebaut werden, die Fehlerseite.
  Antwort weiterleiten_zu(std::string_view endpunkt, UrlParameter parameter = {}) const;
  Aenderungsquelle aenderungsquelle() const;
  // Ohne Suchteil die Weiterleitung zum zuletzt benutzten Filter der Seite in dieser
  // Sitzung (je Geraet); mit Suchteil wird er dort gemerkt, und es gibt nichts.
  std::optional<Antwort> zum_gemerkten_filter(std::string_view seitenschluessel, std::string_view endpunkt,
                                              const Formularpaare& suche) const;

 private:
  Anfrage& anfrage_;
  Zustand& zustand_;
  AnfrageKontext kontext_;
  std::optional<kadu_daten::GelieheneVerbindung> datenbank_;
};

}  // namespace kadu_server
