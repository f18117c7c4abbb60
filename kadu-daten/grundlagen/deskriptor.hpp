#pragma once

#include <unistd.h>

#include <utility>

// Ein Dateideskriptor oder Socket, der beim Verlassen des Bereichs geschlossen wird.
// Wo das Ergebnis von close zaehlt, schliesst der Aufrufer selbst.
namespace kadu_daten {

class Deskriptor {
 public:
  explicit Deskriptor(int fd = -1) : fd_(fd) {}
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
  Deskriptor(Deskriptor&& anderer) noexcept : fd_(std::exchange(anderer.fd_, -1)) {}
  Deskriptor& operator=(Deskriptor&& anderer) noexcept {
    std::swap(fd_, anderer.fd_);
    return *this;
  }
  ~Deskriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool offen() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace kadu_daten
