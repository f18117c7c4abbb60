/*
 * Tests the folder and question dialogs without showing a window. A fake zenity script is placed
 * at the front of PATH; it records its arguments and then prints or exits as the test demands. The
 * tests compare the recorded arguments and the value the application derives from output or exit
 * status. Cleaning the folder output is tested separately on plain strings.
 */
#include "app/zenity.hpp"

#include "app/tests/test_hilfen.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using app_test::skript;
using app_test::Umgebung;
using testhilfen::lies;

TEST(Ordnerausgabe, Bereinigung) {
  struct Fall {
    std::string ausgabe;
    std::optional<fs::path> ordner;
  };
  // A lone "/" survives although trailing separators are removed elsewhere, an invalid byte
  // becomes the replacement character U+FFFD, and bare line ends count as no choice.
  const Fall faelle[] = {
      {"/home/lehrer/Dokumente/\n", fs::path("/home/lehrer/Dokumente")},
      {"/home/lehrer/Dokumente//\r\n", fs::path("/home/lehrer/Dokumente")},
      {"/\n", fs::path("/")},
      {"C:\\Daten\\\r\n", fs::path("C:\\Daten")},
      {"/ordner/mit\xff\n", fs::path("/ordner/mit\xef\xbf\xbd")},
      {"", std::nullopt},
      {"\r\n", std::nullopt},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.ausgabe);
    EXPECT_EQ(app::ordner_aus_ausgabe(fall.ausgabe), fall.ordner);
  }
}

// Ein falsches zenity vorn im PATH schreibt seine Argumente mit.
class Zenity : public testhilfen::TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    // The old PATH stays behind the test folder, so the script still finds the usual commands.
    pfad_ = std::make_unique<Umgebung>("PATH", (ordner().string() + ":" + std::getenv("PATH")).c_str());
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: PATH is restored before the base class cleans up.
    pfad_.reset();
    TempOrdner::TearDown();
  }
  void zenity(const std::string& koerper) {
    // Arguments are appended one per line, so a second call adds to the same file, and a line
    // break inside an argument looks like another line.
    skript(ordner() / "zenity",
           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (ordner() / "argumente").string() + "'; done\n" + koerper);
  }
  std::string argumente() const { return lies(ordner() / "argumente"); }

 private:
  std::unique_ptr<Umgebung> pfad_;
};

TEST_F(Zenity, OrdnerwahlNimmtDieAusgabeUndUebergehtDenStatus) {
  // Exit status 1 and noise on stderr must not affect the result. The read would hang the test if
  // the dialog were given an open standard input without data.
  zenity("printf '/tmp/gewählt/\\n'; echo stoerung >&2; read zeile && echo eingabe >&2; exit 1\n");
  EXPECT_EQ(app::zenity_verzeichnis("Titel mit\nZeilen"), fs::path("/tmp/gewählt"));
  EXPECT_EQ(argumente(), "--file-selection\n--directory\n--title=Titel mit\nZeilen\n");

  // Removes the arguments recorded by the first call.
  fs::remove(ordner() / "argumente");
  zenity("exit 0\n");
  EXPECT_EQ(app::zenity_verzeichnis("x"), std::nullopt);
}

TEST_F(Zenity, FrageIstNurBeiNullJa) {
  zenity("exit 0\n");
  EXPECT_TRUE(app::zenity_frage("/alt", "/neu/Kadu-Tool"));
  EXPECT_EQ(argumente(),
            "--question\n--no-markup\n--title=Kadu-Tool\n--text=Im bisherigen Ordner\n/alt\nliegen noch Daten "
            "(Veranstaltungen und Schlüssel). Sollen sie in den neuen Ordner\n/neu/Kadu-Tool\nkopiert werden? Der "
            "bisherige Ordner bleibt unverändert.\n");
  // Any ending other than status 0 means no, including death by a signal.
  for (const char* ende : {"exit 1\n", "exit 5\n", "kill -9 $$\n"}) {
    SCOPED_TRACE(ende);
    zenity(ende);
    EXPECT_FALSE(app::zenity_frage("/alt", "/neu"));
  }
}

TEST_F(Zenity, OhneZenity) {
  // PATH now names only the test folder, which holds no zenity here, so the start itself fails.
  Umgebung leer("PATH", ordner().c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(app::zenity_verzeichnis("x"), std::nullopt);
  EXPECT_FALSE(app::zenity_frage("/a", "/b"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Ordnerdialog nicht verfuegbar: No such file or directory\n"
            "Dialog nicht verfuegbar: No such file or directory\n");
}

}  // namespace
