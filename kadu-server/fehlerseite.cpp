#include "kadu-server/fehlerseite.hpp"

#include <cstdio>
#include <exception>

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/sicherheit.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server {

namespace {

using schablone::Abbildung;
using schablone::Wert;

// Wer Fehlerberichte entgegennimmt; die Seiten nennen keine Adresse.
constexpr std::string_view Kontakt = "die Betreuung von Kadu-Tool";

void auf_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

struct Fehlerfall {
  kadu_daten::FehlerberichtArt art;
  std::string text;
};

// Der eigene Text der gefangenen Ausnahme. Der prozessweite Platz der letzten Panik
// kann den Text eines anderen Threads halten; er hilft nur, wenn die Ausnahme selbst
// nichts sagt.
std::string ausnahme_text(std::exception_ptr ausnahme) {
  kadu_daten::PanikInfo info = kadu_daten::panik_info(ausnahme);
  if (info.meldung == "(keine Meldung)") {
    if (auto letzte = kadu_daten::nimm_letzte_panik()) return std::move(*letzte);
  }
  return kadu_daten::panik_text(info);
}

}  // namespace

std::string bericht_fuer_anderes_geraet(std::string_view kennung) {
  return "Kadu-Tool v" + std::string(programmversion()) + "\nFehlernummer: " + std::string(kennung) +
         "\n\nDer vollständige Fehlerbericht wird aus Datenschutzgründen nur auf dem Hauptrechner angezeigt. Bitte "
         "die Fehlernummer notieren und den Vorgang dort erneut versuchen.";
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

Schicht fehlerseite_abfangen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) -> Antwort {
    // Vorher festhalten: was der Bericht ueber die Anfrage sagt.
    const auto kontext = anfrage_kontext(anfrage);
    const bool hauptrechner = kontext && kontext->ist_hauptrechner;
    const std::string aufruf = anfrage.methode() + " " + std::string(anfrage.pfad());
    const std::string pfad(anfrage.pfad());
    std::vector<std::string> suchparameter;
    if (auto suchtext = anfrage.suchtext()) suchparameter = teile_paare(*suchtext);
    std::optional<std::string> browser;
    if (const std::string* kopf = anfrage.kopf("user-agent"); kopf && sicherheit::sichtbarer_kopfwert(*kopf) == *kopf) {
      browser = *kopf;
    }

    std::optional<Fehlerfall> fall;
    Antwort antwort;
    try {
      antwort = weiter(anfrage);
    } catch (...) {
      fall = Fehlerfall{kadu_daten::FehlerberichtArt::Panik, ausnahme_text(std::current_exception())};
    }
    if (!fall) {
      const auto* bericht = antwort.erweiterungen.finden<Fehlerbericht>();
      if (bericht == nullptr) return antwort;
      fall = Fehlerfall{kadu_daten::FehlerberichtArt::Seite, bericht->text};
    }

    const auto& ablage = zustand->datenablage;
    const std::string kennung = kadu_daten::fehlerbericht_kennung(ablage.jetzt);
    kadu_daten::FehlerberichtKontext daten;
    daten.aufruf = aufruf;
    daten.suchparameter = std::move(suchparameter);
    if (auto aktiv = kadu_daten::aktive_veranstaltung(ablage)) daten.veranstaltungs_id = std::move(*aktiv);
    daten.hauptrechner = hauptrechner;
    const auto jetzt = std::chrono::steady_clock::now();
    daten.laufzeit =
        jetzt > zustand->gestartet
            ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(jetzt - zustand->gestartet).count())
            : 0;
    daten.browser = std::move(browser);

    const std::string bericht =
        kadu_daten::schreibe_fehlerbericht(kennung, fall->art, daten, fall->text, ablage.datenordner, ablage.jetzt);
    auf_stderr("Unbehandelter Fehler:\n" + bericht + "\n");
    kadu_daten::haenge_fehlerbericht_an(ablage.datenordner, bericht);
    if (zustand->protokoll) {
      kadu_daten::schreibe_protokollzeile(*zustand->protokoll, "ERROR", "kadu_tool",
                                          "Unbehandelter Fehler " + kennung + " (" + aufruf + "), Bericht in error.log");
    }

    const std::string gezeigt = hauptrechner ? bericht : bericht_fuer_anderes_geraet(kennung);
    Abbildung werte{
        {"bericht", Wert(gezeigt)},
        {"protokoll_herunterladbar", Wert(hauptrechner)},
        {"kontakt", Wert(Kontakt)},
        {"request", Wert(Abbildung{{"path", Wert(pfad)}, {"environ", Wert(Abbildung{{"SERVER_PORT", Wert("80")}})}})},
        // Die Fehlerseite laesst die Flash-Meldungen fuer die naechste Seite liegen.
        {"get_flashed_messages", flash_funktion({})},
    };
    std::string html;
    if (!zustand->vorlagen_umgebung) {
      auf_stderr("Auch die Fehlerseite liess sich nicht darstellen: keine Vorlagen-Umgebung geladen\n");
      html = fehlerseite_rueckfall(gezeigt);
    } else if (auto gerendert = zustand->vorlagen_umgebung->rendere("fehlerseite.html", Wert(std::move(werte)))) {
      html = std::move(*gerendert);
    } else {
      auf_stderr("Auch die Fehlerseite liess sich nicht darstellen: " + gerendert.error().text() + "\n");
      html = fehlerseite_rueckfall(gezeigt);
    }
    return Antwort::html(std::move(html), 500);
  };
}

}  // namespace kadu_server
