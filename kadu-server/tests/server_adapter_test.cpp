// Was der Server dem HTTP-Adapter mitgibt: die festen Koepfe fuer dessen eigene
// Antworten und den kurzen Weg der statischen Dateien.
#include "kadu-server/server.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/testclient.hpp"

namespace {

class ServerAdapterTest : public rahmen_test::Datenordner {};

TEST_F(ServerAdapterTest, EigeneAntwortenDesAdaptersTragenDieKoepfeDesProgramms) {
  rahmen_test::Testserver server(bauen());
  const std::string anfragen[] = {
      "GET / HTTP/1.1\r\nKein Feld\r\n\r\n",
      "GET / HTTP/1.1\r\nX: " + std::string(40 * 1024, 'a') + "\r\n\r\n",
      // Der kurze Weg ohne Pool laeuft durch dieselben Schichten.
      "GET /static/css/base.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
  };
  const int status[] = {400, 431, 200};
  for (std::size_t i = 0; i < std::size(anfragen); ++i) {
    SCOPED_TRACE(status[i]);
    auto a = testclient::anfrage(server.port(), anfragen[i], "127.0.0.2");
    EXPECT_EQ(a.status, status[i]);
    EXPECT_EQ(a.feld("x-kadu-tool"), "1");
    EXPECT_EQ(a.feld("x-frame-options"), "SAMEORIGIN");
    EXPECT_EQ(a.feld("content-security-policy"), "frame-ancestors 'self'");
    EXPECT_EQ(a.feld("x-content-type-options"), "nosniff");
    EXPECT_EQ(a.feld("referrer-policy"), "same-origin");
  }
}

}  // namespace
