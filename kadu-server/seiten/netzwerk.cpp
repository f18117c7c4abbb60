#include "kadu-server/seiten/netzwerk.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "kadu-daten/ordner/netzwerk.hpp"
#include "kadu-daten/ordner/netzwerk_pin.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/netzwerknachtrag.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Wert;

constexpr std::string_view Verwaltung = "veranstaltungen.veranstaltung_verwalten";

// Zurueck in den Abschnitt Netzwerkzugriff der Verwaltungsseite.
Antwort zurueck_zu_netzwerkzugriff(const Seite& seite) {
  return seite.weiterleiten_zu(Verwaltung, {{"_anchor", "netzwerkzugriff-section"}});
}

constexpr std::string_view GesperrtMeldung =
    "Zugriff von anderen Geräten im Netzwerk ist jetzt gesperrt - nur dieser Rechner selbst kann Kadu-Tool noch "
    "verwenden.";
constexpr std::string_view PinGesetztMeldung =
    "PIN gesetzt - andere Geräte müssen sie ab jetzt einmalig eingeben, bevor sie Kadu-Tool nutzen können.";
constexpr std::string_view PinEntferntMeldung = "PIN entfernt - andere Geräte kommen wieder ohne PIN-Abfrage hinein.";

// Der Zugang gilt ab jetzt so, im Speicher und fuer die Netzwerksperre.
void uebernehmen(Zustand& zustand, const kadu_daten::Netzwerkzugang& zugang) {
  zustand.netzwerkzugriff_erlaubt.store(zugang.zugriff.has_value());
  zustand.netzwerkzugang.setzen(zugang);
}

// Warum eine Datei des Zugangs nicht sicher steht, fuer die Meldung der Seite.
// Ein ungesichertes Schreiben sagt hier nicht "gespeichert" oder "nicht gespeichert": was
// davon gilt, sagt die Meldung selbst.
std::string grund(const kadu_daten::DatenFehler& f) {
  if (f.datentraeger_voll()) return std::string(DatentraegerVollGrundText);
  if (f.ungesichert()) return std::string(DatentraegerUnsicherGrundText);
  return f.text();
}

// Die Meldung einer Aenderung: `gelungen` ("success") oder, was davon nicht gelang
// ("error", nach `kurz`).
void melden(Seite& seite, const kadu_daten::Ergebnis<void>& geschrieben, const kadu_daten::Ergebnis<void>& abgemeldet,
            std::string_view gelungen, std::string_view kurz) {
  if (!geschrieben) {
    seite.flash("error", std::string(kurz) + std::string(NichtSicherGespeichertText) + grund(geschrieben.error()));
  }
  if (!abgemeldet) {
    seite.flash("error", std::string(kurz) + std::string(GeraeteNichtAbgemeldetText) + abgemeldet.error().text());
  }
  if (geschrieben && abgemeldet) seite.flash("success", std::string(gelungen));
}

// Eine Aenderung, die nur wegnimmt (eine neue oder entfernte PIN, der Zugriff aus, ein
// neuer Stand des Schalters), gilt sofort, was die Platte auch tut: erst im Speicher,
// dann sind die anderen Geraete abgemeldet, dann wird ihre Datei geschrieben, mit jeder,
// die von frueher noch offen ist. Unter Zustand::netzwerk_aenderungen zu rufen.
void sofort_wegnehmen(Seite& seite, const kadu_daten::Netzwerkzugang& zugang, kadu_daten::Netzwerkdatei datei,
                      std::string_view gelungen, std::string_view kurz) {
  auto& zustand = seite.zustand();
  uebernehmen(zustand, zugang);
  netzwerkdatei_offen(zustand, datei);
  const auto abgemeldet = zustand.sitzungen->geraete_abmelden(kadu_daten::zugangsstand(zugang));
  const auto geschrieben = schreibe_offene_netzwerkdateien(zustand);
  melden(seite, geschrieben, abgemeldet, gelungen, kurz);
}

