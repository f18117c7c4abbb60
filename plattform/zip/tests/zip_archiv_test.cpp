/*
 * Checks writer and reader against each other and against the raw archive bytes, which the test
 * helpers take apart independently of libzip_archiv's own classes. baue() produces the archives in
 * memory; some tests then falsify checksum or size fields before reading. Extraction goes into a
 * fresh folder per test, and its listing shows whether a failed run left a file behind.
 */
#include "plattform/zip/zip_archiv.hpp"

#include "testhilfen/ordner.hpp"
#include "testhilfen/zip.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace zip_archiv {
namespace {

namespace fs = std::filesystem;
using testhilfen::dateinamen;
using testhilfen::lies;
using testhilfen::schreibe;
using testhilfen::zentralverzeichnis;

class Zip : public testhilfen::TempOrdner {};

// Bytes, die sich nicht verkleinern lassen.
std::string zufallsbytes(std::size_t anzahl) {
  // The fixed seed gives the same bytes in each run; of every 32-bit number only the lowest 8 bits
  // are kept.
  std::mt19937 erzeuger(42);
  std::string bytes(anzahl, '\0');
  for (char& b : bytes) b = static_cast<char>(erzeuger());
  return bytes;
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failed close
// the caller gets an empty string and fails when opening it.
std::string baue(const std::vector<std::pair<std::string, std::string>>& eintraege) {
  auto schreiber = ZipSchreiber::neu();
  EXPECT_TRUE(schreiber);
  for (const auto& [name, inhalt] : eintraege) EXPECT_TRUE(schreiber->fuege_hinzu(name, inhalt));
  auto bytes = schreiber->abschliessen();
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().meldung);
  return bytes.value_or("");
}

TEST_F(Zip, SchreibtFlachDeflateUnd1980UndLiestZurueck) {
  // Zufallsbytes lassen sich nicht verkleinern; auch sie muessen deflate bleiben.
  const std::string bild = zufallsbytes(5000);
  // 300000 equal bytes shrink to very little, so the archive stays below 20000 bytes even with
  // 5000 incompressible ones in it.
  const std::string gross(300000, 'x');
  const std::string zip = baue({{"daten.db", gross}, {"liste.json", "{}"}, {"bild.png", bild}});

  const auto verzeichnis = zentralverzeichnis(zip);
  ASSERT_EQ(verzeichnis.size(), 3u);
  EXPECT_EQ(testhilfen::eintragsnamen(zip),
            (std::vector<std::string>{"daten.db", "liste.json", "bild.png"}));
  for (const auto& e : verzeichnis) {
    SCOPED_TRACE(e.name);
    // Method 8 is deflate; 0 would mean stored.
    EXPECT_EQ(e.methode, 8);
    // Year 0 since 1980, month 1, day 1: (0 << 9) | (1 << 5) | 1 = 33 = 0x21.
    EXPECT_EQ(e.dos_datum, 0x21);  // 1980-01-01
    EXPECT_EQ(e.dos_zeit, 0);
    EXPECT_EQ(e.extra_laenge, 0);  // keine eigene Zeit in Zusatzfeldern
    EXPECT_EQ(e.hersteller >> 8, 3);  // Unix
    // The upper half of the external attributes carries the Unix mode, here a regular file with
    // rw-r--r--.
    EXPECT_EQ(e.attribute >> 16, 0100644u);
  }
  EXPECT_LT(zip.size(), 20000u);

  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  EXPECT_EQ(leser->eintragsnamen(), testhilfen::eintragsnamen(zip));
  const auto index = leser->finde("daten.db");
  ASSERT_TRUE(index);
  ASSERT_TRUE(leser->entpacke(*index, ordner() / "daten.db", gross.size()));
  EXPECT_EQ(lies(ordner() / "daten.db"), gross);
  EXPECT_EQ(leser->lies(*leser->finde("bild.png"), 1 << 20).value(), bild);
  // Only the target is listed, so the temporary file was renamed and not copied.
  EXPECT_EQ(dateinamen(ordner()), std::vector<std::string>{"daten.db"});
}

TEST_F(Zip, EintragInStueckenGelesen) {
  const std::string text = zufallsbytes(1000);
  const std::string zip = baue({{"a", "x"}, {"ordner/", ""}, {"b", text}});
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  EXPECT_EQ(leser->anzahl(), 3u);
  auto eintrag = leser->oeffne_eintrag(2);
  ASSERT_TRUE(eintrag);
  std::string gelesen;
  // 7 does not divide 1000: after 142 full pieces 6 bytes remain, so a short read before the end
  // is covered as well.
  std::array<char, 7> puffer{};
  for (;;) {
    auto n = eintrag->lies(puffer);
    ASSERT_TRUE(n) << n.error().meldung;
    ASSERT_LE(*n, puffer.size());
    if (*n == 0) break;
    gelesen.append(puffer.data(), *n);
  }
  EXPECT_EQ(gelesen, text);
  // Limit 0 admits an empty entry, because only more than the limit is refused.
  EXPECT_EQ(leser->lies(1, 0).value(), "");  // ein Ordner ist ein leerer Eintrag
  // Three entries have the indices 0 to 2, so 3 is the first invalid one.
  auto fehlt = leser->oeffne_eintrag(3);
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().meldung, "Invalid argument");
}

