#include "kadu-server/fehlerseite.hpp"

#include <cstdio>
#include <exception>

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/sicherheit.hpp"
#include "kadu-server/notseiten.hpp"
#include "kadu-server/seite.hpp"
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

struct Berichtsfall {
  kadu_daten::FehlerberichtArt art;
  std::string text;
  Fehlerfall fall = Fehlerfall::Allgemein;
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

// Die Stoerung, unter der die Fehlerseiten-Schicht Antworten eines Datentraegers zaehlt,
// der nichts sicher annimmt oder voll ist (protokoll.hpp).
constexpr std::string_view DatentraegerStoerung = "des Datentraegers";

// Der Datentraeger nahm ein Schreiben nicht sicher an: eine Seite im Rahmen des
// Programms, die sagt, was gilt, mit dem Weg zurueck und der Nummer des Berichts (der
// Hauptrechner kommt von dort zu ihm). Laesst sich der Rahmen nicht zeichnen, bleibt
// die Notseite mit demselben Text.
Antwort datentraeger_seite(Zustand& zustand, Anfrage& anfrage, Fehlerfall fall, std::string_view kennung) {
  const bool gespeichert = fall == Fehlerfall::NichtSicher;
  if (auto kontext = anfrage_kontext(anfrage)) {
    Seite seite(anfrage, zustand, std::move(*kontext));
    if (auto veranstaltung = seite.veranstaltung()) {
      const Abbildung werte{
          {"titel", Wert(gespeichert ? "Gespeichert, aber nicht sicher" : "Speichern nicht bestätigt")},
          {"meldung", Wert(std::string(gespeichert ? kadu_daten::GespeichertNichtSicherText
                                                   : kadu_daten::UngesichertText))},
          {"gespeichert", Wert(gespeichert)},
          {"kennung", Wert(std::string(kennung))},
          // Die Meldungen der Sitzung bleiben fuer die naechste Seite.
          {"get_flashed_messages", flash_funktion({})},
      };
      auto html = zustand.rendere(seite.kontext(), **veranstaltung, "nicht_bestaetigt.html", Wert(werte));
      if (html) return Antwort::html(std::move(*html), 503);
    }
  }
  return gespeichert ? nicht_sicher_seite() : nicht_bestaetigt_seite();
}

}  // namespace

std::string bericht_fuer_anderes_geraet(std::string_view kennung) {
  return "Kadu-Tool v" + std::string(programmversion()) + "\nFehlernummer: " + std::string(kennung) +
         "\n\nDer vollständige Fehlerbericht wird aus Datenschutzgründen nur auf dem Hauptrechner angezeigt. Bitte "
         "die Fehlernummer notieren und den Vorgang dort erneut versuchen.";
}

kadu_daten::FehlerberichtKontext bericht_kontext(const Anfrage& anfrage, const Zustand& zustand) {
  kadu_daten::FehlerberichtKontext daten;
  daten.aufruf = anfrage.methode() + " " + std::string(anfrage.pfad());
  if (auto suchtext = anfrage.suchtext()) daten.suchparameter = teile_paare(*suchtext);
  daten.hauptrechner = anfrage.ist_hauptrechner();
  const auto jetzt = std::chrono::steady_clock::now();
  daten.laufzeit = jetzt > zustand.gestartet ? static_cast<std::uint64_t>(
                                                   std::chrono::duration_cast<std::chrono::seconds>(jetzt - zustand.gestartet).count())
                                             : 0;
  if (const std::string* kopf = anfrage.kopf("user-agent"); kopf && sicherheit::sichtbarer_kopfwert(*kopf) == *kopf) {
    daten.browser = *kopf;
  }
  if (const VeranstaltungDerAnfrage* v = bestimmte_veranstaltung(anfrage)) {
    daten.veranstaltungs_id = v->id;
  } else if (auto aktiv = kadu_daten::aktive_veranstaltung(zustand.datenablage)) {
    daten.veranstaltungs_id = std::move(*aktiv);
  }
  return daten;
}

