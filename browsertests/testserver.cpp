// Server fuer die Browsertests: der echte HTTP-Kern mit Schichten und statischen
// Dateien, dazu je Navigationseintrag eine Seite, die base.html erweitert. Den
// gemeinsamen Kontext fuellt er selbst, wie das Rendern der Seiten es tut.
//
//   kadu_browsertestserver <datenordner>
//
// Lauscht auf einem freien Port, schreibt "PORT <n>" auf stdout und endet, sobald
// stdin geschlossen wird (so bleibt nach einem abgebrochenen Test nichts zurueck).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kadu-daten/datenablage.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/vorlagen.hpp"

namespace {

using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

constexpr std::string_view Testseite =
    "{% extends 'base.html' %}\n"
    "{% block title %}Browsertest –{% endblock %}\n"
    "{% block content %}<h1>Seite {{ request.path }}</h1>\n"
    "<p>Inhalt der Testseite.</p>{% endblock %}\n";

struct Seite {
  const char* muster;
  const char* endpunkt;
};

// Die Ziele der Navigation; "/" teilt sich den Endpunkt mit "/veranstaltung".
constexpr Seite Seiten[] = {
    {"/", "veranstaltungen.veranstaltung_verwalten"},
    {"/veranstaltung", "veranstaltungen.veranstaltung_verwalten"},
    {"/veranstaltungen", "veranstaltungen.veranstaltungen_uebersicht"},
    {"/schueler", "schueler.schueler_uebersicht"},
    {"/riegen", "riegen.riegen_druckansicht"},
    {"/erfassung", "erfassung.erfassung_suche"},
    {"/dashboard", "dashboard.dashboard_uebersicht"},
    {"/urkunden", "urkunden.urkunden_uebersicht"},
    {"/ergebnisbericht", "ergebnisbericht.ergebnisbericht_uebersicht"},
    {"/bestenliste", "bestenliste.bestenliste_uebersicht"},
    {"/verlauf", "verlauf.verlauf_uebersicht"},
    {"/selbsttest", "selbsttest.selbsttest_seite"},
    {"/fehlerprotokoll", "protokoll.fehlerbericht_anzeigen"},
};

Wert kontext(const kadu_server::Anfrage& anfrage) {
  std::string port = "80";
  if (const std::string* host = anfrage.kopf("host")) {
    if (auto doppelpunkt = host->rfind(':'); doppelpunkt != std::string::npos) port = host->substr(doppelpunkt + 1);
  }
  Abbildung k;
  k.setze("veranstaltung", Wert(Abbildung{{"veranstaltungsname", Wert("Sportfest Browsertest")}}));
  k.setze("aktive_veranstaltungs_id", Wert("browsertest"));
  k.setze("version", Wert("0.38.0"));
  k.setze("netzwerk_ip", Wert::keins());
  k.setze("netzwerkzugriff_erlaubt", Wert(false));
  k.setze("cloud_sync_hinweis", Wert::keins());
  k.setze("pin_gesetzt", Wert(false));
  k.setze("pin_mindestlaenge", Wert(6));
  k.setze("ist_hauptrechner", Wert(anfrage.ist_hauptrechner()));
  k.setze("testdaten_markiert", Wert(false));
  k.setze("request", Wert(Abbildung{{"path", Wert(anfrage.pfad())},
                                    {"environ", Wert(Abbildung{{"SERVER_PORT", Wert(port)}})}}));
  k.setze("get_flashed_messages", Wert::funktion([](const schablone::Argumente& a) -> schablone::Ergebnis<Wert> {
    if (auto r = a.pruefe({"with_categories"}); !r) return std::unexpected(r.error());
    return Wert(Liste{});
  }));
  return Wert(std::move(k));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Aufruf: " << argv[0] << " <datenordner>\n";
    return 2;
  }
  std::vector<einbettung::Datei> dateien;
  for (const auto& d : kadu_server::vorlagen::eingebaute_vorlagen()) dateien.push_back(d);
  dateien.push_back({"browsertest.html", Testseite});
  auto umgebung = kadu_server::vorlagen::umgebung_aus(dateien);
  if (!umgebung) {
    std::cerr << umgebung.error() << "\n";
    return 1;
  }
  auto vorlagen = std::make_shared<const kadu_server::vorlagen::Umgebung>(std::move(*umgebung));

  auto routen = [vorlagen] {
    kadu_server::Router r;
    for (const Seite& s : Seiten) {
      r.route(s.muster, "GET", s.endpunkt, [vorlagen](kadu_server::Anfrage& anfrage) {
        auto html = vorlagen->rendere("browsertest.html", kontext(anfrage));
        if (!html) return kadu_server::Antwort::text(html.error().text(), 500);
        return kadu_server::Antwort::html(std::move(*html));
      });
    }
    return r;
  };

  kadu_server::ServerDienste dienste;
  dienste.ablage = std::make_shared<const kadu_daten::Datenablage>(
      kadu_daten::erstelle_datenablage(std::filesystem::path(argv[1]), std::string(64, '0')));
  auto server = kadu_server::Server::starten(0, routen, std::move(dienste));
  if (!server) {
    std::cerr << "Der Testserver konnte nicht starten: " << server.error().message() << "\n";
    return 1;
  }
  std::cout << "PORT " << (*server)->port() << std::endl;

  std::thread([] {
    char puffer[256];
    while (::read(STDIN_FILENO, puffer, sizeof puffer) > 0) {
    }
    std::_Exit(0);
  }).detach();
  (*server)->warten();
  return 0;
}