Antwort netzwerkzugriff_umschalten(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  const std::string* wert = erster_wert(*formular, "netzwerkzugriff_erlaubt");
  const bool erlaubt = wert != nullptr && *wert == "an";
  auto& zustand = seite.zustand();
  const std::lock_guard reihe(zustand.netzwerk_aenderungen);
  kadu_daten::Netzwerkzugang zugang = zustand.netzwerkzugang.kopie();
  if (!erlaubt) {
    zugang.zugriff.reset();
    sofort_wegnehmen(seite, zugang, kadu_daten::Netzwerkdatei::Zugriff, GesperrtMeldung, "Zugriff gesperrt");
    return zurueck_zu_netzwerkzugriff(seite);
  }

  auto stand = kadu_daten::stand_zum_einschalten(zugang.zugriff);
  if (!stand) return seite.fehler(stand.error());
  if (zugang.zugriff) {
    // Schon an, kommt nichts hinzu. Ein neuer Stand (die Datei einer frueheren Version
    // hatte keinen) meldet die anderen Geraete ab wie jede Aenderung, die nur wegnimmt;
    // sonst wird nur geschrieben, was noch offen ist.
    if (*zugang.zugriff != *stand) {
      zugang.zugriff = *stand;
      sofort_wegnehmen(seite, zugang, kadu_daten::Netzwerkdatei::Zugriff, ZugriffErlaubtText, "Zugriff erlaubt");
    } else {
      melden(seite, schreibe_offene_netzwerkdateien(zustand), {}, ZugriffErlaubtText, "Zugriff erlaubt");
    }
    return zurueck_zu_netzwerkzugriff(seite);
  }

  // Einschalten gibt frei: es gilt erst, wenn seine Datei dauerhaft ist. Scheitert ein
  // Schritt nach dem Ersetzen, soll die Datei wieder sagen, was gilt, notfalls spaeter.
  if (auto geschrieben = kadu_daten::schreibe_zugriffsstand(zustand.datenablage.datenordner, *stand); !geschrieben) {
    netzwerkdatei_offen(zustand, kadu_daten::Netzwerkdatei::Zugriff);
    (void)schreibe_offene_netzwerkdateien(zustand);
    seite.flash("error", std::string(EinschaltenNichtGespeichertText) + grund(geschrieben.error()));
    return zurueck_zu_netzwerkzugriff(seite);
  }
  zugang.zugriff = std::move(*stand);
  uebernehmen(zustand, zugang);
  zustand.netzwerk_offen.zugriff = false;
  // Wer vor dem Ausschalten bestaetigt war, ist schon abgemeldet; so gilt auch fuer die
  // Ablage der neue Stand.
  (void)zustand.sitzungen->geraete_abmelden(kadu_daten::zugangsstand(zugang));
  // Eine PIN, die noch offen ist, geht mit.
  melden(seite, schreibe_offene_netzwerkdateien(zustand), {}, ZugriffErlaubtText, "Zugriff erlaubt");
  return zurueck_zu_netzwerkzugriff(seite);
}

Antwort netzwerk_ip_aktualisieren(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  auto& zustand = seite.zustand();
  std::optional<std::string> adresse =
      zustand.netzwerkadresse_finden ? zustand.netzwerkadresse_finden() : kadu_daten::lokale_adresse();
  zustand.netzwerk_ip.setzen(adresse);
  if (adresse) {
    seite.flash("success", "Netzwerkadresse aktualisiert: " + *adresse);
  } else {
    seite.flash("error",
                "Keine Netzwerkadresse gefunden - andere Geräte im gleichen Netzwerk können diesen Rechner aktuell "
                "nicht erreichen.");
  }
  const std::string* naechste = erster_wert(*formular, "naechste_seite");
  if (naechste != nullptr && *naechste == "veranstaltung") return zurueck_zu_netzwerkzugriff(seite);
  return seite.weiterleiten_zu("dashboard.dashboard_uebersicht");
}

Antwort netzwerk_pin_setzen(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  const std::string* feld = erster_wert(*formular, "pin");
  const std::string_view pin = textregeln::trimme(feld != nullptr ? std::string_view(*feld) : std::string_view());
  if (textregeln::anzahl_zeichen(pin) < kadu_daten::PinMindestlaenge) {
    seite.flash("error", "Die PIN muss mindestens " + std::to_string(kadu_daten::PinMindestlaenge) +
                             " Zeichen lang sein.");
    return zurueck_zu_netzwerkzugriff(seite);
  }
  // Die teure Ableitung vor der Reihe der Aenderungen.
  auto neu = kadu_daten::neue_netzwerk_pin(pin);
  if (!neu) return seite.fehler(neu.error());
  auto& zustand = seite.zustand();
  const std::lock_guard reihe(zustand.netzwerk_aenderungen);
  kadu_daten::Netzwerkzugang zugang = zustand.netzwerkzugang.kopie();
  zugang.pin_gesetzt = true;
  zugang.pin = *neu;
  // Wer die alte PIN kannte, kommt mit ihr nicht mehr herein.
  sofort_wegnehmen(seite, zugang, kadu_daten::Netzwerkdatei::Pin, PinGesetztMeldung, "PIN gesetzt");
  return zurueck_zu_netzwerkzugriff(seite);
}

