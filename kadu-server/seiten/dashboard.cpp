/*
 * Answers GET /dashboard in one pass: the handler fetches the page basis, has the figures
 * calculated from the database, converts them to template values and renders dashboard.html. A
 * failing step ends the request with its own error page, so a half-filled dashboard is not
 * rendered. The figures are passed on unchanged, which makes the map keys the contract with the
 * template. The port shown on the page comes from the request's Host header, with a fixed
 * fallback.
 */
#include "kadu-server/seiten/dashboard.hpp"

#include <algorithm>
#include <string>

#include "kadu-daten/auswertung/dashboard.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Wert;

// Kept as text because the port is only ever returned as text, not calculated with.
constexpr std::string_view ServerPort = "8765";

Wert klassenzeile(const kadu_daten::Klassenzeile& z) {
  return Wert(Abbildung{
      {"klasse", Wert(z.klasse)},
      {"schueler_anzahl", Wert(z.schueler_anzahl)},
      {"ehren", Wert(z.ehren)},
      {"sieger", Wert(z.sieger)},
      {"teilnahme", Wert(z.teilnahme)},
      {"unvollstaendig", Wert(z.unvollstaendig)},
      {"eingestuft", Wert(z.eingestuft)},
      {"eingestuft_prozent", Wert(z.eingestuft_prozent)},
      {"ehren_prozent", Wert(z.ehren_prozent)},
      {"sieger_prozent", Wert(z.sieger_prozent)},
      {"teilnahme_prozent", Wert(z.teilnahme_prozent)},
      {"unvollstaendig_prozent", Wert(z.unvollstaendig_prozent)},
  });
}

// The classes keep the order in which the calculation delivered them.
Wert dashboard_wert(const kadu_daten::Dashboarddaten& d) {
  schablone::Liste klassen;
  klassen.reserve(d.klassen.size());
  for (const auto& z : d.klassen) klassen.push_back(klassenzeile(z));
  return Wert(Abbildung{
      {"schueler_gesamt", Wert(d.schueler_gesamt)},
      {"riegen_gesamt", Wert(d.riegen_gesamt)},
      {"riegen_fertig", Wert(d.riegen_fertig)},
      {"riegen_teilweise", Wert(d.riegen_teilweise)},
      {"riegen_offen", Wert(d.riegen_offen)},
      {"riegen_fertig_prozent", Wert(d.riegen_fertig_prozent)},
      {"riegen_teilweise_prozent", Wert(d.riegen_teilweise_prozent)},
      {"riegen_offen_prozent", Wert(d.riegen_offen_prozent)},
      {"teilnahmen_gesamt", Wert(d.teilnahmen_gesamt)},
      {"teilnahmen_erfasst", Wert(d.teilnahmen_erfasst)},
      {"teilnahmen_prozent", Wert(d.teilnahmen_prozent)},
      {"urkunden_ehren", Wert(d.urkunden_ehren)},
      {"urkunden_sieger", Wert(d.urkunden_sieger)},
      {"urkunden_teilnahme", Wert(d.urkunden_teilnahme)},
      {"urkunden_unvollstaendig", Wert(d.urkunden_unvollstaendig)},
      {"urkunden_eingestuft_gesamt", Wert(d.urkunden_eingestuft_gesamt)},
      {"urkunden_eingestuft_prozent", Wert(d.urkunden_eingestuft_prozent)},
      {"urkunden_ehren_prozent", Wert(d.urkunden_ehren_prozent)},
      {"urkunden_sieger_prozent", Wert(d.urkunden_sieger_prozent)},
      {"urkunden_teilnahme_prozent", Wert(d.urkunden_teilnahme_prozent)},
      {"urkunden_unvollstaendig_prozent", Wert(d.urkunden_unvollstaendig_prozent)},
      {"klassen", Wert(std::move(klassen))},
  });
}

// Both results must be checked before they are dereferenced; the second calculation already needs
// the database from the first.
Antwort dashboard_uebersicht(Seite& seite) {
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto daten = kadu_daten::berechne_dashboard(g->db, g->wertung());
  if (!daten) return seite.fehler(daten.error());
  return seite.rendere("dashboard.html", {
                                             {"daten", dashboard_wert(*daten)},
                                             {"version", Wert(programmversion())},
                                             {"netzwerk_port", Wert(netzwerk_port(seite.anfrage().kopf("host")))},
                                         });
}

}  // namespace

// "rechner:9000" gives "9000"; "rechner", "rechner:" and "rechner:70000" give "8765", as does a
// null host.
std::string netzwerk_port(const std::string* host) {
  if (host != nullptr) {
    const auto doppelpunkt = host->rfind(':');
    const auto klammer = host->rfind(']');
    // Colons inside the brackets of an IPv6 host belong to the address, so the last colon counts
    // only when it stands after the closing bracket.
    if (doppelpunkt != std::string::npos && (klammer == std::string::npos || doppelpunkt > klammer)) {
      // A view into *host, without a copy; it is turned into a string of its own before returning.
      const std::string_view ziffern = std::string_view(*host).substr(doppelpunkt + 1);
      // The order matters: std::stoul throws on text without digits and on overflow, so it runs
      // only after at most five digits are certain, a value of 99999 at the highest.
      if (!ziffern.empty() && ziffern.size() <= 5 &&
          std::all_of(ziffern.begin(), ziffern.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          std::stoul(std::string(ziffern)) <= 65535) {
        return std::string(ziffern);
      }
    }
  }
  // Reached by every case that named no usable port.
  return std::string(ServerPort);
}

std::vector<Route> dashboard_routen() {
  return {
      {.endpunkt = "dashboard.dashboard_uebersicht",
       .regeln = {"/dashboard"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = dashboard_uebersicht},
  };
}

}  // namespace kadu_server::seiten
