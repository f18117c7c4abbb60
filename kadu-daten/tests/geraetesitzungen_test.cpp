#include "kadu-daten/ordner/geraetesitzungen.hpp"

#include "kadu-daten/intern/testhaken.hpp"
#include "test_hilfen.hpp"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;

class Geraetesitzungen : public kadu_test::TempOrdner {
 protected:
  fs::path datei() const { return ordner() / "geraetesitzungen.json"; }
  // Liest und sammelt, was der Leser melden wuerde.
  std::vector<GespeicherteSitzung> lies() {
    meldungen_.clear();
    return lies_geraetesitzungen(ordner(), [this](const std::string& zeile) { meldungen_.push_back(zeile); });
  }
  std::vector<std::string> meldungen_;
};

std::string schluessel(int n) { return *sitzungsschluessel(std::string(64, static_cast<char>('a' + n))); }
const std::string Stand = *sitzungsschluessel("stand");

// Ein Eintrag, wie das Programm ihn schreibt, in einer Zeile.
std::string zeile(const std::string& s, const std::string& client, const std::string& zuletzt,
                  const std::string& stand = "\"" + Stand + "\"") {
  return R"({"schluessel": ")" + s + R"(", "client": ")" + client + R"(", "zuletzt": )" + zuletzt +
         R"(, "stand": )" + stand + "}";
}