// Eine spaeter neu gesetzte PIN gilt so auch fuer die Geraete, die die alte kannten.
Antwort netzwerk_pin_entfernen(Seite& seite) {
  auto& zustand = seite.zustand();
  const std::lock_guard reihe(zustand.netzwerk_aenderungen);
  kadu_daten::Netzwerkzugang zugang = zustand.netzwerkzugang.kopie();
  zugang.pin_gesetzt = false;
  zugang.pin.reset();
  sofort_wegnehmen(seite, zugang, kadu_daten::Netzwerkdatei::Pin, PinEntferntMeldung, "PIN entfernt");
  return zurueck_zu_netzwerkzugriff(seite);
}

// Die PIN-Seite; eine Meldung dieses Versuchs steht gleich in der Seite, hinter den
// Flash-Meldungen, die die Sitzung noch hat. Ein abgewiesener Versuch schreibt so
// nichts in den Sitzungsspeicher: wer ohne Sitzung kommt, legt keine an, und eine
// Flut abgewiesener Versuche verdraengt keine fremden Sitzungen.
Antwort zeige_pin_seite(Seite& seite, const std::string& naechste, unsigned status,
                        std::optional<sitzung::Flash> meldung = std::nullopt) {
  schablone::Abbildung werte{{"naechste_seite", Wert(naechste)}};
  if (meldung) {
    werte.setze("get_flashed_messages", flash_funktion([sitzung = seite.sitzung(), meldung = std::move(*meldung)] {
                  auto liste = sitzung.flash_nehmen();
                  liste.push_back(meldung);
                  return liste;
                }));
  }
  return seite.rendere("netzwerk_pin.html", std::move(werte), status);
}

// Die verbleibende Sperre in ganzen Sekunden, aufgerundet; 0 ohne Sperre.
std::uint32_t restsperre(double gesperrt_bis, double jetzt) {
  const double rest = gesperrt_bis - jetzt;
  if (!(rest > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::ceil(rest), double(std::numeric_limits<std::uint32_t>::max())));
}

// Ein PIN-Versuch, gezaehlt bevor die PIN geprueft wird: entweder noch gesperrt
// (nicht gezaehlt), oder gezaehlt mit der Sperre, die er als falscher ausloest.
struct PinVersuch {
  std::uint32_t restsperre = 0;
  std::uint32_t sperre = 0;
};

// Sperre lesen und Versuch zaehlen in einem Zug unter der Sperre der Tabelle. So
// prueft die teure Ableitung je Sperrfenster hoechstens so viele Versuche, wie der
// Stufenplan erlaubt, wie viele auch zugleich ankommen.
PinVersuch pin_versuch_zaehlen(PinFehlversuche& tabelle, const std::string& client, double jetzt) {
  PinVersuch versuch;
  tabelle.aendern(client, [&](std::optional<PinFehlversuch>& eintrag) {
    versuch.restsperre = restsperre(eintrag ? eintrag->gesperrt_bis : 0, jetzt);
    if (versuch.restsperre > 0) return;
    const std::uint32_t bisherige = eintrag ? eintrag->fehlerzahl : 0;
    const std::uint32_t n = bisherige == std::numeric_limits<std::uint32_t>::max() ? bisherige : bisherige + 1;
    versuch.sperre = pin_sperrsekunden(n);
    eintrag = PinFehlversuch{.fehlerzahl = n, .gesperrt_bis = jetzt + versuch.sperre};
  });
  return versuch;
}

