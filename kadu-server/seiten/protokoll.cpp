/*
 * Serves the program log and the error reports as downloads and as a page, deletes the reports and
 * opens the data folder on the machine the server runs on. protokoll_routen binds five handlers,
 * and the three that read take their file afresh from the data folder in the Zustand, so nothing
 * is cached between requests. Both downloads leave through protokoll_download. The two POST
 * handlers answer with a flash and a redirect, so their outcome appears on the page loaded next.
 */
#include "kadu-server/seiten/protokoll.hpp"

#include <optional>
#include <string>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/prozess/prozess.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Wert;

constexpr std::string_view Textart = "text/plain; charset=utf-8";

const std::filesystem::path& datenordner(const Seite& seite) { return seite.zustand().datenablage.datenordner; }

// Downloads der Protokolle werden nie zwischengespeichert.
Antwort protokoll_download(std::string text, std::string_view dateiname) {
  Antwort antwort = download_antwort(std::move(text), Textart, dateiname);
  // Without no-store a browser could hand out an old copy, for example after the reports have been
  // deleted.
  antwort.kopf_setzen("Cache-Control", "no-store");
  return antwort;
}

Antwort protokoll_herunterladen(Seite& seite) {
  std::string text = kadu_daten::lies_protokoll(datenordner(seite));
  // The placeholder has to go in before the heading is added, because afterwards the text is never
  // empty.
  if (text.empty()) text = "(Das Protokoll ist noch leer.)\n";
  // Read once for heading and file name, so they cannot disagree when the minute changes in
  // between: at 14:07 the heading says 14:07 and the name ends in -1407.txt.
  const auto jetzt = seite.zustand().datenablage.jetzt();
  std::string inhalt = "Kadu-Tool v" + std::string(programmversion()) + " - Protokoll, gespeichert am " +
                       kadu_daten::zeit_text(jetzt, "%d.%m.%Y %H:%M") + "\n\n" + text;
  return protokoll_download(std::move(inhalt),
                            "kadu-tool-protokoll-" + kadu_daten::zeit_text(jetzt, "%Y%m%d-%H%M") + ".txt");
}

// Wie oft ein Bericht beginnt: der Kopf gezaehlt von vorn, ohne Ueberlappung.
std::size_t anzahl_berichte(std::string_view text) {
  std::size_t anzahl = 0;
  // Each search resumes behind the head just found. With a head of 10 characters at positions 0
  // and 200 the searches start at 0, 10 and 210, and the result is 2. The head must not be empty,
  // or the position would never advance.
  for (std::size_t pos = text.find(kadu_daten::BerichtKopf); pos != std::string_view::npos;
       pos = text.find(kadu_daten::BerichtKopf, pos + kadu_daten::BerichtKopf.size())) {
    ++anzahl;
  }
  return anzahl;
}

Antwort fehlerbericht_anzeigen(Seite& seite) {
  // Einmal gelesen: Bericht und Zahl kommen aus demselben Stand der Datei.
  const std::string log = kadu_daten::lies_fehlerlog(datenordner(seite));
  schablone::Abbildung werte{{"anzahl", Wert(anzahl_berichte(log))}};
  // Searching from the end picks the newest appended report, while the number covers the whole
  // log: three heads give 3 and the text of the third. Without a head the key "bericht" stays
  // unset, and the template has to cope with that.
  if (const auto pos = log.rfind(kadu_daten::BerichtKopf); pos != std::string::npos) {
    // Der Bericht beginnt mit dem Kopf: Trimmen nimmt nur den Leerraum am Ende.
    werte.setze("bericht", Wert(std::string(textregeln::trimme(std::string_view(log).substr(pos))) + "\n"));
  }
  return seite.rendere("fehlerbericht.html", std::move(werte));
}

// Hands out the whole log, not just the last report that the page shows.
Antwort fehlerbericht_herunterladen(Seite& seite) {
  std::string text = kadu_daten::lies_fehlerlog(datenordner(seite));
  if (text.empty()) text = "(Es wurde noch kein Fehler aufgezeichnet.)\n";
  return protokoll_download(std::move(text), "error.log");
}

Antwort fehlerbericht_loeschen(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  // The target is resolved before anything is deleted, so an error here leaves the reports
  // untouched.
  auto ziel = seite.url("protokoll.fehlerbericht_anzeigen");
  if (!ziel) return interner_fehler(url_fehler_text(ziel.error()));
  const std::string* bestaetigung = erster_wert(*formular, "bestaetigung");
  if (bestaetigung == nullptr || *bestaetigung != "fehlerbericht-loeschen") {
    seite.flash("error", "Bitte das Löschen des Fehlerberichts bestätigen.");
    return weiterleiten(*ziel);
  }
  // Three outcomes: an error, something deleted, or nothing there to delete. The last is only an
  // info, so sending the form twice does no harm.
  auto geloescht = kadu_daten::loesche_fehlerberichte(datenordner(seite));
  if (!geloescht) {
    seite.flash("error", "Der Fehlerbericht konnte nicht gelöscht werden: " + geloescht.error().message());
  } else if (*geloescht) {
    seite.flash("success", "Der Fehlerbericht wurde gelöscht.");
  } else {
    seite.flash("info", "Es gab keinen Fehlerbericht zu löschen.");
  }
  return weiterleiten(*ziel);
}

// Der Dateimanager laeuft fuer sich weiter; ob er den Ordner zeigt, erfaehrt der Server nicht.
Antwort datenordner_oeffnen(Seite& seite) {
  const std::string ordner = datenordner(seite).string();
  // The result is true when the start failed, hence the error text in this branch. It names the
  // folder so that the user can open it by hand.
  if (prozess::starte_ohne_warten({"xdg-open", ordner}, prozess::Standardkanaele::ins_leere)) {
    seite.flash("error", "Der Datenordner konnte nicht geöffnet werden. Er liegt hier: " + ordner);
  } else {
    seite.flash("success", "Datenordner geöffnet: " + ordner);
  }
  return seite.weiterleiten_zu("veranstaltungen.veranstaltung_verwalten", {{"_anchor", "erweitert-section"}});
}

}  // namespace

// Whatever changes or starts something takes POST, the reading routes take GET. The endpoint names
// are keys: fehlerbericht_loeschen looks up "protokoll.fehlerbericht_anzeigen", so a renaming must
// cover both places.
std::vector<Route> protokoll_routen() {
  return {
      {.endpunkt = "protokoll.protokoll_herunterladen",
       .regeln = {"/protokoll/herunterladen"},
       .methoden = {"GET"},
       .zugang = NurHauptrechner,
       .handler = protokoll_herunterladen},
      {.endpunkt = "protokoll.datenordner_oeffnen",
       .regeln = {"/datenordner/oeffnen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = datenordner_oeffnen},
      {.endpunkt = "protokoll.fehlerbericht_anzeigen",
       .regeln = {"/fehlerprotokoll"},
       .methoden = {"GET"},
       .zugang = NurHauptrechner,
       .handler = fehlerbericht_anzeigen},
      {.endpunkt = "protokoll.fehlerbericht_herunterladen",
       .regeln = {"/fehlerprotokoll/herunterladen"},
       .methoden = {"GET"},
       .zugang = NurHauptrechner,
       .handler = fehlerbericht_herunterladen},
      {.endpunkt = "protokoll.fehlerbericht_loeschen",
       .regeln = {"/fehlerprotokoll/loeschen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = fehlerbericht_loeschen},
  };
}

}  // namespace kadu_server::seiten
