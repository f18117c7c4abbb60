/*
 * Serves the management page of the active event and the POST actions behind it: saving the
 * settings, deleting results or all data, and creating test data. The GET handler gathers
 * settings, disciplines and the event list into template values and renders them. The data actions
 * share one path: datenaktion checks the confirmation word, asks for a backup and then calls the
 * function stored in the Datenaktion constant. Actions that succeed end in a redirect, so their
 * outcome reaches the user through flash messages and a status parameter that the GET handler
 * reads back.
 */
#include "kadu-server/seiten/veranstaltung.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/roter_faden.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/testdaten/testdaten.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Wert;

// Names the route in veranstaltung_routen and is also the target of the redirects here.
// veranstaltungen.cpp spells the same endpoint out as a literal, so a rename has to cover both
// places.
constexpr std::string_view Verwaltung = "veranstaltungen.veranstaltung_verwalten";
constexpr std::string_view Schluesseldateiendung = ".kadukey";
// Neben dem Ergebnis der Update-Pruefung verlinkt.
constexpr std::string_view DownloadUrl = "https://kadu-tool.de/download";

constexpr std::string_view RoterFadenNichtVermerktText =
    "Die Veranstaltungsdaten sind gespeichert; nur der Vermerk im roten Faden, dass sie eingetragen sind, ließ sich "
    "nicht speichern.";

// Die sechs Felder des Einstellungsformulars, in der Reihenfolge des Speicherns.
constexpr std::string_view Einstellungsfelder[] = {"veranstaltungsname", "veranstalter",   "datum",
                                                   "veranstaltungstyp",  "wertungssystem", "vergleichsgruppe"};

// The two enums are wrapped in a map with one key, so a template reaches their text through
// "value". A missing kennwert becomes Wert::keins(), which keeps it apart from a stored 0.
Wert disziplin_als_wert(const kadu_daten::Disziplin& d) {
  return Wert(Abbildung{
      {"name", Wert(d.name)},
      {"kategorie", Wert(Abbildung{{"value", Wert(kadu_kern::text(d.kategorie))}})},
      {"geschlecht", Wert(Abbildung{{"value", Wert(kadu_kern::text(d.geschlecht))}})},
      {"altersklasse_von", Wert(d.altersklasse_von)},
      {"altersklasse_bis", Wert(d.altersklasse_bis)},
      {"kennwert", d.kennwert ? Wert(*d.kennwert) : Wert::keins()},
      {"einheit", Wert(d.einheit)},
  });
}

// Das Ergebnis einer Update-Pruefung zeigt die Seite einmal; ein unlesbarer Wert zeigt nichts.
Wert update_ergebnis_nehmen(const Seite& seite) {
  auto text = seite.sitzung().wert(sitzung::UpdateErgebnis);
  if (!text) return Wert();
  // Removed before the text is parsed: content that cannot be read is dropped too and does not
  // come back at the next load.
  seite.sitzung().entfernen(sitzung::UpdateErgebnis);
  auto json = kadu_daten::lies_json_text(*text);
  if (!json || !json->is_object()) return Wert();
  return json_als_wert(*json);
}

