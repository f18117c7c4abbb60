#include "kadu-daten/ordner/geraetesitzungen.hpp"

#include "test_hilfen.hpp"

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;

class Geraetesitzungen : public kadu_test::TempOrdner {
 protected:
  fs::path datei() const { return ordner() / "geraetesitzungen.json"; }
};

std::string schluessel(int n) { return *sitzungsschluessel(std::string(64, static_cast<char>('a' + n))); }

TEST_F(Geraetesitzungen, SchreibenUndLesenNurFuerDenBesitzer) {
  const std::vector<GespeicherteSitzung> sitzungen{{schluessel(1), "127.0.0.2", 1781776800},
                                                   {schluessel(2), "fe80::1", 1781776801}};
  ASSERT_TRUE(schreibe_geraetesitzungen(ordner(), sitzungen));
  EXPECT_EQ(kadu_test::rechte(datei()), 0600u);
  EXPECT_EQ(lies_geraetesitzungen(ordner()), sitzungen);
  // Keine Sitzung mehr: keine Datei, auch zweimal.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(schreibe_geraetesitzungen(ordner(), {}));
    EXPECT_FALSE(fs::exists(datei()));
    EXPECT_TRUE(lies_geraetesitzungen(ordner()).empty());
  }
  EXPECT_EQ(schluessel(1).size(), 64u);
  EXPECT_EQ(*sitzungsschluessel("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Geraetesitzungen, NurPassendeEintraegeHoechstensDieJuengsten) {
  const auto zeile = [](const std::string& s, const std::string& client, const std::string& zuletzt) {
    return R"({"schluessel": ")" + s + R"(", "client": ")" + client + R"(", "zuletzt": )" + zuletzt + "}, ";
  };
  kadu_test::schreibe(datei(), R"({"sitzungen": [)" + zeile(schluessel(1), "127.0.0.2", "5") +
                                   zeile(schluessel(1), "127.0.0.9", "6") +  // doppelt: der erste gilt
                                   zeile(std::string(64, 'G'), "127.0.0.2", "5") +
                                   zeile(schluessel(3).substr(1), "127.0.0.2", "5") + zeile(schluessel(4), "", "5") +
                                   zeile(schluessel(5), "127.0.0.2 x", "5") + zeile(schluessel(6), "127.0.0.2", "\"5\"") +
                                   zeile(schluessel(7), "127.0.0.2", "5.5") + "17]}");
  EXPECT_EQ(lies_geraetesitzungen(ordner()), (std::vector<GespeicherteSitzung>{{schluessel(1), "127.0.0.2", 5}}));
  for (const char* kaputt : {"", "kaputt", "[]", R"({"sitzungen": {}})", R"({"anders": []})"}) {
    kadu_test::schreibe(datei(), kaputt);
    EXPECT_TRUE(lies_geraetesitzungen(ordner()).empty()) << kaputt;
  }

  std::vector<GespeicherteSitzung> viele;
  for (int i = 0; i < 2100; ++i) {
    viele.push_back({*sitzungsschluessel(std::to_string(i)), "127.0.0.2", i});
  }
  ASSERT_TRUE(schreibe_geraetesitzungen(ordner(), viele));
  const auto gelesen = lies_geraetesitzungen(ordner());
  ASSERT_EQ(gelesen.size(), GeraetesitzungenHoechstens);
  EXPECT_EQ(gelesen.front().zuletzt, 2099);
  EXPECT_EQ(gelesen.back().zuletzt, 100);
}

}  // namespace
}  // namespace kadu_daten
