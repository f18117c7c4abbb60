#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "testhilfen/auslassung.hpp"
#include "testhilfen/ordner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace kadu_test {

namespace fs = std::filesystem;

using testhilfen::dateinamen;
using testhilfen::lies;
using testhilfen::rechte;
using testhilfen::schreibe;
using testhilfen::TempOrdner;

// Eine feste Ortszeit fuer die eingesetzte Uhr.
inline kadu_daten::LokaleZeit zeit(int jahr, unsigned monat, unsigned tag, int stunde = 0, int minute = 0,
                                   int sekunde = 0, std::chrono::nanoseconds bruchteil = {}) {
  using namespace std::chrono;
  return kadu_daten::LokaleZeit(local_days{year(jahr) / month(monat) / day(tag)}) + hours(stunde) +
         minutes(minute) + seconds(sekunde) + bruchteil;
}

// Eine Uhr, die steht, bis ein Test sie stellt.
struct StellbareUhr {
  std::shared_ptr<kadu_daten::LokaleZeit> jetzt = std::make_shared<kadu_daten::LokaleZeit>(zeit(2026, 6, 27, 9, 5, 3));
  kadu_daten::Uhr uhr() const {
    return [z = jetzt] { return *z; };
  }
  void stelle(kadu_daten::LokaleZeit z) const { *jetzt = z; }
};

// Ein kleines tmpfs, auf dem Schreiben mit ENOSPC scheitert (Rechte helfen als root nicht).
// Das Testprogramm hat dafuer ein eigenes Mount-Namespace (testhilfen/haupt.cpp); wo
// nicht eingehaengt werden darf, geht der Test ueber KADU_AUSLASSEN.
class KleinesDateisystem {
 public:
  KleinesDateisystem(fs::path ordner, std::size_t bytes) : ordner_(std::move(ordner)) {
    fs::create_directories(ordner_);
    const std::string optionen = "size=" + std::to_string(bytes);
    eingehaengt_ = ::mount("tmpfs", ordner_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, optionen.c_str()) == 0;
  }
  KleinesDateisystem(const KleinesDateisystem&) = delete;
  KleinesDateisystem& operator=(const KleinesDateisystem&) = delete;
  ~KleinesDateisystem() {
    if (eingehaengt_) ::umount2(ordner_.c_str(), MNT_DETACH);
  }
  bool eingehaengt() const { return eingehaengt_; }

  // Fuellt das Dateisystem mit einer Datei, bis nichts mehr passt; leere() gibt den Platz frei.
  void fuelle() const {
    const int fd = ::open(fuellung().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    for (std::size_t groesse = block.size(); groesse > 0; groesse /= 2) {
      while (::write(fd, block.data(), groesse) == static_cast<ssize_t>(groesse)) {
      }
    }
    ::close(fd);
  }
  void leere() const { ::unlink(fuellung().c_str()); }

 private:
  fs::path fuellung() const { return ordner_ / ".fuellung"; }
  fs::path ordner_;
  bool eingehaengt_ = false;
};

// Ein Kindprozess (fork), der f ausfuehrt und mit dessen Rueckgabewert endet.
// Laeuft er beim Verlassen noch, wird er beendet.
class Kindprozess {
 public:
  template <typename F>
  explicit Kindprozess(F&& f) : pid_(::fork()) {
    if (pid_ != 0) return;
    int ergebnis = 99;
    try {
      ergebnis = f();
    } catch (...) {
    }
    ::_exit(ergebnis);
  }
  Kindprozess(const Kindprozess&) = delete;
  Kindprozess& operator=(const Kindprozess&) = delete;
  ~Kindprozess() {
    if (pid_ > 0 && !status_) toete();
  }

  // Der Exit-Status, oder 128 + Signal.
  int warte() {
    if (!status_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
  }
  // kill -9, dann warten.
  int toete() {
    ::kill(pid_, SIGKILL);
    return warte();
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// Ein Stromausfall nach den Regeln von POSIX: ein Name zaehlt erst, wenn der Ordner,
// in dem er steht, danach mit fsync synchronisiert wurde. Solange der Ausfall lebt,
// merkt er sich bei jedem fsync eines Ordners durch den Speicher, welche Namen darin
// standen; danach sagt er, ob ein Pfad den Ausfall ueberstanden haette.
class Stromausfall {
 public:
  Stromausfall() {
    const std::lock_guard halten(sperre());
    gesichert().clear();
    kadu_daten::intern::setze_ordnerbeobachter(beobachte);
  }
  Stromausfall(const Stromausfall&) = delete;
  Stromausfall& operator=(const Stromausfall&) = delete;
  ~Stromausfall() { kadu_daten::intern::setze_ordnerbeobachter(nullptr); }

  // Ob `pfad` noch da waere: jeder Name von unterhalb der `wurzel` (die es vorher gab)
  // bis zu ihm stand in seinem Ordner, als der synchronisiert wurde.
  bool ueberdauert(const fs::path& wurzel, const fs::path& pfad) const {
    const std::lock_guard halten(sperre());
    fs::path ordner = fs::weakly_canonical(wurzel);
    for (const auto& name : fs::weakly_canonical(pfad).lexically_relative(ordner)) {
      const auto eintrag = gesichert().find(ordner);
      if (eintrag == gesichert().end() || !eintrag->second.contains(name.string())) return false;
      ordner /= name;
    }
    return true;
  }

 private:
  static void beobachte(const fs::path& ordner) {
    const fs::path echt = fs::weakly_canonical(ordner.empty() ? fs::path(".") : ordner);
    std::set<std::string> namen;
    std::error_code f;
    for (fs::directory_iterator it(echt, f), ende; !f && it != ende; it.increment(f)) {
      namen.insert(it->path().filename().string());
    }
    const std::lock_guard halten(sperre());
    gesichert()[echt].merge(namen);
  }
  static std::mutex& sperre() {
    static std::mutex s;
    return s;
  }
  static std::map<fs::path, std::set<std::string>>& gesichert() {
    static std::map<fs::path, std::set<std::string>> g;
    return g;
  }
};

}  // namespace kadu_test
