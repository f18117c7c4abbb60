/*
 * Runs the built-in server and, when it cannot start, finds out who holds the port. A failure goes
 * to melde_serverfehler, which for an occupied port sends a small HTTP request to the loopback
 * address and searches the reply for a marker from the program's own stylesheet. If the marker is
 * there, the running instance is used and no report is written; otherwise an error report goes to
 * the data folder. The probe works with time limits and a size cap, so a silent or talkative
 * stranger on the port cannot hold it up forever.
 */
#include "app/server_faden.hpp"

#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace app {

namespace {

timeval als_timeval(std::chrono::milliseconds dauer) {
  // 2500 ms becomes 2 s and 500000 µs; the microseconds part has to stay below one million.
  return {static_cast<time_t>(dauer.count() / 1000), static_cast<suseconds_t>(dauer.count() % 1000 * 1000)};
}

bool verbinde(const kadu_daten::Deskriptor& s, std::uint16_t port, std::chrono::milliseconds frist) {
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = htons(port);
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect would ignore the limit, so the socket is non-blocking while connecting. The
  // old flags come back at the end because sondiere relies on blocking calls with socket timeouts.
  const int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{s.get(), POLLOUT, 0};
    int n = 0;
    while ((n = ::poll(&p, 1, static_cast<int>(frist.count()))) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    // poll also reports a refused connection as ready, so SO_ERROR decides whether the connection
    // stands.
    int fehler = 0;
    socklen_t laenge = sizeof fehler;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &fehler, &laenge) != 0 || fehler != 0) return false;
  }
  return ::fcntl(s.get(), F_SETFL, flags) == 0;
}

void schreibe_bericht(const std::string& text, std::uint16_t port, const std::filesystem::path& datenordner) {
  kadu_daten::FehlerberichtKontext kontext;
  kontext.zusatzzeilen = {{"Port", std::to_string(port)}};
  kadu_daten::berichte_fehler(datenordner, kadu_daten::FehlerberichtArt::Programmstart, kontext, text);
}

}  // namespace

bool verbindet(std::uint16_t port, std::chrono::milliseconds frist) {
  kadu_daten::Deskriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return s.offen() && verbinde(s, port, frist);
}

bool ist_laufende_instanz(std::string_view antwort) {
  const std::string text = textregeln::utf8_ersetzt(antwort);
  // Both conditions are needed: the marker alone could come from something that does not speak
  // HTTP, and the status line alone from any web server.
  return text.starts_with("HTTP/1.") && text.find(Instanzmerkmal) != std::string::npos;
}

std::string sondiere(std::uint16_t port, const Sondengrenzen& grenzen) {
  kadu_daten::Deskriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.offen() || !verbinde(s, port, grenzen.verbinden)) return {};
  const timeval lesen = als_timeval(grenzen.lesen);
  const timeval schreiben = als_timeval(grenzen.schreiben);
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &lesen, sizeof lesen);
  ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &schreiben, sizeof schreiben);

  std::string_view rest = Sondenanfrage;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a peer that has already closed into an error return; otherwise SIGPIPE
    // could end the whole process. A partial send continues with the remaining bytes.
    const ssize_t n = ::send(s.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    rest.remove_prefix(static_cast<std::size_t>(n));
  }

  std::string antwort;
  char puffer[8192];
  while (antwort.size() < grenzen.hoechstens) {
    // Keeps the reply within the cap exactly: with 524288 allowed and 520000 read, at most 4288
    // more bytes are requested.
    const std::size_t platz = std::min(sizeof puffer, grenzen.hoechstens - antwort.size());
    const ssize_t n = ::recv(s.get(), puffer, platz, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // Ende, Zeitlimit oder Fehler: untersucht wird, was da ist
    antwort.append(puffer, static_cast<std::size_t>(n));
  }
  return antwort;
}

bool melde_serverfehler(std::error_code fehler, std::uint16_t port, const std::filesystem::path& datenordner,
                        const Sondengrenzen& grenzen) {
  const std::string text = fehler.message();
  std::fprintf(stderr, "Server konnte nicht starten: %s\n", text.c_str());
  const bool belegt = fehler == std::errc::address_in_use;
  // The probe runs just for an occupied port; other errors say nothing about a second instance.
  if (belegt && ist_laufende_instanz(sondiere(port, grenzen))) {
    std::fprintf(stderr, "Kadu-Tool laeuft bereits, das Fenster nutzt den laufenden Server.\n");
    return true;
  }
  const std::string port_text = std::to_string(port);
  schreibe_bericht(belegt ? "Der eingebaute Server konnte nicht starten: Der Port " + port_text +
                                " wird von einem anderen Programm benutzt (" + text +
                                "). Bitte andere Programme, die diesen Port belegen, beenden oder den Rechner neu "
                                "starten."
                          : "Der eingebaute Server konnte nicht starten: " + text,
                   port, datenordner);
  return false;
}

void betreibe_server(std::shared_ptr<kadu_server::Zustand> zustand, std::uint16_t port) {
  // Copied before the move below, since zustand is empty by the time an error has to be reported.
  const std::filesystem::path datenordner = zustand->datenablage.datenordner;
  std::error_code fehler;
  try {
    fehler = kadu_server::seiten::starte_server(std::move(zustand), port);
  } catch (const std::system_error& f) {
    // Die Threads des Servers liessen sich nicht anlegen.
    fehler = f.code();
  }
  if (fehler) melde_serverfehler(fehler, port, datenordner);
}

}  // namespace app
