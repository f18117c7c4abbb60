// Jede Route, die nur der Hauptrechner benutzen darf, ueber echtes HTTP von einem
// anderen Geraet (127.0.0.2): sie weist ab und aendert nichts im Datenordner. Neue
// Routen kommen mit ihrer Zeile in der Tabelle von selbst dazu.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/seitenclient.hpp"

namespace {

namespace fs = std::filesystem;
using kadu_server::Abweisung;
using kadu_server::Geraete;

// Jede Datei des Datenordners mit ihrem Inhalt, ohne die Protokolle (verändernde
// Anfragen schreiben dort ihre Zeile).
std::map<std::string, std::string> stand(const fs::path& ordner) {
  std::map<std::string, std::string> dateien;
  for (const auto& e : fs::recursive_directory_iterator(ordner)) {
    const auto relativ = fs::relative(e.path(), ordner).string();
    if (relativ.starts_with("protokoll")) continue;
    dateien[relativ] = e.is_regular_file() ? testhilfen::lies(e.path()) : "<ordner>";
  }
  return dateien;
}

// Ein Pfad zur Regel: Ganzzahlen 1, die Veranstaltung die aktive, sonst Texte, die passen koennten.
std::string pfad_zu(const std::string& regel, const std::string& veranstaltung) {
  const std::map<std::string, std::string> werte{
      {"veranstaltungs_id", veranstaltung}, {"typ", "ehren"}, {"feldname", "schulstempel"},
      {"dateiname", "auto-backup_2026-06-18_10-00-00.zip"}, {"filename", "css/base.css"}};
  auto teile = kadu_server::regel_zerlegen(regel);
  std::string pfad;
  for (const auto& t : *teile) {
    if (!t.platzhalter) {
      pfad += t.text;
    } else if (t.konverter == kadu_server::Konverter::Int) {
      pfad += "1";
    } else {
      pfad += werte.contains(t.text) ? werte.at(t.text) : "x";
    }
  }
  return pfad;
}

class NurHauptrechner : public rahmen_test::Datenordner {};

TEST_F(NurHauptrechner, JedeGeschuetzteRouteWeistAndereGeraeteAbUndAendertNichts) {
  const std::string id = veranstaltung("Sportfest", rahmen_test::SchluesselA);
  veranstaltung("Zweites", rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
  rahmen_test::Testserver server(bauen());
  const auto vorher = stand(ordner());

  // Was ein Formular fuer jede Aktion mitbringen koennte, auch die Bestaetigungswoerter.
  const testclient::Paare formular{
      {"bestaetigung", "veranstaltung-loeschen"}, {"veranstaltungsname", "Uebernommen"}, {"aktiv", "an"},
      {"pin", "123456"}, {"kriterien", "klasse"}, {"export_passphrase", "geheim"}, {"schluessel_text", std::string(64, 'b')}};
  std::size_t geprueft = 0;
  for (const auto& route : server.zustand().routen->routen()) {
    if (route.zugang.geraete == Geraete::alle) continue;
    for (const auto& methode : route.methoden) {
      if (route.zugang.geraete == Geraete::hauptrechner_beim_aendern && methode == "GET") continue;
      const std::string pfad = pfad_zu(route.regeln.front(), id);
      SCOPED_TRACE(methode + " " + pfad + " (" + route.endpunkt + ")");
      testclient::Seitenclient tablet(server.port(), "127.0.0.2");
      auto antwort = methode == "GET" ? tablet.get(pfad)
                                      : tablet.post_multipart(pfad, formular,
                                                               {{"datei", "a.zip", "PK\x03\x04"},
                                                                {"schueler_datei", "a.csv", "Vorname;Nachname\nA;B\n"}});
      if (!route.handler) {
        EXPECT_EQ(antwort.status, 404) << antwort;  // die Seite gibt es noch nicht
      } else if (route.zugang.abweisung == Abweisung::json) {
        EXPECT_EQ(antwort.status, 403) << antwort;
        EXPECT_EQ(nlohmann::json::parse(antwort.koerper),
                  (nlohmann::json{{"fehler", std::string(kadu_server::NurHauptrechnerText)}, {"ok", false}}));
      } else {
        EXPECT_EQ(antwort.status, 403) << antwort;
        EXPECT_TRUE(testclient::enthaelt(antwort, kadu_server::NurHauptrechnerText)) << antwort;
      }
      ++geprueft;
    }
  }
  EXPECT_GE(geprueft, 35u);
  EXPECT_EQ(stand(ordner()), vorher);
}

}  // namespace
