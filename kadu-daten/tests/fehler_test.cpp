/*
 * Checks how DatenFehler turns a failure into its strings (text, diagnose and vollstaendig) and
 * how it classifies what the failure means for the stored data. The tests build errors through the
 * factory functions, put them in a table beside the expected results and run one loop over it.
 * Text and diagnosis are compared separately because they can diverge: for a full disk the text
 * becomes a fixed sentence, while the diagnosis keeps code, message and path.
 */
#include "kadu-daten/grundlagen/fehler.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace kadu_daten {
namespace {

using namespace std::string_literals;

TEST(DatenFehler, AnzeigeUndDiagnose) {
  struct Fall {
    DatenFehler fehler;
    std::string text;
    std::string diagnose;
  };
  const Fall faelle[] = {
      {DatenFehler::wert("disziplin.kategorie", "ABC"), "Unerwarteter Wert \"ABC\" in disziplin.kategorie",
       "Wert { spalte: \"disziplin.kategorie\", wert: \"ABC\" }"},
      {DatenFehler::wert("schueler.geschlecht", "a\"b\\c\n\r\t\x01\x7f\0ü"s),
       "Unerwarteter Wert \"a\\\"b\\\\c\\n\\r\\t\\u{1}\\u{7f}\\0ü\" in schueler.geschlecht",
       "Wert { spalte: \"schueler.geschlecht\", wert: \"a\\\"b\\\\c\\n\\r\\t\\u{1}\\u{7f}\\0ü\" }"},
      {DatenFehler::falscher_schluessel(),
       "Die Datenbank laesst sich mit diesem Schluessel nicht oeffnen (falscher Schluessel oder keine "
       "Kadu-Tool-Datenbank).",
       "FalscherSchluessel"},
      {veranstaltungsfehler("Bitte \"x\"."), "Bitte \"x\".", "Veranstaltung(\"Bitte \\\"x\\\".\")"},
      {DatenFehler::schluessel("S"), "S", "Schluessel(\"S\")"},
      {DatenFehler::sqlite(1, "no such table: x"), "Datenbankfehler: no such table: x",
       "Sqlite(SqliteFehler { code: 1, meldung: \"no such table: x\" })"},
  };
  for (const auto& fall : faelle) {
    EXPECT_EQ(fall.fehler.text(), fall.text);
    EXPECT_EQ(fall.fehler.diagnose(), fall.diagnose);
    // The full form is the diagnosis, a line break and then the text, so the two strings above
    // determine it completely.
    EXPECT_EQ(fall.fehler.vollstaendig(), fall.diagnose + "\n" + fall.text);
  }
  const auto datei = DatenFehler::datei_errno(ENOENT);
  EXPECT_EQ(datei.art(), DatenFehlerArt::Datei);
  // For ENOENT just the prefixes are pinned, which leaves the wording behind them free.
  EXPECT_TRUE(datei.text().starts_with("Dateifehler: ")) << datei.text();
  EXPECT_TRUE(datei.diagnose().starts_with("Datei(")) << datei.diagnose();
}

// Voll sind Platte und Datenbank, wie immer die Engine oder das System es meldet; der
// Anzeigetext sagt es, die Diagnose behaelt Code, Meldung und Datei.
TEST(DatenFehler, VollerDatentraegerHatEinenAnzeigetext) {
  struct Fall {
    DatenFehler fehler;
    bool voll;
  };
  // An extended SQLite code carries its primary code in the low eight bits: 13 | (1 << 8) is 269,
  // and 269 & 0xff is 13 again, so it counts as full too. The last row has "voll" as its message
  // and must still come out false.
  const Fall faelle[] = {
      {DatenFehler::sqlite(13, "database or disk is full"), true},
      {DatenFehler::sqlite(13 | (1 << 8), "erweitert"), true},
      {DatenFehler::datei_errno(ENOSPC, "/daten/kadu.db"), true},
      {DatenFehler::datei_errno(EDQUOT), true},
      {DatenFehler::datei(std::make_error_code(std::errc::no_space_on_device)), true},
      {DatenFehler::sqlite(10, "disk I/O error"), false},
      {DatenFehler::datei_errno(EACCES), false},
      {DatenFehler::schluessel("voll"), false},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.fehler.diagnose());
    EXPECT_EQ(fall.fehler.datentraeger_voll(), fall.voll);
    // Works in both directions: a full disk must show exactly the fixed sentence, and the other
    // errors must not show it.
    EXPECT_EQ(fall.fehler.text() == DatentraegerVollText, fall.voll) << fall.fehler.text();
  }
  EXPECT_EQ(DatenFehler::sqlite(13, "database or disk is full").diagnose(),
            "Sqlite(SqliteFehler { code: 13, meldung: \"database or disk is full\" })");
  // The fixed sentence does not name the file, so the path has to survive in the diagnosis.
  EXPECT_TRUE(DatenFehler::datei_errno(ENOSPC, "/daten/kadu.db").diagnose().contains("/daten/kadu.db"));
}

