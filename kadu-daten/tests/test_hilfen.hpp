#pragma once

#include "kadu-daten/datenablage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace kadu_test {

namespace fs = std::filesystem;

// Ein eigener temporaerer Ordner je Test, danach samt Inhalt entfernt.
class TempOrdner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string muster = (fs::temp_directory_path() / "kadu-daten-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(muster.data()), nullptr);
    ordner_ = muster;
  }
  void TearDown() override {
    std::error_code ignoriert;
    fs::remove_all(ordner_, ignoriert);
  }
  const fs::path& ordner() const { return ordner_; }

 private:
  fs::path ordner_;
};

inline std::string lies(const fs::path& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::ostringstream s;
  s << ein.rdbuf();
  return s.str();
}

inline void schreibe(const fs::path& pfad, std::string_view inhalt) {
  fs::create_directories(pfad.parent_path());
  std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
  aus << inhalt;
}

inline unsigned rechte(const fs::path& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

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

inline std::vector<std::string> dateinamen(const fs::path& ordner) {
  std::vector<std::string> namen;
  for (const auto& eintrag : fs::directory_iterator(ordner)) namen.push_back(eintrag.path().filename().string());
  std::sort(namen.begin(), namen.end());
  return namen;
}

}  // namespace kadu_test