kadu_daten::AbgelegterBericht melde_anfragefehler(const Zustand& zustand, kadu_daten::FehlerberichtArt art,
                                                  const kadu_daten::FehlerberichtKontext& kontext,
                                                  std::string_view fehlertext, std::string_view anlass) {
  const auto& ablage = zustand.datenablage;
  auto bericht = kadu_daten::berichte_fehler(ablage.datenordner, art, kontext, fehlertext, ablage.jetzt);
  auf_stderr(std::string(anlass) + ":\n" + bericht.text + "\n");
  if (zustand.protokoll) {
    kadu_daten::schreibe_protokollzeile(*zustand.protokoll, "ERROR", "kadu_tool",
                                        std::string(anlass) + " " + bericht.kennung + " (" +
                                            kontext.aufruf.value_or("") + "), Bericht in error.log");
  }
  return bericht;
}

Huelle fehlerseite_abfangen(std::shared_ptr<Zustand> zustand) {
  return [zustand = std::move(zustand)](Anfrage& anfrage, const Weiter& weiter) -> Antwort {
    // Vorher festhalten: was der Bericht ueber die Anfrage sagt.
    const bool hauptrechner = anfrage.ist_hauptrechner();
    const std::string pfad(anfrage.pfad());
    const bool lesend = anfrage.methode() == "GET" || anfrage.methode() == "HEAD";

    std::optional<Berichtsfall> fall;
    Antwort antwort;
    try {
      antwort = weiter(anfrage);
    } catch (...) {
      fall = Berichtsfall{kadu_daten::FehlerberichtArt::Panik, ausnahme_text(std::current_exception())};
    }
    bool antwort_bleibt = false;
    if (!fall) {
      const auto* bericht = antwort.erweiterungen.finden<Fehlerbericht>();
      if (bericht == nullptr) return antwort;
      fall = Berichtsfall{kadu_daten::FehlerberichtArt::Seite, bericht->text, bericht->fall};
      antwort_bleibt = bericht->antwort_bleibt;
    }

    // Ein Datentraeger, der nichts sicher annimmt, laesst eine Anfrage nach der anderen
    // gleich scheitern: sein erster Bericht zaehlt, die weiteren Antworten werden nur
    // gezaehlt, bis die Stoerung vorbei ist, und das Protokoll nennt ihre Zahl.
    const bool stoerung = datentraeger_stoerung(fall->fall) && zustand->protokoll != nullptr;
    std::optional<kadu_daten::AbgelegterBericht> abgelegt;
    std::string kennung;
    if (stoerung) {
      auto meldung = kadu_daten::melde_stoerung(*zustand->protokoll, DatentraegerStoerung);
      if (!meldung.erste) kennung = std::move(meldung.bericht);
      if (meldung.erste) {
        abgelegt = melde_anfragefehler(*zustand, fall->art, bericht_kontext(anfrage, *zustand), fall->text,
                                       "Stoerung des Datentraegers, weitere Antworten bis zu ihrem Ende nur gezaehlt");
        kadu_daten::stoerung_berichtet(*zustand->protokoll, DatentraegerStoerung, abgelegt->kennung);
      }
    } else {
      abgelegt = melde_anfragefehler(*zustand, fall->art, bericht_kontext(anfrage, *zustand), fall->text);
    }
    if (abgelegt) kennung = abgelegt->kennung;
    if (antwort_bleibt) return antwort;
    // Voller Datentraeger: die Seite sagt es und was zu tun ist; der Bericht mit den
    // Einzelheiten liegt ab.
    if (fall->fall == Fehlerfall::DatentraegerVoll) return datentraeger_voll_seite();
    // Nicht sicher angenommen: jedes Geraet erfaehrt, was gilt und was zu tun ist, nie
    // "bevor etwas gespeichert wird"; wer nur eine Seite oeffnete, speicherte nichts.
    if ((fall->fall == Fehlerfall::NichtBestaetigt || fall->fall == Fehlerfall::NichtSicher) && !lesend) {
      return datentraeger_seite(*zustand, anfrage, fall->fall, kennung);
    }
    const std::string bericht =
        abgelegt ? abgelegt->text
                 : "Derselbe Fehler des Datenträgers wie im Bericht " + kennung +
                       " (Fehlerbericht im Menü „Verschiedenes“); weitere werden bis zum Ende der Störung nur gezählt.";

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
