#pragma once

// Temporaere Ordner, Dateien und Umgebungsvariablen fuer Tests.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testhilfen {

namespace fs = std::filesystem;

// Ein eigener temporaerer Ordner je Test, danach samt Inhalt entfernt.
class TempOrdner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string muster = (fs::temp_directory_path() / "kadu-test-XXXXXX").string();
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

// Legt fehlende Ordner an und ersetzt den Inhalt.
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

// Die Namen der Eintraege eines Ordners, sortiert.
inline std::vector<std::string> dateinamen(const fs::path& ordner) {
  std::vector<std::string> namen;
  for (const auto& eintrag : fs::directory_iterator(ordner)) namen.push_back(eintrag.path().filename().string());
  std::sort(namen.begin(), namen.end());
  return namen;
}

// Setzt eine Umgebungsvariable fuer die Dauer eines Bereichs (nullptr: entfernt).
class Umgebung {
 public:
  Umgebung(const char* name, const char* wert) : name_(name) {
    if (const char* alt = std::getenv(name)) alt_ = alt;
    if (wert != nullptr) {
      ::setenv(name, wert, 1);
    } else {
      ::unsetenv(name);
    }
  }
  Umgebung(const Umgebung&) = delete;
  Umgebung& operator=(const Umgebung&) = delete;
  ~Umgebung() {
    if (alt_) {
      ::setenv(name_.c_str(), alt_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> alt_;
};

}  // namespace testhilfen
