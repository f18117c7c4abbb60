#pragma once

// Ein kleiner HTTP-Client fuer Tests ueber einen eigenen Socket: sendet Bytes so,
// wie sie dastehen (auch kaputte Anfragen), und kann sich an eine andere
// Loopback-Adresse binden (127.0.0.2 spielt ein anderes Geraet).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testclient {

struct Antwort {
  int status = 0;
  std::string statuszeile;
  std::vector<std::pair<std::string, std::string>> kopf;
  std::string koerper;

  // Erstes Kopffeld dieses Namens (ohne Ruecksicht auf Gross- und Kleinschreibung).
  std::optional<std::string> feld(std::string_view name) const {
    for (const auto& [n, w] : kopf) {
      if (n.size() != name.size()) continue;
      bool gleich = true;
      for (std::size_t i = 0; i < n.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(n[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
          gleich = false;
        }
      }
      if (gleich) return w;
    }
    return std::nullopt;
  }
  std::size_t anzahl(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [k, w] : kopf) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        ++n;
      }
    }
    return n;
  }
};

// Ein Socket von `quelle` zum Server auf 127.0.0.1:`port`, verbunden; mit `empfangspuffer`
// (Bytes, vor dem Verbinden gesetzt) ein Leser mit kleinem Fenster. -1, wenn ein Schritt
// scheitert (der Socket ist dann zu).
inline int verbinde(std::uint16_t port, const char* quelle = "127.0.0.1", int empfangspuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in von{};
  von.sin_family = AF_INET;
  ::inet_pton(AF_INET, quelle, &von.sin_addr);
  sockaddr_in zu{};
  zu.sin_family = AF_INET;
  zu.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &zu.sin_addr);
  if ((empfangspuffer > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &empfangspuffer, sizeof empfangspuffer) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&von), sizeof von) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&zu), sizeof zu) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Verbindung {
 public:
  // Mit `empfangspuffer` (Bytes, vor dem Verbinden gesetzt) spielt sie einen Leser mit
  // kleinem Fenster: was er nicht liest, bleibt beim Server.
  explicit Verbindung(std::uint16_t port, const char* quelle = "127.0.0.1", int empfangspuffer = 0)
      : fd_(verbinde(port, quelle, empfangspuffer)) {
    if (fd_ < 0) throw std::runtime_error("connect");
  }
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;
  ~Verbindung() {
    if (fd_ >= 0) ::close(fd_);
  }

  void senden(std::string_view daten) {
    while (!daten.empty()) {
      auto n = ::send(fd_, daten.data(), daten.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      daten.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Liest eine Antwort; ohne Koerper bei HEAD und bei Status 1xx, 204 und 304.
  Antwort lesen(bool ohne_koerper = false) {
    std::size_t ende;
    while ((ende = puffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!nachladen()) throw std::runtime_error("Verbindung endete vor dem Kopf: " + puffer_);
    }
    Antwort a;
    std::string kopf = puffer_.substr(0, ende);
    puffer_.erase(0, ende + 4);
    std::size_t pos = kopf.find("\r\n");
    a.statuszeile = kopf.substr(0, pos);
    if (a.statuszeile.size() >= 12) a.status = std::stoi(a.statuszeile.substr(9, 3));
    while (pos != std::string::npos) {
      std::size_t start = pos + 2;
      pos = kopf.find("\r\n", start);
      std::string zeile = kopf.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      auto doppelpunkt = zeile.find(':');
      std::string wert = zeile.substr(doppelpunkt + 1);
      while (!wert.empty() && wert.front() == ' ') wert.erase(0, 1);
      a.kopf.emplace_back(zeile.substr(0, doppelpunkt), wert);
    }
    if (ohne_koerper || (a.status >= 100 && a.status < 200) || a.status == 204 || a.status == 304) return a;
    if (auto laenge = a.feld("content-length")) {
      std::size_t n = std::stoul(*laenge);
      while (puffer_.size() < n) {
        if (!nachladen()) throw std::runtime_error("Verbindung endete im Koerper");
      }
      a.koerper = puffer_.substr(0, n);
      puffer_.erase(0, n);
    } else {
      while (nachladen()) {
      }
      a.koerper = std::move(puffer_);
      puffer_.clear();
    }
    return a;
  }

  // Wahr, wenn der Server die Verbindung geschlossen hat (ohne weitere Bytes).
  bool geschlossen() { return puffer_.empty() && !nachladen(); }

  // Liest und verwirft alles bis zum Ende der Verbindung (auch einem Zuruecksetzen); die
  // Zahl der Bytes, die noch kamen.
  std::size_t bis_zum_ende() {
    std::size_t bytes = puffer_.size();
    puffer_.clear();
    while (nachladen()) {
      bytes += puffer_.size();
      puffer_.clear();
    }
    return bytes;
  }

 private:
  bool nachladen() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) throw std::runtime_error("Zeitueberschreitung beim Lesen");
    char stueck[65536];
    auto n = ::recv(fd_, stueck, sizeof stueck, 0);
    if (n <= 0) return false;
    puffer_.append(stueck, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string puffer_;
};

// Eine Anfrage auf eigener Verbindung.
inline Antwort anfrage(std::uint16_t port, std::string_view text, const char* quelle = "127.0.0.1",
                       bool ohne_koerper = false) {
  Verbindung v(port, quelle);
  v.senden(text);
  return v.lesen(ohne_koerper);
}

}  // namespace testclient
