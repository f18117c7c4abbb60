/*
 * Checks the probe that decides whether a busy port already belongs to a running copy of this
 * application, and the error reporting at server start that relies on it. The tests aim the code
 * at a Testserver on a free loopback port, which plays back a canned reply or stays silent. They
 * then compare the probe's verdict, the text on stderr and the error log in a temporary folder.
 * The last test goes through the real server start, so bind failure, probe and message are
 * exercised together.
 */
#include "app/server_faden.hpp"

#include "kadu-server/zustand.hpp"
#include "app/tests/test_hilfen.hpp"
#include "kadu-daten/protokoll/fehlerbericht.hpp"

#include <gtest/gtest.h>

namespace {

using app_test::Testserver;
namespace fs = std::filesystem;

// What identifies the application is the marker --nav-drawer-breite after a 200 status line. The
// "http10" case below passes without the content type or the value.
const std::string EigeneAntwort =
    "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n\r\n:root {\n  --nav-drawer-breite: 16rem;\n}\n";

Testserver::Antwort antwortet(std::string bytes) {
  // The handler owns its bytes, because the server thread sends them after the argument of this
  // function is gone.
  return [bytes = std::move(bytes)](int fd, const std::string&) { Testserver::sende(fd, bytes); };
}

// Haelt die Verbindung offen, ohne zu antworten, bis die Gegenseite aufgibt.
void schweigt(int fd, const std::string&) {
  // recv returns 0 when the peer closes and a negative value on error. Both end the loop, so the
  // server thread gets free again and the Testserver destructor can join it.
  char c;
  while (::recv(fd, &c, 1, 0) > 0) {
  }
}

// The silent server makes the probe wait out the whole read limit, so 200 ms keeps that test
// quick.
const app::Sondengrenzen Kurz{.verbinden = std::chrono::milliseconds(500),
                              .lesen = std::chrono::milliseconds(200),
                              .schreiben = std::chrono::milliseconds(200)};

TEST(Sonde, ErkenntNurDasEigeneStylesheet) {
  struct Fall {
    const char* name;
    std::string antwort;
    bool erkannt;
  };
  // The marker alone is not enough: it fails without a status line and behind HTTP/2. Invalid
  // UTF-8 in front of it does no harm.
  const Fall faelle[] = {
      {"eigenes", EigeneAntwort, true},
      {"http10", "HTTP/1.0 200 OK\r\n\r\n--nav-drawer-breite", true},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\nnicht da", false},
      {"ohne-http", "HTTP/2 200\r\n\r\n--nav-drawer-breite", false},
      {"nur-text", "--nav-drawer-breite", false},
      {"ungueltiges-utf8", "HTTP/1.1 200 OK\r\n\r\n\xff\xfe--nav-drawer-breite", true},
      {"leer", "", false},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    EXPECT_EQ(app::ist_laufende_instanz(fall.antwort), fall.erkannt);
    // The same bytes now travel over a socket, and the verdict must match the one on the literal
    // text. In the "leer" case the server just closes the connection.
    Testserver server(antwortet(fall.antwort));
    EXPECT_EQ(app::ist_laufende_instanz(app::sondiere(server.port(), Kurz)), fall.erkannt);
    // The server stores the request before it replies, so the value is in place once the probe has
    // its answer.
    EXPECT_EQ(server.letzte_anfrage(), app::Sondenanfrage);
  }
  // The comparison above would follow any edit of the constant on both sides; the fixed length
  // makes a change of size show up.
  EXPECT_EQ(app::Sondenanfrage.size(), 73u);
}

TEST(Sonde, GrenzenBeimLesen) {
  // Mehr als 512 KiB: das Merkmal dahinter zaehlt nicht mehr.
  Testserver gross(antwortet("HTTP/1.1 200 OK\r\n\r\n" + std::string(600 * 1024, 'x') + "--nav-drawer-breite"));
  // This call uses the default limits. The body has 614400 filler bytes, the probe stops at 512 *
  // 1024 = 524288, and so the marker is cut off.
  const std::string gelesen = app::sondiere(gross.port());
  EXPECT_EQ(gelesen.size(), 524288u);
  EXPECT_FALSE(app::ist_laufende_instanz(gelesen));

  // Wer nie antwortet, wird nach dem Lesezeitlimit aufgegeben.
  Testserver still(schweigt);
  EXPECT_EQ(app::sondiere(still.port(), Kurz), "");

  // Niemand lauscht.
  std::uint16_t frei;
  {
    Testserver weg(antwortet(""));
    // The server exists only to obtain a port number. Once it is destroyed, a connection to that
    // port is refused.
    frei = weg.port();
  }
  EXPECT_EQ(app::sondiere(frei, Kurz), "");
}

class Serverfehler : public testhilfen::TempOrdner {
 protected:
  std::string fehlerlog() const { return kadu_daten::lies_fehlerlog(ordner()); }
};

TEST_F(Serverfehler, BelegterPortMitLaufendemKaduTool) {
  Testserver server(antwortet(EigeneAntwort));
  testing::internal::CaptureStderr();
  // True means the window can use the server that is already running, so nothing may reach the
  // error log.
  EXPECT_TRUE(app::melde_serverfehler(std::make_error_code(std::errc::address_in_use), server.port(), ordner(), Kurz));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Server konnte nicht starten: Address already in use\n"
            "Kadu-Tool laeuft bereits, das Fenster nutzt den laufenden Server.\n");
  EXPECT_EQ(fehlerlog(), "");
}

