/*
 * Pins the rules for which Host, Origin and Referer values get through, which headers a response
 * gains and what the refusal page contains. The first tests call the check functions directly with
 * tables of literal values, so a changed rule shows up as a single failing row. The last test
 * instead runs host_pruefen as a layer in a Schichtstapel around an inner handler, and reads from
 * the status whether the request reached that handler.
 */
#include "kadu-server/sicherheit.hpp"
#include "kadu-server/notseiten.hpp"
#include "kadu-server/tests/schichten_hilfen.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace kadu_server::sicherheit;

TEST(Sicherheit, HostWerte) {
  // IP literals pass whatever network they belong to, while localhost is the one name that does,
  // in any case. The port is judged by its digits and not by its value: 99999 passes with five
  // digits, 123456 below fails with six.
  const char* erlaubt[] = {"localhost", "LocalHost:8765", "127.0.0.1", "192.168.1.20:8765", "0.0.0.0",
                           "[::1]",     "[::1]:8765",     "[fe80::1]:80", "10.0.0.1:99999", "[::ffff:1.2.3.4]"};
  for (const char* host : erlaubt) {
    // All values share one EXPECT line, so the trace is what names the failing one.
    SCOPED_TRACE(host);
    EXPECT_TRUE(host_erlaubt(sichtbarer_kopfwert(host)));
  }
  // Near misses of the accepted forms: a trailing dot, a colon without a port, an octet with a
  // leading zero or above 255, IPv6 without its brackets or with a zone.
  const char* abgelehnt[] = {"",          "schulrechner.local", "localhost.", "localhost:",     "localhost:123456",
                             "127.0.0.01", "256.1.1.1",         "1.2.3",      "1.2.3.4.",       "::1",
                             "[::1",      "[::1]x",             "[::1]:",     "[fe80::1%eth0]", "local\xC3\xA4host",
                             "localhost:80a", "[::1]:123456",    "1.2.3.-4"};
  for (const char* host : abgelehnt) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(host_erlaubt(sichtbarer_kopfwert(host)));
  }
}

TEST(Sicherheit, HerkunftWerte) {
  struct Fall {
    const char* methode;
    // nullopt means the header is missing, an empty string that it was sent empty; the two lead to
    // different results.
    std::optional<std::string> host, origin, referer;
    bool erlaubt;
  };
  const std::string h = "127.0.0.1:8765";
  const Fall faelle[] = {
      {"POST", h, std::nullopt, std::nullopt, true},
      {"GET", h, "http://fremd.example", std::nullopt, true},
      {"OPTIONS", h, "null", std::nullopt, true},
      {"POST", h, "http://127.0.0.1:8765", std::nullopt, true},
      {"POST", h, "HTTP://127.0.0.1:8765", std::nullopt, true},
      {"POST", h, "https://127.0.0.1:8765", std::nullopt, true},
      {"POST", h, "null", std::nullopt, false},
      {"POST", h, "http://127.0.0.1", std::nullopt, false},
      {"POST", h, "http://localhost:8765", std::nullopt, false},
      {"POST", h, "", "http://127.0.0.1:8765/", false},
      {"POST", h, std::nullopt, "http://127.0.0.1:8765/schueler?klasse=5a#liste", true},
      {"POST", h, std::nullopt, "ftp://127.0.0.1:8765/", false},
      {"POST", h, "http://", std::nullopt, false},
      {"POST", std::nullopt, "http://127.0.0.1:8765", std::nullopt, false},
      {"POST", "", "http://127.0.0.1:8765", std::nullopt, false},
      {"DELETE", h, "http://fremd:8765", std::nullopt, false},
      {"PUT", h, "http://fremd:8765", std::nullopt, false},
      {"BREW", h, "http://fremd:8765", std::nullopt, false},
      {"POST", "LOCALHOST:8765", "http://localhost:8765", std::nullopt, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.methode) + " " + f.origin.value_or("-") + " " + f.referer.value_or("-"));
    // A missing header is passed as a null pointer, which keeps it distinct from an empty value.
    EXPECT_EQ(herkunft_erlaubt(f.methode, f.host ? &*f.host : nullptr, f.origin ? &*f.origin : nullptr,
                               f.referer ? &*f.referer : nullptr),
              f.erlaubt);
  }
}