TEST_F(Zip, LeeresArchivIstGueltig) {
  const std::string zip = baue({});
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  EXPECT_TRUE(leser->eintragsnamen().empty());
}

// Directory, case and a leading "../" each make a different name; only the complete stored name
// matches.
TEST_F(Zip, FindetNurDenGenauenFlachenNamen) {
  const std::string zip = baue({{"ordner/daten.db", "a"}, {"DATEN.DB", "b"}, {"../bild.png", "c"}});
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  EXPECT_FALSE(leser->finde("daten.db"));
  EXPECT_FALSE(leser->finde("bild.png"));
  EXPECT_TRUE(leser->finde("ordner/daten.db"));
}

TEST_F(Zip, FalscheCrcUndKeinZipWerdenAbgelehnt) {
  std::string zip = baue({{"daten.db", std::string(10000, 'd')}, {"liste.json", "{}"}});
  testhilfen::verfaelsche_crc(zip, "daten.db");
  // Opening still succeeds: the checksum is compared only when the entry has been read to its end.
  // By then data is already in the temporary file, which is why the empty folder is checked.
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  auto entpackt = leser->entpacke(*leser->finde("daten.db"), ordner() / "daten.db", 1 << 20);
  ASSERT_FALSE(entpackt);
  EXPECT_EQ(entpackt.error().art, EntpackFehlerArt::Zip);
  EXPECT_TRUE(dateinamen(ordner()).empty());  // nichts Halbes liegt herum

  EXPECT_FALSE(ZipLeser::oeffne("kein ZIP, nur Text"));
  // The central directory sits at the end of a ZIP, so half a file has lost it.
  EXPECT_FALSE(ZipLeser::oeffne(zip.substr(0, zip.size() / 2)));
}

TEST_F(Zip, EintragUeberDerGrenzeWirdNichtGeschrieben) {
  // Zehn Megabyte Nullen packen auf wenige Kilobyte: eine kleine Zip-Bombe.
  const std::string bombe = baue({{"daten.db", std::string(10 << 20, '\0')}});
  ASSERT_LT(bombe.size(), 20000u);
  auto leser = ZipLeser::oeffne(bombe);
  ASSERT_TRUE(leser);
  const auto index = *leser->finde("daten.db");

  // The declared 10 MiB exceed the limit of 1 MiB, so this is refused from the size field, before
  // any data is unpacked.
  auto entpackt = leser->entpacke(index, ordner() / "daten.db", 1 << 20);
  ASSERT_FALSE(entpackt);
  EXPECT_EQ(entpackt.error().art, EntpackFehlerArt::ZuGross);
  EXPECT_TRUE(dateinamen(ordner()).empty());
  EXPECT_EQ(leser->lies(index, 1 << 20).error().art, EntpackFehlerArt::ZuGross);
  // Genau an der Grenze geht es noch.
  EXPECT_TRUE(leser->entpacke(index, ordner() / "daten.db", 10 << 20));
  EXPECT_EQ(fs::file_size(ordner() / "daten.db"), 10u << 20);
}

// Die angegebene Groesse kann luegen: auch dann bricht das Lesen an der Grenze ab.
TEST_F(Zip, GelogeneGroesseHaeltDieGrenzeNichtAuf) {
  std::string zip = baue({{"daten.db", std::string(4 << 20, 'a')}});
  for (const auto& e : zentralverzeichnis(zip)) {
    // Unkomprimierte Groesse auf 100 Bytes setzen, im zentralen Verzeichnis und lokal.
    for (std::size_t stelle : {e.crc_stelle + 8, e.lokal_stelle + 22}) {
      // The size field is little-endian with four bytes, so 100, 0, 0, 0 reads as 100. In the
      // central directory it follows the CRC and the compressed size, 4 bytes each, hence the
      // offset 8.
      zip[stelle] = 100;
      zip[stelle + 1] = zip[stelle + 2] = zip[stelle + 3] = 0;
    }
  }
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  // The claimed 100 bytes pass the early check; the count of bytes really unpacked has to stop at
  // 1 MiB of the 4 MiB.
  auto entpackt = leser->entpacke(0, ordner() / "daten.db", 1 << 20);
  ASSERT_FALSE(entpackt);
  EXPECT_EQ(entpackt.error().art, EntpackFehlerArt::ZuGross) << entpackt.error().meldung;
  EXPECT_TRUE(dateinamen(ordner()).empty());
}

TEST_F(Zip, SchreibfehlerDesZielsWirdGemeldet) {
  const std::string zip = baue({{"daten.db", "inhalt"}});
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  schreibe(ordner() / "datei", "x");
  // The temporary file is created beside the target, so already that open fails, before the entry
  // is read.
  auto entpackt = leser->entpacke(0, ordner() / "datei" / "daten.db", 1 << 20);  // unter einer Datei: ENOTDIR
  ASSERT_FALSE(entpackt);
  EXPECT_EQ(entpackt.error().art, EntpackFehlerArt::Schreiben);
  EXPECT_EQ(entpackt.error().system, std::errc::not_a_directory);
}

}  // namespace
}  // namespace zip_archiv
