/*
 * Serves the three actions on the database key: downloading it as a file, replacing it, and taking
 * over an event whose database was encrypted with a different key. The route table at the end
 * leads to one handler for each, and export and replacement share a single lookup of the key that
 * counts now. Replacing writes the key file and leaves the running program on its old key, while
 * the takeover changes the event itself and then activates and opens it. User mistakes come back
 * as a flash plus redirect, other failures as the error page.
 */
#include "kadu-server/seiten/schluessel.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/ordner/schluessel.hpp"
#include "kadu-daten/ordner/schluessel_export.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

namespace fs = std::filesystem;
using schablone::Wert;

constexpr std::string_view Uebernehmen = "veranstaltungen.veranstaltung_schluessel_uebernehmen";

// Meldungen des Exports und des Ersetzens erscheinen im Schluesselabschnitt der Verwaltung.
Antwort zurueck_zu_datenbank_schluessel(const Seite& seite) {
  return seite.weiterleiten_zu("veranstaltungen.veranstaltung_verwalten", {{"_anchor", "datenbank-schluessel-section"}});
}

Antwort zurueck_zur_uebernahme(const Seite& seite, const std::string& id) {
  return seite.weiterleiten_zu(Uebernehmen, {{"veranstaltungs_id", id}});
}

Antwort veranstaltung_nicht_gefunden(const Seite& seite) {
  seite.flash("error", "Veranstaltung nicht gefunden.");
  return seite.weiterleiten_zu("veranstaltungen.veranstaltungen_uebersicht");
}

// Reading the current key and replacing it both take the path from here, so they work on the same
// file.
fs::path schluesseldatei(const Seite& seite) {
  return seite.zustand().datenablage.datenordner / kadu_daten::SchluesselDateiname;
}

// A missing field and an empty one both give an empty string, so callers test only for empty.
std::string feld(const Formularpaare& paare, std::string_view name) {
  const std::string* wert = erster_wert(paare, name);
  return wert != nullptr ? *wert : std::string();
}

// Eine Datei zaehlt nur mit Namen: ein leer gelassenes Dateifeld schickt einen Teil ohne.
const Formulardatei* gesendete_datei(const MultipartFormular& formular) {
  return formular.datei && !formular.datei->dateiname.empty() ? &*formular.datei : nullptr;
}

// Ein Schluesselfehler traegt den Text fuer die Seite: Meldung und zurueck in den
// Abschnitt; jeder andere Fehler ist die Fehlerseite.
Antwort melde_schluesselfehler(const Seite& seite, const kadu_daten::DatenFehler& fehler) {
  if (fehler.art() != kadu_daten::DatenFehlerArt::Schluessel) return seite.fehler(fehler);
  seite.flash("error", fehler.text());
  return zurueck_zu_datenbank_schluessel(seite);
}

// Der Schluessel, wie er jetzt gilt: aus KADU_DB_KEY der dieses Laufs (die Variable
// ist nach dem Start aus der Umgebung genommen), sonst die Schluesseldatei, nach einem
// Ersetzen ohne Neustart also schon der neue.
kadu_daten::Ergebnis<std::string> geltender_schluessel(const Seite& seite) {
  if (seite.zustand().schluessel.aus_umgebung) return seite.zustand().datenablage.schluessel;
  return kadu_daten::lade_schluessel(schluesseldatei(seite), nullptr);
}

// Wie das Feld der Seite (minlength): eine kurze Passphrase schuetzt die Datei kaum,
// und der Server verlaesst sich nicht darauf, dass der Browser sie geprueft hat.
constexpr std::size_t ExportPassphraseMindestlaenge = 8;

// The passphrase is checked before the key is read, so a rejected request never touches the key.
// An empty passphrase is allowed and is passed on as it is to erzeuge_schluesseldatei.
Antwort schluessel_exportieren(Seite& seite) {
  const auto formular = seite.multipart("schluessel_datei");
  // Die Passphrase zaehlt, wie sie kam, auch mit Leerzeichen am Rand.
  const std::string passphrase = feld(formular.felder, "export_passphrase");
  // Empty passes, 7 characters are refused, 8 pass. The length comes from anzahl_zeichen because
  // size() would count bytes, and an umlaut takes two of them in UTF-8.
  if (!passphrase.empty() && textregeln::anzahl_zeichen(passphrase) < ExportPassphraseMindestlaenge) {
    seite.flash("error", "Die Passphrase muss mindestens " + std::to_string(ExportPassphraseMindestlaenge) +
                             " Zeichen lang sein.");
    return zurueck_zu_datenbank_schluessel(seite);
  }
  auto schluessel = geltender_schluessel(seite);
  // A key that cannot be read goes to the error page whatever its kind; only errors from building
  // the export file are sorted by melde_schluesselfehler.
  if (!schluessel) return seite.fehler(schluessel.error());
  auto datei = kadu_daten::erzeuge_schluesseldatei(*schluessel, passphrase);
  if (!datei) return melde_schluesselfehler(seite, datei.error());
  return download_antwort(std::move(*datei), "application/octet-stream",
                          kadu_daten::schluesseldatei_name(seite.zustand().datenablage.jetzt()));
}

