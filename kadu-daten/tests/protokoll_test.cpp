/*
 * Writes log lines through an opened Protokoll and compares the resulting files byte by byte. The
 * fixture's adjustable clock supplies the time stamp, so whole lines can be compared as text.
 * Besides the line format, the tests cover rotation into numbered files, writing from several
 * threads and reading the files back as one text.
 */
#include "kadu-daten/protokoll/protokoll.hpp"

#include "test_hilfen.hpp"

#include <thread>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;

class ProtokollTest : public kadu_test::TempOrdner {
 protected:
  fs::path log() const { return ordner() / "protokoll" / "kadu-tool.log"; }
  fs::path log(int n) const { return protokoll_name_mit_nummer(log(), n); }
  kadu_test::StellbareUhr uhr;
};

TEST_F(ProtokollTest, ErsteZeileLegtOrdnerUndDateiAn) {
  const Protokoll p = protokoll_oeffnen(ordner() / "neu", uhr.uhr());
  EXPECT_FALSE(fs::exists(ordner() / "neu" / "protokoll" / "kadu-tool.log"));
  schreibe_protokollzeile(p, "INFO", "kadu_tool.anfragen", "GET / -> 200 (127.0.0.1)");
  schreibe_protokollzeile(p, "ERROR", "kadu_tool", "zwei\nZeilen");
  EXPECT_EQ(lies(ordner() / "neu" / "protokoll" / "kadu-tool.log"),
            "2026-06-27 09:05:03 INFO [kadu_tool.anfragen] GET / -> 200 (127.0.0.1)\n"
            "2026-06-27 09:05:03 ERROR [kadu_tool] zwei\nZeilen\n");
}

TEST_F(ProtokollTest, RotiertGenauAnDerGrenze) {
  const Protokoll p = protokoll_oeffnen(ordner(), uhr.uhr());
  // Die Zeile "2026-06-27 09:05:03 I [z] x\n" ist 28 Bytes lang.
  const std::string zeile = "2026-06-27 09:05:03 I [z] x\n";
  // Old size plus line is MAX - 29 + 28 = MAX - 1, so the line still fits.
  schreibe(log(), std::string(ProtokollMaxGroesse - zeile.size() - 1, 'a'));
  schreibe_protokollzeile(p, "I", "z", "x");  // ein Byte unter der Grenze: angehaengt
  EXPECT_EQ(fs::file_size(log()), ProtokollMaxGroesse - 1);
  EXPECT_FALSE(fs::exists(log(1)));

  schreibe(log(), std::string(ProtokollMaxGroesse - zeile.size(), 'b'));
  schreibe(log(1), "eins");
  schreibe(log(2), "zwei");
  schreibe(log(3), "drei");
  schreibe(log(4), "vier");
  schreibe_protokollzeile(p, "I", "z", "x");  // genau an der Grenze: erst rotieren
  // Everything moves up one number: the full file becomes 1, "eins" becomes 2, and "vier" drops
  // out because 4 is the highest number kept.
  EXPECT_EQ(lies(log()), zeile);
  EXPECT_EQ(fs::file_size(log(1)), ProtokollMaxGroesse - zeile.size());
  EXPECT_EQ(lies(log(2)), "eins");
  EXPECT_EQ(lies(log(3)), "zwei");
  EXPECT_EQ(lies(log(4)), "drei");
  EXPECT_FALSE(fs::exists(log(5)));
}

TEST_F(ProtokollTest, LeereDateiWirdNieRotiert) {
  const Protokoll p = protokoll_oeffnen(ordner(), uhr.uhr());
  schreibe(log(), "");
  // The line alone exceeds the limit, but rotating an empty file would gain no room, so it is
  // written anyway.
  schreibe_protokollzeile(p, "INFO", "kadu_tool", std::string(ProtokollMaxGroesse + 10, 'x'));
  EXPECT_FALSE(fs::exists(log(1)));
  EXPECT_GT(fs::file_size(log()), ProtokollMaxGroesse);
}

TEST_F(ProtokollTest, OhneOrdnerGehenZeilenStillVerloren) {
  schreibe(ordner() / "datei", "x");
  // A regular file stands where the parent folder should be, so the log folder cannot be created
  // and the Protokoll carries no path.
  const Protokoll p = protokoll_oeffnen(ordner() / "datei");
  EXPECT_FALSE(p.pfad());
  schreibe_protokollzeile(p, "INFO", "kadu_tool", "weg");
}

TEST_F(ProtokollTest, ParalleleZeilenBleibenGanz) {
  const Protokoll p = protokoll_oeffnen(ordner(), uhr.uhr());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&p, t] {
      for (int i = 0; i < 200; ++i) schreibe_protokollzeile(p, "INFO", "kadu_tool", std::string(50, 'a' + t));
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = lies(log());
  std::size_t zeilen = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t ende = text.find('\n', pos);
    // Must stop the test: with ende at npos, ende + 1 wraps to 0 and the loop would start over
    // forever.
    ASSERT_NE(ende, std::string::npos);
    // Time stamp and space 20, "INFO " 5, "[kadu_tool] " 12, message 50: a line torn apart by
    // another thread would have a different length.
    EXPECT_EQ(ende - pos, 20u + 5u + 12u + 50u);
    pos = ende + 1;
    ++zeilen;
  }
  EXPECT_EQ(zeilen, 800u);
}

TEST_F(ProtokollTest, LiesProtokollAeltesteZuerst) {
  EXPECT_EQ(lies_protokoll(ordner()), "");
  // Number 1 is missing on purpose: a gap does not end the reading, and higher numbers come first.
  schreibe(log(2), "zwei\n");
  schreibe(log(), "jetzt\xFF\n");
  EXPECT_EQ(lies_protokoll(ordner()), "zwei\njetzt\uFFFD\n");
  fs::create_directory(log(4));  // kein regulaere Datei: uebersprungen
  EXPECT_EQ(lies_protokoll(ordner()), "zwei\njetzt\uFFFD\n");
}

}  // namespace
}  // namespace kadu_daten
