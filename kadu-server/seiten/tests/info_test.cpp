// Die Update-Pruefung: Versionen lesen, Ergebnisse der Versionsdatei und des Abrufs,
// die Route ueber echtes HTTP (auch von 127.0.0.2) mit einem HTTPS-Server auf Loopback,
// und die Anzeige genau einmal.
#include "kadu-server/seiten/info.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "kadu-server/update_abruf.hpp"
#include "plattform/https/tests/tls_testserver.hpp"
#include "testhilfen/seitenclient.hpp"

namespace {

using kadu_server::AbrufFehler;
using kadu_server::seiten::UpdateErgebnis;
using kadu_server::seiten::update_pruefen;
using kadu_server::seiten::zerlege_version;
using testclient::enthaelt;

TEST(Updatepruefung, ZerlegeVersion) {
  using Teile = std::vector<std::uint64_t>;
  const std::pair<std::string_view, std::optional<Teile>> faelle[] = {
      {"0.38.0", Teile{0, 38, 0}},
      {" 0.39.0\t", Teile{0, 39, 0}},
      {"18446744073709551615", Teile{18446744073709551615ull}},
      {"18446744073709551616", std::nullopt},
      {"0.39.0-beta", std::nullopt},
      {"0..39", std::nullopt},
      {"0.39.", std::nullopt},
      {"v0.39", std::nullopt},
      {"+1.0", std::nullopt},
      {"1. 0", std::nullopt},
      {"١.٠", std::nullopt},  // nur ASCII-Ziffern
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [text, teile] : faelle) EXPECT_EQ(zerlege_version(text), teile) << text;
}

TEST(Updatepruefung, Plattformschluessel) {
  EXPECT_EQ(kadu_server::seiten::plattformschluessel("aarch64"), "linux-arm64");
  EXPECT_EQ(kadu_server::seiten::plattformschluessel("arm64"), "linux-arm64");
  EXPECT_EQ(kadu_server::seiten::plattformschluessel("x86_64"), "linux-x64");
  EXPECT_EQ(kadu_server::seiten::plattformschluessel("riscv64"), "linux-x64");
}

// Ein Abruf, der immer dasselbe liefert und die gefragte Adresse merkt.
kadu_server::UpdateAbruf liefert(std::expected<std::string, AbrufFehler> antwort, std::string* gefragt = nullptr) {
  return [antwort = std::move(antwort), gefragt](std::string_view url) {
    if (gefragt != nullptr) *gefragt = std::string(url);
    return antwort;
  };
}

std::string versionsdatei(std::string_view eintraege) { return R"({"name":"x","versionen":{)" + std::string(eintraege) + "}}"; }

TEST(Updatepruefung, ErgebnisseDerVersionsdatei) {
  const kadu_server::seiten::Updatequelle quelle{.adresse = "https://up.test/pfad", .host = "up.test"};
  const std::string aktuell = "Kadu-Tool ist auf dem neuesten Stand (Version 0.38.0).";
  const std::string nicht_auswertbar = "Die Versionsangabe konnte nicht ausgewertet werden.";
  const std::string ungueltig = "Die Antwort von up.test war ungültig.";
  const std::string unbekannt = "Für dieses System ist auf up.test derzeit keine Version zum Herunterladen hinterlegt.";
  auto neuer = [](std::string v) {
    return UpdateErgebnis{"neuer", "0.38.0", v, "Eine neuere Version ist verfügbar: " + v + " (installiert: 0.38.0)."};
  };
  auto fehler = [](std::string m) { return UpdateErgebnis{"fehler", "0.38.0", std::nullopt, std::move(m)}; };
  // Genau 65536 Bytes werden noch ausgewertet.
  std::string grenzfall = versionsdatei(R"("linux-x64":"0.39.0")");
  grenzfall.insert(1, std::string(65536 - grenzfall.size(), ' '));

  struct Fall {
    std::string koerper;
    UpdateErgebnis ergebnis;
    std::string_view plattform = "linux-x64";
  };
  const Fall faelle[] = {
      {versionsdatei(R"("linux-x64":"0.38.0","linux-arm64":"9.0")"), {"aktuell", "0.38.0", "0.38.0", aktuell}},
      {versionsdatei(R"("linux-x64":"0.37.9")"), {"aktuell", "0.38.0", "0.37.9", aktuell}},
      {versionsdatei(R"("linux-x64":"0.9.99")"), {"aktuell", "0.38.0", "0.9.99", aktuell}},
      {versionsdatei(R"("linux-x64":"0.38.1")"), neuer("0.38.1")},
      {versionsdatei(R"("linux-x64":"1.0")"), neuer("1.0")},
      {versionsdatei(R"("linux-x64":"0.38.0.0")"), neuer("0.38.0.0")},
      {versionsdatei(R"("linux-x64":" 0.39.0 ")"), neuer(" 0.39.0 ")},
      {versionsdatei(R"("linux":"0.39.0")"), neuer("0.39.0")},
      {versionsdatei(R"("linux":"0.39.0")"), neuer("0.39.0"), "linux-arm64"},
      {versionsdatei(R"("linux-arm64":"0.39.0","linux":"0.37.0")"), neuer("0.39.0"), "linux-arm64"},
      {versionsdatei(R"("linux-arm64":"0.39.0")"), {"unbekannt", "0.38.0", std::nullopt, unbekannt}},
      {versionsdatei(""), {"unbekannt", "0.38.0", std::nullopt, unbekannt}},
      {versionsdatei(R"("linux-x64":0.39)"), fehler(nicht_auswertbar)},
      {versionsdatei(R"("linux-x64":"0.39.0-beta")"), fehler(nicht_auswertbar)},
      {versionsdatei(R"("linux-x64":"")"), fehler(nicht_auswertbar)},
      {versionsdatei(R"("linux-x64":"0.18446744073709551616")"), fehler(nicht_auswertbar)},
      {grenzfall, neuer("0.39.0")},
      {" " + grenzfall, fehler(ungueltig)},
      {"{\"versionen\":{\"linux-x64\":\"0.39\xff\"}}", fehler(ungueltig)},
      {"kein json", fehler(ungueltig)},
      {"[1]", fehler(ungueltig)},
      {R"({"version":{}})", fehler(ungueltig)},
      {R"({"versionen":["0.39.0"]})", fehler(ungueltig)},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.koerper.substr(0, 120));
    std::string gefragt;
    EXPECT_EQ(update_pruefen(liefert(fall.koerper, &gefragt), quelle, fall.plattform, "0.38.0"), fall.ergebnis);
    EXPECT_EQ(gefragt, "https://up.test/pfad/version.json");
  }
}

