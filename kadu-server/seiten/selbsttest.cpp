#include "kadu-server/seiten/selbsttest.hpp"

#include <algorithm>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/selbsttest.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Wert;

// Die Seite prueft bei jedem Aufruf die aktive Veranstaltung, wie sie jetzt ist: das
// Ergebnis vom Start galt vielleicht einer anderen oder einem anderen Stand. "Alles
// pruefen" nimmt dazu jede Schrift.
Antwort selbsttest_seite(Seite& seite) {
  const bool voll = seite.ist_post();
  const auto& ablage = seite.zustand().datenablage;
  const auto zeilen = selbsttest(ablage, voll);
  auto veranstaltung = seite.veranstaltung();
  const std::string name = veranstaltung ? (*veranstaltung)->einstellungen.veranstaltungsname : std::string();
  schablone::Liste liste;
  for (const auto& zeile : zeilen) {
    liste.push_back(Wert(Abbildung{{"name", Wert(zeile.name)}, {"ok", Wert(zeile.ok)}, {"text", Wert(zeile.text)}}));
  }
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
       .handler = selbsttest_seite},
  };
}

}  // namespace kadu_server::seiten
