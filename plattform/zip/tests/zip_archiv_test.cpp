#include "kadu-daten/intern/zip_archiv.hpp"

#include "sicherung_hilfen.hpp"
#include "test_hilfen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"

namespace kadu_daten::intern {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;

class Zip : public kadu_test::TempOrdner {};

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
  const auto zufall = zufallsbytes(5000).value();
  const std::string bild(zufall.begin(), zufall.end());
  const std::string gross(300000, 'x');
  const std::string zip = baue({{"kadu.db", gross}, {"veranstaltung.json", "{}"}, {"schulstempel.png", bild}});

  const auto verzeichnis = kadu_test::zentralverzeichnis(zip);
  ASSERT_EQ(verzeichnis.size(), 3u);
  EXPECT_EQ(kadu_test::eintragsnamen(zip),
            (std::vector<std::string>{"kadu.db", "veranstaltung.json", "schulstempel.png"}));
  for (const auto& e : verzeichnis) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.methode, 8);
    EXPECT_EQ(e.dos_datum, 0x21);  // 1980-01-01
    EXPECT_EQ(e.dos_zeit, 0);
    EXPECT_EQ(e.extra_laenge, 0);  // keine eigene Zeit in Zusatzfeldern
    EXPECT_EQ(e.hersteller >> 8, 3);  // Unix
    EXPECT_EQ(e.attribute >> 16, 0100644u);
  }
  EXPECT_LT(zip.size(), 20000u);

  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  EXPECT_EQ(leser->eintragsnamen(), kadu_test::eintragsnamen(zip));
  const auto index = leser->finde("kadu.db");
  ASSERT_TRUE(index);
  ASSERT_TRUE(leser->entpacke(*index, ordner() / "kadu.db", gross.size()));
  EXPECT_EQ(lies(ordner() / "kadu.db"), gross);
  EXPECT_EQ(leser->lies(*leser->finde("schulstempel.png"), 1 << 20).value(), bild);
  EXPECT_EQ(kadu_test::dateinamen(ordner()), std::vector<std::string>{"kadu.db"});
}

TEST_F(Zip, LeeresArchivIstGueltig) {
  const std::string zip = baue({});
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  EXPECT_TRUE(leser->eintragsnamen().empty());
}

TEST_F(Zip, FindetNurDenGenauenFlachenNamen) {
  const std::string zip = baue({{"ordner/kadu.db", "a"}, {"KADU.DB", "b"}, {"../unterschrift.png", "c"}});
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  EXPECT_FALSE(leser->finde("kadu.db"));
  EXPECT_FALSE(leser->finde("unterschrift.png"));
  EXPECT_TRUE(leser->finde("ordner/kadu.db"));
}

TEST_F(Zip, FalscheCrcUndKeinZipWerdenAbgelehnt) {
  std::string zip = baue({{"kadu.db", std::string(10000, 'd')}, {"veranstaltung.json", "{}"}});
  kadu_test::verfaelsche_crc(zip, "kadu.db");
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  auto entpackt = leser->entpacke(*leser->finde("kadu.db"), ordner() / "kadu.db", 1 << 20);
  ASSERT_FALSE(entpackt);
  EXPECT_EQ(entpackt.error().art, EntpackFehlerArt::Zip);
  EXPECT_TRUE(kadu_test::dateinamen(ordner()).empty());  // nichts Halbes liegt herum

  EXPECT_FALSE(ZipLeser::oeffne("kein ZIP, nur Text"));
  EXPECT_FALSE(ZipLeser::oeffne(zip.substr(0, zip.size() / 2)));
}

TEST_F(Zip, EintragUeberDerGrenzeWirdNichtGeschrieben) {
  // Zehn Megabyte Nullen packen auf wenige Kilobyte: eine kleine Zip-Bombe.
  const std::string bombe = baue({{"kadu.db", std::string(10 << 20, '\0')}});
  ASSERT_LT(bombe.size(), 20000u);
  auto leser = ZipLeser::oeffne(bombe);
  ASSERT_TRUE(leser);
  const auto index = *leser->finde("kadu.db");

  auto entpackt = leser->entpacke(index, ordner() / "kadu.db", 1 << 20);
  ASSERT_FALSE(entpackt);
  EXPECT_EQ(entpackt.error().art, EntpackFehlerArt::ZuGross);
  EXPECT_TRUE(kadu_test::dateinamen(ordner()).empty());
  EXPECT_EQ(leser->lies(index, 1 << 20).error().art, EntpackFehlerArt::ZuGross);
  // Genau an der Grenze geht es noch.
  EXPECT_TRUE(leser->entpacke(index, ordner() / "kadu.db", 10 << 20));
  EXPECT_EQ(fs::file_size(ordner() / "kadu.db"), 10u << 20);
}

// Die angegebene Groesse kann luegen: auch dann bricht das Lesen an der Grenze ab.
TEST_F(Zip, GelogeneGroesseHaeltDieGrenzeNichtAuf) {
  std::string zip = baue({{"kadu.db", std::string(4 << 20, 'a')}});
  for (const auto& e : kadu_test::zentralverzeichnis(zip)) {
    // Unkomprimierte Groesse auf 100 Bytes setzen, im zentralen Verzeichnis und lokal.
    for (std::size_t stelle : {e.crc_stelle + 8, e.lokal_stelle + 22}) {
      zip[stelle] = 100;
      zip[stelle + 1] = zip[stelle + 2] = zip[stelle + 3] = 0;
    }
  }
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  auto entpackt = leser->entpacke(0, ordner() / "kadu.db", 1 << 20);
  ASSERT_FALSE(entpackt);
  EXPECT_EQ(entpackt.error().art, EntpackFehlerArt::ZuGross) << entpackt.error().meldung;
  EXPECT_TRUE(kadu_test::dateinamen(ordner()).empty());
}

TEST_F(Zip, SchreibfehlerDesZielsWirdGemeldet) {
  const std::string zip = baue({{"kadu.db", "inhalt"}});
  auto leser = ZipLeser::oeffne(zip);
  ASSERT_TRUE(leser);
  kadu_test::schreibe(ordner() / "datei", "x");
  auto entpackt = leser->entpacke(0, ordner() / "datei" / "kadu.db", 1 << 20);  // unter einer Datei: ENOTDIR
  ASSERT_FALSE(entpackt);
  EXPECT_EQ(entpackt.error().art, EntpackFehlerArt::Schreiben);
  EXPECT_EQ(entpackt.error().system, std::errc::not_a_directory);
}

}  // namespace
}  // namespace kadu_daten::intern