TEST(Updatepruefung, FehlerDesAbrufs) {
  const kadu_server::seiten::Updatequelle quelle{.adresse = "https://up.test", .host = "up.test"};
  const std::pair<AbrufFehler, std::string> faelle[] = {
      {{AbrufFehler::Art::Status, 404},
       "up.test hat keine Versionsinformation geliefert (Fehler 404). Bitte später erneut versuchen oder selbst auf "
       "der Download-Seite nachsehen."},
      {{AbrufFehler::Art::Tls, 0},
       "Die sichere Verbindung zu up.test konnte nicht geprüft werden. Bitte selbst auf der Download-Seite nachsehen."},
      {{AbrufFehler::Art::NichtErreichbar, 0},
       "up.test ist nicht erreichbar - besteht eine Internetverbindung? Kadu-Tool selbst funktioniert auch ohne "
       "Internet ganz normal weiter."},
  };
  for (const auto& [fehler, meldung] : faelle) {
    EXPECT_EQ(update_pruefen(liefert(std::unexpected(fehler)), quelle, "linux-x64", "0.38.0"),
              (UpdateErgebnis{"fehler", "0.38.0", std::nullopt, meldung}));
  }
}

TEST(Updatepruefung, ErgebnisAlsKompaktesJson) {
  EXPECT_EQ(kadu_server::seiten::update_ergebnis_json(kadu_server::seiten::update_fehler("Prüfung", "0.38.0")),
            R"({"status":"fehler","installiert":"0.38.0","verfuegbar":null,"meldung":"Prüfung"})");
  EXPECT_EQ(kadu_server::seiten::update_ergebnis_json({"neuer", "0.38.0", " 0.39 ", "m"}),
            R"({"status":"neuer","installiert":"0.38.0","verfuegbar":" 0.39 ","meldung":"m"})");
}

