// Die Update-Pruefung: Versionen lesen, Ergebnisse der Versionsdatei und des Abrufs,
// die Route ueber echtes HTTP (auch von 127.0.0.2) mit einem HTTPS-Server auf Loopback,
// die Anzeige genau einmal, und Telefone, die hinter einem Uplink ohne Antwort immer
// wieder pruefen, waehrend eine Station speichert.
#include "kadu-server/seiten/info.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kadu-server/seiten/tests/erfassung_hilfen.hpp"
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

// Tests the update check from reading a version number up to the running server. The first tests
// hand the check a prepared fetch result and compare the status, versions and message it makes of
// it. The route tests then replace the fetch in the server state by one that goes to a local HTTPS
// server, so that a post passes through route, fetch and session to the page that shows the
// result. The flood test keeps the program's own fetch, leads it to a proxy that never answers,
// and moves the clock by hand. Both fixtures arrange the proxy variables before their server runs.
TEST(Updatepruefung, ZerlegeVersion) {
  using Teile = std::vector<std::uint64_t>;
  // Each part must fit into 64 bits: 18446744073709551615 is the largest value, and one more gives
  // no version instead of wrapping round to 0. Blanks are dropped only at the outer ends. An empty
  // part, a sign, a prefix or a suffix makes the whole text invalid; no leading part is kept.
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
  // An architecture that is not known gets the x64 key and not an error.
  EXPECT_EQ(kadu_server::seiten::plattformschluessel("riscv64"), "linux-x64");
}

// Ein Abruf, der immer dasselbe liefert und die gefragte Adresse merkt.
kadu_server::UpdateAbruf liefert(std::expected<std::string, AbrufFehler> antwort, std::string* gefragt = nullptr) {
  // The answer is held by the function itself, so it can be fetched repeatedly. The pointer is
  // only borrowed: its string must live as long as the function is called.
  return [antwort = std::move(antwort), gefragt](std::string_view url) {
    if (gefragt != nullptr) *gefragt = std::string(url);
    return antwort;
  };
}

// The entries are inserted as raw JSON members, so a case can also supply a wrong type or none at
// all. The additional name member shows that other members are ignored.
std::string versionsdatei(std::string_view eintraege) { return R"({"name":"x","versionen":{)" + std::string(eintraege) + "}}"; }

TEST(Updatepruefung, ErgebnisseDerVersionsdatei) {
  const kadu_server::seiten::Updatequelle quelle{.adresse = "https://up.test/pfad", .host = "up.test"};
  const std::string aktuell = "Kadu-Tool ist auf dem neuesten Stand (Version 0.38.0).";
  const std::string nicht_auswertbar = "Die Versionsangabe konnte nicht ausgewertet werden.";
  const std::string ungueltig = "Die Antwort von up.test war ungültig.";
  const std::string unbekannt = "Für dieses System ist auf up.test derzeit keine Version zum Herunterladen hinterlegt.";
  // The version is repeated exactly as it stood in the file, including blanks, both in the field
  // and in the message.
  auto neuer = [](std::string v) {
    return UpdateErgebnis{"neuer", "0.38.0", v, "Eine neuere Version ist verfügbar: " + v + " (installiert: 0.38.0)."};
  };
  auto fehler = [](std::string m) { return UpdateErgebnis{"fehler", "0.38.0", std::nullopt, std::move(m)}; };
  // Genau 65536 Bytes werden noch ausgewertet.
  std::string grenzfall = versionsdatei(R"("linux-x64":"0.39.0")");
  // The padding goes behind the opening brace, where JSON allows blanks. The text has 47 bytes
  // before, so 65489 are inserted and the total is exactly 65536.
  grenzfall.insert(1, std::string(65536 - grenzfall.size(), ' '));

  // The platform stands last and has a default, so only the cases for another platform have to
  // name it.
  struct Fall {
    std::string koerper;
    UpdateErgebnis ergebnis;
    std::string_view plattform = "linux-x64";
  };
  // Versions are compared part by part as numbers: 0.9.99 is older than 0.38.0 because 9 < 38,
  // although as text it would be greater. With equal parts the longer version is newer, hence
  // 0.38.0.0. The exact platform key wins over the general linux, which serves as fallback; a file
  // with only the other platform gives "unbekannt". An entry that cannot be read as a version is
  // told apart from a file that is broken as a whole: too long, not UTF-8, not JSON, or without an
  // object of versions.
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
    // Shortened because the boundary cases are more than 64 KiB long and would bury a failure
    // message.
    SCOPED_TRACE(fall.koerper.substr(0, 120));
    std::string gefragt;
    EXPECT_EQ(update_pruefen(liefert(fall.koerper, &gefragt), quelle, fall.plattform, "0.38.0"), fall.ergebnis);
    // The file name is appended to the address with its path, while the messages above use only
    // the host.
    EXPECT_EQ(gefragt, "https://up.test/pfad/version.json");
  }
}

