#include "testhilfen/auslassung.hpp"

#include <gtest/gtest-spi.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testhilfen/ordner.hpp"

namespace {

namespace fs = std::filesystem;

void lasse_aus() { KADU_AUSLASSEN("tmpfs fehlt " + std::to_string(7)); }

// Was lasse_aus() meldet, ohne dass es diesen Test selbst betrifft.
::testing::TestPartResult einziges_ergebnis() {
  ::testing::TestPartResultArray ergebnisse;
  {
    ::testing::ScopedFakeTestPartResultReporter abfangen(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ergebnisse);
    lasse_aus();
  }
  EXPECT_EQ(ergebnisse.size(), 1);
  return ergebnisse.GetTestPartResult(0);
}

TEST(Auslassung, UeberspringtOhneVariableUndScheitertMitGrundInCi) {
  {
    testhilfen::Umgebung ohne(testhilfen::KeineAuslassungVariable, nullptr);
    const auto ergebnis = einziges_ergebnis();
    EXPECT_TRUE(ergebnis.skipped());
    EXPECT_EQ(std::string(ergebnis.message()), "tmpfs fehlt 7");
  }
  for (const char* wert : {"0", ""}) {
    testhilfen::Umgebung anders(testhilfen::KeineAuslassungVariable, wert);
    EXPECT_TRUE(einziges_ergebnis().skipped()) << wert;
  }
  testhilfen::Umgebung ci(testhilfen::KeineAuslassungVariable, "1");
  const auto ergebnis = einziges_ergebnis();
  EXPECT_TRUE(ergebnis.fatally_failed());
  EXPECT_EQ(std::string(ergebnis.message()), "Failed\nTest waere uebersprungen worden (KADU_KEINE_AUSLASSUNG=1): tmpfs fehlt 7");
}

// Ob `ordner` in der Mount-Tabelle des Prozesses `pid` als Mountpunkt steht.
bool eingehaengt_fuer(pid_t pid, const fs::path& ordner) {
  std::ifstream tabelle("/proc/" + std::to_string(pid) + "/mountinfo");
  std::string zeile;
  while (std::getline(tabelle, zeile)) {
    if (zeile.find(" " + ordner.string() + " ") != std::string::npos) return true;
  }
  return false;
}

// Das main hat dem Testprogramm ein eigenes Mount-Namespace gegeben: ein tmpfs eines
// Tests sieht der Aufrufer (ctest) nicht, und es endet spaetestens mit dem Prozess.
class MountNamespace : public testhilfen::TempOrdner {};

TEST_F(MountNamespace, TmpfsDerTestsBleibtImTestprogramm) {
  const fs::path punkt = ordner() / "tmpfs";
  fs::create_directories(punkt);
  if (::mount("tmpfs", punkt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen (nicht root?)");
  }
  EXPECT_TRUE(eingehaengt_fuer(::getpid(), punkt));
  EXPECT_FALSE(eingehaengt_fuer(::getppid(), punkt));
  ::umount2(punkt.c_str(), MNT_DETACH);
}

}  // namespace
