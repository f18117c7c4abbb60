/*
 * Builds the checks that run ahead of the page handlers, each as a lambda that shares ownership of
 * the server state. A gate returns nothing to let the request pass, or a finished response to stop
 * it, while the wrapper for the start message always calls the next layer. Requests from the main
 * computer pass the network and PIN gates unchecked.
 */
#include "kadu-server/zugang.hpp"

#include <nlohmann/json.hpp>

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/notseiten.hpp"
#include "plattform/text/text.hpp"
#include "kadu-server/sicherheit.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/schablone/schablone.hpp"

namespace kadu_server {

namespace {

bool ist_statisch(std::string_view pfad) { return pfad.starts_with("/static/"); }

}  // namespace

Tor datenbank_problem_seite(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](const Anfrage& anfrage) -> std::optional<Antwort> {
    // Static files still pass, so that pages can load them while the database is unusable.
    if (!zustand->datenbank_problem || ist_statisch(anfrage.pfad())) return std::nullopt;
    // Other devices get a page without the start message or error report; those details go only to
    // the main computer.
    if (!anfrage.ist_hauptrechner()) return Antwort::html(problemseite_anderes_geraet(), 503);
    const std::string startmeldung = zustand->startmeldung.kopie().value_or("");
    std::string bericht;
    if (auto letzter = kadu_daten::letzter_fehlerbericht(zustand->datenablage.datenordner)) {
      bericht = std::string(textregeln::trimme_ascii_rechts(*letzter)) + "\n";
    }
    return Antwort::html(problemseite_hauptrechner(startmeldung, zustand->datenbank_hinweis, bericht), 500);
  };
}

Huelle startmeldung_zeigen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    // Ohne den ganzen Anfragekontext: die Schicht laeuft fuer jede Anfrage, auch fuer
    // jede statische Datei.
    const auto* sitzung = anfrage.erweiterungen().finden<sitzung::Sitzung>();
    if (sitzung != nullptr && anfrage.ist_hauptrechner()) {
      // The message is taken only once there is a session on the main computer to hold it; other
      // requests leave it for a later one.
      if (auto meldung = zustand->startmeldung.nehmen()) sitzung->flash("error", std::move(*meldung));
    }
    return weiter(anfrage);
  };
}

Tor netzwerk_sperre_pruefen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](const Anfrage& anfrage) -> std::optional<Antwort> {
    // Read on each call, so a change of the switch takes effect with the next request.
    if (anfrage.ist_hauptrechner() || zustand->netzwerkzugriff_erlaubt.load()) return std::nullopt;
    if (anfrage.sendet_json()) return json_fehler(403, GesperrtText);
    return ablehnungsseite(GesperrtTitel, GesperrtText);
  };
}

Tor netzwerk_pin_pruefen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](const Anfrage& anfrage) -> std::optional<Antwort> {
    const std::string pfad(anfrage.pfad());
    // The PIN page itself must stay reachable, or the redirect below would lead back to itself.
    if (anfrage.ist_hauptrechner() || ist_statisch(pfad) || pfad == "/netzwerk-pin") return std::nullopt;
    // Without a PIN set, this gate asks for nothing.
    if (!zustand->netzwerkzugang.lesen([](const auto& zugang) { return zugang.pin_gesetzt; })) return std::nullopt;
    const auto* sitzung = anfrage.erweiterungen().finden<sitzung::Sitzung>();
    // Bestaetigt zaehlt nur unter dem Zugangsstand, der jetzt gilt: nicht mit einer alten PIN.
    if (sitzung != nullptr && sitzung->pin_bestaetigt()) return std::nullopt;
    // Das Skript kennt die Seite, zu der es nach der PIN zurueck soll; der Pfad der
    // Anfrage (etwa ein automatisches Speichern) waere keine.
    if (anfrage.sendet_json()) {
      // If the route cannot be resolved, the answer is an internal error and the request still
      // does not pass.
      auto seite = zustand->routen->url_for("netzwerk_pin.pin_eingeben", {});
      if (!seite) return interner_fehler(url_fehler_text(seite.error()));
      return json_antwort(401, nlohmann::json{{"fehler", std::string(PinErforderlichText)}, {"ok", false}, {"pin_seite", *seite}});
    }
    // The requested path travels along as "naechste", the target after the PIN.
    auto url = zustand->routen->url_for("netzwerk_pin.pin_eingeben", {{"naechste", pfad}});
    if (!url) return interner_fehler(url_fehler_text(url.error()));
    return weiterleiten(*url);
  };
}

}  // namespace kadu_server
