#include "plattform/http-adapter/http_adapter.hpp"
#include "plattform/http-adapter/adresszaehler.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "testhilfen/auslassung.hpp"
#include "testhilfen/speicherstand.hpp"
#include "testhilfen/testclient.hpp"

namespace {

using http_adapter::Anfrage;
using http_adapter::Antwort;

// Antwortet mit einer Beschreibung der Anfrage, so wie die Anwendung sie sieht.
Antwort beschreiben(const Anfrage& a) {
  std::string text = a.methode + " " + a.ziel + " " + std::to_string(a.version) + "\n";
  for (const auto& k : a.kopfzeilen) text += k.name + "=" + k.wert + "\n";
  if (a.gegenstelle) text += "von " + a.gegenstelle->ip + "\n";
  text += "koerper " + a.koerper + (a.koerper_zu_gross ? " (zu gross)" : "") + "\n";
  Antwort antwort;
  antwort.kopfzeilen.push_back({"content-type", "text/plain"});
  antwort.koerper = std::move(text);
  return antwort;
}

struct TestServer {
  explicit TestServer(http_adapter::Anwendung anwendung, http_adapter::Einstellungen einstellungen = {})
      : server(std::move(*http_adapter::Lauscher::binden(0)), std::move(anwendung), std::move(einstellungen)) {}
  std::uint16_t port() const { return server.port(); }
  http_adapter::Server server;
};

using Bearbeitung = std::function<Antwort(const Anfrage&)>;

// Das Urteil einer Anwendung, die jede Anfrage zulaesst: Koerper bis `grenze`, dann `bearbeiten`.
std::function<http_adapter::Kopfurteil(const Anfrage&)> alle_zulassen(Bearbeitung bearbeiten,
                                                                       std::uint64_t grenze = 0) {
  return [bearbeiten = std::move(bearbeiten), grenze](const Anfrage&) -> http_adapter::Kopfurteil {
    return http_adapter::Zulassung{.koerpergrenze = grenze, .beantworten = bearbeiten};
  };
}

http_adapter::Anwendung mit_grenze(std::uint64_t grenze) {
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = alle_zulassen(beschreiben, grenze);
  return anw;
}

Antwort einfach(unsigned status, std::string text) {
  Antwort antwort;
  antwort.status = status;
  antwort.koerper = std::move(text);
  return antwort;
}

TEST(HttpAdapter, ReichtMethodeZielKopffelderUndGegenstelleUnveraendertWeiter) {
  TestServer s(mit_grenze(1024));
  auto a = testclient::anfrage(s.port(),
                               "get /a%20b/../c?x=1&y HTTP/1.1\r\nHost: h\r\nX-Zwei: 2\r\nx-zwei: drei\r\n\r\n",
                               "127.0.0.2");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.koerper,
            "get /a%20b/../c?x=1&y 11\nHost=h\nX-Zwei=2\nx-zwei=drei\nvon 127.0.0.2\nkoerper \n");
}

