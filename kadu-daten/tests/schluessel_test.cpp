/*
 * Follows a database key from validation through loading, creation and replacement to the decision
 * made at program start. A usable environment value goes before the key file; the file is read
 * when that value is null, empty or not UTF-8. schluessel_beim_start builds on the same rules and
 * either returns the stored key, stores a new one, or hands out a key for this run alone. The
 * fixture's tests share the path of the key file and a clock whose time ends up in the names of
 * kept copies. The last test lets twenty processes race through the first start.
 */
#include "kadu-daten/ordner/schluessel.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "testhilfen/datenbank.hpp"
#include "test_hilfen.hpp"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;

const std::string Hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The tail shared by the format errors; the part before it names the source, either the file path
// or the environment variable.
const std::string Format = " hat nicht das erwartete Format (64 Hex-Zeichen).";

class Schluessel : public kadu_test::TempOrdner {
 protected:
  // Must be the place where schluessel_beim_start looks inside the data folder, since the tests
  // prepare and read the file through this path.
  fs::path datei() const { return ordner() / ".db_schluessel"; }
  // Not moved by these tests, so repeated replacements fall into the same second and their names
  // collide.
  kadu_test::StellbareUhr uhr;
};

TEST(SchluesselPruefen, NurGenau64HexZeichen) {
  // Whitespace around the key is cut off, and the trimmed text is what comes back.
  EXPECT_EQ(pruefe_schluessel(" " + Hex64 + "\n"), Hex64);
  std::string gross = Hex64;
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(pruefe_schluessel(gross), gross);
  // The "g", the inner blank and the "0x" case all have exactly 64 characters, so a check of the
  // length alone would let them through.
  for (const std::string& falsch : {Hex64.substr(1), Hex64 + "a", "g" + Hex64.substr(1), Hex64.substr(0, 30) + " " +
                                    Hex64.substr(31), "0x" + Hex64.substr(2), std::string()}) {
    auto e = pruefe_schluessel(falsch);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(),
              "Das ist kein gültiger Datenbank-Schlüssel (muss aus genau 64 Hex-Zeichen bestehen, wie er z. B. "
              "beim Schlüssel anzeigen erscheint).");
  }
}

TEST_F(Schluessel, LaedtAusDerDatei) {
  struct Fall {
    std::string inhalt;
    std::string erwartet;  // leer: Formatfehler
  };
  const Fall faelle[] = {
      {Hex64 + "\n", Hex64},
      {"\n  " + Hex64 + "  \n\n", Hex64},
      {"ABCDEF" + Hex64.substr(6), "ABCDEF" + Hex64.substr(6)},
      {Hex64.substr(1) + "\n", ""},
      {Hex64 + "0", ""},
      {"0x" + Hex64, ""},
      {"", ""},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.inhalt);
    schreibe(datei(), fall.inhalt);
    auto s = lade_schluessel(datei(), nullptr);
    // An empty file counts as present and gives the format error; the "Kein Datenbank-Schluessel
    // gefunden" text further down belongs to a file that does not exist.
    if (fall.erwartet.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), "Der Datenbank-Schluessel aus " + datei().string() + Format);
    } else {
      EXPECT_EQ(s, fall.erwartet);
    }
  }
  // The byte 0xFF cannot occur in UTF-8. The failure is reported as a file error, not as a key of
  // the wrong form.
  schreibe(datei(), "\xFF" + Hex64);
  auto kein_utf8 = lade_schluessel(datei(), nullptr);
  ASSERT_FALSE(kein_utf8);
  EXPECT_EQ(kein_utf8.error().art(), DatenFehlerArt::Datei);

  fs::remove(datei());
  auto fehlt = lade_schluessel(datei(), nullptr);
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().text(), "Kein Datenbank-Schluessel gefunden (" + datei().string() + " fehlt).");
}