// Runs through confirmation, origin of the key, input, validity and comparison in that order.
// Nothing is written before ersetze_schluesseldatei, so each earlier return leaves the key file as
// it was.
Antwort schluessel_importieren(Seite& seite) {
  const auto formular = seite.multipart("schluessel_datei");
  const auto ablehnen = [&](std::string_view text) {
    seite.flash("error", std::string(text));
    return zurueck_zu_datenbank_schluessel(seite);
  };
  // A missing field reads as empty through feld, so a request without the confirmation is refused
  // like one with the wrong word.
  if (feld(formular.felder, "bestaetigung") != "schluessel-ersetzen") {
    return ablehnen("Bitte das Ersetzen des Schlüssels bestätigen.");
  }
  if (seite.zustand().schluessel.aus_umgebung) {
    return ablehnen(
        "Der Datenbank-Schlüssel wird auf diesem Rechner über die Umgebungsvariable KADU_DB_KEY festgelegt - eine "
        "hier importierte Schlüsseldatei hätte keine Wirkung. Bitte die Umgebungsvariable stattdessen von Hand "
        "anpassen.");
  }

  // Ein eingefuegter Schluessel geht einer gleichzeitig gesendeten Datei vor.
  const std::string eingefuegt(textregeln::trimme(feld(formular.felder, "neuer_schluessel")));
  const Formulardatei* datei = gesendete_datei(formular);
  if (eingefuegt.empty() && datei == nullptr) {
    return ablehnen("Bitte entweder einen Schlüssel einfügen oder eine Schlüsseldatei hochladen.");
  }
  // The file is dereferenced only when no key was pasted, and the check above has then made sure
  // that it is not null. Both branches yield the same result type, so one error path serves them.
  auto neu = !eingefuegt.empty()
                 ? kadu_daten::pruefe_schluessel(eingefuegt)
                 : kadu_daten::importiere_schluesseldatei(datei->inhalt, feld(formular.felder, "import_passphrase"));
  if (!neu) return melde_schluesselfehler(seite, neu.error());

  const fs::path pfad = schluesseldatei(seite);
  // The environment case has already returned, so this reads the key file and not the key held by
  // the running program.
  auto aktuell = geltender_schluessel(seite);
  if (!aktuell) return seite.fehler(aktuell.error());
  // Compared with the file, not with the running key: after replacing A by B without a restart, B
  // counts as already active, while sending A again is a real change and writes it back.
  if (*neu == *aktuell) {
    seite.flash("info", "Dieser Schlüssel ist bereits aktiv - nichts geändert.");
    return zurueck_zu_datenbank_schluessel(seite);
  }
  // Das laufende Programm behaelt seinen Schluessel bis zum Neustart.
  auto kopie = kadu_daten::ersetze_schluesseldatei(pfad, *neu, seite.zustand().datenablage.jetzt);
  if (!kopie) return seite.fehler(kopie.error());
  std::string meldung = "Datenbank-Schlüssel ersetzt. Bitte starte Kadu-Tool jetzt neu, damit er verwendet wird.";
  // The inner value is optional: without a path to a saved copy the message simply ends earlier.
  if (*kopie) meldung += " Der bisherige Schlüssel wurde zusätzlich gesichert unter: " + (*kopie)->string();
  seite.flash("success", std::move(meldung));
  return zurueck_zu_datenbank_schluessel(seite);
}

// Der Name aus "veranstaltung.json": ein Text, wie er ist, ein anderer Wert als
// kompaktes JSON; ohne lesbaren Namen die Id.
std::string lies_veranstaltungsname(const fs::path& ordner, const std::string& id) {
  // A missing, unreadable or differently shaped file falls back to the id, so a damaged
  // description does not block the takeover.
  const auto json = kadu_daten::lies_json(ordner / "veranstaltung.json");
  if (!json || !json->is_object()) return id;
  const auto name = json->find("veranstaltungsname");
  if (name == json->end()) return id;
  return name->is_string() ? name->get<std::string>() : kadu_daten::json_kompakt(*name);
}

