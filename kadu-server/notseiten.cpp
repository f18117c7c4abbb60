#include "kadu-server/notseiten.hpp"

#include "kadu-daten/grundlagen/fehler.hpp"
#include "plattform/schablone/schablone.hpp"

namespace kadu_server {

namespace {

// Auch diese Seiten sieht ein Telefon: mit der Breite des Geraets statt 980 Punkten.
constexpr std::string_view NichtGefunden =
    "<!doctype html>\n"
    "<html lang=\"de\">\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Seite nicht gefunden</title>\n"
    "<h1>Seite nicht gefunden</h1>\n"
    "<p>Diese Adresse gibt es nicht. Bitte die Adresse prüfen oder <a href=\"/\">zur Startseite</a> gehen.</p>\n";

constexpr std::string_view ProblemKopf =
    "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Kadu-Tool - Datenbank-Problem</title>"
    "<style>body{font-family:sans-serif;max-width:40rem;margin:3rem auto;padding:0 1rem;line-height:1.5}"
    "h1{color:#b91c1c}code{background:#f3f4f6;padding:.15em .4em;border-radius:.25em}</style></head><body>";

}  // namespace

std::string_view nicht_gefunden_html() { return NichtGefunden; }

Antwort nicht_gefunden() { return Antwort::html(std::string(NichtGefunden), 404); }

Antwort seite_nicht_gefunden() { return nicht_gefunden(); }

Antwort ablehnungsseite(std::string_view titel, std::string_view text, unsigned status) {
  std::string html;
  html += "<!doctype html>\n<html lang=\"de\">\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + std::string(titel) + "</title>\n";
  html +=
      "<style>body{font-family:system-ui,sans-serif;max-width:36rem;margin:3rem auto;padding:0 1rem;"
      "line-height:1.5;font-size:1.1rem}</style>\n";
  html += "<h1>" + std::string(titel) + "</h1>\n";
  html += "<p>" + std::string(text) + "</p>\n";
  return Antwort::html(std::move(html), status);
}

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

Antwort speicherhinweis_seite(std::string_view titel, std::string_view text, unsigned status) {
  std::string html;
  html += "<!doctype html>\n<html lang=\"de\">\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + std::string(titel) + " - Kadu-Tool</title>\n";
  html +=
      "<style>body{font-family:system-ui,sans-serif;max-width:36rem;margin:3rem auto;padding:0 1rem;"
      "line-height:1.5;font-size:1.1rem}</style>\n";
  html += "<h1>" + std::string(titel) + "</h1>\n<p class=\"flash error\" role=\"alert\">";
  schablone::html_maskieren(html, text);
  html +=
      "</p>\n<p><a href=\"javascript:history.back()\">Zurück zur Eingabe</a> · <a href=\"/\">Zur Startseite</a>"
      "</p>\n";
  return Antwort::html(std::move(html), status);
}

Antwort datentraeger_voll_seite() {
  return speicherhinweis_seite("Der Datenträger ist voll", kadu_daten::DatentraegerVollText, 507);
}

Antwort nicht_bestaetigt_seite() {
  return speicherhinweis_seite("Speichern nicht bestätigt", kadu_daten::UngesichertText, 503);
}

Antwort nicht_sicher_seite() {
  return speicherhinweis_seite("Gespeichert, aber nicht sicher", kadu_daten::GespeichertNichtSicherText, 503);
}

std::string fehlerseite_rueckfall(std::string_view bericht) {
  std::string html =
      "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Fehler - Kadu-Tool</title></head><body>"
      "<h1>Es ist ein Fehler aufgetreten</h1><p>Bitte den folgenden Text kopieren, damit sich der Fehler beheben "
      "lässt.</p><pre>";
  schablone::html_maskieren(html, bericht);
  html += "</pre></body></html>";
  return html;
}

}  // namespace kadu_server