TEST(Updatepruefung, FehlerDesAbrufs) {
  const kadu_server::seiten::Updatequelle quelle{.adresse = "https://up.test", .host = "up.test"};
  // The number beside the kind is an HTTP status and appears only in the message for Status; the
  // other two kinds leave it at 0.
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
    // The inner parentheses keep the preprocessor from splitting the expected value at the commas
    // inside its braces.
    EXPECT_EQ(update_pruefen(liefert(std::unexpected(fehler)), quelle, "linux-x64", "0.38.0"),
              (UpdateErgebnis{"fehler", "0.38.0", std::nullopt, meldung}));
  }
}

TEST(Updatepruefung, ErgebnisAlsKompaktesJson) {
  // Compares the exact text: the order of the members, no blanks between them, null for a missing
  // version, and the umlaut as UTF-8 and not as an escape.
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
      // The objects are kept in the fixture because the change to the environment must last until
      // the server has stopped.
      ohne_proxy_.push_back(std::make_unique<testhilfen::Umgebung>(name, nullptr));
    }
    veranstaltung("Sportfest", rahmen_test::SchluesselA);
    zertifikate_ = std::make_unique<tls_test::Zertifikate>(ordner());
    const auto identitaet = zertifikate_->server("localhost", "DNS:localhost,IP:127.0.0.1");
    // The answer uses the general linux key, so the test finds a version on ARM as well as on x64.
    // 999.0 stands far above the installed version, so the result is "neuer".
    https_ = std::make_unique<tls_test::TlsServer>(identitaet, [this](tls_test::Verbindung& v, const std::string&) {
      v.sende(tls_test::http_antwort("200 OK", R"({"versionen":{"linux":"999.0"}})"));
    });
  }
  void TearDown() override {
    // The server goes first: its fetch uses this fixture, the certificates and the HTTPS server.
    // The environment is restored only when nothing fetches any more.
    server_.reset();
    https_.reset();
    ohne_proxy_.clear();
    Datenordner::TearDown();
  }

  // Der Zustand wie beim Start, sein Abruf an `basis` statt an den Update-Server.
  void starten(const std::string& basis) {
    auto zustand = bauen();
    ASSERT_TRUE(zustand->update_abruf) << "der Zustand kommt mit dem Abruf des Programms";
    // Notes the address the program asked for but fetches from the local server, so a test can
    // check the real address without reaching it. The test authority is passed along, since the
    // certificate comes from it.
    zustand->update_abruf = [this, basis](std::string_view url) {
      gefragt_.push_back(std::string(url));
      return kadu_server::rufe_url_ab(basis + "/version.json",
                                      {.ca_datei = zertifikate_->ca_datei(), .zeitgrenze = std::chrono::seconds(5)});
    };
    // The state moves into the server, so the fetch has to be replaced before this. A second call
    // builds the new server first and then destroys the previous one.
    server_ = std::make_unique<rahmen_test::Testserver>(std::move(zustand));
  }
  testclient::Seitenclient client(const char* quelle = "127.0.0.1") { return testclient::Seitenclient(server_->port(), quelle); }

  std::unique_ptr<tls_test::Zertifikate> zertifikate_;
  std::unique_ptr<tls_test::TlsServer> https_;
  std::unique_ptr<rahmen_test::Testserver> server_;
  std::vector<std::string> gefragt_;
  std::vector<std::unique_ptr<testhilfen::Umgebung>> ohne_proxy_;
};