TEST(HttpAdapter, HaeltVerbindungenNachHttp10Und11Offen) {
  TestServer s(mit_grenze(1024));
  {
    testclient::Verbindung v(s.port());
    for (int i = 0; i < 2; ++i) {
      v.senden("GET /eins HTTP/1.1\r\nHost: h\r\n\r\n");
      auto a = v.lesen();
      EXPECT_EQ(a.statuszeile, "HTTP/1.1 200 OK");
      EXPECT_EQ(a.feld("connection"), std::nullopt);
    }
    v.senden("GET /letzte HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(v.lesen().feld("connection"), "close");
    EXPECT_TRUE(v.geschlossen());
  }
  {
    testclient::Verbindung v(s.port());
    v.senden("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto a = v.lesen();
    EXPECT_EQ(a.statuszeile, "HTTP/1.0 200 OK");
    EXPECT_EQ(a.feld("connection"), "keep-alive");
    v.senden("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(v.lesen().feld("connection"), "close");
    EXPECT_TRUE(v.geschlossen());
  }
  {
    // Zwei Anfragen in einem Stueck (Pipelining) werden nacheinander beantwortet.
    testclient::Verbindung v(s.port());
    v.senden("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(v.lesen().koerper.substr(0, 10), "GET /a 11\n");
    EXPECT_EQ(v.lesen().koerper.substr(0, 10), "GET /b 11\n");
  }
}

// Groesser als die Socketpuffer und hintereinander angefragt: der erste Sendeversuch
// ohne Warten nimmt nur einen Teil, den Rest schreibt der Server, sobald der Client liest.
TEST(HttpAdapter, SendetGrosseAntwortenHintereinanderVollstaendig) {
  const auto koerper_fuer = [](std::string_view ziel) {
    std::string k(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<char>('a' + (i * 7 + ziel.back()) % 26);
    return k;
  };
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = alle_zulassen([&](const Anfrage& a) { return einfach(200, koerper_fuer(a.ziel)); });
  TestServer s(std::move(anw));
  testclient::Verbindung v(s.port());
  v.senden("GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\nGET /3 HTTP/1.1\r\nHost: h\r\n\r\n");
  for (std::string_view ziel : {"/1", "/2", "/3"}) {
    SCOPED_TRACE(ziel);
    auto a = v.lesen();
    EXPECT_EQ(a.statuszeile, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.koerper.size(), koerper_fuer(ziel).size());
    EXPECT_TRUE(a.koerper == koerper_fuer(ziel));  // 3 MB: nicht als Text ausgeben
  }
}

TEST(HttpAdapter, HeadSendetKopfDerGetAntwortOhneKoerper) {
  TestServer s(mit_grenze(1024));
  testclient::Verbindung v(s.port());
  v.senden("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n");
  auto a = v.lesen(true);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.feld("content-length"), std::to_string(std::string("HEAD /x 11\nHost=h\nvon 127.0.0.1\nkoerper \n").size()));
  // Kaeme ein Koerper, stuende er vor der zweiten Antwort.
  v.senden("GET /y HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(v.lesen().statuszeile, "HTTP/1.1 200 OK");
}

TEST(HttpAdapter, LiestKoerperBisZurGrenzeUndMeldetDenRest) {
  TestServer s(mit_grenze(10));
  struct Fall {
    std::string anfrage;
    std::string koerper;
  };
  const Fall faelle[] = {
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789", "koerper 0123456789\n"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 14\r\n\r\n0123456789abcd", "koerper 0123456789 (zu gross)\n"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n6789ab\r\n0\r\n\r\n",
       "koerper 0123456789 (zu gross)\n"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "koerper abc\n"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.anfrage);
    testclient::Verbindung v(s.port());
    v.senden(f.anfrage);
    auto a = v.lesen();
    EXPECT_TRUE(a.koerper.ends_with(f.koerper)) << a.koerper;
    bool zu_gross = f.koerper.find("zu gross") != std::string::npos;
    EXPECT_EQ(a.feld("connection"), zu_gross ? std::optional<std::string>("close") : std::nullopt);
  }
}

TEST(HttpAdapter, BeantwortetExpect100ContinueVorDemKoerper) {
  TestServer s(mit_grenze(100));
  testclient::Verbindung v(s.port());
  v.senden("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(v.lesen().status, 100);
  v.senden("abc");
  EXPECT_TRUE(v.lesen().koerper.ends_with("koerper abc\n"));
}

std::string threadname() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// Auf dem Pool ("http-b0") wie auf dem Verbindungsthread ("http-0"): eine Ausnahme
// beendet nur ihre Anfrage, die Anwendung meldet sie, die Verbindung bedient weiter.
TEST(HttpAdapter, FaengtAusnahmenJeVerbindungUndBedientWeiter) {
  for (bool ohne_pool : {false, true}) {
    SCOPED_TRACE(ohne_pool ? "auf dem Verbindungsthread" : "auf dem Pool");
    std::mutex m;
    std::vector<std::string> gemeldet;
    bool melder_wirft = false;
    http_adapter::Anwendung anw;
    anw.kopf_urteilen = alle_zulassen([](const Anfrage& a) -> Antwort {
      if (a.ziel == "/wirft") throw std::runtime_error("kaputt");
      return einfach(200, threadname());
    });
    anw.ohne_pool = [ohne_pool](const Anfrage&) { return ohne_pool; };
    anw.ausnahme = [&](const Anfrage& a, std::exception_ptr e) -> Antwort {
      std::lock_guard sperre(m);
      if (melder_wirft) throw std::logic_error("auch kaputt");
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        gemeldet.push_back(a.methode + " " + a.ziel + ": " + x.what());
      gemeldet.push_back(threadname());
      }
      return einfach(500, "Bericht geschrieben");
    };
    anw.eigene_kopfzeilen = {{"x-eigen", "1"}};
    TestServer s(std::move(anw));
    // Verbindungsthreads heissen "http-<n>", die eigenen dieses Rechners "http-e<n>".
    const auto richtiger_thread = [ohne_pool](std::string_view name) {
      return name.starts_with("http-") && name.starts_with("http-e") != ohne_pool;
    };
    testclient::Verbindung v(s.port());
    v.senden("GET /wirft HTTP/1.1\r\nHost: h\r\n\r\n");
    auto a = v.lesen();
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.koerper, "Bericht geschrieben");
    v.senden("GET /weiter HTTP/1.1\r\nHost: h\r\n\r\n");
    auto weiter = v.lesen();
    EXPECT_EQ(weiter.status, 200);
    EXPECT_TRUE(richtiger_thread(weiter.koerper)) << weiter.koerper;
    {
      std::lock_guard sperre(m);
      ASSERT_EQ(gemeldet.size(), 2u);
      EXPECT_EQ(gemeldet[0], "GET /wirft: kaputt");
      EXPECT_TRUE(richtiger_thread(gemeldet[1])) << gemeldet[1];
      melder_wirft = true;
    }
    // Wirft auch die Meldung, bleibt die schlichte 500 des Servers mit den Koepfen der Anwendung.
    auto b = testclient::anfrage(s.port(), "GET /wirft HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(b.status, 500);
    EXPECT_EQ(b.feld("x-eigen"), "1");
    EXPECT_EQ(testclient::anfrage(s.port(), "GET /danach HTTP/1.1\r\nHost: h\r\n\r\n").status, 200);
  }
}

TEST(HttpAdapter, BlockierendeBearbeitungHaeltAndereVerbindungenNichtAuf) {
  std::mutex m;
  std::condition_variable cv;
  bool freigegeben = false;
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = alle_zulassen([&](const Anfrage& a) {
    std::unique_lock sperre(m);
    if (a.ziel == "/warten") {
      cv.wait_for(sperre, std::chrono::seconds(20), [&] { return freigegeben; });
    } else {
      freigegeben = true;
      cv.notify_all();
    }
    return einfach(200, freigegeben ? "frei" : "abgelaufen");
  });
  TestServer s(std::move(anw));
  testclient::Verbindung wartend(s.port());
  wartend.senden("GET /warten HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(testclient::anfrage(s.port(), "GET /freigeben HTTP/1.1\r\nHost: h\r\n\r\n").koerper, "frei");
  EXPECT_EQ(wartend.lesen().koerper, "frei");
}

// Die eigenen Antworten tragen die Kopfzeilen der Anwendung, und die Verbindung
// endet sauber nach der Antwort: auch wenn noch ungelesene Bytes folgen, verliert
// der Client sie nicht an ein RST.
TEST(HttpAdapter, WeistKaputteUndUebergrosseKoepfeAbUndSchliesstSauber) {
  http_adapter::Anwendung anw = mit_grenze(0);
  anw.eigene_kopfzeilen = {{"x-kadu-tool", "1"}, {"x-frame-options", "SAMEORIGIN"}};
  TestServer s(std::move(anw));
  const std::string folgt(512 * 1024, 'x');
  struct Fall {
    std::string anfrage;
    int status;
  };
  const Fall faelle[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nKein Feld\r\n\r\n" + folgt, 400},
      {"GET / HTTP/1.2\r\n\r\n", 400},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + folgt, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(40 * 1024, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + folgt, 431},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.anfrage.substr(0, 40));
    testclient::Verbindung v(s.port());
    v.senden(f.anfrage);
    auto a = v.lesen();
    EXPECT_EQ(a.status, f.status);
    EXPECT_EQ(a.feld("x-kadu-tool"), "1");
    EXPECT_EQ(a.feld("x-frame-options"), "SAMEORIGIN");
    EXPECT_EQ(a.feld("connection"), "close");
    EXPECT_TRUE(v.geschlossen());
  }
}

// Wem eine Anfrage gilt und wo ihr Koerper endet, muss eindeutig sein (RFC 9112, 3.2,
// 6.1 und 6.3): sonst 400 ohne Urteil der Anwendung, und die Verbindung endet, weil
// niemand weiss, wo die naechste Anfrage beginnt.
TEST(HttpAdapter, WeistUnklareRahmungMit400AbOhneZuUrteilen) {
  std::atomic<int> geurteilt{0};
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = [&](const Anfrage&) -> http_adapter::Kopfurteil {
    ++geurteilt;
    return http_adapter::Zulassung{.koerpergrenze = 100, .beantworten = beschreiben};
  };
  anw.eigene_kopfzeilen = {{"x-kadu-tool", "1"}};
  TestServer s(std::move(anw));
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
  const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
  struct Fall {
    const char* name;
    std::string anfrage;
    int status;
    std::string_view koerper = {};  // was die Anwendung vom Koerper sah
  };
  const Fall faelle[] = {
      {"HTTP/1.1 ohne Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"zwei Host-Zeilen", "GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n", 400},
      {"zwei Host-Zeilen unter HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", 400},
      {"unbekannte Codierung neben Content-Length",
       post + "Transfer-Encoding: xchunked\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"unbekannte Codierung allein", post + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"unbekannte Codierung vor chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunks, 400},
      {"chunked nicht zuletzt", post + "Transfer-Encoding: chunked, gzip\r\n\r\n" + chunks, 400},
      {"chunked zweimal",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, 400},
      {"chunked neben Content-Length", post + "Transfer-Encoding: chunked\r\nContent-Length: 13\r\n\r\n" + chunks,
       400},
      {"leere Codierung", post + "Transfer-Encoding: \r\n\r\n", 400},
      {"chunked unter HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, 400},
      {"HTTP/1.0 ohne Host", "GET / HTTP/1.0\r\n\r\n", 200},
      {"chunked in anderer Schreibweise", post + "Transfer-Encoding: Chunked\r\n\r\n" + chunks, 200, "abc"},
      {"Content-Length allein", post + "Content-Length: 3\r\n\r\nabc", 200, "abc"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    geurteilt = 0;
    testclient::Verbindung v(s.port(), "127.0.0.2");
    v.senden(f.anfrage);
    const auto a = v.lesen();
    EXPECT_EQ(a.status, f.status) << a.koerper;
    if (f.status == 400) {
      EXPECT_EQ(geurteilt, 0);
      EXPECT_EQ(a.feld("x-kadu-tool"), "1");
      EXPECT_EQ(a.feld("connection"), "close");
      EXPECT_TRUE(v.geschlossen());
    } else {
      EXPECT_EQ(geurteilt, 1);
      EXPECT_TRUE(a.koerper.ends_with("koerper " + std::string(f.koerper) + "\n")) << a.koerper;
    }
  }
}

TEST(HttpAdapter, LauscherIstExklusivUndCloseOnExec) {
  auto erster = http_adapter::Lauscher::binden(0);
  ASSERT_TRUE(erster.has_value());
  auto zweiter = http_adapter::Lauscher::binden(erster->port());
  ASSERT_FALSE(zweiter.has_value());
  EXPECT_EQ(zweiter.error(), std::errc::address_in_use);
  EXPECT_EQ(zweiter.error().message(), "Address already in use");

  int fd = erster->abgeben();
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  int wert = -1;
  socklen_t laenge = sizeof wert;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &wert, &laenge), 0);
  EXPECT_EQ(wert, 0);
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &wert, &laenge), 0);
  EXPECT_NE(wert, 0);
  ::close(fd);
}

// Ein gesperrtes Geraet (127.0.0.2) laedt 100 MiB hoch: die Ablehnung kommt nach dem
// Kopf, ohne "100 Continue" und ohne dass der Koerper gelesen wird; der Speicher waechst nicht.
TEST(HttpAdapter, UrteiltNachDemKopfBevorDerKoerperGelesenWird) {
  std::mutex m;
  std::vector<std::string> gesehen;
  std::atomic<int> bearbeitet{0};
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = [&](const Anfrage& a) -> http_adapter::Kopfurteil {
    {
      std::lock_guard sperre(m);
      gesehen.push_back(a.methode + " " + a.ziel + " " + (a.kopf("x-test") ? *a.kopf("x-test") : "-") + " von " +
                        a.gegenstelle->ip + " koerper=" + a.koerper);
    }
    if (a.gegenstelle->ip == "127.0.0.2") return einfach(403, "gesperrt");
    return http_adapter::Zulassung{.koerpergrenze = 256ull * 1024 * 1024, .beantworten = [&](const Anfrage& b) {
                                     ++bearbeitet;
                                     return beschreiben(b);
                                   }};
  };
  TestServer s(std::move(anw));
  const std::string kopf = "POST /hoch HTTP/1.1\r\nHost: h\r\nX-Test: t\r\nContent-Length: 104857600\r\n";

  {
    testclient::Verbindung v(s.port(), "127.0.0.2");
    v.senden(kopf + "Expect: 100-continue\r\n\r\n");
    auto a = v.lesen();
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.koerper, "gesperrt");
    EXPECT_EQ(a.feld("connection"), "close");
    EXPECT_TRUE(v.geschlossen());
  }
  {
    const long vorher = testhilfen::status_kib("VmRSS");
    testclient::Verbindung v(s.port(), "127.0.0.2");
    v.senden(kopf + "\r\n");
    // Die Antwort kommt, bevor ein Byte des Koerpers gesendet ist.
    EXPECT_EQ(v.lesen().status, 403);
    const std::string mib(1024 * 1024, 'x');
    for (int i = 0; i < 100; ++i) {
      try {
        v.senden(mib);
      } catch (const std::runtime_error&) {
        break;  // der Server hat nach dem Ausklingen geschlossen
      }
    }
    EXPECT_TRUE(v.geschlossen());
    EXPECT_LT(testhilfen::status_kib("VmRSS") - vorher, 32 * 1024);
  }
  EXPECT_EQ(bearbeitet, 0);

  // Vom Hauptrechner geht er durch: erst dann "100 Continue" und der Koerper.
  testclient::Verbindung v(s.port());
  v.senden("POST /klein HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(v.lesen().status, 100);
  v.senden("abc");
  EXPECT_TRUE(v.lesen().koerper.ends_with("koerper abc\n"));
  // Ohne Koerper urteilt der Kopf genauso, und die Zulassung antwortet im selben Zug.
  v.senden("GET /ohne HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(v.lesen().status, 200);
  std::lock_guard sperre(m);
  EXPECT_EQ(gesehen, (std::vector<std::string>{"POST /hoch t von 127.0.0.2 koerper=", "POST /hoch t von 127.0.0.2 koerper=",
                                               "POST /klein - von 127.0.0.1 koerper=", "GET /ohne - von 127.0.0.1 koerper="}));
}

// Je Anfrage ein Urteil und eine Antwort, mit und ohne Koerper, auf dem Pool wie ohne:
// das Urteil sieht den Kopf, die Antwort dieselbe Anfrage mit ihrem Koerper. Eine
// Ausnahme im Urteil ist eine Abweisung, nach der der ungelesene Koerper die
// Verbindung beendet.
TEST(HttpAdapter, UrteiltEinmalUndAntwortetMitDerselbenAnfrage) {
  for (bool ohne_pool : {false, true}) {
    SCOPED_TRACE(ohne_pool ? "auf dem Verbindungsthread" : "auf dem Pool");
    std::mutex m;
    std::vector<std::string> lauf;
    http_adapter::Anwendung anw;
    anw.ohne_pool = [ohne_pool](const Anfrage&) { return ohne_pool; };
    anw.kopf_urteilen = [&](const Anfrage& a) -> http_adapter::Kopfurteil {
      if (a.ziel == "/wirft") throw std::runtime_error("im Urteil");
      std::lock_guard sperre(m);
      lauf.push_back("urteil " + a.ziel + " koerper=" + a.koerper);
      return http_adapter::Zulassung{.koerpergrenze = 100, .beantworten = [&, gesehen = &a](const Anfrage& b) {
                                       std::lock_guard sperre(m);
                                       lauf.push_back(std::string(&b == gesehen ? "dieselbe" : "andere") +
                                                      " Anfrage " + b.ziel + " koerper=" + b.koerper);
                                       return einfach(200, "ok");
                                     }};
    };
    anw.ausnahme = [](const Anfrage&, std::exception_ptr) { return einfach(500, "gemeldet"); };
    TestServer s(std::move(anw));
    testclient::Verbindung v(s.port());
    v.senden("POST /mit HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcGET /ohne HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(v.lesen().koerper, "ok");
    EXPECT_EQ(v.lesen().koerper, "ok");
    v.senden("POST /wirft HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n");
    auto a = v.lesen();
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.koerper, "gemeldet");
    EXPECT_TRUE(v.geschlossen());
    std::lock_guard sperre(m);
    EXPECT_EQ(lauf, (std::vector<std::string>{"urteil /mit koerper=", "dieselbe Anfrage /mit koerper=abc",
                                              "urteil /ohne koerper=", "dieselbe Anfrage /ohne koerper="}));
  }
}

// 1100 stille Verbindungen eines Geraets: es behaelt 64, jede weitere wird sofort
// geschlossen; der Hauptrechner (nie begrenzt) und andere Geraete werden bedient.
TEST(HttpAdapter, BegrenztOffeneVerbindungenJeGeraetAberNieDenHauptrechner) {
  ASSERT_TRUE(http_adapter::dateigrenze_anheben().has_value());
  rlimit grenze{};
  ::getrlimit(RLIMIT_NOFILE, &grenze);
  if (grenze.rlim_cur < 1400) {
    // Eine zu kleine harte Grenze darf root anheben.
    const rlimit genug{.rlim_cur = 4096, .rlim_max = std::max<rlim_t>(grenze.rlim_max, 4096)};
    if (::setrlimit(RLIMIT_NOFILE, &genug) != 0) {
      KADU_AUSLASSEN("zu wenige Dateideskriptoren: " + std::to_string(grenze.rlim_cur));
    }
  }

  http_adapter::Einstellungen e;
  e.kopf_zeitlimit = std::chrono::minutes(5);  // nur die Grenze schliesst hier
  TestServer s(mit_grenze(0), e);
  std::vector<std::unique_ptr<testclient::Verbindung>> still;
  for (int i = 0; i < 1100; ++i) still.push_back(std::make_unique<testclient::Verbindung>(s.port(), "127.0.0.2"));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testclient::anfrage(s.port(), "GET /haupt HTTP/1.1\r\nHost: h\r\n\r\n").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(testclient::anfrage(s.port(), "GET /drei HTTP/1.1\r\nHost: h\r\n\r\n", "127.0.0.3").status, 200);
  {
    testclient::Verbindung zu_viel(s.port(), "127.0.0.2");
    EXPECT_TRUE(zu_viel.geschlossen());
  }
  // Die ersten 64 sind noch offen und werden bedient.
  still[0]->senden("GET /erste HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(still[0]->lesen().status, 200);

  std::vector<std::unique_ptr<testclient::Verbindung>> haupt;
  for (int i = 0; i < 70; ++i) haupt.push_back(std::make_unique<testclient::Verbindung>(s.port()));
  haupt.back()->senden("GET /siebzigste HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(haupt.back()->lesen().status, 200);

  // Geschlossene Verbindungen geben ihre Plaetze frei.
  still.clear();
  bool bedient = false;
  for (int versuch = 0; versuch < 1000 && !bedient; ++versuch) {
    try {
      bedient = testclient::anfrage(s.port(), "GET /wieder HTTP/1.1\r\nHost: h\r\n\r\n", "127.0.0.2").status == 200;
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_TRUE(bedient);
}

// Koerper anderer Geraete belegen einen der Plaetze: wer keinen bekommt, wartet der
// Reihe nach und wird nach der Wartezeit ungelesen abgewiesen; der Hauptrechner nie.
// Kleine Koerper (nach Content-Length bis koerper_klein_bis) haben eigene Plaetze und
// geben ihren frei, sobald sie gelesen sind.
TEST(HttpAdapter, HaeltHoechstensSovieleKoerperZugleichWieEsPlaetzeGibt) {
  std::mutex m;
  std::condition_variable cv;
  bool im_handler = false;
  bool freigegeben = false;
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = [&](const Anfrage&) -> http_adapter::Kopfurteil {
    return http_adapter::Zulassung{
        .koerpergrenze = 1024,
        .beantworten =
            [&](const Anfrage& a) {
              std::unique_lock sperre(m);
              if (a.ziel == "/halten") {
                im_handler = true;
                cv.notify_all();
                cv.wait_for(sperre, std::chrono::seconds(20), [&] { return freigegeben; });
              }
              return einfach(200, a.koerper.substr(0, 1));
            },
        .ueberlastet = [](const Anfrage& a) { return einfach(503, "belegt " + a.koerper); }};
  };
  http_adapter::Einstellungen e;
  e.koerper_gleichzeitig = 1;
  e.koerper_klein_gleichzeitig = 1;
  e.koerper_wartezeit = std::chrono::milliseconds(1500);
  e.koerper_klein_bis = 512;
  TestServer s(std::move(anw), e);
  // Gross: ueber koerper_klein_bis, auch wenn die Grenze der Route dieselbe ist.
  const auto post = [](std::string_view ziel, char zeichen, std::size_t laenge = 600) {
    return "POST " + std::string(ziel) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(laenge) +
           "\r\n\r\n" + std::string(laenge, zeichen);
  };
  const auto halten = [&](std::size_t laenge = 600) {
    {
      std::lock_guard sperre(m);
      im_handler = freigegeben = false;
    }
    auto v = std::make_unique<testclient::Verbindung>(s.port(), "127.0.0.2");
    v->senden(post("/halten", 'h', laenge));
    std::unique_lock sperre(m);
    EXPECT_TRUE(cv.wait_for(sperre, std::chrono::seconds(10), [&] { return im_handler; }));
    return v;
  };
  const auto freigeben = [&] {
    std::lock_guard sperre(m);
    freigegeben = true;
    cv.notify_all();
  };

  auto haelt = halten();
  testclient::Verbindung wartet(s.port(), "127.0.0.3");
  wartet.senden(post("/wartet", 'w'));
  // Der Hauptrechner zaehlt nicht und wartet nicht; ein kleiner Koerper nimmt seinen eigenen Platz.
  EXPECT_EQ(testclient::anfrage(s.port(), post("/haupt", 'c')).koerper, "c");
  EXPECT_EQ(testclient::anfrage(s.port(), post("/klein", 'k', 512), "127.0.0.4").koerper, "k");
  freigeben();
  EXPECT_EQ(haelt->lesen().koerper, "h");
  EXPECT_EQ(wartet.lesen().koerper, "w");

  haelt = halten();
  testclient::Verbindung zu_spaet(s.port(), "127.0.0.3");
  zu_spaet.senden(post("/zu-spaet", 'z'));
  const auto abgewiesen = zu_spaet.lesen();
  EXPECT_EQ(abgewiesen.status, 503);
  EXPECT_EQ(abgewiesen.koerper, "belegt ");
  EXPECT_TRUE(zu_spaet.geschlossen());
  freigeben();
  EXPECT_EQ(haelt->lesen().koerper, "h");
  // Der Platz ist wieder frei.
  EXPECT_EQ(testclient::anfrage(s.port(), post("/danach", 'd'), "127.0.0.3").koerper, "d");

  // Ein kleiner Koerper, dessen Antwort noch aussteht, haelt keinen Platz mehr.
  haelt = halten(1);
  EXPECT_EQ(testclient::anfrage(s.port(), post("/neben", 'n', 1), "127.0.0.3").koerper, "n");
  freigeben();
  EXPECT_EQ(haelt->lesen().koerper, "h");
}

// Eine Adresse haelt hoechstens ihren Anteil der Plaetze: ihre weiteren Koerper warten,
// waehrend die eines anderen Geraets gleich gelesen und beantwortet werden. Gibt sie einen
// Platz frei, nimmt ihn ihr naechster Koerper.
TEST(HttpAdapter, EinGeraetHaeltHoechstensSeinenAnteilDerKoerperplaetze) {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, int> drin;
  std::map<std::string, int> hoechstens;
  bool freigegeben = false;
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = alle_zulassen(
      [&](const Anfrage& a) {
        std::unique_lock sperre(m);
        const std::string ip = a.gegenstelle->ip;
        hoechstens[ip] = std::max(hoechstens[ip], ++drin[ip]);
        cv.notify_all();
        cv.wait_for(sperre, std::chrono::seconds(20), [&] { return freigegeben; });
        --drin[ip];
        return einfach(200, a.koerper);
      },
      1024);
  http_adapter::Einstellungen e;
  e.koerper_gleichzeitig = 4;
  e.koerper_je_geraet = 2;
  e.koerper_klein_bis = 0;  // jeder Koerper haelt seinen Platz bis zur Antwort
  e.koerper_wartezeit = std::chrono::seconds(30);
  TestServer s(std::move(anw), e);
  const auto senden = [&](const char* quelle, std::string_view koerper) {
    auto v = std::make_unique<testclient::Verbindung>(s.port(), quelle);
    v->senden("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(koerper.size()) + "\r\n\r\n" +
              std::string(koerper));
    return v;
  };
  const auto warten_bis = [&](const char* ip, int anzahl) {
    std::unique_lock sperre(m);
    return cv.wait_for(sperre, std::chrono::seconds(10), [&] { return drin[ip] == anzahl; });
  };

  std::vector<std::unique_ptr<testclient::Verbindung>> gierig;
  for (int i = 0; i < 6; ++i) gierig.push_back(senden("127.0.0.2", "g" + std::to_string(i)));
  ASSERT_TRUE(warten_bis("127.0.0.2", 2));
  auto ehrlich1 = senden("127.0.0.3", "e1");
  auto ehrlich2 = senden("127.0.0.3", "e2");
  EXPECT_TRUE(warten_bis("127.0.0.3", 2));
  {
    std::lock_guard sperre(m);
    freigegeben = true;
    cv.notify_all();
  }
  EXPECT_EQ(ehrlich1->lesen().koerper, "e1");
  EXPECT_EQ(ehrlich2->lesen().koerper, "e2");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gierig[static_cast<std::size_t>(i)]->lesen().koerper, "g" + std::to_string(i));
  std::lock_guard sperre(m);
  EXPECT_EQ(hoechstens["127.0.0.2"], 2);
}

// Endet das Warten eines Koerpers in dem Moment, in dem ein anderer seinen Platz
// freigibt, geht der Platz nie an den, der schon aufgegeben hat: der Haken haelt den
// Wartenden genau dort an, der Platz wird frei, und der naechste Koerper bekommt ihn.
TEST(HttpAdapter, EinFreiWerdenderPlatzGehtNieAnEinenDerAufgegebenHat) {
  std::mutex m;
  std::condition_variable cv;
  bool im_handler = false;
  bool freigegeben = false;
  int verpasst = 0;
  bool weiter = false;
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = alle_zulassen(
      [&](const Anfrage& a) {
        std::unique_lock sperre(m);
        if (a.ziel == "/halten") {
          im_handler = true;
          cv.notify_all();
          cv.wait_for(sperre, std::chrono::seconds(20), [&] { return freigegeben; });
        }
        return einfach(200, a.koerper);
      },
      1024);
  http_adapter::Einstellungen e;
  e.arbeiter = 2;  // der Angehaltene und der Freigebende auf verschiedenen Schleifen
  e.koerper_gleichzeitig = 1;
  e.koerper_klein_bis = 0;  // der Platz gilt bis zur Antwort
  e.koerper_wartezeit = std::chrono::milliseconds(50);
  e.nach_vergeblichem_warten = [&] {
    std::unique_lock sperre(m);
    if (++verpasst > 1) return;
    cv.notify_all();
    cv.wait_for(sperre, std::chrono::seconds(20), [&] { return weiter; });
  };
  TestServer s(std::move(anw), e);
  const auto post = [](std::string_view ziel, std::string_view koerper) {
    return "POST " + std::string(ziel) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(koerper.size()) +
           "\r\n\r\n" + std::string(koerper);
  };
  testclient::Verbindung haelt(s.port(), "127.0.0.2");
  haelt.senden(post("/halten", "h"));
  {
    std::unique_lock sperre(m);
    ASSERT_TRUE(cv.wait_for(sperre, std::chrono::seconds(10), [&] { return im_handler; }));
  }
  testclient::Verbindung gibt_auf(s.port(), "127.0.0.3");
  gibt_auf.senden(post("/gibt-auf", "g"));
  {
    std::unique_lock sperre(m);
    ASSERT_TRUE(cv.wait_for(sperre, std::chrono::seconds(10), [&] { return verpasst == 1; }));
    freigegeben = true;
    cv.notify_all();
  }
  // Mit der Antwort ist der Platz schon zurueckgegeben, waehrend der andere noch steht.
  EXPECT_EQ(haelt.lesen().koerper, "h");
  {
    std::lock_guard sperre(m);
    weiter = true;
    cv.notify_all();
  }
  EXPECT_EQ(gibt_auf.lesen().status, 503);
  const auto danach = testclient::anfrage(s.port(), post("/danach", "d"), "127.0.0.4");
  EXPECT_EQ(danach.status, 200);
  EXPECT_EQ(danach.koerper, "d");
  std::lock_guard sperre(m);
  EXPECT_EQ(verpasst, 1);
}

// Ein kleiner Koerper darf nur kurz stocken (koerper_klein_stille), ein grosser so lange
// wie die Leerlauffrist: der grosse, der schon laenger schweigt als der kleine, kommt noch an.
TEST(HttpAdapter, EinKleinerKoerperDarfNurKurzStocken) {
  http_adapter::Einstellungen e;
  e.leerlauf_zeitlimit = std::chrono::minutes(5);
  e.koerper_grundzeit = std::chrono::minutes(5);
  e.koerper_klein_stille = std::chrono::milliseconds(200);
  e.koerper_klein_bis = 512;
  TestServer s(mit_grenze(4096), e);
  testclient::Verbindung gross(s.port(), "127.0.0.2");
  gross.senden("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'g'));
  testclient::Verbindung klein(s.port(), "127.0.0.3");
  klein.senden("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n01234");
  const auto abgewiesen = klein.lesen();
  EXPECT_EQ(abgewiesen.status, 408);
  EXPECT_TRUE(klein.geschlossen());
  gross.senden(std::string(500, 'g'));
  const auto angekommen = gross.lesen();
  EXPECT_EQ(angekommen.status, 200);
  EXPECT_NE(angekommen.koerper.find("koerper " + std::string(1000, 'g') + "\n"), std::string::npos);
}

// Eine Zulassung kann die Grenze kleiner Koerper fuer ihre Anfrage heben (das Formular
// einer grossen Riege): ist der grosse Platz belegt, wird ein solcher Koerper gleich
// gelesen, einer derselben Groesse an einer anderen Route wartet und bekommt das 503, und
// einer ueber der gehobenen Grenze auch. Einen Koerper, den erst die Grenze seiner Route
// klein macht, zaehlt sein kleiner Platz bis zur Antwort.
TEST(HttpAdapter, EineZulassungHebtDieGrenzeKleinerKoerper) {
  std::mutex m;
  std::condition_variable cv;
  std::set<std::string> drin;
  bool freigegeben = false;
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = [&](const Anfrage& kopf) -> http_adapter::Kopfurteil {
    http_adapter::Zulassung z{.koerpergrenze = 8192,
                              .beantworten =
                                  [&](const Anfrage& a) {
                                    std::unique_lock sperre(m);
                                    if (a.ziel.ends_with("/halten")) {
                                      drin.insert(a.ziel);
                                      cv.notify_all();
                                      cv.wait_for(sperre, std::chrono::seconds(20), [&] { return freigegeben; });
                                    }
                                    return einfach(200, a.ziel + " " + std::to_string(a.koerper.size()));
                                  },
                              .ueberlastet = [](const Anfrage& a) { return einfach(503, "belegt " + a.ziel); }};
    if (kopf.ziel.starts_with("/formular")) z.koerper_klein_bis = 4096;
    return z;
  };
  http_adapter::Einstellungen e;
  e.koerper_gleichzeitig = 1;
  e.koerper_klein_gleichzeitig = 1;
  e.koerper_klein_bis = 512;
  e.koerper_wartezeit = std::chrono::milliseconds(300);
  TestServer s(std::move(anw), e);
  const auto post = [](std::string_view ziel, std::size_t laenge) {
    return "POST " + std::string(ziel) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(laenge) +
           "\r\n\r\n" + std::string(laenge, 'f');
  };
  const auto halten = [&](const char* quelle, std::string_view ziel, std::size_t laenge) {
    auto v = std::make_unique<testclient::Verbindung>(s.port(), quelle);
    v->senden(post(ziel, laenge));
    std::unique_lock sperre(m);
    EXPECT_TRUE(cv.wait_for(sperre, std::chrono::seconds(10), [&] { return drin.contains(std::string(ziel)); }));
    return v;
  };

  auto gross = halten("127.0.0.2", "/anders/halten", 600);
  EXPECT_EQ(testclient::anfrage(s.port(), post("/formular", 3000), "127.0.0.3").koerper, "/formular 3000");
  for (const auto& [ziel, laenge] : {std::pair{"/anders", 3000}, std::pair{"/formular", 5000}}) {
    SCOPED_TRACE(ziel);
    const auto abgewiesen = testclient::anfrage(s.port(), post(ziel, static_cast<std::size_t>(laenge)), "127.0.0.3");
    EXPECT_EQ(abgewiesen.status, 503);
    EXPECT_EQ(abgewiesen.koerper, "belegt " + std::string(ziel));
  }
  auto formular = halten("127.0.0.4", "/formular/halten", 3000);
  EXPECT_EQ(testclient::anfrage(s.port(), post("/klein", 100), "127.0.0.5").status, 503);
  {
    std::lock_guard sperre(m);
    freigegeben = true;
    cv.notify_all();
  }
  EXPECT_EQ(gross->lesen().koerper, "/anders/halten 600");
  EXPECT_EQ(formular->lesen().koerper, "/formular/halten 3000");
  EXPECT_EQ(testclient::anfrage(s.port(), post("/klein", 100), "127.0.0.5").koerper, "/klein 100");
}

// Eine Antwort, die nicht gleich ganz hinausgeht, zaehlt mit allen ihren Bytes fuer ihre
// Adresse im Sendestau, bis sie gesendet ist oder das Senden scheitert; dieser Rechner
// zaehlt nie. Ein Leser, der nichts nimmt, verliert nach der Leerlauffrist die
// Verbindung, und seine Antwort zaehlt nicht mehr.
TEST(HttpAdapter, WasAufLeserWartetZaehltImSendestauBisEsGesendetIst) {
  constexpr std::size_t Gross = 8 * 1024 * 1024;
  constexpr int Fenster = 4096;
  const auto stau = std::make_shared<http_adapter::Sendestau>(0, 0);
  const auto anwendung = [&] {
    http_adapter::Anwendung anw;
    anw.kopf_urteilen = alle_zulassen([](const Anfrage&) { return einfach(200, std::string(Gross, 'x')); });
    anw.sendestau = stau;
    return anw;
  };
  const auto warten_bis = [](auto bedingung) {
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!bedingung()) {
      if (std::chrono::steady_clock::now() > ende) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  const std::string get = "GET /gross HTTP/1.1\r\nHost: h\r\n\r\n";
  {
    http_adapter::Einstellungen e;
    e.leerlauf_zeitlimit = std::chrono::minutes(5);
    TestServer s(anwendung(), e);
    auto geraet = std::make_unique<testclient::Verbindung>(s.port(), "127.0.0.2", Fenster);
    geraet->senden(get);
    ASSERT_TRUE(warten_bis([&] { return stau->belegt("127.0.0.2") > Gross; }));
    EXPECT_LT(stau->belegt("127.0.0.2"), Gross + 1024);

    testclient::Verbindung haupt(s.port(), "127.0.0.1", Fenster);
    haupt.senden(get);
    testclient::Verbindung leser(s.port(), "127.0.0.3", Fenster);
    leser.senden(get);
    EXPECT_EQ(haupt.lesen().koerper.size(), Gross);
    EXPECT_EQ(leser.lesen().koerper.size(), Gross);
    EXPECT_TRUE(warten_bis([&] { return stau->belegt("127.0.0.3") == 0; }));
    EXPECT_EQ(stau->belegt("127.0.0.1"), 0u);
    EXPECT_EQ(stau->belegt(), stau->belegt("127.0.0.2"));
    // Das Geraet geht: das Senden scheitert, und nichts zaehlt mehr.
    geraet.reset();
    EXPECT_TRUE(warten_bis([&] { return stau->belegt() == 0; }));
  }
  http_adapter::Einstellungen e;
  e.leerlauf_zeitlimit = std::chrono::seconds(1);
  TestServer s(anwendung(), e);
  testclient::Verbindung geraet(s.port(), "127.0.0.2", Fenster);
  geraet.senden(get);
  ASSERT_TRUE(warten_bis([&] { return stau->belegt("127.0.0.2") > 0; }));
  ASSERT_TRUE(warten_bis([&] { return stau->belegt() == 0; }));
  // Was danach noch kommt, ist der Rest im Puffer des Kerns, nie die ganze Antwort.
  EXPECT_LT(geraet.bis_zum_ende(), Gross);
}

// Die Anfragen dieses Rechners laufen auf eigenen Threads: sind alle Threads fuer andere
// Geraete belegt, wird er trotzdem sofort bedient, und die Geraete warten nur der Reihe nach.
TEST(HttpAdapter, DieserRechnerHatEigeneThreads) {
  std::mutex m;
  std::condition_variable cv;
  int belegt = 0;
  bool freigegeben = false;
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = alle_zulassen([&](const Anfrage& a) {
    std::unique_lock sperre(m);
    if (a.gegenstelle->ip != "127.0.0.1") {
      ++belegt;
      cv.notify_all();
      cv.wait_for(sperre, std::chrono::seconds(20), [&] { return freigegeben; });
    }
    return einfach(200, threadname());
  });
  http_adapter::Einstellungen e;
  e.blockierend = 2;
  e.blockierend_eigene = 1;
  TestServer s(std::move(anw), e);
  std::vector<std::unique_ptr<testclient::Verbindung>> geraete;
  for (const char* quelle : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    geraete.push_back(std::make_unique<testclient::Verbindung>(s.port(), quelle));
    geraete.back()->senden("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  {
    std::unique_lock sperre(m);
    ASSERT_TRUE(cv.wait_for(sperre, std::chrono::seconds(10), [&] { return belegt == 2; }));
  }
  for (int i = 0; i < 3; ++i) {
    const auto a = testclient::anfrage(s.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(a.koerper, "http-e0");
  }
  {
    std::lock_guard sperre(m);
    freigegeben = true;
    cv.notify_all();
  }
  for (auto& g : geraete) EXPECT_TRUE(g->lesen().koerper.starts_with("http-b"));
}

// Wer den Kopf nicht in seiner Frist schickt, verliert die Verbindung, auch wenn die
// Stille darunter bliebe. Wer den Koerper nicht in seiner Frist oder mit zu langer
// Stille schickt, bekommt vorher noch die Antwort der Anwendung dafuer (408).
TEST(HttpAdapter, SchliesstVerbindungenNachKopfUndKoerperfrist) {
  std::atomic<int> bearbeitet{0};
  http_adapter::Anwendung anw;
  anw.kopf_urteilen = [&](const Anfrage& kopf) -> http_adapter::Kopfurteil {
    http_adapter::Zulassung z{.koerpergrenze = 1024 * 1024, .beantworten = [&](const Anfrage& a) {
                                ++bearbeitet;
                                return beschreiben(a);
                              }};
    if (kopf.ziel == "/eigen") {
      z.zu_langsam = [gesehen = &kopf](const Anfrage& a) {
        return einfach(408, &a == gesehen && a.koerper.empty() ? "zu langsam" : "andere Anfrage");
      };
    }
    return z;
  };
  http_adapter::Einstellungen e;
  e.kopf_zeitlimit = std::chrono::milliseconds(100);
  e.leerlauf_zeitlimit = std::chrono::minutes(5);
  e.koerper_grundzeit = std::chrono::milliseconds(100);
  e.koerper_mindestrate = 1024 * 1024 * 1024;
  TestServer s(std::move(anw), e);
  for (const char* fall : {"", "GET / HTTP/1.1\r\nHost: h\r\n"}) {
    SCOPED_TRACE(fall);
    testclient::Verbindung v(s.port(), "127.0.0.2");
    v.senden(fall);
    EXPECT_TRUE(v.geschlossen());
  }
  struct Fall {
    std::string anfrage;
    std::string_view antwort;
  };
  const Fall langsame[] = {
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n0123456789", "Request Timeout\n"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "Request Timeout\n"},
      {"POST /eigen HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n0123456789", "zu langsam"},
  };
  for (const auto& fall : langsame) {
    SCOPED_TRACE(fall.anfrage);
    for (const char* quelle : {"127.0.0.2", "127.0.0.1"}) {
      testclient::Verbindung v(s.port(), quelle);
      v.senden(fall.anfrage);
      const auto a = v.lesen();
      EXPECT_EQ(a.status, 408);
      EXPECT_EQ(a.koerper, fall.antwort);
      EXPECT_EQ(a.feld("connection"), "close");
      EXPECT_TRUE(v.geschlossen());
    }
  }
  EXPECT_EQ(bearbeitet, 0);
  // Zwischen zwei Anfragen gilt die Leerlauffrist, dann fuer den Kopf wieder die Kopffrist.
  testclient::Verbindung v(s.port());
  v.senden("GET /eins HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(v.lesen().status, 200);
  v.senden("GET /zwei HTTP/1.1\r\nHost: h\r\n");
  EXPECT_TRUE(v.geschlossen());
}

// Stille mitten im Koerper: die Frist des ganzen Koerpers waere noch lang, die Stille
// endet mit 408.
TEST(HttpAdapter, StilleImKoerperEndetMit408) {
  http_adapter::Einstellungen e;
  e.leerlauf_zeitlimit = std::chrono::milliseconds(200);
  e.koerper_grundzeit = std::chrono::minutes(5);
  TestServer s(mit_grenze(1024), e);
  testclient::Verbindung still(s.port(), "127.0.0.2");
  still.senden("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n01234");
  const auto a = still.lesen();
  EXPECT_EQ(a.status, 408);
  EXPECT_TRUE(still.geschlossen());
}

// Endet der Server mit offenen Verbindungen anderer Geraete, schliesst er sie; ihre
// Plaetze gehen dabei an den Zaehler zurueck, der dafuer noch lebt.
TEST(HttpAdapter, HaeltMitOffenenVerbindungenAndererGeraeteAn) {
  auto s = std::make_unique<TestServer>(mit_grenze(0));
  testclient::Verbindung v(s->port(), "127.0.0.2");
  v.senden("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(v.lesen().status, 200);
  s.reset();
  EXPECT_TRUE(v.geschlossen());
}

TEST(HttpAdapter, AutoritaetDesZielsInAbsoluterForm) {
  struct Fall {
    std::string_view ziel;
    std::optional<std::string_view> autoritaet;
  };
  const Fall faelle[] = {
      {"/pfad?x=http://fremd/", std::nullopt},
      {"*", std::nullopt},
      {"fremd:443", std::nullopt},
      {"http://fremd/pfad", "fremd"},
      {"HTTP://127.0.0.1:8765/a?b", "127.0.0.1:8765"},
      {"http://fremd?x=/y", "fremd"},
      {"http://fremd", "fremd"},
      {"http:///pfad", ""},
      {"http://nutzer@fremd:1/", "nutzer@fremd:1"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    EXPECT_EQ(http_adapter::ziel_autoritaet(f.ziel), f.autoritaet);
  }
}

TEST(HttpAdapter, HebtDieWeicheDateigrenzeAufDieHarte) {
  rlimit vorher{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &vorher), 0);
  rlimit niedrig = vorher;
  niedrig.rlim_cur = std::min<rlim_t>(vorher.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &niedrig), 0);
  auto neu = http_adapter::dateigrenze_anheben();
  ASSERT_TRUE(neu.has_value()) << neu.error().message();
  rlimit nachher{};
  ::getrlimit(RLIMIT_NOFILE, &nachher);
  EXPECT_EQ(*neu, nachher.rlim_cur);
  if (vorher.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(nachher.rlim_cur, vorher.rlim_max);
  }
  EXPECT_GT(nachher.rlim_cur, niedrig.rlim_cur);
}

}  // namespace