TEST_F(Serverfehler, BelegterPortMitFremdemProgramm) {
  // The reply is valid HTTP but not a 200, so the port counts as taken by another program: the
  // result is false and a report naming the port is logged.
  Testserver server(antwortet("HTTP/1.1 404 Not Found\r\n\r\n"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(app::melde_serverfehler(std::make_error_code(std::errc::address_in_use), server.port(), ordner(), Kurz));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Server konnte nicht starten: Address already in use\n");
  const std::string log = fehlerlog();
  const std::string port = std::to_string(server.port());
  EXPECT_NE(log.find("Art: Fehler beim Programmstart\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Port: " + port + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Der eingebaute Server konnte nicht starten: Der Port " + port +
                     " wird von einem anderen Programm benutzt (Address already in use). Bitte andere Programme, die "
                     "diesen Port belegen, beenden oder den Rechner neu starten."),
            std::string::npos)
      << log;
}

TEST_F(Serverfehler, AndererFehlerOhneSonde) {
  // This server would pass as a running instance. The result is still false, because only
  // address_in_use triggers the probe.
  Testserver server(antwortet(EigeneAntwort));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(
      app::melde_serverfehler(std::make_error_code(std::errc::permission_denied), server.port(), ordner(), Kurz));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Server konnte nicht starten: Permission denied\n");
  // An empty last request shows that no probe was sent.
  EXPECT_EQ(server.letzte_anfrage(), "");
  EXPECT_NE(fehlerlog().find("--- Fehler ---\nDer eingebaute Server konnte nicht starten: Permission denied\n"),
            std::string::npos)
      << fehlerlog();
}

// Der echte Serverstart meldet einen belegten Port so, dass die Sonde anlaeuft.
TEST_F(Serverfehler, BetreibeServerAufBelegtemPort) {
  Testserver server(antwortet(EigeneAntwort));
  auto zustand = kadu_server::baue_zustand(kadu_daten::erstelle_datenablage(ordner(), std::string(64, 'a')), {});
  testing::internal::CaptureStderr();
  // The bind fails because the Testserver holds the port, so the call returns instead of serving.
  // No folder is passed here; the data folder is the one given to the state above.
  app::betreibe_server(zustand, server.port());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Server konnte nicht starten: Address already in use\n"
            "Kadu-Tool laeuft bereits, das Fenster nutzt den laufenden Server.\n");
  EXPECT_EQ(fehlerlog(), "");
}

}  // namespace
