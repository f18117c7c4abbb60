#pragma once

// Was der eigene Prozess an Speicher haelt, fuer Speichertests und Benchmarks.

#include <fstream>
#include <string>
#include <string_view>

namespace testhilfen {

// Ein Feld aus /proc/self/status in KiB ("VmHWM", "VmRSS"); -1, wenn es fehlt.
inline long status_kib(std::string_view feld) {
  std::ifstream status("/proc/self/status");
  std::string zeile;
  while (std::getline(status, zeile)) {
    if (zeile.starts_with(feld) && zeile.size() > feld.size() && zeile[feld.size()] == ':') {
      return std::stol(zeile.substr(feld.size() + 1));
    }
  }
  return -1;
}

}  // namespace testhilfen