Antwort pin_eingeben(Seite& seite, const Serveruhr& uhr) {
  auto& zustand = seite.zustand();
  Formularpaare formular;
  if (seite.ist_post()) {
    auto gelesen = seite.formular();
    if (!gelesen) return gelesen.error();
    formular = std::move(*gelesen);
  }
  const Formularpaare suche = seite.suche();
  const std::string* gewuenscht = erster_wert(suche, "naechste");
  if (gewuenscht == nullptr) gewuenscht = erster_wert(formular, "naechste");
  const std::string naechste = pin_naechste_seite(gewuenscht != nullptr ? *gewuenscht : std::string());

  if (!zustand.netzwerkzugang.lesen([](const auto& zugang) { return zugang.pin_gesetzt; })) {
    return weiterleiten(naechste);
  }
  if (seite.sitzung().pin_bestaetigt()) return weiterleiten(naechste);
  // Vor der Pruefung gelesen: wechselt die PIN waehrenddessen, gilt die Bestaetigung nicht.
  const std::string zugangsstand = seite.sitzung().speicher()->zugangsstand();
  if (!seite.ist_post()) return zeige_pin_seite(seite, naechste, 200);

  const std::string client = seite.kontext().client.value_or("unbekannt");
  // Gesperrt: die PIN wird gar nicht erst geprueft, der Eintrag bleibt.
  const PinVersuch versuch = pin_versuch_zaehlen(zustand.pin_fehlversuche, client, uhr(zustand));
  if (versuch.restsperre > 0) {
    return zeige_pin_seite(
        seite, naechste, 429,
        sitzung::Flash{"error", "Zu viele falsche Eingaben. Bitte in " + sperrdauer_text(versuch.restsperre) +
                                    " erneut versuchen."});
  }

  // Die teure Ableitung laeuft ohne die Sperre der Tabelle.
  const std::string* pin = erster_wert(formular, "pin");
  const auto gesetzt = zustand.netzwerkzugang.lesen([](const auto& zugang) { return zugang.pin; });
  if (gesetzt && kadu_daten::netzwerk_pin_stimmt(*gesetzt, pin != nullptr ? *pin : std::string())) {
    zustand.pin_fehlversuche.aendern(client, [](std::optional<PinFehlversuch>& eintrag) { eintrag.reset(); });
    // Die Bestaetigung bekommt eine frische Id: eine vorher bekannte gilt nicht mehr.
    auto bestaetigt = seite.sitzung().erneuert();
    if (!bestaetigt) return Antwort::text(std::string(sitzung::KeinZufallText), 500);
    bestaetigt->setzen(sitzung::PinBestaetigt, zugangsstand);
    Antwort antwort = weiterleiten(naechste);
    antwort.erweiterungen.setzen(sitzung::NeueSitzung{bestaetigt->id()});
    return antwort;
  }

  return zeige_pin_seite(
      seite, naechste, 200,
      sitzung::Flash{"error", versuch.sperre == 0 ? std::string("Falsche PIN.")
                                                   : "Falsche PIN. Zu viele falsche Eingaben - dieses Gerät ist jetzt "
                                                     "für " + sperrdauer_text(versuch.sperre) + " gesperrt."});
}

double monotone_sekunden(const Zustand& zustand) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - zustand.gestartet).count();
}

}  // namespace

std::uint32_t pin_sperrsekunden(std::uint32_t fehlversuche) {
  constexpr std::uint32_t Stufen[] = {30, 60, 300, 900};
  if (fehlversuche < 5) return 0;
  return Stufen[std::min<std::uint32_t>(fehlversuche - 5, 3)];
}

std::string sperrdauer_text(std::uint32_t sekunden) {
  if (sekunden >= 60) {
    const std::uint32_t minuten = sekunden / 60 + (sekunden % 60 != 0 ? 1 : 0);
    return kadu_kern::anzahl_text(minuten, "Minute", "Minuten");
  }
  return kadu_kern::anzahl_text(sekunden, "Sekunde", "Sekunden");
}

std::string pin_naechste_seite(std::string_view wert) {
  if (!wert.starts_with('/') || wert.starts_with("//") || wert.starts_with("/\\")) return "/";
  for (std::size_t pos = 0; pos < wert.size();) {
    const char32_t zeichen = textregeln::naechstes_zeichen(wert, pos);
    if (zeichen < 0x20 || (zeichen >= 0x7F && zeichen <= 0x9F)) return "/";
  }
  return std::string(wert);
}

// Die PIN und die naechste Seite: ein kleiner Koerper gibt seinen Platz frei, sobald er
// gelesen ist, und haelt ihn nicht, waehrend die PIN geprueft wird (PBKDF2). Viele Geraete,
// die zugleich die PIN eingeben, fuellen so die Koerperplaetze nicht.
constexpr std::uint64_t PinKoerpergrenze = 4ull * 1024;

std::vector<Route> netzwerk_routen(Serveruhr uhr) {
  if (!uhr) uhr = monotone_sekunden;
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_netzwerkzugriff_umschalten",
       .regeln = {"/veranstaltung/netzwerkzugriff/umschalten"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = netzwerkzugriff_umschalten},
      {.endpunkt = "veranstaltungen.veranstaltung_netzwerk_ip_aktualisieren",
       .regeln = {"/veranstaltung/netzwerk-ip/aktualisieren"},
       .methoden = {"POST"},
       .handler = netzwerk_ip_aktualisieren},
      {.endpunkt = "veranstaltungen.veranstaltung_netzwerk_pin_setzen",
       .regeln = {"/veranstaltung/netzwerk-pin/setzen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = netzwerk_pin_setzen},
      {.endpunkt = "veranstaltungen.veranstaltung_netzwerk_pin_entfernen",
       .regeln = {"/veranstaltung/netzwerk-pin/entfernen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = netzwerk_pin_entfernen},
      {.endpunkt = "netzwerk_pin.pin_eingeben",
       .regeln = {"/netzwerk-pin"},
       .methoden = {"GET", "POST"},
       .koerpergrenze = PinKoerpergrenze,
       .handler = [uhr = std::move(uhr)](Seite& seite) { return pin_eingeben(seite, uhr); }},
  };
}

}  // namespace kadu_server::seiten