TEST_F(Schluessel, UmgebungsvariableGewinntAuchUngueltig) {
  schreibe(datei(), Hex64);
  const std::string anderer(64, 'F');
  EXPECT_EQ(lade_schluessel(datei(), ""), Hex64);
  EXPECT_EQ(lade_schluessel(datei(), "\xFF\xFE"), Hex64);  // kein UTF-8: wie nicht gesetzt
  EXPECT_EQ(lade_schluessel(datei(), (" " + anderer + " ").c_str()), anderer);

  // Leerzeichen sind gesetzt und nicht leer, also der Formatfehler.
  auto leer = lade_schluessel(datei(), "   ");
  // The file holds a valid key, yet the start neither falls back to it nor makes up a new one: a
  // wrongly set variable has to surface.
  auto start = schluessel_beim_start(ordner(), uhr.uhr(), "   ");
  ASSERT_FALSE(leer);
  EXPECT_EQ(leer.error().text(), "Der Datenbank-Schluessel aus Umgebungsvariable KADU_DB_KEY" + Format);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().text(), leer.error().text());
}

TEST(SchluesselErzeugen, KleineHexZiffernUndZufaellig) {
  auto a = erzeuge_schluessel();
  auto b = erzeuge_schluessel();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(pruefe_schluessel(*a), *a);
  // Stricter than pruefe_schluessel, which also accepts upper case: generated keys use lower-case
  // digits.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST_F(Schluessel, ErsetzenBehaeltJedeKopieMitModus0600) {
  // With an empty umask nothing is masked away, so mode 0600 has to come from the code under test
  // and not from the environment.
  const mode_t alt = ::umask(0);
  const std::string zwei(64, '2'), drei(64, '3'), vier(64, '4');
  auto erste = ersetze_schluesseldatei(datei(), Hex64, uhr.uhr());
  ASSERT_TRUE(erste);
  // Two layers: the result says whether the replacement worked, the optional inside holds the path
  // of the kept copy. Here there was no earlier file, hence success without a path.
  EXPECT_EQ(*erste, std::nullopt);
  EXPECT_EQ(lies(datei()), Hex64 + "\n");
  EXPECT_EQ(kadu_test::rechte(datei()), 0600u);

  // Drei Ersetzungen in derselben Sekunde: keine Kopie ueberschreibt eine andere.
  auto k1 = ersetze_schluesseldatei(datei(), " " + zwei + "\n", uhr.uhr());
  auto k2 = ersetze_schluesseldatei(datei(), drei, uhr.uhr());
  auto k3 = ersetze_schluesseldatei(datei(), drei, uhr.uhr());  // gleicher Schluessel: trotzdem eine Kopie
  ::umask(alt);
  ASSERT_TRUE(k1 && *k1 && k2 && *k2 && k3 && *k3);
  EXPECT_EQ((*k1)->filename(), ".db_schluessel.vorherig-2026-06-27_09-05-03");
  EXPECT_EQ((*k2)->filename(), ".db_schluessel.vorherig-2026-06-27_09-05-03_1");
  EXPECT_EQ((*k3)->filename(), ".db_schluessel.vorherig-2026-06-27_09-05-03_2");
  // A copy holds the key that was in force before its replacement: k1 the first key, k2 the twos
  // (stored trimmed, although passed with blank and newline), k3 the threes.
  EXPECT_EQ(lies(**k1), Hex64 + "\n");
  EXPECT_EQ(lies(**k2), zwei + "\n");
  EXPECT_EQ(lies(**k3), drei + "\n");
  for (const auto& k : {**k1, **k2, **k3, datei()}) EXPECT_EQ(kadu_test::rechte(k), 0600u) << k;
  EXPECT_EQ(lade_schluessel(datei(), nullptr), drei);
  EXPECT_EQ(kadu_test::dateinamen(ordner()).size(), 4u);  // keine temporaeren Reste

  // Ein ungueltiger Schluessel aendert nichts.
  auto falsch = ersetze_schluesseldatei(datei(), vier.substr(1), uhr.uhr());
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().art(), DatenFehlerArt::Schluessel);
  EXPECT_EQ(lies(datei()), drei + "\n");
  EXPECT_EQ(kadu_test::dateinamen(ordner()).size(), 4u);

  // Unter einer gewoehnlichen Datei laesst sich kein Ordner anlegen.
  auto unter = ersetze_schluesseldatei(datei() / "x" / ".db_schluessel", vier, uhr.uhr());
  ASSERT_FALSE(unter);
  EXPECT_EQ(unter.error().art(), DatenFehlerArt::Datei);
}

