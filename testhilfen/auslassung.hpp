#pragma once

// Ein Test, der auf dieser Maschine nicht laufen kann, wird uebersprungen. In CI
// (KADU_KEINE_AUSLASSUNG=1) scheitert er stattdessen mit seinem Grund: dort richtet
// der Testlauf alles ein, was die Tests brauchen, und ein Ueberspringen hiesse, dass
// ein Test unbemerkt nichts prueft.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace testhilfen {

inline constexpr const char* KeineAuslassungVariable = "KADU_KEINE_AUSLASSUNG";

inline bool auslassung_verboten() {
  const char* wert = std::getenv(KeineAuslassungVariable);
  return wert != nullptr && std::string_view(wert) == "1";
}

// Versucht, dem ganzen Testprogramm ein eigenes Mount-Namespace zu geben (als root
// moeglich): dann sieht niemand ausserhalb die tmpfs der Tests, und sie enden mit dem
// Prozess, auch nach kill -9. Muss vor dem ersten Thread laufen; ohne Recht bleibt
// alles, wie es ist. Das main der Testprogramme (haupt.cpp) ruft das auf.
inline bool eigenes_mount_namespace() {
  // Ohne MS_PRIVATE liefen neue Mounts ueber die geteilte Wurzel wieder nach aussen.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace testhilfen

// Statt GTEST_SKIP() << grund; nur im Rumpf eines Tests.
#define KADU_AUSLASSEN(grund)                                                                  \
  do {                                                                                         \
    const std::string kadu_auslassung_grund_ = (grund);                                        \
    if (::testhilfen::auslassung_verboten()) {                                                 \
      GTEST_FAIL() << "Test waere uebersprungen worden (" << ::testhilfen::KeineAuslassungVariable \
                   << "=1): " << kadu_auslassung_grund_;                                       \
    }                                                                                          \
    GTEST_SKIP() << kadu_auslassung_grund_;                                                    \
  } while (false)
