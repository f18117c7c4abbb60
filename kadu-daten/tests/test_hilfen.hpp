#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "testhilfen/ordner.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <memory>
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
// Wo nicht eingehaengt werden darf, ueberspringt der Test.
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

 private:
  fs::path ordner_;
  bool eingehaengt_ = false;
};

}  // namespace kadu_test