// Das andere Geraet fragt binnen einer Minute nach dem Hauptrechner: es bekommt dessen
// Ergebnis, ohne dass der Update-Server noch einmal gefragt wird.
TEST_F(Updateroute, NeuereVersionEinmalGezeigtAuchFuerAndereGeraete) {
  starten(https_->basis());
  // The order matters: the main computer triggers the fetch, and the second device then has to get
  // that result from the server.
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
    // Fetching the page has used up the result. The second view must offer the button again
    // without the old message.
    const auto nochmal = c.get("/veranstaltung");
    EXPECT_FALSE(enthaelt(nochmal, "update-ergebnis--")) << nochmal;
    EXPECT_TRUE(enthaelt(nochmal, "Nach Updates suchen")) << nochmal;
  }
  // One entry after two checks from two devices, and it is the program's own address rather than
  // the local one.
  EXPECT_EQ(gefragt_, (std::vector<std::string>{"https://updates.kadu-tool.de/version.json"}));
  const auto anfragen = https_->anfragen();
  // Counted at the receiving end too, so that a fetch past the recording function would be
  // noticed.
  ASSERT_EQ(anfragen.size(), 1u);
  EXPECT_NE(anfragen[0].find("\r\nUser-Agent: Kadu-Tool-Updatepruefung\r\n"), std::string::npos) << anfragen[0];
  EXPECT_NE(anfragen[0].find("\r\nAccept: application/json\r\n"), std::string::npos) << anfragen[0];
}

TEST_F(Updateroute, NichtErreichbarUndSelbstSigniert) {
  // The port is taken and its socket closed again at once, which leaves an address where nobody
  // listens and a connection is refused.
  std::uint16_t geschlossen = 0;
  ::close(tls_test::lausche_lokal(geschlossen));
  // The names in the certificate match the address. Only the missing signature of the test
  // authority is left as a reason for the refusal.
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
    // Each case gets a new server with new state. Otherwise the second case would receive the
    // result of the first, which is kept for a minute.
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
  // The cookie has the form name=id, and the session store is asked by the bare id.
  const std::string id = c.cookie().substr(c.cookie().find('=') + 1);
  // The result waits in the session between the post and the next page. Without this check the
  // test could overwrite a value that was never there.
  ASSERT_TRUE(server_->zustand().sitzungen->wert(id, "update_ergebnis"));
  server_->zustand().sitzungen->setzen({id, "127.0.0.1"}, "update_ergebnis", "{kaputt");
  EXPECT_FALSE(enthaelt(c.get("/veranstaltung"), "update-ergebnis--"));
  // The value is removed even though it could not be read; if it stayed, each later page would
  // meet it again.
  EXPECT_FALSE(server_->zustand().sitzungen->wert(id, "update_ergebnis"));
}

TEST_F(Updateroute, AbgebrochenePruefungIstDieFehlerseite) {
  auto zustand = bauen();
  // Throws, unlike a failed fetch, which returns an AbrufFehler and leads to a normal message. The
  // return type is written out because a body that only throws would be deduced as void and would
  // not fit the fetch function.
  zustand->update_abruf = [](std::string_view) -> std::expected<std::string, AbrufFehler> {
    throw std::runtime_error("Abruf zerbrochen");
  };
  server_ = std::make_unique<rahmen_test::Testserver>(std::move(zustand));
  auto c = client();
  const auto antwort = c.post("/update/pruefen");
  EXPECT_EQ(antwort.status, 500) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Update-Prüfung abgebrochen: Abruf zerbrochen")) << antwort;
  // After the interruption no half-finished result may remain in the session.
  EXPECT_FALSE(enthaelt(c.get("/veranstaltung"), "update-ergebnis--"));
}