TEST_F(Schluessel, BeimStart) {
  // Leerer Datenordner: ein neuer Schluessel wird geschrieben und zurueckgelesen.
  auto neu = schluessel_beim_start(ordner(), uhr.uhr(), nullptr);
  ASSERT_TRUE(neu) << neu.error().text();
  EXPECT_FALSE(neu->nur_fuer_diesen_lauf);
  EXPECT_EQ(lies(datei()), neu->schluessel + "\n");

  // Vorhandene Datei: sie gilt und bekommt Modus 0600.
  ::chmod(datei().c_str(), 0644);
  auto wieder = schluessel_beim_start(ordner(), uhr.uhr(), "");
  ASSERT_TRUE(wieder);
  EXPECT_EQ(wieder->schluessel, neu->schluessel);
  EXPECT_EQ(kadu_test::rechte(datei()), 0600u);

  // Eine leere Schluesseldatei neben vorhandenen Datenbanken: Schluessel nur fuer diesen Lauf.
  schreibe(datei(), "\n");
  // The one-byte file is enough to count as an existing database. A newly stored key could not
  // open databases made under a lost one, so the key file stays as it is.
  schreibe(ordner() / "veranstaltungen" / "herbst" / "kadu.db", "x");
  auto lauf = schluessel_beim_start(ordner(), uhr.uhr(), nullptr);
  ASSERT_TRUE(lauf);
  EXPECT_TRUE(lauf->nur_fuer_diesen_lauf);
  EXPECT_NE(lauf->schluessel, neu->schluessel);
  EXPECT_EQ(lies(datei()), "\n");

  EXPECT_EQ(schluessel_beim_start(ordner(), uhr.uhr(), Hex64.c_str())->schluessel, Hex64);
}

// Zwanzig Starts zugleich auf einem leeren Datenordner: einer schreibt die
// Schluesseldatei, alle anderen nehmen diesen Schluessel, und jede Datenbank, die
// ein Start anlegt, oeffnet sich mit dem gespeicherten Schluessel.
TEST_F(Schluessel, GleichzeitigeErsteStartsTeilenEinenSchluessel) {
  constexpr int Anzahl = 20;
  // The pipe is the starting gun: the children block in read until the last write end is closed
  // and end-of-file wakes them together. A child must close its own copy of the write end first,
  // or that moment would not come.
  int los[2];
  ASSERT_EQ(::pipe(los), 0);
  std::vector<std::unique_ptr<kadu_test::Kindprozess>> starts;
  for (int i = 0; i < Anzahl; ++i) {
    starts.push_back(std::make_unique<kadu_test::Kindprozess>([&, i] {
      ::close(los[1]);
      char c;
      (void)::read(los[0], &c, 1);
      auto start = schluessel_beim_start(ordner(), uhr.uhr(), nullptr);
      // Another child may already have created its database while this one is still starting. It
      // must then find the stored key and not slip into the case of a key for one run. Exit code 1
      // stands for that, 2 for a failed database.
      if (!start || start->nur_fuer_diesen_lauf) return 1;
      const fs::path db = ordner() / "veranstaltungen" / ("v" + std::to_string(i)) / "kadu.db";
      fs::create_directories(db.parent_path());
      if (!testhilfen::migrierte_datenbank(db, start->schluessel)) return 2;
      return 0;
    }));
  }
  ::close(los[0]);
  ::close(los[1]);
  // All children must have ended before the key and the databases are examined.
  for (auto& start : starts) EXPECT_EQ(start->warte(), 0);
  auto gespeichert = lade_schluessel(datei(), nullptr);
  ASSERT_TRUE(gespeichert) << gespeichert.error().text();
  EXPECT_EQ(kadu_test::rechte(datei()), 0600u);
  for (int i = 0; i < Anzahl; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(pruefe_datenbank(ordner() / "veranstaltungen" / ("v" + std::to_string(i)) / "kadu.db", *gespeichert,
                                 Neuanlage::Verboten));
  }
  // Kein Start hat eine Schluesseldatei ersetzt oder eine temporaere liegen lassen.
  EXPECT_EQ(kadu_test::dateinamen(ordner()), (std::vector<std::string>{".db_schluessel", "veranstaltungen"}));
}

}  // namespace
}  // namespace kadu_daten
