#include "kadu-server/zugang.hpp"

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/endpunkte.hpp"
#include "kadu-server/sicherheit.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/schablone/schablone.hpp"

namespace kadu_server {

namespace {

constexpr std::string_view ProblemKopf =
    "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Kadu-Tool - Datenbank-Problem</title>"
    "<style>body{font-family:sans-serif;max-width:40rem;margin:3rem auto;padding:0 1rem;line-height:1.5}"
    "h1{color:#b91c1c}code{background:#f3f4f6;padding:.15em .4em;border-radius:.25em}</style></head><body>";

bool ist_statisch(std::string_view pfad) { return pfad.starts_with("/static/"); }

std::string_view ohne_leerraum_am_ende(std::string_view text) {
  const auto ende = text.find_last_not_of(" \t\r\n\f\v");
  return ende == std::string_view::npos ? std::string_view() : text.substr(0, ende + 1);
}

}  // namespace

std::string problemseite_anderes_geraet() {
  std::string html(ProblemKopf);
  html +=
      "<h1>Kadu-Tool ist gerade nicht einsatzbereit</h1><p>Auf dem Hauptrechner konnte keine Veranstaltung geöffnet "
      "werden. Die Ursache wird dort direkt im Browser angezeigt.</p></body></html>";
  return html;
}

std::string problemseite_hauptrechner(std::string_view startmeldung, std::string_view datenbank_hinweis,
                                      std::string_view bericht) {
  std::string html(ProblemKopf);
  html += "<h1>Kadu-Tool konnte keine Veranstaltung öffnen</h1><p>";
  schablone::html_maskieren(html, startmeldung);
  html += "</p>";
  html += datenbank_hinweis;
  html += "<h2>Fehlerbericht</h2><p>";
  html += "Bitte den folgenden Fehlerbericht vollständig kopieren und einsenden, damit sich die Ursache finden lässt.";
  html +=
      " Er liegt außerdem als Datei <code>error.log</code> im Ordner <code>protokoll</code> des Datenordners.</p>"
      "<textarea readonly rows=\"16\" style=\"width:100%;box-sizing:border-box;font-family:monospace;"
      "font-size:.85rem\" onclick=\"this.select()\">";
  schablone::html_maskieren(html, bericht);
  html += "</textarea></body></html>";
  return html;
}

Schicht datenbank_problem_seite(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    if (!zustand->datenbank_problem || ist_statisch(anfrage.pfad())) return weiter(anfrage);
    if (!anfrage.ist_hauptrechner()) return Antwort::html(problemseite_anderes_geraet(), 503);
    const std::string startmeldung = zustand->startmeldung.kopie().value_or("");
    std::string bericht;
    if (auto letzter = kadu_daten::letzter_fehlerbericht(zustand->datenablage.datenordner)) {
      bericht = std::string(ohne_leerraum_am_ende(*letzter)) + "\n";
    }
    return Antwort::html(problemseite_hauptrechner(startmeldung, zustand->datenbank_hinweis, bericht), 500);
  };
}

Schicht startmeldung_zeigen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    if (auto kontext = anfrage_kontext(anfrage); kontext && kontext->ist_hauptrechner) {
      if (auto meldung = zustand->startmeldung.nehmen()) kontext->sitzung.flash("error", std::move(*meldung));
    }
    return weiter(anfrage);
  };
}

Schicht netzwerk_sperre_pruefen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    if (anfrage.ist_hauptrechner() || zustand->netzwerkzugriff_erlaubt.load()) return weiter(anfrage);
    return sicherheit::ablehnungsseite(GesperrtTitel, GesperrtText);
  };
}

Schicht netzwerk_pin_pruefen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) {
    const std::string pfad(anfrage.pfad());
    if (anfrage.ist_hauptrechner() || ist_statisch(pfad) || pfad == "/netzwerk-pin") return weiter(anfrage);
    if (!kadu_daten::netzwerk_pin_gesetzt(zustand->datenablage.datenordner)) return weiter(anfrage);
    const auto* sitzung = anfrage.erweiterungen().finden<sitzung::Sitzung>();
    if (sitzung != nullptr && sitzung->wert(sitzung::PinBestaetigt)) return weiter(anfrage);
    auto url = endpunkte::url_fuer("netzwerk_pin.pin_eingeben", {{"naechste", pfad}});
    if (!url) return interner_fehler(url.error());
    return weiterleiten(*url);
  };
}

}  // namespace kadu_server