// Was ein Fehler ueber den Datentraeger sagt, entscheidet die Art, nie der Text: jeder
// Ein-/Ausgabefehler der Engine (auch ein erweiterter Code, etwa das fsync, das sie beim
// Festschreiben selbst macht) ist nicht bestaetigt, ein festgeschriebener nur nicht
// sicher, bis er zurueckgenommen ist.
TEST(DatenFehler, DatentraegerfallNachArt) {
  struct Fall {
    DatenFehler fehler;
    Datentraegerfall fall;
    std::string_view text;
  };
  // These four share primary code 10 in the low byte and differ above it: 1034, 266, 1290 and
  // 5386. Comparing the whole code with 10 would miss all of them.
  constexpr int IoerrFsync = 10 | (4 << 8), IoerrRead = 10 | (1 << 8), IoerrDirFsync = 10 | (5 << 8),
                IoerrShmMap = 10 | (21 << 8);
  // An empty third field means that the row leaves the text unchecked. An error from ungesichert
  // changes both its case and its text once zurueckgenommen is applied.
  const Fall faelle[] = {
      {DatenFehler::sqlite(10, "disk I/O error"), Datentraegerfall::NichtBestaetigt, UngesichertText},
      {DatenFehler::sqlite(IoerrFsync, "disk I/O error"), Datentraegerfall::NichtBestaetigt, UngesichertText},
      {DatenFehler::sqlite(IoerrRead, "disk I/O error"), Datentraegerfall::NichtBestaetigt, UngesichertText},
      {DatenFehler::sqlite(IoerrDirFsync, "disk I/O error"), Datentraegerfall::NichtBestaetigt, UngesichertText},
      {DatenFehler::sqlite(IoerrShmMap, "disk I/O error"), Datentraegerfall::NichtBestaetigt, UngesichertText},
      {DatenFehler::sqlite(13, "database or disk is full"), Datentraegerfall::Voll, DatentraegerVollText},
      {DatenFehler::datei_errno(ENOSPC), Datentraegerfall::Voll, DatentraegerVollText},
      {DatenFehler::datei_errno(EIO, "/daten/kadu.db"), Datentraegerfall::NichtBestaetigt, ""},
      {DatenFehler::ungesichert("fsync des WAL"), Datentraegerfall::NichtSicher, GespeichertNichtSicherText},
      {DatenFehler::ungesichert("fsync des WAL").zurueckgenommen(), Datentraegerfall::NichtBestaetigt,
       UngesichertText},
      {DatenFehler::unbestaetigt("Checkpoint"), Datentraegerfall::NichtBestaetigt, UngesichertText},
      {DatenFehler::sqlite(11, "database disk image is malformed"), Datentraegerfall::Keiner, ""},
      {DatenFehler::sqlite(5, "database is locked"), Datentraegerfall::Keiner, ""},
      {DatenFehler::datei_errno(EACCES), Datentraegerfall::Keiner, ""},
      {veranstaltungsfehler("disk I/O error"), Datentraegerfall::Keiner, ""},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.fehler.diagnose());
    EXPECT_EQ(fall.fehler.datentraegerfall(), fall.fall);
    if (!fall.text.empty()) {
      EXPECT_EQ(fall.fehler.text(), fall.text);
    }
    // In a storage case the engine's own wording must not reach the display. The second condition
    // exempts the veranstaltungsfehler row, whose message is that very phrase.
    EXPECT_FALSE(fall.fehler.text().contains("disk I/O error") && fall.fall != Datentraegerfall::Keiner)
        << fall.fehler.text();
  }
  // Die Diagnose behaelt, was die Engine sagte.
  EXPECT_TRUE(DatenFehler::sqlite(IoerrFsync, "disk I/O error").diagnose().contains("1034"))
      << DatenFehler::sqlite(IoerrFsync, "disk I/O error").diagnose();
  // The flag has to follow the case in the table: true while the change stands, false once it has
  // been taken back.
  EXPECT_TRUE(DatenFehler::ungesichert("fsync des WAL").festgeschrieben());
  EXPECT_FALSE(DatenFehler::ungesichert("fsync des WAL").zurueckgenommen().festgeschrieben());
}

}  // namespace
}  // namespace kadu_daten