// Each read that fails ends the page with its error. The update result is taken out of the session
// after all these reads have succeeded, so a failed load does not use up the one time it is shown.
Antwort veranstaltung_verwalten(Seite& seite) {
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto disziplinen = kadu_daten::lade_disziplinen(**db, kadu_daten::DisziplinenFuerVerwaltung);
  if (!disziplinen) return seite.fehler(disziplinen.error());
  schablone::Liste liste;
  for (const auto& d : *disziplinen) liste.push_back(disziplin_als_wert(d));

  // Stays ahead of the list below: this call creates an event when there is none, and the count
  // given to the page should include it.
  auto v = seite.veranstaltung();
  if (!v) return seite.fehler(v.error());
  auto veranstaltungen = kadu_daten::liste_veranstaltungen(seite.zustand().datenablage);
  if (!veranstaltungen) return seite.fehler(veranstaltungen.error());

  Abbildung werte{
      {"werte", json_als_wert(kadu_daten::einstellungen_als_json((*v)->einstellungen))},
      {"disziplinen", Wert(std::move(liste))},
      {"schluesseldatei_endung", Wert(Schluesseldateiendung)},
      {"schluessel_aus_umgebungsvariable", Wert(seite.zustand().schluessel.aus_umgebung)},
      {"anzahl_veranstaltungen", Wert(veranstaltungen->size())},
      {"update_ergebnis", update_ergebnis_nehmen(seite)},
      {"download_url", Wert(DownloadUrl)},
  };
  // Der Schluessel geht nie an ein anderes Geraet, auch nicht versteckt in der Seite.
  if (seite.ist_hauptrechner()) werte.setze("db_schluessel", Wert(seite.zustand().datenablage.schluessel));
  // Kept in a named local because the pointer from erster_wert is still read on the next line. The
  // parameter is the one umleitung_erweitert adds; without it the template gets no "status" key.
  const auto suche = seite.suche();
  if (const std::string* status = erster_wert(suche, "status")) werte.setze("status", Wert(*status));
  return seite.rendere("veranstaltung.html", std::move(werte));
}

// There are three outcomes: an error page, a redirect with an error message when the values are
// refused, and a redirect with a success message, to which a failed note in the roter Faden adds a
// second one.
Antwort veranstaltung_speichern(Seite& seite) {
  auto formular = seite.formular();
  // The error of formular() is already an Antwort and is returned as it is; data errors have to be
  // turned into one by seite.fehler.
  if (!formular) return formular.error();
  auto v = seite.veranstaltung();
  if (!v) return seite.fehler(v.error());
  // Ein leeres Feld behaelt den bisherigen Wert, in der Form, in der die Datei ihn haelt.
  const auto bisher = kadu_daten::einstellungen_als_json((*v)->einstellungen);

  std::vector<kadu_daten::Formularwert> paare;
  // A date kept from the file passes through the conversion as well, so a stored "2026-12-16" is
  // written back as "16.12.2026" even when the field was sent empty.
  for (const std::string_view feld : Einstellungsfelder) {
    const std::string name(feld);
    std::string wert = formularfeld(*formular, name);
    // bisher is const, so operator[] requires the key to exist, and get requires a string. A name
    // added to Einstellungsfelder therefore needs a text entry of the same name in
    // einstellungen_als_json.
    if (wert.empty()) wert = bisher[name].get<std::string>();
    // "2026-12-16" wie "16.12.2026" gespeichert: eine Form fuer alle, die das Datum lesen.
    if (feld == "datum") wert = kadu_daten::deutsches_datum_text(wert);
    paare.emplace_back(name, std::move(wert));
  }
  if (auto f = kadu_daten::speichere_einstellungen((*v)->pfade, paare); !f) {
    if (f.error().art() != kadu_daten::DatenFehlerArt::Veranstaltung) return seite.fehler(f.error());
    // Ein zu langer Name: nichts gespeichert, die Meldung ueber dem Formular.
    seite.flash("error", f.error().text());
    return seite.weiterleiten_zu(Verwaltung, {{"_anchor", "veranstaltungsdaten-section"}});
  }
  seite.flash("success", "Veranstaltungsdaten gespeichert.");
  // Built before the note is attempted, so both outcomes return the same redirect and the failure
  // branch merely adds to it.
  auto zurueck = seite.weiterleiten_zu(Verwaltung, {{"_anchor", "veranstaltungsdaten-section"}});
  // Gespeichert sind die Daten schon: scheitert nur der Vermerk im roten Faden, sagt die
  // Seite das neben der Erfolgsmeldung, statt zu tun, als sei nichts gespeichert.
  if (auto f = kadu_daten::setze_roter_faden_zeitpunkt(seite.zustand().datenablage, **v, "veranstaltung_konfiguriert_am");
      !f) {
    seite.flash("error", std::string(RoterFadenNichtVermerktText));
    // The user reads the short text from the flash message, while the complete error goes along
    // with the redirect.
    return mit_fehlerbericht(std::move(zurueck), f.error().vollstaendig(), fehlerfall_von(f.error()));
  }
  return zurueck;
}

