#include "plattform/http-adapter/http_adapter.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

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
  explicit TestServer(http_adapter::Anwendung anwendung)
      : server(std::move(*http_adapter::Lauscher::binden(0)), std::move(anwendung)) {}
  std::uint16_t port() const { return server.port(); }
  http_adapter::Server server;
};

http_adapter::Anwendung mit_grenze(std::uint64_t grenze) {
  return {.koerpergrenze = [grenze](const Anfrage&) { return grenze; }, .bearbeiten = beschreiben, .ausnahme = {}};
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
    v.senden("GET /letzte HTTP/1.1\r\nConnection: close\r\n\r\n");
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
    v.senden("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(v.lesen().koerper.substr(0, 10), "GET /a 11\n");
    EXPECT_EQ(v.lesen().koerper.substr(0, 10), "GET /b 11\n");
  }
}

TEST(HttpAdapter, HeadSendetKopfDerGetAntwortOhneKoerper) {
  TestServer s(mit_grenze(1024));
  testclient::Verbindung v(s.port());
  v.senden("HEAD /x HTTP/1.1\r\n\r\n");
  auto a = v.lesen(true);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.feld("content-length"), std::to_string(std::string("HEAD /x 11\nvon 127.0.0.1\nkoerper \n").size()));
  // Kaeme ein Koerper, stuende er vor der zweiten Antwort.
  v.senden("GET /y HTTP/1.1\r\n\r\n");
  EXPECT_EQ(v.lesen().statuszeile, "HTTP/1.1 200 OK");
}

TEST(HttpAdapter, LiestKoerperBisZurGrenzeUndMeldetDenRest) {
  TestServer s(mit_grenze(10));
  struct Fall {
    std::string anfrage;
    std::string koerper;
  };
  const Fall faelle[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", "koerper 0123456789\n"},
      {"POST / HTTP/1.1\r\nContent-Length: 14\r\n\r\n0123456789abcd", "koerper 0123456789 (zu gross)\n"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n6789ab\r\n0\r\n\r\n",
       "koerper 0123456789 (zu gross)\n"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "koerper abc\n"},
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
  v.senden("POST / HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(v.lesen().status, 100);
  v.senden("abc");
  EXPECT_TRUE(v.lesen().koerper.ends_with("koerper abc\n"));
}

TEST(HttpAdapter, FaengtAusnahmenJeVerbindungUndBedientWeiter) {
  std::mutex m;
  std::vector<std::string> gemeldet;
  bool melder_wirft = false;
  http_adapter::Anwendung anw{
      .koerpergrenze = [](const Anfrage&) { return 0; },
      .bearbeiten = [](const Anfrage& a) -> Antwort {
        if (a.ziel == "/wirft") throw std::runtime_error("kaputt");
        return beschreiben(a);
      },
      .ausnahme = [&](const Anfrage& a, std::exception_ptr e) -> Antwort {
        std::lock_guard sperre(m);
        if (melder_wirft) throw std::logic_error("auch kaputt");
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          gemeldet.push_back(a.methode + " " + a.ziel + ": " + x.what());
        }
        Antwort antwort;
        antwort.status = 500;
        antwort.koerper = std::string("Bericht geschrieben");
        return antwort;
      }};
  TestServer s(std::move(anw));
  testclient::Verbindung v(s.port());
  v.senden("GET /wirft HTTP/1.1\r\n\r\n");
  auto a = v.lesen();
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.koerper, "Bericht geschrieben");
  v.senden("GET /weiter HTTP/1.1\r\n\r\n");
  EXPECT_EQ(v.lesen().status, 200);
  {
    std::lock_guard sperre(m);
    EXPECT_EQ(gemeldet, std::vector<std::string>{"GET /wirft: kaputt"});
    melder_wirft = true;
  }
  auto b = testclient::anfrage(s.port(), "GET /wirft HTTP/1.1\r\n\r\n");
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(testclient::anfrage(s.port(), "GET /danach HTTP/1.1\r\n\r\n").status, 200);
}

TEST(HttpAdapter, BlockierendeBearbeitungHaeltAndereVerbindungenNichtAuf) {
  std::mutex m;
  std::condition_variable cv;
  bool freigegeben = false;
  http_adapter::Anwendung anw{.koerpergrenze = [](const Anfrage&) { return 0; },
                              .bearbeiten =
                                  [&](const Anfrage& a) {
                                    std::unique_lock sperre(m);
                                    if (a.ziel == "/warten") {
                                      cv.wait_for(sperre, std::chrono::seconds(20), [&] { return freigegeben; });
                                    } else {
                                      freigegeben = true;
                                      cv.notify_all();
                                    }
                                    Antwort antwort;
                                    antwort.koerper = std::string(freigegeben ? "frei" : "abgelaufen");
                                    return antwort;
                                  },
                              .ausnahme = {}};
  TestServer s(std::move(anw));
  testclient::Verbindung wartend(s.port());
  wartend.senden("GET /warten HTTP/1.1\r\n\r\n");
  EXPECT_EQ(testclient::anfrage(s.port(), "GET /freigeben HTTP/1.1\r\n\r\n").koerper, "frei");
  EXPECT_EQ(wartend.lesen().koerper, "frei");
}

TEST(HttpAdapter, WeistKaputteUndUebergrosseKoepfeAb) {
  TestServer s(mit_grenze(0));
  EXPECT_EQ(testclient::anfrage(s.port(), "GET / HTTP/1.1\r\nKein Feld\r\n\r\n").status, 400);
  EXPECT_EQ(testclient::anfrage(s.port(), "GET / HTTP/1.2\r\n\r\n").status, 400);
  EXPECT_EQ(testclient::anfrage(s.port(), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n").status, 400);
  std::string gross = "GET / HTTP/1.1\r\nX: " + std::string(40 * 1024, 'a') + "\r\n\r\n";
  EXPECT_EQ(testclient::anfrage(s.port(), gross).status, 431);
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

}  // namespace