// Die Route ueber echtes HTTP; der Abruf geht an einen HTTPS-Server auf Loopback mit eigener Stelle.
class Updateroute : public rahmen_test::Datenordner {
 protected:
  void SetUp() override {
    Datenordner::SetUp();
    // Der Abruf liest den Proxy aus der Umgebung: hier geht alles direkt an Loopback.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      ohne_proxy_.push_back(std::make_unique<testhilfen::Umgebung>(name, nullptr));
    }
    veranstaltung("Sportfest", rahmen_test::SchluesselA);
    zertifikate_ = std::make_unique<tls_test::Zertifikate>(ordner());
    const auto identitaet = zertifikate_->server("localhost", "DNS:localhost,IP:127.0.0.1");
    https_ = std::make_unique<tls_test::TlsServer>(identitaet, [this](tls_test::Verbindung& v, const std::string&) {
      v.sende(tls_test::http_antwort("200 OK", R"({"versionen":{"linux":"999.0"}})"));
    });
  }
  void TearDown() override {
    server_.reset();
    https_.reset();
    ohne_proxy_.clear();
    Datenordner::TearDown();
  }

  // Der Zustand wie beim Start, sein Abruf an `basis` statt an den Update-Server.
  void starten(const std::string& basis) {
    auto zustand = bauen();
    ASSERT_TRUE(zustand->update_abruf) << "der Zustand kommt mit dem Abruf des Programms";
    zustand->update_abruf = [this, basis](std::string_view url) {
      gefragt_.push_back(std::string(url));
      return kadu_server::rufe_url_ab(basis + "/version.json",
                                      {.ca_datei = zertifikate_->ca_datei(), .zeitgrenze = std::chrono::seconds(5)});
    };
    server_ = std::make_unique<rahmen_test::Testserver>(std::move(zustand));
  }
  testclient::Seitenclient client(const char* quelle = "127.0.0.1") { return testclient::Seitenclient(server_->port(), quelle); }

  std::unique_ptr<tls_test::Zertifikate> zertifikate_;
  std::unique_ptr<tls_test::TlsServer> https_;
  std::unique_ptr<rahmen_test::Testserver> server_;
  std::vector<std::string> gefragt_;
  std::vector<std::unique_ptr<testhilfen::Umgebung>> ohne_proxy_;
};