// Zurueck in den Bereich "Erweitert"; der Status erscheint oben auf der Seite.
Antwort umleitung_erweitert(const Seite& seite, std::optional<std::string> status = std::nullopt) {
  // Refused actions leave the status out; completed ones pass a short text that
  // veranstaltung_verwalten takes from the query.
  return seite.weiterleiten_zu(Verwaltung, {{"status", std::move(status)}, {"_anchor", "erweitert-section"}});
}

// Was die drei Datenaktionen gemeinsam haben: Bestaetigung (genau das erste Feld),
// dann die Sicherung, dann die Aktion selbst.
struct Datenaktion {
  // Exact text the form field "bestaetigung" must carry.
  std::string_view wort;
  // Reason handed to vor_aktion_sichern for the backup.
  std::string_view anlass;
  // Message shown when the word is missing or differs.
  std::string_view ablehnung;
  // Runs after confirmation and backup, so it does not check either itself.
  Antwort (*ausfuehren)(Seite&);
};

// The order is the protection: a refused confirmation costs no backup, and a failed backup leaves
// the data as it was because ausfuehren is not reached.
Antwort datenaktion(Seite& seite, const Datenaktion& aktion) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  const std::string* bestaetigung = erster_wert(*formular, "bestaetigung");
  if (bestaetigung == nullptr || *bestaetigung != aktion.wort) {
    seite.flash("erweitert-fehler", std::string(aktion.ablehnung));
    return umleitung_erweitert(seite);
  }
  if (!vor_aktion_sichern(seite, aktion.anlass)) return umleitung_erweitert(seite);
  return aktion.ausfuehren(seite);
}

Antwort leistungsdaten_loeschen(Seite& seite) {
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto anzahl = kadu_daten::setze_leistungen_zurueck(**db);
  if (!anzahl) return seite.fehler(anzahl.error());
  // The mark goes after the reset has succeeded. Removed earlier, a failing reset would leave test
  // results standing without their warning.
  if (auto v = seite.veranstaltung()) testdaten_markierung_entfernen((*v)->pfade);
  seite.flash("erweitert-ergebnis", "Leistungsdaten von " + kadu_kern::anzahl_text(*anzahl, "Teilnahme", "Teilnahmen") +
                                        " wurden gelöscht. Teilnehmer, Disziplinen und Riegen bleiben "
                                        "erhalten.");
  return umleitung_erweitert(seite, "Leistungsdaten gelöscht.");
}

// Works on the open database of the active event; the event itself stays in place and remains
// active. As above, the test data mark is removed once the deletion has succeeded.
Antwort daten_loeschen(Seite& seite) {
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  if (auto f = kadu_daten::loesche_alle_daten(**db); !f) return seite.fehler(f.error());
  if (auto v = seite.veranstaltung()) testdaten_markierung_entfernen((*v)->pfade);
  seite.flash("erweitert-ergebnis", "Alle Daten der aktiven Veranstaltung wurden gelöscht.");
  return umleitung_erweitert(seite, "Daten gelöscht.");
}

