/*
 * Covers the steps around program start: choosing the database key from the environment or the key
 * file, reporting start and backup errors, waiting for the server port, and removing the key from
 * the process environment. Most tests work on files in a temporary folder and check content,
 * permissions and leftover names. One of them sets the process-wide data folder, which stays set
 * for tests that run later in the same process. The last test starts this test program again as a
 * child and inspects it through /proc, so it needs Linux.
 */
#include "app/start.hpp"

#include "app/tests/test_hilfen.hpp"
#include "kadu-daten/ordner/schluessel.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testhilfen::lies;
using testhilfen::rechte;
using testhilfen::schreibe;

// 64 hex characters, the format that the error messages below ask for.
const std::string Schluessel(64, 'c');

class Schluesselquelle : public testhilfen::TempOrdner {
 protected:
  fs::path datei() const { return ordner() / ".db_schluessel"; }
};

TEST_F(Schluesselquelle, UmgebungsvariableVorDatei) {
  schreibe(datei(), std::string(64, 'd'));
  // The wide mode is set on purpose: reading the key from the file would narrow it to 0600, so an
  // unchanged 0644 shows that the file was not used.
  fs::permissions(datei(), fs::perms(0644));
  // Surrounding whitespace is stripped and upper-case hex is kept as it is. The letters E and d
  // tell the two sources apart.
  const std::string aus_umgebung = " " + std::string(64, 'E') + "\n";
  auto angaben = app::ermittle_schluessel(ordner(), aus_umgebung.c_str());
  ASSERT_TRUE(angaben) << angaben.error();
  EXPECT_EQ(angaben->schluessel, std::string(64, 'E'));
  EXPECT_TRUE(angaben->aus_umgebung);
  EXPECT_EQ(angaben->schluesseldatei, datei());
  EXPECT_FALSE(angaben->fehlende_schluesseldatei);
  EXPECT_EQ(rechte(datei()), 0644u);  // mit der Umgebungsvariablen bleibt die Datei unberuehrt

  // Nur Leerraum zaehlt als gesetzt und scheitert am Format, ohne auf die Datei auszuweichen.
  angaben = app::ermittle_schluessel(ordner(), " \t");
  ASSERT_FALSE(angaben);
  EXPECT_EQ(angaben.error(),
            "Datenbank-Schluessel nicht verfuegbar: Der Datenbank-Schluessel aus Umgebungsvariable KADU_DB_KEY hat "
            "nicht das erwartete Format (64 Hex-Zeichen).");

  // Leer oder kein UTF-8: die Datei entscheidet.
  for (const char* wert : {"", "\xff\xfe"}) {
    angaben = app::ermittle_schluessel(ordner(), wert);
    ASSERT_TRUE(angaben) << angaben.error();
    EXPECT_EQ(angaben->schluessel, std::string(64, 'd'));
    EXPECT_FALSE(angaben->aus_umgebung);
  }
}

TEST_F(Schluesselquelle, SchluesseldateiWirdPrivat) {
  // Blank lines and spaces around the key are ignored when the file is read.
  schreibe(datei(), "\n  " + Schluessel + "  \n");
  fs::permissions(datei(), fs::perms(0644));
  auto angaben = app::ermittle_schluessel(ordner(), nullptr);
  ASSERT_TRUE(angaben) << angaben.error();
  EXPECT_EQ(angaben->schluessel, Schluessel);
  // Reading the key also takes the file's read permission away from group and others.
  EXPECT_EQ(rechte(datei()), 0600u);

  // One character short of 64. This must be an error and not a reason to create a new key.
  schreibe(datei(), std::string(63, 'a'));
  angaben = app::ermittle_schluessel(ordner(), nullptr);
  ASSERT_FALSE(angaben);
  EXPECT_EQ(angaben.error(), "Datenbank-Schluessel nicht verfuegbar: Der Datenbank-Schluessel aus " +
                                 datei().string() + " hat nicht das erwartete Format (64 Hex-Zeichen).");
  // The rejected file keeps its content, so a mistyped key can still be corrected by hand.
  EXPECT_EQ(lies(datei()), std::string(63, 'a'));
}

