/*
 * Runs the fetch against real TLS servers and a CONNECT proxy on the loopback interface, and
 * checks the proxy choice separately with variables held in a map. The path of a request selects
 * the server's behaviour, so each test steers the server through its URL alone. The fixture
 * creates a certificate authority and a server for every test, and the request settings it hands
 * out trust that authority only. Answers run on the server's thread, while assertions run on the
 * test's thread and read the recorded requests.
 */
#include "plattform/https/https_abruf.hpp"

#include <gtest/gtest.h>

#include <map>

#include "plattform/https/tests/tls_testserver.hpp"
#include "testhilfen/ordner.hpp"

namespace {

using https_abruf::Abruf;
using https_abruf::FehlerArt;
using tls_test::http_antwort;

// Returns what lies between the first two spaces: for "GET /version.json HTTP/1.1" a is 3 and b is
// 17, which gives 13 characters from position 4. With fewer than two spaces the result is empty
// and antworte replies with 500.
std::string pfad_aus(const std::string& anfrage) {
  const std::size_t a = anfrage.find(' ');
  const std::size_t b = anfrage.find(' ', a + 1);
  return a == std::string::npos || b == std::string::npos ? std::string() : anfrage.substr(a + 1, b - a - 1);
}

// Antworten nach Pfad: "/weiter/N" leitet N-mal weiter, "/http" auf http, "/still" schweigt.
void antworte(tls_test::Verbindung& v, const std::string& anfrage) {
  const std::string pfad = pfad_aus(anfrage);
  if (pfad == "/version.json") return v.sende(http_antwort("200 OK", R"({"versionen":{}})"));
  if (pfad == "/fehlt") return v.sende(http_antwort("404 Not Found", "nicht da"));
  // Blocks the server's thread until that server is destroyed, so no later request to the same
  // server is answered.
  if (pfad == "/still") return v.schweige();
  if (pfad == "/http") return v.sende(http_antwort("302 Found", "", "Location: http://127.0.0.1:9/version.json\r\n"));
  if (pfad.starts_with("/weiter/")) {
    const int n = std::stoi(pfad.substr(8));
    // "/weiter/2" leads to "/weiter/1" and that to "/version.json", which makes two redirects, so
    // the number in the path is exactly the number of hops.
    const std::string ziel = n <= 1 ? "/version.json" : "/weiter/" + std::to_string(n - 1);
    return v.sende(http_antwort("302 Found", "", "Location: " + ziel + "\r\n"));
  }
  if (pfad.starts_with("/bytes/")) return v.sende(http_antwort("200 OK", std::string(std::stoul(pfad.substr(7)), 'x')));
  v.sende(http_antwort("500 Internal Server Error", ""));
}

// Gives each test a fresh folder, a certificate authority and a running server whose certificate
// is valid for the loopback address.
class HttpsAbruf : public testhilfen::TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    // The base class has to set up first, because the certificates are written into its folder.
    zertifikate_ = std::make_unique<tls_test::Zertifikate>(ordner());
    // basis() addresses the server by IP, so the IP entry is what lets the host check pass; the
    // second DNS name is needed by the proxy test.
    gueltig_ = zertifikate_->server("localhost", "DNS:localhost,DNS:update.kadu.test,IP:127.0.0.1");
    server_ = std::make_unique<tls_test::TlsServer>(gueltig_, antworte);
  }
  void TearDown() override {
    // Stops and joins the server's thread before the base class tears down the folder.
    server_.reset();
    TempOrdner::TearDown();
  }

  // Ohne Proxy, nur die Stelle des Tests, eine knappe Zeitgrenze fuer den stillen Server.
  Abruf abruf() const {
    Abruf a;
    a.kopfzeilen = {"User-Agent: Testabruf", "Accept: application/json"};
    a.ca_datei = zertifikate_->ca_datei();
    // Bounds how long the silent server can hold up the error test; the default would be 8000 ms.
    a.zeitgrenze = std::chrono::milliseconds(1500);
    return a;
  }

  std::unique_ptr<tls_test::Zertifikate> zertifikate_;
  tls_test::Identitaet gueltig_;
  std::unique_ptr<tls_test::TlsServer> server_;
};