TEST_F(Updateroute, NeuereVersionEinmalGezeigtAuchFuerAndereGeraete) {
  starten(https_->basis());
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(quelle);
    auto c = client(quelle);
    const auto weiter = c.post("/update/pruefen");
    ASSERT_EQ(weiter.status, 302) << weiter;
    EXPECT_EQ(weiter.feld("location").value_or(""), "/veranstaltung#programmversion");
    const auto seite = c.folgen(weiter);
    ASSERT_EQ(seite.status, 200) << seite;
    EXPECT_TRUE(enthaelt(seite, R"(<div class="update-ergebnis update-ergebnis--neuer" role="status">)")) << seite;
    EXPECT_TRUE(enthaelt(seite, "Eine neuere Version ist verfügbar: 999.0 (installiert: " KADU_VERSION ").")) << seite;
    EXPECT_TRUE(enthaelt(seite, R"(href="https://kadu-tool.de/download")")) << seite;
    EXPECT_TRUE(enthaelt(seite, "Zur Download-Seite")) << seite;
    const auto nochmal = c.get("/veranstaltung");
    EXPECT_FALSE(enthaelt(nochmal, "update-ergebnis--")) << nochmal;
    EXPECT_TRUE(enthaelt(nochmal, "Nach Updates suchen")) << nochmal;
  }
  EXPECT_EQ(gefragt_, (std::vector<std::string>(2, "https://updates.kadu-tool.de/version.json")));
  const auto anfragen = https_->anfragen();
  ASSERT_EQ(anfragen.size(), 2u);
  EXPECT_NE(anfragen[0].find("\r\nUser-Agent: Kadu-Tool-Updatepruefung\r\n"), std::string::npos) << anfragen[0];
  EXPECT_NE(anfragen[0].find("\r\nAccept: application/json\r\n"), std::string::npos) << anfragen[0];
}

TEST_F(Updateroute, NichtErreichbarUndSelbstSigniert) {
  std::uint16_t geschlossen = 0;
  ::close(tls_test::lausche_lokal(geschlossen));
  const auto fremd = zertifikate_->selbst_signiert("localhost", "DNS:localhost,IP:127.0.0.1");
  tls_test::TlsServer selbst_signiert(fremd, [](tls_test::Verbindung&, const std::string&) {});
  const std::pair<std::string, std::string> faelle[] = {
      {"https://127.0.0.1:" + std::to_string(geschlossen),
       "updates.kadu-tool.de ist nicht erreichbar - besteht eine Internetverbindung? Kadu-Tool selbst funktioniert "
       "auch ohne Internet ganz normal weiter."},
      {selbst_signiert.basis(),
       "Die sichere Verbindung zu updates.kadu-tool.de konnte nicht geprüft werden. Bitte selbst auf der "
       "Download-Seite nachsehen."},
  };
  for (const auto& [basis, meldung] : faelle) {
    SCOPED_TRACE(basis);
    starten(basis);
    auto c = client();
    const auto seite = c.folgen(c.post("/update/pruefen"));
    EXPECT_TRUE(enthaelt(seite, R"(<div class="update-ergebnis update-ergebnis--fehler" role="status">)")) << seite;
    EXPECT_TRUE(enthaelt(seite, meldung)) << seite;
    EXPECT_TRUE(enthaelt(seite, "Download-Seite selbst öffnen")) << seite;
    EXPECT_FALSE(enthaelt(c.get("/veranstaltung"), "update-ergebnis--"));
  }
}

TEST_F(Updateroute, UnlesbarerWertZeigtNichtsUndIstDanachWeg) {
  starten(https_->basis());
  auto c = client();
  c.post("/update/pruefen");  // legt die Sitzung an
  const std::string id = c.cookie().substr(c.cookie().find('=') + 1);
  ASSERT_TRUE(server_->zustand().sitzungen->wert(id, "update_ergebnis"));
  server_->zustand().sitzungen->setzen({id, "127.0.0.1"}, "update_ergebnis", "{kaputt");
  EXPECT_FALSE(enthaelt(c.get("/veranstaltung"), "update-ergebnis--"));
  EXPECT_FALSE(server_->zustand().sitzungen->wert(id, "update_ergebnis"));
}

TEST_F(Updateroute, AbgebrochenePruefungIstDieFehlerseite) {
  auto zustand = bauen();
  zustand->update_abruf = [](std::string_view) -> std::expected<std::string, AbrufFehler> {
    throw std::runtime_error("Abruf zerbrochen");
  };
  server_ = std::make_unique<rahmen_test::Testserver>(std::move(zustand));
  auto c = client();
  const auto antwort = c.post("/update/pruefen");
  EXPECT_EQ(antwort.status, 500) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Update-Prüfung abgebrochen: Abruf zerbrochen")) << antwort;
  EXPECT_FALSE(enthaelt(c.get("/veranstaltung"), "update-ergebnis--"));
}

}  // namespace
