#pragma once

// Kindprozesse, auf die der Code selbst nicht wartet: ob sie abgeraeumt sind, und
// ein Warten ohne Schlafen, bis es so weit ist.

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace testhilfen {

// Fragt die Bedingung, bis sie gilt; false erst nach der Frist. Die Frist misst
// nichts, sie haelt nur einen Fehler davon ab, den Test haengen zu lassen.
inline bool warte_bis(const std::function<bool()>& bedingung, std::chrono::seconds frist = std::chrono::seconds(60)) {
  const auto ende = std::chrono::steady_clock::now() + frist;
  while (!bedingung()) {
    if (std::chrono::steady_clock::now() > ende) return false;
    std::this_thread::yield();
  }
  return true;
}

// Ob das Kind `pid` dieses Prozesses beendet und abgeraeumt ist (kein Zombie mehr);
// fragt, ohne selbst abzuraeumen.
inline bool abgeraeumt(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

}  // namespace testhilfen