TEST_F(HttpsAbruf, EinGetMitDenKopfzeilen) {
  auto koerper = https_abruf::hole(server_->basis() + "/version.json", abruf());
  ASSERT_TRUE(koerper) << koerper.error().diagnose;
  EXPECT_EQ(*koerper, R"({"versionen":{}})");
  // The server records a request before it answers, so once the body has arrived the entry is
  // certain to be there.
  const auto anfragen = server_->anfragen();
  ASSERT_EQ(anfragen.size(), 1u);
  EXPECT_TRUE(anfragen[0].starts_with("GET /version.json HTTP/1.1\r\n")) << anfragen[0];
  EXPECT_NE(anfragen[0].find("\r\nUser-Agent: Testabruf\r\n"), std::string::npos) << anfragen[0];
  EXPECT_NE(anfragen[0].find("\r\nAccept: application/json\r\n"), std::string::npos) << anfragen[0];
}

TEST_F(HttpsAbruf, Weiterleitungen) {
  // Ten hops is exactly the default of hoechstens_weiterleitungen and must still succeed; the
  // eleventh exceeds it. The last status seen is then a 302, which is below 400, so the error is
  // not of kind Status.
  auto zehn = https_abruf::hole(server_->basis() + "/weiter/10", abruf());
  ASSERT_TRUE(zehn) << zehn.error().diagnose;
  EXPECT_EQ(*zehn, R"({"versionen":{}})");
  auto elf = https_abruf::hole(server_->basis() + "/weiter/11", abruf());
  ASSERT_FALSE(elf);
  EXPECT_EQ(elf.error().art, FehlerArt::NichtErreichbar) << elf.error().diagnose;
}

TEST_F(HttpsAbruf, HoechstensEinByteUeberDerGrenze) {
  // Covers one byte below the limit, exactly at it and far above it. At 65537 the buffer fills
  // without an abort; at 200000 the transfer is cut off, yet it must count as success with the
  // first 65537 bytes.
  for (const auto& [gesendet, gelesen] : std::map<std::size_t, std::size_t>{{65536, 65536}, {65537, 65537}, {200000, 65537}}) {
    SCOPED_TRACE(gesendet);
    auto koerper = https_abruf::hole(server_->basis() + "/bytes/" + std::to_string(gesendet), abruf());
    ASSERT_TRUE(koerper) << koerper.error().diagnose;
    EXPECT_EQ(koerper->size(), gelesen);
  }
}

TEST_F(HttpsAbruf, Fehlerarten) {
  // The names match the address, so the missing trusted issuer is the only reason for refusal.
  const auto fremd = zertifikate_->selbst_signiert("localhost", "DNS:localhost,IP:127.0.0.1");
  tls_test::TlsServer selbst_signiert(fremd, antworte);
  // The reverse case: issued by the trusted authority, but for a name that does not match the
  // address used.
  const auto anderer_name = zertifikate_->server("anders.test", "DNS:anders.test");
  tls_test::TlsServer falscher_name(anderer_name, antworte);
  // Ein eigener Server: wer schweigt, nimmt keine weitere Verbindung an.
  tls_test::TlsServer still(gueltig_, antworte);
  // Binding a listener and closing it at once yields a port number on which nothing is expected to
  // listen, so the connection is refused.
  std::uint16_t geschlossen = 0;
  ::close(tls_test::lausche_lokal(geschlossen));

  struct Fall {
    std::string url;
    FehlerArt art;
    std::uint16_t status = 0;
  };
  const Fall faelle[] = {
      {server_->basis() + "/fehlt", FehlerArt::Status, 404},
      {selbst_signiert.basis() + "/version.json", FehlerArt::Tls},
      {falscher_name.basis() + "/version.json", FehlerArt::Tls},
      {"https://127.0.0.1:" + std::to_string(geschlossen) + "/version.json", FehlerArt::NichtErreichbar},
      // Nie auf http: weder als Weiterleitung noch direkt.
      {server_->basis() + "/http", FehlerArt::NichtErreichbar},
      {"http://127.0.0.1:" + std::to_string(server_->port()) + "/version.json", FehlerArt::NichtErreichbar},
      {"keine adresse", FehlerArt::NichtErreichbar},
      {still.basis() + "/still", FehlerArt::NichtErreichbar},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.url);
    auto ergebnis = https_abruf::hole(fall.url, abruf());
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error().art, fall.art) << ergebnis.error().diagnose;
    // Also checks that status stays 0 for the kinds that carry no HTTP status.
    EXPECT_EQ(ergebnis.error().status, fall.status);
  }
}

