#pragma once

// Das System-Python (mit Debians python3-cryptography) als unabhaengige Gegenprobe.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testhilfen {

struct PythonLauf {
  int status = -1;  // -1: nicht gestartet oder durch ein Signal beendet
  std::string ausgabe;
};

// Fuehrt `code` mit /usr/bin/python3 aus. Die Argumente duerfen nur aus Base64-Zeichen
// bestehen und stehen darum sicher in '...'.
inline PythonLauf python(const std::string& code, const std::vector<std::string>& argumente) {
  std::string befehl = "/usr/bin/python3 -c '" + code + "'";
  for (const auto& a : argumente) {
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_="),
              std::string::npos);
    befehl += " '" + a + "'";
  }
  PythonLauf lauf;
  FILE* rohr = ::popen(befehl.c_str(), "r");
  if (rohr == nullptr) return lauf;
  char puffer[4096];
  while (std::size_t n = std::fread(puffer, 1, sizeof puffer, rohr)) lauf.ausgabe.append(puffer, n);
  const int st = ::pclose(rohr);
  lauf.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return lauf;
}

}  // namespace testhilfen
