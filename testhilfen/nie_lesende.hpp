#pragma once

// Geraete, die eine grosse Seite anfragen und nie lesen, fuer Last- und Speichertests
// ueber echtes HTTP auf Loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testhilfen/testclient.hpp"

namespace testclient {

// Leser, die nie lesen: je Adresse bis zu `je_adresse` Verbindungen mit kleinem
// Empfangsfenster (vor dem Verbinden gesetzt), jede mit einer Anfrage nach derselben
// Seite, auf einem eigenen Thread. Eine Verbindung, auf der die Antwort beginnt, bleibt
// ungelesen liegen, wenn sie 200 sagt (nur der Anfang wird angesehen, nicht genommen);
// sonst (503) oeffnet die Adresse eine neue. `neue_welle` gibt alle auf und beginnt von
// vorn, wie Geraete, die es immer wieder versuchen.
class NieLesende {
 public:
  NieLesende(std::uint16_t port, std::vector<std::string> adressen, int je_adresse, std::string anfrage)
      : port_(port), anfrage_(std::move(anfrage)), je_adresse_(je_adresse) {
    for (auto& a : adressen) adressen_.push_back({std::move(a), {}, -1, {}});
    thread_ = std::thread([this] { laufen(); });
  }
  NieLesende(const NieLesende&) = delete;
  NieLesende& operator=(const NieLesende&) = delete;
  ~NieLesende() {
    anhalten();
    for (auto& a : adressen_) schliessen(a);
  }

  void neue_welle() { welle_ = true; }
  long gehalten_insgesamt() const { return gehalten_insgesamt_; }
  long abgewiesen() const { return abgewiesen_; }

  // Haelt an und liest alle Verbindungen, die seit `alt_ab` ungelesen liegen, bis zu ihrem
  // Ende (hoechstens `frist`): wie viele endeten, bevor ihre Antwort ganz da war (der
  // Server gab sie auf), wie viele sie ganz bekamen und wie viele offen blieben.
  struct Ende {
    int aufgegeben = 0;
    int ganz = 0;
    int offen = 0;
  };
  Ende lesen_bis_zum_ende(std::size_t antwort_bytes, std::chrono::steady_clock::time_point alt_ab,
                          std::chrono::seconds frist) {
    anhalten();
    Ende ergebnis;
    const auto schluss = std::chrono::steady_clock::now() + frist;
    for (auto& a : adressen_) {
      for (const auto& [fd, seit] : a.gehalten) {
        if (seit > alt_ab) continue;
        std::size_t bytes = 0;
        bool zu = false;
        while (!zu && std::chrono::steady_clock::now() < schluss) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 200) <= 0) continue;
          char puffer[65536];
          const auto n = ::recv(fd, puffer, sizeof puffer, 0);
          if (n <= 0) {
            zu = true;
          } else {
            bytes += static_cast<std::size_t>(n);
          }
        }
        if (!zu) {
          ++ergebnis.offen;
        } else if (bytes < antwort_bytes) {
          ++ergebnis.aufgegeben;
        } else {
          ++ergebnis.ganz;
        }
      }
    }
    return ergebnis;
  }

 private:
  struct Adresse {
    std::string ip;
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> gehalten;
    int wartet = -1;  // die Verbindung, deren Antwort noch nicht begann
    std::chrono::steady_clock::time_point naechster_versuch;
  };

  void anhalten() {
    ende_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void schliessen(Adresse& a) {
    for (const auto& gehalten : a.gehalten) ::close(gehalten.first);
    a.gehalten.clear();
    if (a.wartet >= 0) ::close(a.wartet);
    a.wartet = -1;
  }

  void oeffnen(Adresse& a) {
    const int fd = verbinde(port_, a.ip.c_str(), 4096);
    if (fd < 0) return;  // der naechste Durchlauf versucht es wieder
    if (::send(fd, anfrage_.data(), anfrage_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(anfrage_.size())) {
      ::close(fd);
      return;
    }
    a.wartet = fd;
  }

  // Die Antwort beginnt: ansehen, nicht nehmen.
  void begonnen(Adresse& a) {
    char anfang[16] = {};
    const auto n = ::recv(a.wartet, anfang, sizeof anfang, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 && std::string_view(anfang, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200")) {
      a.gehalten.emplace_back(a.wartet, std::chrono::steady_clock::now());
      ++gehalten_insgesamt_;
    } else {
      ::close(a.wartet);
      ++abgewiesen_;
      a.naechster_versuch = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    }
    a.wartet = -1;
  }

  void laufen() {
    using Uhr = std::chrono::steady_clock;
    const auto schluss = Uhr::now() + std::chrono::minutes(5);
    std::vector<pollfd> fds;
    std::vector<Adresse*> zu_fd;
    while (!ende_ && Uhr::now() < schluss) {
      if (welle_.exchange(false)) {
        for (auto& a : adressen_) schliessen(a);
      }
      fds.clear();
      zu_fd.clear();
      for (auto& a : adressen_) {
        if (a.wartet < 0 && static_cast<int>(a.gehalten.size()) < je_adresse_ && Uhr::now() >= a.naechster_versuch) {
          oeffnen(a);
        }
        if (a.wartet >= 0) {
          fds.push_back({a.wartet, POLLIN, 0});
          zu_fd.push_back(&a);
        }
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) begonnen(*zu_fd[i]);
      }
    }
  }

  const std::uint16_t port_;
  const std::string anfrage_;
  const int je_adresse_;
  std::vector<Adresse> adressen_;
  std::thread thread_;
  std::atomic<bool> ende_{false};
  std::atomic<bool> welle_{false};
  std::atomic<long> gehalten_insgesamt_{0};
  std::atomic<long> abgewiesen_{0};
};

}  // namespace testclient
