/*
 * Starts external programs with posix_spawnp and hands failures back as system error codes. The
 * three public functions share one launcher and one waiting routine; they differ in what the child
 * gets as standard channels and in who collects its exit status. The collecting variant ties
 * output and error output to two pipes, drains both until end of file and only then waits for the
 * child. The plain variant waits at once, and the detached one leaves the waiting to a background
 * thread.
 */
#include "plattform/prozess/prozess.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <thread>

extern char** environ;

namespace prozess {

namespace {

std::error_code fehlercode(int nummer) { return {nummer, std::system_category()}; }

class Rohr {
 public:
  Rohr() {
    // On failure both ends are set to -1, so ok() needs to look at one of them only. O_CLOEXEC
    // keeps the original descriptors out of the started program, while the dup2 copies on 1 and 2
    // survive the exec.
    if (::pipe2(fd_, O_CLOEXEC) != 0) fd_[0] = fd_[1] = -1;
  }
  Rohr(const Rohr&) = delete;
  Rohr& operator=(const Rohr&) = delete;
  ~Rohr() {
    schliesse_lesen();
    schliesse_schreiben();
  }
  bool ok() const { return fd_[0] >= 0; }
  int lesen() const { return fd_[0]; }
  int schreiben() const { return fd_[1]; }
  void schliesse_lesen() {
    if (fd_[0] >= 0) ::close(fd_[0]);
    fd_[0] = -1;
  }
  void schliesse_schreiben() {
    if (fd_[1] >= 0) ::close(fd_[1]);
    fd_[1] = -1;
  }

 private:
  int fd_[2];
};

struct Aktionen {
  posix_spawn_file_actions_t a;
  Aktionen() { posix_spawn_file_actions_init(&a); }
  ~Aktionen() { posix_spawn_file_actions_destroy(&a); }
  Aktionen(const Aktionen&) = delete;
  Aktionen& operator=(const Aktionen&) = delete;
};

// The pointers borrow the characters of argumente, so the strings must stay alive and unchanged
// until the spawn call has returned. The closing nullptr marks the end of argv.
std::vector<char*> argv_von(const std::vector<std::string>& argumente) {
  std::vector<char*> argv;
  for (const std::string& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::expected<pid_t, std::error_code> starte(const std::vector<std::string>& argumente,
                                             const posix_spawn_file_actions_t* aktionen) {
  // An empty list would otherwise make argv[0] the terminating null pointer.
  if (argumente.empty()) return std::unexpected(fehlercode(EINVAL));
  auto argv = argv_von(argumente);
  pid_t pid = 0;
  // glibc meldet auch ein gescheitertes exec hier, nicht erst beim Warten.
  const int f = ::posix_spawnp(&pid, argv[0], aktionen, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (f != 0) return std::unexpected(fehlercode(f));
  return pid;
}

std::expected<int, std::error_code> warte(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fehlercode(errno));
  }
  // An exit with 3 yields 3; a death by signal yields -1, which no exit status from 0 to 255 can
  // equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<Prozessausgabe, std::error_code> fuehre_aus_und_sammle(const std::vector<std::string>& argumente) {
  Rohr aus;
  Rohr fehl;
  if (!aus.ok() || !fehl.ok()) return std::unexpected(fehlercode(errno));
  Aktionen aktionen;
  posix_spawn_file_actions_addopen(&aktionen.a, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&aktionen.a, aus.schreiben(), 1);
  posix_spawn_file_actions_adddup2(&aktionen.a, fehl.schreiben(), 2);
  auto pid = starte(argumente, &aktionen.a);
  if (!pid) return std::unexpected(pid.error());
  // The parent must give up its own write ends, or the pipes would never report end of file and
  // the loop below would not finish.
  aus.schliesse_schreiben();
  fehl.schliesse_schreiben();

  Prozessausgabe ergebnis;
  // Beide Kanaele zugleich lesen, sonst blockiert das Programm an einem vollen Rohr.
  std::array<pollfd, 2> kanaele{pollfd{aus.lesen(), POLLIN, 0}, pollfd{fehl.lesen(), POLLIN, 0}};
  std::array<std::string*, 2> ziele{&ergebnis.ausgabe, &ergebnis.fehler};
  int offen = 2;
  while (offen > 0) {
    if (::poll(kanaele.data(), kanaele.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < kanaele.size(); ++i) {
      // A negative fd is skipped by poll as well. Any event leads to a read, including a bare
      // hang-up, whose read returns 0 and retires the channel.
      if (kanaele[i].fd < 0 || kanaele[i].revents == 0) continue;
      char puffer[4096];
      const ssize_t n = ::read(kanaele[i].fd, puffer, sizeof puffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        kanaele[i].fd = -1;
        --offen;
        continue;
      }
      ziele[i]->append(puffer, static_cast<std::size_t>(n));
    }
  }
  auto status = warte(*pid);
  if (!status) return std::unexpected(status.error());
  ergebnis.status = *status;
  return ergebnis;
}

std::expected<int, std::error_code> fuehre_aus(const std::vector<std::string>& argumente) {
  auto pid = starte(argumente, nullptr);
  if (!pid) return std::unexpected(pid.error());
  return warte(*pid);
}

std::error_code starte_ohne_warten(const std::vector<std::string>& argumente, Standardkanaele kanaele) {
  Aktionen aktionen;
  if (kanaele == Standardkanaele::ins_leere) {
    posix_spawn_file_actions_addopen(&aktionen.a, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&aktionen.a, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&aktionen.a, 2, "/dev/null", O_WRONLY, 0);
  }
  auto pid = starte(argumente, kanaele == Standardkanaele::ins_leere ? &aktionen.a : nullptr);
  if (!pid) return pid.error();
  // Niemand wartet auf das Programm; ein eigener Thread raeumt es ab, damit kein Zombie bleibt.
  try {
    // The thread gets the pid by value, since this function has returned long before the program
    // ends.
    std::thread([p = *pid] { (void)warte(p); }).detach();
  } catch (const std::system_error&) {
    // Ohne Thread bleibt der Eintrag bis zum Ende dieses Prozesses stehen.
  }
  return {};
}

}  // namespace prozess