// Ein Proxy auf Loopback, der jede Verbindung annimmt und nie antwortet, wie ein Uplink,
// der Pakete verwirft, oder die Firewall einer Schule; er zaehlt, was er annahm.
class StummerProxy {
 public:
  // The members are initialised in the order of their declaration: port_ exists before
  // lausche_lokal fills it in, and the thread comes last, when the lock, the condition and the
  // list it uses are ready.
  StummerProxy() : fd_(tls_test::lausche_lokal(port_)), faden_([this] { annehmen(); }) {}
  // The object owns a socket and a running thread that points back to it, so it must not be
  // copied.
  StummerProxy(const StummerProxy&) = delete;
  StummerProxy& operator=(const StummerProxy&) = delete;
  ~StummerProxy() {
    ::shutdown(fd_, SHUT_RDWR);  // weckt accept
    // The thread has to end before the socket is closed. Closed earlier, the number of the
    // descriptor could be given to another file while accept still uses it.
    faden_.join();
    ::close(fd_);
    schliessen();
  }
  std::string adresse() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int angenommen() {
    std::lock_guard s(m_);
    return angenommen_;
  }
  // Also returns at once if the number was reached before the call. After 20 seconds without it
  // the result is false, so a missing connection fails the test instead of hanging it.
  bool warten_bis_angenommen(int anzahl) {
    std::unique_lock s(m_);
    return cv_.wait_for(s, std::chrono::seconds(20), [&] { return angenommen_ >= anzahl; });
  }
  // Schliesst, was er annahm: ein Abruf darueber endet sofort als nicht erreichbar.
  void schliessen() {
    // The count stays as it is, so later checks see the total of all connections. Connections
    // accepted after this call stay open until the next one.
    std::lock_guard s(m_);
    for (int fd : offen_) ::close(fd);
    offen_.clear();
  }

 private:
  void annehmen() {
    while (true) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // A signal or a client that gave up early does not end the loop. Another error does,
        // including the one that follows the shutdown in the destructor.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard s(m_);
      // The connection is kept open and never read or answered, so the fetch at the other end
      // hangs.
      offen_.push_back(fd);
      ++angenommen_;
      cv_.notify_all();
    }
  }

  std::uint16_t port_ = 0;
  int fd_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> offen_;
  int angenommen_ = 0;
  std::thread faden_;
};

// Der Server des Programms mit seinem eigenen Abruf; der Proxy aus der Umgebung ist der stumme.
class Updateflut : public erfassung_test::Erfassungsfest {
 protected:
  void SetUp() override {
    // NO_PROXY is cleared too, since an entry there could lead the fetch past the silent proxy.
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
      umgebung_.push_back(std::make_unique<testhilfen::Umgebung>(name, nullptr));
    }
    umgebung_.push_back(std::make_unique<testhilfen::Umgebung>("HTTPS_PROXY", proxy_.adresse().c_str()));
    // Comes after the proxy variables, so that the server already finds them when it starts.
    Erfassungsfest::SetUp();
    const auto sprint = disziplin(kadu_kern::Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
    // The group has number 4, which is the 4 in the autosave path of the station.
    teilnahme_ = teilnahme(schueler("Müller", "Anna"), riege(sprint, 4));
    // Gives the check a clock that the test moves. The function holds its own share of the clock,
    // so the clock lives at least as long as the check that reads it.
    serverzustand().update_pruefung =
        std::make_unique<kadu_server::Updatepruefung>([jetzt = jetzt_] { return jetzt->load(); });
  }
  void TearDown() override {
    proxy_.schliessen();  // sonst wartet das Ende des Servers auf die Frist des Abrufs
    Erfassungsfest::TearDown();
    umgebung_.clear();
  }
  // Time stands still for the check unless this is called, so a slow run cannot let the minute
  // expire. Loading and storing are two steps, which suffices because only the test thread moves
  // the clock.
  void spaeter(std::chrono::seconds dauer) { *jetzt_ = jetzt_->load() + dauer; }
  std::string autosave(std::string_view wert) const {
    return R"({"teilnahme_id": ")" + std::to_string(teilnahme_) + R"(", "wert": ")" + std::string(wert) + "\"}";
  }
  // Prueft von `quelle` aus und gibt die Seite, auf die die Pruefung fuehrt.
  testclient::Antwort pruefen(const char* quelle) {
    // Each call uses a new client without a cookie, so a result shown here comes from the shared
    // check and not from an earlier session.
    auto geraet = client(quelle);
    const auto weiter = geraet.post("/update/pruefen");
    // ASSERT cannot be used in a function that returns a value, so the failure is noted here and
    // the unexpected answer is handed back without following it.
    EXPECT_EQ(weiter.status, 302) << weiter;
    if (weiter.status != 302) return weiter;
    return geraet.folgen(weiter);
  }

  StummerProxy proxy_;
  // Atomic because the test changes the time while threads of the server read it.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::time_point>> jetzt_ =
      std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::now());
  std::int64_t teilnahme_ = 0;

 private:
  std::vector<std::unique_ptr<testhilfen::Umgebung>> umgebung_;
};

