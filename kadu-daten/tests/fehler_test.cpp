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
    EXPECT_EQ(fall.fehler.vollstaendig(), fall.diagnose + "\n" + fall.text);
  }
  const auto datei = DatenFehler::datei_errno(ENOENT);
  EXPECT_EQ(datei.art(), DatenFehlerArt::Datei);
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
    EXPECT_EQ(fall.fehler.text() == DatentraegerVollText, fall.voll) << fall.fehler.text();
  }
  EXPECT_EQ(DatenFehler::sqlite(13, "database or disk is full").diagnose(),
            "Sqlite(SqliteFehler { code: 13, meldung: \"database or disk is full\" })");
  EXPECT_TRUE(DatenFehler::datei_errno(ENOSPC, "/daten/kadu.db").diagnose().contains("/daten/kadu.db"));
}

}  // namespace
}  // namespace kadu_daten