// Die Pfade einer vorhandenen Veranstaltung; eine ungueltige Id oder ein fehlender Ordner ergibt nichts.
std::optional<kadu_daten::VeranstaltungsPfade> vorhandene_veranstaltung(const Seite& seite, const std::string& id) {
  // The error_code overload keeps is_directory from throwing; a folder that cannot be examined
  // counts as absent, just like an invalid id.
  auto pfade = kadu_daten::veranstaltungs_pfade(seite.zustand().datenablage, id);
  std::error_code f;
  if (!pfade || !fs::is_directory(pfade->ordner, f)) return std::nullopt;
  return std::move(*pfade);
}

// GET shows the upload page, POST carries out the takeover. The event is looked up first for both,
// so an unknown id ends at the event list in either case.
Antwort schluessel_uebernehmen(Seite& seite) {
  const std::string id = seite.parameter("veranstaltungs_id");
  const auto pfade = vorhandene_veranstaltung(seite, id);
  if (!pfade) return veranstaltung_nicht_gefunden(seite);
  const std::string name = lies_veranstaltungsname(pfade->ordner, id);

  if (!seite.ist_post()) {
    return seite.rendere("veranstaltung_schluessel_uebernehmen.html",
                         {{"veranstaltungs_id", Wert(id)},
                          {"veranstaltungsname", Wert(name)},
                          {"schluesseldatei_endung", Wert(kadu_daten::SchluesseldateiEndung)},
                          {"version", Wert(programmversion())}});
  }

  const auto formular = seite.multipart("schluessel_datei");
  const Formulardatei* datei = gesendete_datei(formular);
  if (datei == nullptr) {
    seite.flash("error", "Bitte eine Schlüsseldatei hochladen.");
    return zurueck_zur_uebernahme(seite, id);
  }
  const auto& ablage = seite.zustand().datenablage;
  // Scheitert das Aktivieren oder Oeffnen, bleibt die neue Verschluesselung trotzdem.
  auto behalten = [&]() -> kadu_daten::Ergebnis<fs::path> {
    // The lambda runs at once and folds steps with different result types into a single result.
    // Reading the foreign key comes first: with a wrong passphrase or file the event is still
    // untouched.
    auto fremd = kadu_daten::importiere_schluesseldatei(datei->inhalt, feld(formular.felder, "passphrase"));
    if (!fremd) return std::unexpected(fremd.error());
    // Open connections to this event have to go before its database file is exchanged, otherwise
    // they would carry on with the previous one.
    seite.zustand().vergiss_verbindungen(id);
    auto alt = kadu_daten::uebernehme_veranstaltung(ablage, id, *fremd);
    if (!alt) return alt;
    if (auto aktiv = kadu_daten::aktiviere_veranstaltung(ablage, id); !aktiv) return std::unexpected(aktiv.error());
    if (auto offen = oeffne_datenbank_mit_sicherung(ablage, id, seite.zustand().neuanlage()); !offen) {
      return std::unexpected(offen.error());
    }
    // The path of the saved previous database travels through the later steps, because the success
    // message names it.
    return alt;
  }();
  if (!behalten) {
    // Errors of kind Wert and those concerning the storage medium get the error page, since
    // another upload would not cure them. The rest are shown as text above the upload form for a
    // new attempt.
    if (behalten.error().art() == kadu_daten::DatenFehlerArt::Wert || betrifft_datentraeger(behalten.error())) {
      return seite.fehler(behalten.error());
    }
    seite.flash("error", behalten.error().text());
    return zurueck_zur_uebernahme(seite, id);
  }
  seite.flash("success", "„" + name +
                             "“ wurde erfolgreich übernommen und ist jetzt aktiv. Die vorherige, fremd verschlüsselte "
                             "Datenbankdatei wurde zusätzlich gesichert unter: " +
                             behalten->string());
  return seite.weiterleiten_zu("schueler.schueler_uebersicht");
}

}  // namespace

// All three routes are limited to the main computer. Export and replacement accept POST only; the
// takeover shares its endpoint constant with zurueck_zur_uebernahme, so route and redirect cannot
// drift apart.
std::vector<Route> schluessel_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_schluessel_exportieren",
       .regeln = {"/veranstaltung/schluessel/exportieren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = schluessel_exportieren},
      {.endpunkt = "veranstaltungen.veranstaltung_schluessel_importieren",
       .regeln = {"/veranstaltung/schluessel/importieren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = schluessel_importieren},
      {.endpunkt = std::string(Uebernehmen),
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/schluessel-uebernehmen"},
       .methoden = {"GET", "POST"},
       .zugang = NurHauptrechner,
       .handler = schluessel_uebernehmen},
  };
}

}  // namespace kadu_server::seiten