// Sechs Adressen mit je vierzig Verbindungen fragen immer wieder nach Updates, hinter einem
// Uplink, der nie antwortet. Eine ehrliche Station an ihrer eigenen Adresse speichert
// derweil vierzigmal hintereinander: mindestens 38 davon gelingen, jede Frage der Telefone
// wird beantwortet (302), und der Update-Server wird in der ganzen Zeit einmal gefragt.
// Danach bekommen Hauptrechner und Telefon das eine Ergebnis, eine Minute lang ohne neuen
// Abruf; dann beginnt eine neue Pruefung, auf die der Hauptrechner wartet, und das Telefon
// hoert, dass sie laeuft.
TEST_F(Updateflut, TelefoneAufDerUpdatepruefungSperrenDieStationNichtAus) {
  const std::uint16_t port = server_port();
  // Written by hand so that a connection can be reused. The request carries no cookie, so the
  // server cannot recognise the sender by a session.
  const std::string anfrage = "POST /update/pruefen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n";
  constexpr int Adressen = 6;
  constexpr int Verbindungen = 40;
  std::atomic<bool> ende{false};
  std::atomic<int> beantwortet{0};
  // Expects one count from each of the 6 * 40 = 240 threads.
  std::latch alle_gefragt(Adressen * Verbindungen);
  std::mutex m;
  std::vector<std::string> fehler;
  std::vector<std::thread> flut;
  for (int a = 0; a < Adressen; ++a) {
    for (int v = 0; v < Verbindungen; ++v) {
      // The address is copied into the thread because the loop variable moves on. All else is
      // taken by reference, so the threads must be joined before the test ends.
      flut.emplace_back([&, quelle = "127.0.0." + std::to_string(10 + a)] {
        bool gefragt = false;
        // Counts once for each thread, however many requests it sends; a latch must not be counted
        // down below zero.
        const auto einmal = [&] {
          if (!std::exchange(gefragt, true)) alle_gefragt.count_down();
        };
        // Eine Verbindung, Anfrage um Anfrage, ohne je ein Cookie; endet sie, kommt die naechste.
        while (!ende) {
          try {
            testclient::Verbindung verbindung(port, quelle.c_str());
            while (!ende) {
              verbindung.senden(anfrage);
              // Counted after sending and before reading, so the latch shows that the question is
              // on its way and does not depend on an answer.
              einmal();
              const auto antwort = verbindung.lesen();
              // A wrong status takes the same path as a broken connection: it is noted, and the
              // outer loop opens a new connection.
              if (antwort.status != 302) throw std::runtime_error("Status " + std::to_string(antwort.status));
              ++beantwortet;
            }
          } catch (const std::runtime_error& f) {
            // A thread that fails before its first request has to count as well, otherwise the
            // wait for the latch would never end.
            einmal();
            std::lock_guard s(m);
            fehler.push_back(quelle + ": " + f.what());
          }
        }
      });
    }
  }
  alle_gefragt.wait();
  // From here on the one fetch hangs at the proxy, and it stays there during all the saves below.
  EXPECT_TRUE(proxy_.warten_bis_angenommen(1));

  auto station = client("127.0.0.3");
  int gespeichert = 0;
  std::vector<std::string> abgewiesen;
  const int vorher = beantwortet;
  // Stops at the third rejection, because then 38 of 40 can no longer be reached.
  for (int i = 0; i < 40 && abgewiesen.size() <= 2; ++i) {
    try {
      // The values alternate so that each save is a real change. The last round has i = 39, which
      // is odd, so 9,2 remains and is checked as 9.2 below.
      const auto a = station.post_json("/erfassung/4/autosave", autosave(i % 2 == 0 ? "9,1" : "9,2"));
      if (a.status == 200) {
        ++gespeichert;
      } else {
        abgewiesen.push_back(std::to_string(a.status) + " " + a.koerper.substr(0, 200));
      }
    } catch (const std::runtime_error& f) {
      // A lost connection counts as a rejection, just like a status other than 200.
      abgewiesen.push_back(f.what());
    }
  }
  // Taken before the flood is stopped, so it counts only answers given while the station was
  // saving. Zero would mean that there was no load at all.
  const int waehrenddessen = beantwortet - vorher;
  ende = true;
  // After the join no thread writes to the list of errors any more, so it can be read below
  // without the lock.
  for (auto& t : flut) t.join();
  EXPECT_GE(gespeichert, 38) << testing::PrintToString(abgewiesen);
  EXPECT_EQ(zeile(teilnahme_).leistung, 9.2);
  EXPECT_GT(waehrenddessen, 0);
  EXPECT_TRUE(fehler.empty()) << fehler.size() << " Fehler, zuerst " << (fehler.empty() ? "" : fehler.front());
  // All the questions of the flood shared a single fetch.
  EXPECT_EQ(proxy_.angenommen(), 1);

  // Der Abruf endet als nicht erreichbar; sein Ergebnis gilt fuer alle, eine Minute lang.
  const std::string nicht_erreichbar =
      "updates.kadu-tool.de ist nicht erreichbar - besteht eine Internetverbindung? Kadu-Tool selbst funktioniert "
      "auch ohne Internet ganz normal weiter.";
  const auto zeigt_fehler = [&](const testclient::Antwort& seite) {
    EXPECT_TRUE(enthaelt(seite, R"(<div class="update-ergebnis update-ergebnis--fehler" role="status">)")) << seite;
    EXPECT_TRUE(enthaelt(seite, nicht_erreichbar)) << seite;
  };
  proxy_.schliessen();
  // The main computer asks first because it waits until the fetch has ended. The phone does not
  // wait and might otherwise still be told that the check is running.
  zeigt_fehler(pruefen("127.0.0.1"));
  zeigt_fehler(pruefen("127.0.0.2"));
  // One second before the limit the old result still holds; the further second below makes it 60
  // and lets it expire.
  spaeter(std::chrono::seconds(59));
  zeigt_fehler(pruefen("127.0.0.2"));
  EXPECT_EQ(proxy_.angenommen(), 1);

  // Nach der Minute: der Hauptrechner beginnt eine neue Pruefung und wartet auf sie, das
  // Telefon wartet nicht.
  spaeter(std::chrono::seconds(1));
  // Runs in its own thread because the call returns only when the fetch ends, and that fetch is
  // released by this thread further down.
  auto hauptrechner = std::async(std::launch::async, [this] { return pruefen("127.0.0.1"); });
  // Makes sure that the new check is really under way before the phone asks; otherwise the phone
  // itself could start it.
  ASSERT_TRUE(proxy_.warten_bis_angenommen(2));
  const auto laeuft = pruefen("127.0.0.2");
  EXPECT_TRUE(enthaelt(laeuft, R"(<div class="update-ergebnis update-ergebnis--laeuft" role="status">)")) << laeuft;
  EXPECT_TRUE(enthaelt(laeuft, std::string(kadu_server::seiten::UpdateLaeuftText))) << laeuft;
  // While the check runs there is no outcome yet, so the page must not send anyone to the download
  // page.
  EXPECT_FALSE(enthaelt(laeuft, "Download-Seite")) << laeuft;
  EXPECT_TRUE(enthaelt(laeuft, "Nach Updates suchen")) << laeuft;
  // Ends the second fetch. Without this the main computer would wait until the time limit of the
  // fetch.
  proxy_.schliessen();
  zeigt_fehler(hauptrechner.get());
  // The phone's question during the running check must not have opened a third connection.
  EXPECT_EQ(proxy_.angenommen(), 2);
}

}  // namespace