TEST_F(Geraetesitzungen, SchreibenUndLesenNurFuerDenBesitzer) {
  const std::vector<GespeicherteSitzung> sitzungen{{schluessel(1), "127.0.0.2", 1781776800, Stand},
                                                   {schluessel(2), "fe80::1", 1781776801, schluessel(9)}};
  auto vorher = intern::ordnersynchronisierungen();
  ASSERT_TRUE(schreibe_geraetesitzungen(ordner(), sitzungen));
  EXPECT_EQ(intern::ordnersynchronisierungen() - vorher, 1u);  // das rename steht auf der Platte
  EXPECT_EQ(kadu_test::rechte(datei()), 0600u);
  EXPECT_EQ(lies(), sitzungen);
  EXPECT_TRUE(meldungen_.empty());
  // Keine Sitzung mehr: keine Datei, auch zweimal; das Entfernen steht ebenso auf der Platte.
  for (int i = 0; i < 2; ++i) {
    vorher = intern::ordnersynchronisierungen();
    ASSERT_TRUE(schreibe_geraetesitzungen(ordner(), {}));
    EXPECT_EQ(intern::ordnersynchronisierungen() - vorher, 1u);
    EXPECT_FALSE(fs::exists(datei()));
    EXPECT_TRUE(lies().empty());
    EXPECT_TRUE(meldungen_.empty());  // nichts abgelegt ist kein Fehler
  }
  EXPECT_EQ(schluessel(1).size(), 64u);
  EXPECT_EQ(*sitzungsschluessel("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Laesst sich die Datei nicht entfernen, sagt es der Fehler.
  fs::create_directories(datei() / "drin");
  EXPECT_FALSE(schreibe_geraetesitzungen(ordner(), {}));
}

TEST_F(Geraetesitzungen, NurPassendeEintraegeHoechstensDieJuengsten) {
  kadu_test::schreibe(datei(), R"({"sitzungen": [)" + zeile(schluessel(1), "127.0.0.2", "5") + ", " +
                                   zeile(schluessel(1), "127.0.0.9", "6") + ", " +  // doppelt: der erste gilt
                                   zeile(std::string(64, 'G'), "127.0.0.2", "5") + ", " +
                                   zeile(schluessel(3).substr(1), "127.0.0.2", "5") + ", " + zeile(schluessel(4), "", "5") +
                                   ", " + zeile(schluessel(5), "127.0.0.2 x", "5") + ", " +
                                   zeile(schluessel(6), "127.0.0.2", "\"5\"") + ", " +
                                   zeile(schluessel(7), "127.0.0.2", "5.5") + ", " +
                                   zeile(schluessel(8), "127.0.0.2", "5", "\"1\"") + ", " +
                                   zeile(schluessel(9), "127.0.0.2", "5", "null") + ", " +
                                   // aelter: ohne Stand, also unter keinem bestaetigt
                                   R"({"schluessel": ")" + schluessel(10) + R"(", "client": "127.0.0.2", "zuletzt": 5}, )" +
                                   "17]}");
  EXPECT_EQ(lies(), (std::vector<GespeicherteSitzung>{{schluessel(1), "127.0.0.2", 5, Stand}}));
  EXPECT_TRUE(meldungen_.empty());
  for (const char* kaputt : {"", "kaputt", "[]", R"({"sitzungen": {}})", R"({"anders": []})", R"({"sitzungen": [[[]]]})"}) {
    SCOPED_TRACE(kaputt);
    kadu_test::schreibe(datei(), kaputt);
    EXPECT_TRUE(lies().empty());
    ASSERT_EQ(meldungen_.size(), 1u);
    EXPECT_EQ(meldungen_[0], "geraetesitzungen.json bleibt ungelesen (kein gueltiger Inhalt); die anderen Geraete "
                             "geben die PIN neu ein.");
  }

  std::vector<GespeicherteSitzung> viele;
  for (int i = 0; i < 2100; ++i) viele.push_back({*sitzungsschluessel(std::to_string(i)), "127.0.0.2", i, Stand});
  ASSERT_TRUE(schreibe_geraetesitzungen(ordner(), viele));
  const auto gelesen = lies();
  ASSERT_EQ(gelesen.size(), GeraetesitzungenHoechstens);
  EXPECT_EQ(gelesen.front().zuletzt, 2099);
  EXPECT_EQ(gelesen.back().zuletzt, 100);
  // So viele, wie das Programm hoechstens schreibt, mit den laengsten Adressen: unter der Grenze.
  viele.resize(GeraetesitzungenHoechstens);
  for (auto& s : viele) s.client = std::string(ClientHoechstlaenge, 'f');
  ASSERT_TRUE(schreibe_geraetesitzungen(ordner(), viele));
  EXPECT_LT(fs::file_size(datei()), GeraetesitzungenHoechstgroesse);
  EXPECT_EQ(lies().size(), GeraetesitzungenHoechstens);
}

// Was unter dem Namen steht, liest der Start nur, wenn es eine gewoehnliche Datei bis zur
// Grenze ist: einem Verweis folgt er nicht (auch nicht auf /dev/zero), auf eine FIFO
// wartet er nicht, eine zu grosse Datei liest er nicht erst ganz. Jedes Mal steht eine
// Zeile im Protokoll, und es geht ohne Sitzungen weiter.
TEST_F(Geraetesitzungen, NurEineGewoehnlicheDateiBisZurGrenze) {
  const std::string gueltig = R"({"sitzungen": [)" + zeile(schluessel(1), "127.0.0.2", "5") + "]}";
  kadu_test::schreibe(ordner() / "echt.json", gueltig);
  std::string gross = R"({"sitzungen": [)";
  // 100000 Eintraege: weit ueber der Grenze, auch ohne Einrueckung.
  for (int i = 0; i < 100000; ++i) {
    const std::string nummer = std::to_string(i);
    gross += zeile(std::string(64 - nummer.size(), '0') + nummer, "127.0.0.2", "5") + ",";
  }
  gross += "17]}";
  struct Fall {
    const char* name;
    std::function<void()> anlegen;
    std::string grund;
  };
  const Fall faelle[] = {
      {"Verweis auf eine gueltige Datei", [&] { fs::create_symlink(ordner() / "echt.json", datei()); },
       "keine gewoehnliche Datei"},
      {"Verweis auf /dev/zero", [&] { fs::create_symlink("/dev/zero", datei()); }, "keine gewoehnliche Datei"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(datei().c_str(), 0600), 0); }, "keine gewoehnliche Datei"},
      {"Ordner", [&] { fs::create_directory(datei()); }, "keine gewoehnliche Datei"},
      {"100000 Eintraege", [&] { kadu_test::schreibe(datei(), gross); }, "groesser als 1048576 Bytes"},
      {"eine Grenze und ein Byte",
       [&] { kadu_test::schreibe(datei(), std::string(GeraetesitzungenHoechstgroesse + 1, ' ')); },
       "groesser als 1048576 Bytes"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    fs::remove_all(datei());
    fall.anlegen();
    EXPECT_TRUE(lies().empty());
    ASSERT_EQ(meldungen_.size(), 1u);
    EXPECT_EQ(meldungen_[0], "geraetesitzungen.json bleibt ungelesen (" + fall.grund +
                                 "); die anderen Geraete geben die PIN neu ein.");
  }
  // Genau an der Grenze liest er noch (Leerraum nach dem Inhalt).
  fs::remove_all(datei());
  kadu_test::schreibe(datei(), gueltig + std::string(GeraetesitzungenHoechstgroesse - gueltig.size(), ' '));
  EXPECT_EQ(lies().size(), 1u);
  EXPECT_TRUE(meldungen_.empty());
}

}  // namespace
}  // namespace kadu_daten
