#include "kadu-server/zugang.hpp"

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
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

Schicht datenbank_problem_seite(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    if (!zustand->datenbank_problem || ist_statisch(anfrage.pfad())) return weiter(anfrage);
    if (!anfrage.ist_hauptrechner()) return Antwort::html(problemseite_anderes_geraet(), 503);
    const std::string startmeldung = zustand->startmeldung.kopie().value_or("");
    std::string bericht;
    if (auto letzter = kadu_daten::letzter_fehlerbericht(zustand->datenablage.datenordner)) {
      bericht = std::string(textregeln::trimme_ascii_rechts(*letzter)) + "\n";
    }
    return Antwort::html(problemseite_hauptrechner(startmeldung, zustand->datenbank_hinweis, bericht), 500);
  };
}

Schicht startmeldung_zeigen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    // Ohne den ganzen Anfragekontext: die Schicht laeuft fuer jede Anfrage, auch fuer
    // jede statische Datei.
    const auto* sitzung = anfrage.erweiterungen().finden<sitzung::Sitzung>();
    if (sitzung != nullptr && anfrage.ist_hauptrechner()) {
      if (auto meldung = zustand->startmeldung.nehmen()) sitzung->flash("error", std::move(*meldung));
    }
    return weiter(anfrage);
  };
}

Schicht netzwerk_sperre_pruefen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    if (anfrage.ist_hauptrechner() || zustand->netzwerkzugriff_erlaubt.load()) return weiter(anfrage);
    return ablehnungsseite(GesperrtTitel, GesperrtText);
  };
}

Schicht netzwerk_pin_pruefen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    const std::string pfad(anfrage.pfad());
    if (anfrage.ist_hauptrechner() || ist_statisch(pfad) || pfad == "/netzwerk-pin") return weiter(anfrage);
    if (!kadu_daten::netzwerk_pin_gesetzt(zustand->datenablage.datenordner)) return weiter(anfrage);
    const auto* sitzung = anfrage.erweiterungen().finden<sitzung::Sitzung>();
    if (sitzung != nullptr && sitzung->wert(sitzung::PinBestaetigt)) return weiter(anfrage);
    auto url = zustand->routen->url_for("netzwerk_pin.pin_eingeben", {{"naechste", pfad}});
    if (!url) return interner_fehler(url_fehler_text(url.error()));
    return weiterleiten(*url);
  };
}

}  // namespace kadu_server