TEST_F(Schluesselquelle, LeereDateiMitVeranstaltungenBleibtUnberuehrt) {
  schreibe(datei(), " \n\n");
  schreibe(ordner() / "veranstaltungen" / "v1" / "kadu.db", "x");
  auto angaben = app::ermittle_schluessel(ordner(), nullptr);
  ASSERT_TRUE(angaben) << angaben.error();
  EXPECT_EQ(angaben->schluessel.size(), 64u);
  // A fresh key is returned, but the path is reported as missing its key, and the blank file is
  // neither filled nor renamed.
  EXPECT_EQ(angaben->fehlende_schluesseldatei, datei());
  EXPECT_EQ(lies(datei()), " \n\n");
  EXPECT_EQ(testhilfen::dateinamen(ordner()), (std::vector<std::string>{".db_schluessel", "veranstaltungen"}));
}

TEST_F(Schluesselquelle, OhneVeranstaltungenEinNeuerSchluesselInDerDatei) {
  schreibe(datei(), " \n");
  // Without events there is nothing a new key could lock out, so it is written to the file with a
  // line end, and the blank file is kept under another name.
  auto angaben = app::ermittle_schluessel(ordner(), nullptr);
  ASSERT_TRUE(angaben) << angaben.error();
  EXPECT_FALSE(angaben->fehlende_schluesseldatei);
  EXPECT_EQ(lies(datei()), angaben->schluessel + "\n");
  EXPECT_TRUE(kadu_daten::pruefe_schluessel(angaben->schluessel));
  const auto namen = testhilfen::dateinamen(ordner());
  // Exactly two entries are expected, the key file and the set-aside one. Index 1 relies on sorted
  // names, where the shorter name comes first.
  ASSERT_EQ(namen.size(), 2u);
  EXPECT_TRUE(namen[1].starts_with(".db_schluessel.vorherig-")) << namen[1];
}

class Startfehler : public testhilfen::TempOrdner {};

TEST_F(Startfehler, BerichtsordnerUndText) {
  // A regular file stands where a parent folder would be needed, so "datei/daten" cannot be
  // created, whatever rights the test runs with.
  schreibe(ordner() / "datei", "");
  app::DatenordnerUmgebung unbrauchbar{.datenordner = (ordner() / "datei" / "daten").string()};
  auto bericht = app::startfehlerbericht("Etwas ging schief", unbrauchbar, ordner() / "tmp");
  EXPECT_EQ(bericht.ordner, ordner() / "tmp" / "Kadu-Tool");
  EXPECT_TRUE(bericht.im_temporaeren_ordner);
  EXPECT_EQ(bericht.text,
            "Etwas ging schief\n\nBitte diesen Bericht per E-Mail an " + std::string(app::Supportadresse) +
                " schicken.\n\nDatenordner ist erreichbar: nein");

  // This folder does not exist yet either, but it can be created, and that is enough to count as
  // reachable.
  app::DatenordnerUmgebung brauchbar{.datenordner = (ordner() / "daten").string()};
  bericht = app::startfehlerbericht("x", brauchbar, ordner() / "tmp");
  EXPECT_EQ(bericht.ordner, ordner() / "daten");
  EXPECT_FALSE(bericht.im_temporaeren_ordner);
  EXPECT_TRUE(bericht.text.ends_with("Datenordner ist erreichbar: ja"));
}