Antwort testdaten_erzeugen(Seite& seite) {
  auto v = seite.veranstaltung();
  if (!v) return seite.fehler(v.error());
  const auto& einstellungen = (*v)->einstellungen;
  const auto wertungssystem = einstellungen.wertungssystem;
  const auto vergleichsgruppe = einstellungen.vergleichsgruppe;
  const auto& ablage = seite.zustand().datenablage;
  // Das Bezugsjahr ist das heutige, nicht das eingestellte Wettkampfjahr.
  const auto jahr = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      kadu_daten::jahr_von(ablage.jetzt()), std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()));
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());

  kadu_daten::Zufallsgenerator generator(kadu_daten::zufalls_seed());
  // Die Markierung kommt vor den Testdaten: nach einem Absturz fehlt nie die Warnung.
  auto ergebnis =
      kadu_daten::erzeuge_markierte_testergebnisse(**db, (*v)->pfade, wertungssystem, vergleichsgruppe, jahr, generator);
  if (!ergebnis) {
    // Same split as when saving: an error of kind Veranstaltung becomes a message in the section,
    // anything else the error page.
    if (ergebnis.error().art() != kadu_daten::DatenFehlerArt::Veranstaltung) return seite.fehler(ergebnis.error());
    seite.flash("erweitert-fehler", ergebnis.error().text());
    return umleitung_erweitert(seite);
  }
  const auto& e = *ergebnis;
  seite.flash("erweitert-ergebnis", "Testdaten erzeugt.");
  // The total is the sum of four separate groups. With 4 borderline, 3 incomplete, 2 partial and
  // 11 normal entries it says 20, and the brackets list 4, 3 and 2; the 11 normal ones are the
  // unnamed rest.
  seite.flash("erweitert-hinweis",
              kadu_kern::anzahl_text(e.grenzfaelle + e.unvollstaendig + e.teilweise + e.normal, "Teilnahme",
                                     "Teilnahmen") +
                  " mit Beispielergebnissen belegt (davon " +
                  kadu_kern::anzahl_text(e.grenzfaelle, "Grenzfall", "Grenzfälle") + ", " +
                  std::to_string(e.unvollstaendig) + " unvollständig, " + std::to_string(e.teilweise) +
                  " teilweise), " + kadu_kern::anzahl_text(e.abgeschlossene_riegen, "Riege", "Riegen") +
                  " als abgeschlossen markiert.");
  // The promise of a backup holds because datenaktion makes one before it calls this function. A
  // caller that skips datenaktion would make the text untrue.
  seite.flash("erweitert-hinweis-warnung",
              "Vorher wurde automatisch eine Sicherung angelegt. Das sind Testdaten: Vor der echten Veranstaltung "
              "unter \"Leistungsdaten löschen\" wieder entfernen.");
  return umleitung_erweitert(seite, "Testdaten erzeugt.");
}

// The word must match what the form on the page sends, otherwise each attempt ends with the
// refusal text.
constexpr Datenaktion LeistungsdatenLoeschen{"leistungsdaten-loeschen", kadu_daten::AnlassLeistungsdatenLoeschen,
                                             "Bitte das Löschen der Leistungsdaten bestätigen.",
                                             leistungsdaten_loeschen};
constexpr Datenaktion DatenLoeschen{"alles-loeschen", kadu_daten::AnlassDatenLoeschen, "Bitte das Löschen bestätigen.",
                                    daten_loeschen};
// Deletes nothing by its name but still takes the backup path, since the generated results are
// written into the database of the active event.
constexpr Datenaktion TestdatenErzeugen{"testdaten-erzeugen", kadu_daten::AnlassTestdaten,
                                        "Bitte das Erzeugen der Testdaten bestätigen.", testdaten_erzeugen};

}  // namespace

// The page itself leaves zugang at its default, which is why veranstaltung_verwalten checks for
// the main computer before it adds the key; the routes that change data are limited to that
// computer. A handler receives just the Seite, so small lambdas bind the matching Datenaktion.
std::vector<Route> veranstaltung_routen() {
  return {
      {.endpunkt = std::string(Verwaltung),
       .regeln = {"/veranstaltung", "/"},
       .methoden = {"GET"},
       .handler = veranstaltung_verwalten},
      {.endpunkt = "veranstaltungen.veranstaltung_speichern",
       .regeln = {"/veranstaltung/speichern"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = veranstaltung_speichern},
      {.endpunkt = "veranstaltungen.veranstaltung_testdaten_erzeugen",
       .regeln = {"/veranstaltung/testdaten"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = [](Seite& seite) { return datenaktion(seite, TestdatenErzeugen); }},
      {.endpunkt = "veranstaltungen.veranstaltung_daten_loeschen",
       .regeln = {"/veranstaltung/daten-loeschen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = [](Seite& seite) { return datenaktion(seite, DatenLoeschen); }},
      {.endpunkt = "veranstaltungen.veranstaltung_leistungsdaten_loeschen",
       .regeln = {"/veranstaltung/leistungsdaten-loeschen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = [](Seite& seite) { return datenaktion(seite, LeistungsdatenLoeschen); }},
  };
}

}  // namespace kadu_server::seiten
