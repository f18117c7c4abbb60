/*
 * Gives the app tests two tools: a writer for executable shell scripts and a small TCP server on
 * the loopback address. The server runs its own thread, which takes one connection at a time,
 * reads the request head, stores it under a lock, calls the handler and closes the socket. A
 * handler that blocks therefore holds up later connections and also the destructor, which joins
 * the thread.
 */
#pragma once

#include "testhilfen/ordner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace app_test {

namespace fs = std::filesystem;

using testhilfen::Umgebung;

// Ein ausfuehrbares Skript.
inline void skript(const fs::path& pfad, const std::string& inhalt) {
  testhilfen::schreibe(pfad, "#!/bin/sh\n" + inhalt);
  // This replaces the whole mode, so the script ends up as 0700 whatever the umask is.
  fs::permissions(pfad, fs::perms::owner_all);
}

// Ein TCP-Server auf 127.0.0.1 mit freiem Port: nimmt Verbindungen an und gibt jede
// an die Antwortfunktion (Socket, gelesene Anfrage).
class Testserver {
 public:
  using Antwort = std::function<void(int fd, const std::string& anfrage)>;

  explicit Testserver(Antwort antwort) : antwort_(std::move(antwort)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one, and getsockname reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    // The socket is already listening, so clients can connect as soon as the constructor returns.
    faden_ = std::thread([this] { schleife(); });
  }
  Testserver(const Testserver&) = delete;
  Testserver& operator=(const Testserver&) = delete;
  ~Testserver() {
    // shutdown wakes a blocked accept on Linux. The descriptor is closed only after the join, so
    // its number cannot be reused while the thread still needs it.
    ende_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    faden_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::string letzte_anfrage() const {
    std::lock_guard s(sperre_);
    return letzte_;
  }

  // Liest bis zur Leerzeile am Ende des Kopfes.
  static std::string lies_kopf(int fd) {
    // Reading single bytes leaves anything after the blank line in the socket. If the peer closes
    // early, the partial head is returned.
    std::string text;
    char c;
    while (text.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) text.push_back(c);
    return text;
  }
  static void sende(int fd, const std::string& bytes) {
    std::size_t gesendet = 0;
    while (gesendet < bytes.size()) {
      // send may take only part of the data. MSG_NOSIGNAL turns a vanished peer into an error
      // instead of a SIGPIPE that would end the test program.
      const ssize_t n = ::send(fd, bytes.data() + gesendet, bytes.size() - gesendet, MSG_NOSIGNAL);
      if (n <= 0) return;
      gesendet += static_cast<std::size_t>(n);
    }
  }

 private:
  void schleife() {
    while (!ende_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      const std::string anfrage = lies_kopf(c);
      {
        // The lock is released before the handler runs, so letzte_anfrage can be called while a
        // reply is still in progress.
        std::lock_guard s(sperre_);
        letzte_ = anfrage;
      }
      antwort_(c, anfrage);
      ::close(c);
    }
  }

  Antwort antwort_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> ende_{false};
  mutable std::mutex sperre_;
  std::string letzte_;
  std::thread faden_;
};

}  // namespace app_test
