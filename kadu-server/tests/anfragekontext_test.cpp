/*
 * Checks what a handler learns about its request and the small answers built around it. Raw
 * requests from roh become an Anfrage, a session is attached by hand in place of the session
 * layer, and anfrage_kontext has to derive path, port, client and main-computer flag from them.
 * The other tests cover the port parser, the error and redirect answers, the label of a change's
 * origin, and the page filters kept in a session. Each test that needs a session store builds its
 * own, so no state passes between tests.
 */
#include "kadu-server/anfragekontext.hpp"

#include <gtest/gtest.h>

#include "kadu-server/tests/rahmen_hilfen.hpp"

namespace {

using kadu_server::AnfrageKontext;
using kadu_server::sitzung::Sitzung;

// An ip of nullopt leaves the peer empty, which stands for a request whose sender is unknown.
http_adapter::Anfrage roh(std::string ziel, std::optional<std::string> ip = "127.0.0.1",
                          std::vector<http_adapter::Kopfzeile> kopf = {}) {
  std::optional<http_adapter::Gegenstelle> gegenstelle;
  if (ip) gegenstelle = http_adapter::Gegenstelle{*ip, 40000};
  return {.methode = "POST", .ziel = std::move(ziel), .version = 11, .kopfzeilen = std::move(kopf),
          .gegenstelle = gegenstelle, .koerper = {}, .koerper_zu_gross = false};
}

TEST(Anfragekontext, PortAusDemHostKopf) {
  struct Fall {
    std::optional<std::string> host;
    std::string port;
  };
  // Whatever does not end in a usable port falls back to "80": no header, no colon, nothing after
  // the colon, a non-digit in "87a5". The colons inside "[::1]" do not count as a port separator,
  // while "a:1:2" takes the text after the last colon. The final two cases end in a valid ":1" but
  // still give "80", because a control character or a non-ASCII byte spoils the whole header.
  const Fall faelle[] = {
      {std::nullopt, "80"},     {"localhost", "80"},   {"127.0.0.1:8765", "8765"}, {"rechner:", "80"},
      {"rechner:87a5", "80"},   {"[::1]", "80"},       {"[::1]:8765", "8765"},     {"a:1:2", "2"},
      {"rechner\x01:1", "80"},  {"r\xC3\xA4:1", "80"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.host.value_or("(kein Host)"));
    EXPECT_EQ(kadu_server::port_aus_host(f.host ? &*f.host : nullptr), f.port);
  }
}

TEST(Anfragekontext, FelderAusDerAnfrage) {
  auto speicher = std::make_shared<kadu_server::sitzung::Sitzungsspeicher>();
  struct Fall {
    std::string ziel;
    std::optional<std::string> ip;
    std::string pfad;
    bool hauptrechner;
  };
  const Fall faelle[] = {
      {"/schueler?klasse=5a", "127.0.0.1", "/schueler", true},
      {"?x=1", "127.0.0.2", "/", false},
      {"/a", "::1", "/a", true},
      {"/a", "::ffff:127.0.0.1", "/a", false},
      {"/a", std::nullopt, "/a", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel + " von " + f.ip.value_or("?"));
    const auto r = roh(f.ziel, f.ip, {{"Host", "127.0.0.1:8765"}});
    kadu_server::Anfrage anfrage(r);
    EXPECT_EQ(kadu_server::anfrage_kontext(anfrage), std::nullopt);  // noch ohne Sitzung
    anfrage.erweiterungen().setzen(Sitzung("s", speicher, "127.0.0.1"));
    const auto kontext = kadu_server::anfrage_kontext(anfrage);
    ASSERT_TRUE(kontext);
    EXPECT_EQ(kontext->pfad, f.pfad);
    EXPECT_EQ(kontext->port, "8765");
    EXPECT_EQ(kontext->client, f.ip);
    EXPECT_EQ(kontext->methode, "POST");
    EXPECT_EQ(kontext->ist_hauptrechner, f.hauptrechner);
    EXPECT_EQ(kontext->sitzung.id(), "s");
  }
}

// Builds the context without a request, so client and flag can be combined freely; the address
// inside the session stays fixed.
AnfrageKontext kontext_von(std::optional<std::string> client, bool hauptrechner,
                           std::shared_ptr<kadu_server::sitzung::Sitzungsspeicher> speicher) {
  return {.pfad = "/", .port = "80", .sitzung = Sitzung("s", std::move(speicher), "127.0.0.1"), .client = std::move(client),
          .methode = "POST", .ist_hauptrechner = hauptrechner};
}

TEST(Anfragekontext, AntwortenFuerFehlerUndWeiterleitung) {
  auto fehler = kadu_server::interner_fehler("Datei fehlt");
  EXPECT_EQ(fehler.status, 500u);
  EXPECT_EQ(*fehler.kopf("content-type"), "text/plain; charset=utf-8");
  // The client sees only the general text; the detail travels in the Fehlerbericht attached to the
  // response.
  EXPECT_EQ(fehler.koerper.daten(), "Interner Fehler");
  ASSERT_NE(fehler.erweiterungen.finden<kadu_server::Fehlerbericht>(), nullptr);
  EXPECT_EQ(fehler.erweiterungen.finden<kadu_server::Fehlerbericht>()->text, "Datei fehlt");

  auto weiter = kadu_server::weiterleiten("/schueler?klasse=5a#liste");
  EXPECT_EQ(weiter.status, 302u);
  EXPECT_EQ(weiter.kopfzeilen.size(), 1u);
  EXPECT_EQ(*weiter.kopf("location"), "/schueler?klasse=5a#liste");
  EXPECT_EQ(weiter.koerper.daten(), "");
  // A line break in the target could start a header of its own. Such a target loses the location
  // header but keeps status 302; the tab below is the one control character shown to pass.
  for (std::string kaputt : {std::string("/a\nSet-Cookie: x=1"), std::string("/a\x7f"), std::string("/a\r")}) {
    auto ohne = kadu_server::weiterleiten(kaputt);
    EXPECT_EQ(ohne.status, 302u);
    EXPECT_EQ(ohne.kopf("location"), nullptr);
  }
  EXPECT_NE(kadu_server::weiterleiten("/a\tb").kopf("location"), nullptr);
}

TEST(Anfragekontext, Aenderungsquelle) {
  auto speicher = std::make_shared<kadu_server::sitzung::Sitzungsspeicher>();
  const auto ablage = kadu_daten::erstelle_datenablage("/tmp", "", rahmen_test::laufende_uhr());
  struct Fall {
    std::optional<std::string> client;
    bool hauptrechner;
    std::string quelle;
  };
  const Fall faelle[] = {
      {"127.0.0.1", true, "Hauptrechner"},
      {"192.168.0.23", false, "Gerät 192.168.0.23"},
      {std::nullopt, false, "Gerät im Netzwerk"},
  };
  for (const auto& f : faelle) {
    const auto quelle = kadu_server::aenderungsquelle(ablage, kontext_von(f.client, f.hauptrechner, speicher));
    EXPECT_EQ(quelle.quelle, f.quelle);
    // The prefix leaves the last digit of the seconds open, because the clock may advance between
    // the cases.
    EXPECT_TRUE(quelle.zeitpunkt.starts_with("2026-06-18 10:00:0")) << quelle.zeitpunkt;
  }
}

// Je Sitzung: was ein Geraet merkt, sieht ein anderes nicht.
TEST(Seitenfilter, MerkenUndAbrufenJeSitzung) {
  auto speicher = std::make_shared<kadu_server::sitzung::Sitzungsspeicher>();
  const kadu_server::sitzung::Sitzung haupt(std::string(64, 'a'), speicher, "127.0.0.1");
  const kadu_server::sitzung::Sitzung station(std::string(64, 'b'), speicher, "127.0.0.2");
  // An empty list asks for the remembered filter, a filled one stores it and returns nothing. The
  // order of the calls therefore matters: this first one finds nothing, the third returns what the
  // second stored.
  EXPECT_EQ(kadu_server::filter_merken(haupt, "bestenliste", {}), std::nullopt);
  EXPECT_EQ(kadu_server::filter_merken(haupt, "bestenliste", {{"klasse", "5a"}, {"geschlecht", "w"}}), std::nullopt);
  EXPECT_EQ(kadu_server::filter_merken(haupt, "bestenliste", {}), "klasse=5a&geschlecht=w");
  EXPECT_EQ(kadu_server::filter_merken(haupt, "urkunden", {}), std::nullopt);
  EXPECT_EQ(kadu_server::filter_merken(station, "bestenliste", {}), std::nullopt);
  kadu_server::filter_merken(station, "bestenliste", {{"name", "ä b-c"}});
  // Stored text is percent-encoded: "ä" becomes two bytes, the space %20 rather than "+", and even
  // "-" is written as %2D.
  EXPECT_EQ(kadu_server::filter_merken(station, "bestenliste", {}), "name=%C3%A4%20b%2Dc");
  EXPECT_EQ(kadu_server::filter_merken(haupt, "bestenliste", {}), "klasse=5a&geschlecht=w");
}

}  // namespace
