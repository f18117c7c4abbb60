// Was ohne Boost geht: der lauschende Socket, die Dateigrenze des Prozesses und
// kleine Helfer an Kopffeldern und Anfragezielen.
#include "plattform/http-adapter/http_adapter.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <utility>

namespace http_adapter {

namespace {

// Reads errno at the moment of the call, so it has to follow the failed system call directly. In a
// return statement the value is captured before local destructors run, so their close() cannot
// overwrite it.
std::unexpected<std::error_code> os_fehler() { return std::unexpected(std::error_code(errno, std::system_category())); }

}  // namespace

bool gleicher_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // Folds ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97), while bytes above
    // 127 must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The first match wins when a name repeats. The pointer refers into kopfzeilen and holds only
// until that list changes; nullptr means absent, unlike an empty value.
const std::string* Anfrage::kopf(std::string_view name) const {
  for (const auto& k : kopfzeilen) {
    if (gleicher_name(k.name, name)) return &k.wert;
  }
  return nullptr;
}

std::optional<std::string_view> ziel_autoritaet(std::string_view ziel) {
  if (ziel.starts_with('/')) return std::nullopt;
  ziel = ziel.substr(0, ziel.find('?'));
  const std::size_t schema = ziel.find("://");
  if (schema == std::string_view::npos) return std::nullopt;
  const std::string_view rest = ziel.substr(schema + 3);
  return rest.substr(0, rest.find_first_of("/#"));
}

std::expected<std::uint64_t, std::error_code> dateigrenze_anheben() {
  rlimit grenze{};
  if (::getrlimit(RLIMIT_NOFILE, &grenze) != 0) return os_fehler();
  if (grenze.rlim_cur == grenze.rlim_max) return static_cast<std::uint64_t>(grenze.rlim_cur);
  rlimit neu = grenze;
  neu.rlim_cur = grenze.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &neu) == 0) return static_cast<std::uint64_t>(neu.rlim_cur);
  // Eine unendliche harte Grenze nimmt der Kern nicht als weiche: dann bis zu
  // seiner eigenen Obergrenze.
  const int fehler = errno;
  std::uint64_t kern = 0;
  // Requiring more than the current soft limit keeps this fallback from ever lowering it.
  if (grenze.rlim_max == RLIM_INFINITY && (std::ifstream("/proc/sys/fs/nr_open") >> kern) && kern > grenze.rlim_cur) {
    neu.rlim_cur = static_cast<rlim_t>(kern);
    if (::setrlimit(RLIMIT_NOFILE, &neu) == 0) return kern;
  }
  // Reports the first setrlimit failure, even if the fallback failed differently.
  return std::unexpected(std::error_code(fehler, std::system_category()));
}

std::expected<Lauscher, std::error_code> Lauscher::binden(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_fehler();
  // From here l owns the descriptor, so every early return below closes it.
  Lauscher l(fd, port);
  int eins = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &eins, sizeof eins) != 0) return os_fehler();
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = htons(port);
  adresse.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) return os_fehler();
  if (::listen(fd, 1024) != 0) return os_fehler();
  socklen_t laenge = sizeof adresse;
  // With port 0 the kernel picks the port, which is known only after binding.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0) return os_fehler();
  l.port_ = ntohs(adresse.sin_port);
  return l;
}

// The source keeps -1, so only one object closes the descriptor.
Lauscher::Lauscher(Lauscher&& anderer) noexcept
    : fd_(std::exchange(anderer.fd_, -1)), port_(anderer.port_) {}

Lauscher& Lauscher::operator=(Lauscher&& anderer) noexcept {
  if (this != &anderer) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(anderer.fd_, -1);
    port_ = anderer.port_;
  }
  return *this;
}

Lauscher::~Lauscher() {
  if (fd_ >= 0) ::close(fd_);
}

// Ownership passes to the caller, who must close the descriptor; a second call returns -1.
int Lauscher::abgeben() { return std::exchange(fd_, -1); }

}  // namespace http_adapter