TEST_F(HttpsAbruf, OhneZertifizierungsstellenKeineSichereVerbindung) {
  Abruf a = abruf();
  // A certificate file that cannot be read must end the fetch as a TLS error; falling back to the
  // system's authorities would hide a wrong path.
  a.ca_datei = ordner() / "gibt-es-nicht.pem";
  auto ergebnis = https_abruf::hole(server_->basis() + "/version.json", a);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().art, FehlerArt::Tls) << ergebnis.error().diagnose;
}

TEST_F(HttpsAbruf, UeberConnectProxyUndAusnahmenDirekt) {
  tls_test::ConnectProxy proxy(server_->port());
  Abruf a = abruf();
  a.proxy.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Den Namen kennt nur der Proxy: ohne ihn gaebe es keine Verbindung.
  const std::string ziel = "update.kadu.test:" + std::to_string(server_->port());
  auto ueber_proxy = https_abruf::hole("https://" + ziel + "/version.json", a);
  ASSERT_TRUE(ueber_proxy) << ueber_proxy.error().diagnose;
  // TLS runs through the tunnel up to the server, so the certificate is still checked against the
  // name in the URL and not against the proxy's address.
  EXPECT_EQ(*ueber_proxy, R"({"versionen":{}})");
  EXPECT_EQ(proxy.ziele(), std::vector<std::string>{"CONNECT " + ziel + " HTTP/1.1"});

  // The second entry matches the host in basis(), so this fetch must bypass the proxy although one
  // is set.
  a.proxy.ohne_proxy = "example.org,127.0.0.1";
  auto direkt = https_abruf::hole(server_->basis() + "/version.json", a);
  ASSERT_TRUE(direkt) << direkt.error().diagnose;
  // Still the single entry from the first fetch: the proxy saw nothing of the direct one.
  EXPECT_EQ(proxy.ziele().size(), 1u);
}

TEST(Proxywahl, ReihenfolgeUndBrauchbarkeit) {
  using Variablen = std::map<std::string, std::string, std::less<>>;
  // Variables as the environment would hold them, and the choice expected from them.
  struct Fall {
    Variablen variablen;
    https_abruf::Proxywahl wahl;
  };
  const Fall faelle[] = {
      {{}, {"", ""}},
      {{{"http_proxy", "http://p:3128"}}, {"http://p:3128", ""}},
      {{{"HTTP_PROXY", "a:1"}, {"https_proxy", "b:2"}}, {"b:2", ""}},
      {{{"HTTPS_PROXY", "a:1"}, {"https_proxy", "b:2"}}, {"a:1", ""}},
      {{{"all_proxy", "socks5h://s:1080"}, {"HTTPS_PROXY", "a:1"}}, {"socks5h://s:1080", ""}},
      {{{"ALL_PROXY", " c:3 "}, {"all_proxy", "d:4"}}, {"c:3", ""}},
      // Unbrauchbare Adressen ueberspringen: leer, fremdes Schema, ohne Host, falscher Port.
      {{{"ALL_PROXY", ""}, {"all_proxy", "ftp://f:21"}, {"HTTPS_PROXY", "http://:8080"},
        {"https_proxy", "p:99999"}, {"HTTP_PROXY", "[::1]:3128"}},
       {"[::1]:3128", ""}},
      {{{"http_proxy", "p:1"}, {"NO_PROXY", "a.de,b.de"}, {"no_proxy", "c.de"}}, {"p:1", "a.de,b.de"}},
      {{{"no_proxy", "c.de"}}, {"", "c.de"}},
      {{{"NO_PROXY", ""}, {"no_proxy", "c.de"}}, {"", ""}},
  };
  for (const Fall& fall : faelle) {
    const auto wahl = https_abruf::waehle_proxy([&](std::string_view name) -> std::optional<std::string> {
      const auto it = fall.variablen.find(name);
      // Absent and empty have to stay distinct here, because an empty NO_PROXY suppresses no_proxy
      // while an absent one does not.
      if (it == fall.variablen.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(wahl, fall.wahl) << wahl.proxy << " | " << wahl.ohne_proxy;
  }
}

}  // namespace
