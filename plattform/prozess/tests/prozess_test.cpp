/*
 * Checks the process functions against real shell scripts that each test writes into a temporary
 * folder. The cases cover collected output with an exit status, start errors in all three
 * functions, and the detached start. The detached case learns the child's pid and channels from a
 * report file, then polls until that pid has been reaped.
 */
#include "plattform/prozess/prozess.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include "testhilfen/ordner.hpp"
#include "testhilfen/prozess.hpp"

namespace {

namespace fs = std::filesystem;

class Prozess : public testhilfen::TempOrdner {
 protected:
  // Ein ausfuehrbares Shell-Skript im Testordner.
  std::string skript(const std::string& name, const std::string& inhalt) const {
    // The shebang line and the execute permission are both needed, because the script is started
    // directly and not through a shell.
    const fs::path pfad = ordner() / name;
    testhilfen::schreibe(pfad, "#!/bin/sh\n" + inhalt);
    fs::permissions(pfad, fs::perms::owner_all);
    return pfad.string();
  }
};

// Resolves a descriptor of the test process itself. A failed lookup gives an empty string instead
// of an exception.
std::string ziel_von(int fd) {
  std::error_code f;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), f).string();
}

TEST_F(Prozess, SammeltBeideAusgabenBeiLeererEingabe) {
  // The cat returns at once only because standard input is /dev/null; nothing therefore follows
  // "ein:" except the newline.
  const auto programm = skript("sammeln", "printf 'ein:%s\\n' \"$(cat)\"; printf 'fehler' >&2; exit 3\n");
  auto lauf = prozess::fuehre_aus_und_sammle({programm});
  ASSERT_TRUE(lauf) << lauf.error().message();
  EXPECT_EQ(lauf->status, 3);
  EXPECT_EQ(lauf->ausgabe, "ein:\n");
  EXPECT_EQ(lauf->fehler, "fehler");
}

TEST_F(Prozess, EinFehlendesProgrammIstEinFehlerBeimStarten) {
  const std::string fehlt = (ordner() / "gibt-es-nicht").string();
  EXPECT_EQ(prozess::fuehre_aus_und_sammle({fehlt}).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(prozess::fuehre_aus({fehlt}).error(), std::errc::no_such_file_or_directory);
  for (auto kanaele : {prozess::Standardkanaele::geerbt, prozess::Standardkanaele::ins_leere}) {
    EXPECT_EQ(prozess::starte_ohne_warten({fehlt}, kanaele), std::errc::no_such_file_or_directory);
  }
  EXPECT_EQ(prozess::starte_ohne_warten({}), std::errc::invalid_argument);
}

// Ohne Warten: die Kanaele wie verlangt, und das beendete Programm bleibt kein Zombie.
TEST_F(Prozess, OhneWartenMitDenVerlangtenKanaelenUndAbgeraeumt) {
  struct Fall {
    prozess::Standardkanaele kanaele;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {prozess::Standardkanaele::ins_leere, "/dev/null\n/dev/null\n/dev/null\n"},
      {prozess::Standardkanaele::geerbt, ziel_von(0) + "\n" + ziel_von(1) + "\n" + ziel_von(2) + "\n"},
  };
  const fs::path bericht = ordner() / "bericht";
  // The script writes to a .tmp name and renames it afterwards, so the waiting test never sees a
  // half-written report.
  const auto programm = skript("kanaele",
                               "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
                               "printf '%s\\n' $$ \"$a\" \"$b\" \"$c\" > \"$1.tmp\"\n"
                               "mv \"$1.tmp\" \"$1\"\n");
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.erwartet);
    // The report of the previous case has to go, or the wait below would succeed immediately on
    // old content.
    fs::remove(bericht);
    ASSERT_FALSE(prozess::starte_ohne_warten({programm, bericht.string()}, fall.kanaele));
    ASSERT_TRUE(testhilfen::warte_bis([&] { return fs::exists(bericht); }));
    std::istringstream zeilen(testhilfen::lies(bericht));
    pid_t pid = 0;
    // The first line is the script's pid. ignore() drops the newline after it, so the remaining
    // three lines can be compared as a whole with erwartet.
    zeilen >> pid;
    zeilen.ignore();
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(zeilen), {}), fall.erwartet);
    EXPECT_TRUE(testhilfen::warte_bis([&] { return testhilfen::abgeraeumt(pid); })) << "Zombie " << pid;
  }
}

}  // namespace
