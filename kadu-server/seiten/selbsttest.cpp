/*
 * Serves one page that runs the self-test on each request and renders its result lines. The
 * request method picks the depth, since a POST passes true to the test and a GET passes false. The
 * lines are then adapted to the requesting device and handed to the template with an overall
 * verdict, the event name and the time of the check.
 */
#include "kadu-server/seiten/selbsttest.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/selbsttest.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Wert;

// Replaces each occurrence of the data folder's path, so with the folder /srv/daten the text
// "/srv/daten/a.db" becomes "Datenordner/a.db".
std::string ohne_datenordner(std::string text, const std::filesystem::path& datenordner) {
  const std::string pfad = datenordner.string();
  // An empty path would match at every position, and the loop below would never end.
  if (pfad.empty()) return text;
  for (std::size_t pos = text.find(pfad); pos != std::string::npos; pos = text.find(pfad, pos)) {
    text.replace(pos, pfad.size(), "Datenordner");
    // Continues behind the inserted word, since a folder path that itself occurs in "Datenordner"
    // would otherwise be found again without end.
    pos += std::string_view("Datenordner").size();
  }
  return text;
}

// Die Seite prueft bei jedem Aufruf die aktive Veranstaltung, wie sie jetzt ist: das
// Ergebnis vom Start galt vielleicht einer anderen oder einem anderen Stand. "Alles
// pruefen" nimmt dazu jede Schrift.
Antwort selbsttest_seite(Seite& seite) {
  const bool voll = seite.ist_post();
  const auto& ablage = seite.zustand().datenablage;
  const auto zeilen = selbsttest(ablage, voll);
  auto veranstaltung = seite.veranstaltung();
  const std::string name = veranstaltung ? (*veranstaltung)->einstellungen.veranstaltungsname : std::string();
  // Der Pfad des Datenordners nennt den Benutzer des Hauptrechners: andere Geraete
  // sehen an seiner Stelle nur "Datenordner".
  const bool hauptrechner = seite.kontext().ist_hauptrechner;
  schablone::Liste liste;
  for (const auto& zeile : zeilen) {
    const std::string text = hauptrechner ? zeile.text : ohne_datenordner(zeile.text, ablage.datenordner);
    liste.push_back(Wert(Abbildung{{"name", Wert(zeile.name)}, {"ok", Wert(zeile.ok)}, {"text", Wert(text)}}));
  }
  // all_of is also true for an empty list, so the template gets hat_ergebnis beside it to tell "no
  // lines" from "all lines passed".
  const bool alles_ok = std::all_of(zeilen.begin(), zeilen.end(), [](const auto& z) { return z.ok; });
  return seite.rendere("zusatz/selbsttest.html", {
                                                     {"zeilen", Wert(std::move(liste))},
                                                     {"hat_ergebnis", Wert(!zeilen.empty())},
                                                     {"alles_ok", Wert(alles_ok)},
                                                     {"voll", Wert(voll)},
                                                     {"veranstaltungsname", Wert(name)},
                                                     {"geprueft_am", Wert(kadu_daten::zeit_text(ablage.jetzt(), "%d.%m.%Y %H:%M"))},
                                                     {"version", Wert(programmversion())},
                                                 });
}

}  // namespace

std::vector<Route> selbsttest_routen() {
  return {
      {.endpunkt = "selbsttest.selbsttest_seite",
       .regeln = {"/selbsttest"},
       .methoden = {"GET", "POST"},
       .aufwand = Aufwand::schwer,
       .handler = selbsttest_seite},
  };
}

}  // namespace kadu_server::seiten