TEST(Sicherheit, KoepfeErgaenzenOhneVorhandeneZuUeberschreiben) {
  kadu_server::Antwort antwort = kadu_server::Antwort::text("x");
  // A value the response already carries wins over the default, so DENY must survive.
  antwort.kopf_hinzufuegen("X-Frame-Options", "DENY");
  // This header is the exception: both lines, different in case and value, must give way to a
  // single one with the value 1.
  antwort.kopf_hinzufuegen("x-kadu-tool", "2");
  antwort.kopf_hinzufuegen("X-Kadu-Tool", "3");
  sicherheits_header_anwenden(antwort);
  EXPECT_EQ(*antwort.kopf("x-frame-options"), "DENY");
  EXPECT_EQ(*antwort.kopf("x-kadu-tool"), "1");
  // Looking up a header yields one value, so a leftover duplicate would only show in the count.
  EXPECT_EQ(std::count_if(antwort.kopfzeilen.begin(), antwort.kopfzeilen.end(),
                          [](const auto& k) { return http_adapter::gleicher_name(k.name, "x-kadu-tool"); }),
            1);
  EXPECT_EQ(std::count_if(antwort.kopfzeilen.begin(), antwort.kopfzeilen.end(),
                          [](const auto& k) { return http_adapter::gleicher_name(k.name, "x-frame-options"); }),
            1);
  EXPECT_EQ(*antwort.kopf("content-security-policy"), "frame-ancestors 'self'");
  EXPECT_EQ(*antwort.kopf("x-content-type-options"), "nosniff");
  EXPECT_EQ(*antwort.kopf("referrer-policy"), "same-origin");
}

TEST(Sicherheit, Ablehnungsseite) {
  // The < and & come back unchanged below, which pins that title and text are inserted as they
  // are.
  auto antwort = kadu_server::ablehnungsseite("T<", "Text & mehr");
  EXPECT_EQ(antwort.status, 403u);
  // The page brings only its content type; the headers tested above are not part of it.
  ASSERT_EQ(antwort.kopfzeilen.size(), 1u);
  EXPECT_EQ(*antwort.kopf("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(antwort.koerper.daten(),
            "<!doctype html>\n<html lang=\"de\">\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>T<</title>\n"
            "<style>body{font-family:system-ui,sans-serif;max-width:36rem;margin:3rem auto;padding:0 1rem;"
            "line-height:1.5;font-size:1.1rem}</style>\n<h1>T<</h1>\n<p>Text & mehr</p>\n");
}

// Ein Ziel in absoluter Form nennt seinen Host selbst; er wird wie der Host-Kopf
// geprueft, und der Host-Kopf daneben auch.
TEST(Sicherheit, HostpruefungLiestAuchDieAutoritaetEinesAbsolutenZiels) {
  kadu_server::Schichtstapel stapel;
  stapel.setzen(kadu_server::Schichtplatz::host_pruefen, host_pruefen);
  // Answers 200 for whatever reaches it, so a 400 can only come from the layer.
  const kadu_server::Innen innen = [](kadu_server::Anfrage&) { return kadu_server::Antwort::text("durch"); };
  struct Fall {
    std::string ziel;
    std::optional<std::string> host;
    unsigned status;
  };
  // With an absolute target both hosts must pass: a foreign one on either side gives 400. The
  // target alone is enough when Host is missing, as with [::1]:8765, but an empty authority or one
  // with a user name is refused even beside a valid Host.
  const Fall faelle[] = {
      {"/schueler", "127.0.0.1:8765", 200},
      {"http://127.0.0.1:8765/schueler?x=1", "127.0.0.1:8765", 200},
      {"http://[::1]:8765/", std::nullopt, 200},
      {"http://fremd.example/schueler", "127.0.0.1:8765", 400},
      {"HTTP://fremd.example:8765", std::nullopt, 400},
      {"http:///schueler", "127.0.0.1", 400},
      {"http://nutzer@127.0.0.1/", "127.0.0.1", 400},
      {"http://127.0.0.1:8765/", "fremd.example", 400},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    // A fresh request for each case, so no Host line carries over into a case that has none.
    http_adapter::Anfrage roh;
    roh.methode = "GET";
    roh.ziel = f.ziel;
    if (f.host) roh.kopfzeilen.push_back({"Host", *f.host});
    kadu_server::Anfrage anfrage(roh);
    EXPECT_EQ(schichten_test::bearbeiten(stapel, anfrage, innen).status, f.status);
  }
}

}  // namespace