// Im gemeinsamen temporaeren Ordner folgt der Bericht keinem Verweis, den ein anderer
// Benutzer als "Kadu-Tool" hingelegt hat; stderr sagt, dass es keinen Bericht gibt.
TEST_F(Startfehler, KeinBerichtUeberEinenVerweisImTemporaerenOrdner) {
  schreibe(ordner() / "datei", "");
  fs::create_directories(ordner() / "tmp");
  fs::create_directories(ordner() / "anderswo");
  fs::create_directory_symlink(ordner() / "anderswo", ordner() / "tmp" / "Kadu-Tool");
  // melde_startfehler takes only the message, so both the data folder and the temporary folder
  // have to be steered through the environment.
  const testhilfen::Umgebung daten("KADU_DATENORDNER", (ordner() / "datei" / "daten").c_str());
  const testhilfen::Umgebung tmp("TMPDIR", (ordner() / "tmp").c_str());
  testing::internal::CaptureStderr();
  app::melde_startfehler("Etwas ging schief");
  const std::string fehler = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fehler.starts_with("Kein Startfehlerbericht geschrieben: Dateifehler: ")) << fehler;
  // An empty target folder shows that nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(ordner() / "anderswo"));
}

TEST_F(Startfehler, SicherungsfehlerErstOhneDannMitProtokoll) {
  const auto fehler = kadu_daten::DatenFehler::veranstaltung("Platte voll");
  testing::internal::CaptureStderr();
  // Without a global data folder the message goes to stderr only. This half needs a process in
  // which no earlier test has set that folder, because the first value sticks.
  app::melde_sicherungsfehler(fehler);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Automatische Sicherung fehlgeschlagen: Platte voll\n");
  EXPECT_FALSE(fs::exists(ordner() / "protokoll"));

  app::setze_globaler_datenordner(ordner());
  app::setze_globaler_datenordner(ordner() / "zweiter");  // nur das erste Setzen gilt
  testing::internal::CaptureStderr();
  app::melde_sicherungsfehler(fehler);
  // The capture only keeps the output out of the test log; the check is on the log file.
  testing::internal::GetCapturedStderr();
  const std::string zeile = lies(ordner() / "protokoll" / "kadu-tool.log");
  // Only the end of the line is compared, because what precedes the level is not fixed here.
  EXPECT_TRUE(zeile.ends_with(" ERROR [kadu_tool.sicherung] Automatische Sicherung fehlgeschlagen: Platte voll\n"))
      << zeile;
}

TEST(WarteAufServer, VerbindungOderFrist) {
  // The handler sends nothing, so an accepted connection alone must be enough for success.
  app_test::Testserver server([](int, const std::string&) {});
  EXPECT_TRUE(app::warte_auf_server(server.port()));
  std::uint16_t frei;
  {
    app_test::Testserver weg([](int, const std::string&) {});
    frei = weg.port();
  }
  // The steady clock keeps the measurement independent of changes to the system time.
  const auto anfang = std::chrono::steady_clock::now();
  // A refused connection must not end the wait early: the call has to use up the full 150 ms
  // before it returns false.
  EXPECT_FALSE(app::warte_auf_server(frei, std::chrono::milliseconds(150), std::chrono::milliseconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - anfang, std::chrono::milliseconds(150));
  EXPECT_EQ(app::fenster_url(8765), "http://127.0.0.1:8765/");
}

// Der Schluessel aus KADU_DB_KEY steht danach nirgends mehr im Umgebungsblock, den
// jeder Prozess des Benutzers in /proc/<pid>/environ liest. Das Testprogramm startet
// sich dafuer selbst mit der Variablen in seiner ersten Umgebung (zweimal, wie ein
// doppelter Eintrag): nur so liegt sie im Block, den der Kern beim Start anlegt.
constexpr const char* KindMarke = "KADU_TEST_UMGEBUNGSKIND";
// Four characters plus sixty nines give 64 hex characters, the length of a real key, in a pattern
// that is easy to search for.
const std::string GeheimerWert = "7f3a" + std::string(60, '9');

TEST(Umgebungsschluessel, NichtMehrInProcEnviron) {
  // The same test body plays both roles. The child's filter selects this test again, and without
  // the marker it would take the parent path and start yet another child.
  if (std::getenv(KindMarke) != nullptr) {
    // Im Kind: nehmen, melden, warten, bis der Elternprozess gelesen hat.
    const auto wert = app::nimm_schluessel_aus_umgebung();
    const std::string eigene = lies("/proc/self/environ");
    // Finding PATH= rules out a false success from an empty read, and shows that the rest of the
    // block survived the removal.
    const bool sauber = wert == GeheimerWert && std::getenv("KADU_DB_KEY") == nullptr &&
                        eigene.find(GeheimerWert) == std::string::npos && eigene.find("PATH=") != std::string::npos;
    const char antwort = sauber ? 'j' : 'n';
    (void)!::write(3, &antwort, 1);
    // Nothing is ever written to this pipe. The read ends when the parent closes its end, and
    // until then the child stays alive so that its /proc entry can be read.
    char ende = 0;
    (void)!::read(0, &ende, 1);
    // _Exit leaves at once, without the test framework's summary or exit handlers. Status 3
    // repeats the verdict that was sent as 'n'.
    std::_Exit(sauber ? 0 : 3);
  }
  int hin[2], zurueck[2];
  // Close-on-exec matters: if the child inherited hin[1], its own standard input would never reach
  // the end, and it would wait forever.
  ASSERT_EQ(::pipe2(hin, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(zurueck, O_CLOEXEC), 0);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  // Die Standardausgabe gehoert dem Testprogramm des Kinds: Antwort auf 3, Warten auf
  // der Standardeingabe. Erst weit weg gelegt: sonst traefe ein dup2 ein Ende des anderen Rohrs.
  const int lesen = ::fcntl(hin[0], F_DUPFD_CLOEXEC, 20);
  const int schreiben = ::fcntl(zurueck[1], F_DUPFD_CLOEXEC, 20);
  ASSERT_GE(lesen, 20);
  ASSERT_GE(schreiben, 20);
  // dup2 clears close-on-exec on the target, so of all the pipe ends only 0 and 3 survive the
  // exec.
  posix_spawn_file_actions_adddup2(&aktionen, lesen, 0);
  posix_spawn_file_actions_adddup2(&aktionen, schreiben, 3);
  // These strings must stay alive until posix_spawn returns, because argv and envp only hold
  // pointers into them.
  const std::string filter = "--gtest_filter=Umgebungsschluessel.NichtMehrInProcEnviron";
  const std::string eintrag = "KADU_DB_KEY=" + GeheimerWert;
  const std::string marke = std::string(KindMarke) + "=1";
  const std::string pfad = "PATH=/usr/bin:/bin";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  // The key entry stands in the block twice, so clearing just the first match would leave the
  // value visible.
  char* envp[] = {const_cast<char*>(pfad.c_str()), const_cast<char*>(eintrag.c_str()), const_cast<char*>(marke.c_str()),
                  const_cast<char*>(eintrag.c_str()), nullptr};
  pid_t kind = 0;
  const int f = ::posix_spawn(&kind, "/proc/self/exe", &aktionen, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&aktionen);
  // The parent must drop its copies of the write end. Otherwise the read below would block forever
  // if the child died without answering, instead of returning 0.
  for (int fd : {hin[0], zurueck[1], lesen, schreiben}) ::close(fd);
  ASSERT_EQ(f, 0);

  char antwort = 0;
  // Receiving the byte also sets the order: the child has removed the key before its environment
  // is read from outside.
  EXPECT_EQ(::read(zurueck[0], &antwort, 1), 1);
  // Ein anderer Prozess liest den Block des laufenden Kinds.
  const std::string fremd = lies("/proc/" + std::to_string(kind) + "/environ");
  // Finding the marker shows that the block was really read; without it, the missing key would
  // prove nothing.
  EXPECT_NE(fremd.find(marke), std::string::npos) << "Umgebung des Kinds nicht gelesen";
  EXPECT_EQ(fremd.find(GeheimerWert), std::string::npos);
  EXPECT_EQ(antwort, 'j');
  ::close(hin[1]);
  ::close(zurueck[0]);
  int status = 0;
  // The child exits only after hin[1] is closed, so waiting any earlier would block both
  // processes.
  ASSERT_EQ(::waitpid(kind, &status, 0), kind);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
