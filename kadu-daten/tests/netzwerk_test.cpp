#include "kadu-daten/ordner/netzwerk.hpp"

#include "test_hilfen.hpp"

#include <arpa/inet.h>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;

class Netzwerk : public kadu_test::TempOrdner {};

TEST_F(Netzwerk, ZugriffNachJsonWahrheit) {
  EXPECT_TRUE(netzwerk_zugriff_erlaubt(ordner()));
  struct Fall {
    const char* inhalt;
    bool erlaubt;
  };
  const Fall faelle[] = {
      {R"({"erlaubt": false})", false}, {R"({"erlaubt": 0})", false},   {R"({"erlaubt": ""})", false},
      {R"({"erlaubt": null})", false},  {R"({"erlaubt": []})", false},  {R"({"erlaubt": {}})", false},
      {R"({"erlaubt": 0.0})", false},   {R"({"erlaubt": "nein"})", true}, {R"({"erlaubt": [0]})", true},
      {R"({"anders": false})", true},   {"[false]", true},              {"kaputt", true},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.inhalt);
    schreibe(ordner() / "netzwerk_zugriff.json", fall.inhalt);
    EXPECT_EQ(netzwerk_zugriff_erlaubt(ordner()), fall.erlaubt);
  }
  const fs::path neu = ordner() / "neu";
  ASSERT_TRUE(schreibe_netzwerk_zugriff(neu, false));
  EXPECT_EQ(lies(neu / "netzwerk_zugriff.json"), R"({"erlaubt": false})");
  EXPECT_FALSE(netzwerk_zugriff_erlaubt(neu));
  ASSERT_TRUE(schreibe_netzwerk_zugriff(neu, true));
  EXPECT_EQ(lies(neu / "netzwerk_zugriff.json"), R"({"erlaubt": true})");
}

TEST_F(Netzwerk, PinDatei) {
  EXPECT_FALSE(netzwerk_pin_gesetzt(ordner()));
  std::vector<std::uint8_t> salt(PinSaltLaenge, 0xab), hash(PinHashLaenge, 0x0f);
  ASSERT_TRUE(schreibe_netzwerk_pin(ordner(), salt, hash));
  std::string salt_hex, hash_hex;
  for (int i = 0; i < 16; ++i) salt_hex += "ab";
  for (int i = 0; i < 32; ++i) hash_hex += "0f";
  EXPECT_EQ(lies(ordner() / "netzwerk_pin.json"), R"({"salt": ")" + salt_hex + R"(", "hash": ")" + hash_hex + R"("})");
  EXPECT_EQ(kadu_test::rechte(ordner() / "netzwerk_pin.json"), 0600u);
  const auto pin = lies_netzwerk_pin(ordner());
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->salt, salt);
  EXPECT_EQ(pin->hash, hash);

  // Gesetzt heisst nur: die Datei existiert, auch leer oder kaputt.
  for (const char* kaputt : {"", R"({"salt": "abc", "hash": "00"})", R"({"salt": "zz", "hash": "00"})"}) {
    schreibe(ordner() / "netzwerk_pin.json", kaputt);
    EXPECT_TRUE(netzwerk_pin_gesetzt(ordner()));
    EXPECT_EQ(lies_netzwerk_pin(ordner()), std::nullopt) << kaputt;
  }
  ASSERT_TRUE(entferne_netzwerk_pin(ordner()));
  EXPECT_FALSE(netzwerk_pin_gesetzt(ordner()));
  EXPECT_TRUE(entferne_netzwerk_pin(ordner()));
}

TEST(LokaleAdresse, IPv4OhneLoopbackOderNichts) {
  // Ohne Netz gibt es keine Adresse; mit Netz eine IPv4-Adresse ausserhalb von 127/8.
  const auto adresse = lokale_adresse();
  if (!adresse) GTEST_SKIP() << "keine Route nach aussen";
  in_addr a{};
  ASSERT_EQ(::inet_pton(AF_INET, adresse->c_str(), &a), 1) << *adresse;
  EXPECT_NE(ntohl(a.s_addr) >> 24, 127u);
}

// Jeder Eintrag dieses Namens ist eine gesetzte PIN, auch ein Verweis ins Leere:
// sonst oeffnete er das Netz fuer jedes Geraet ohne PIN.
TEST_F(Netzwerk, PinDateiAlsVerweisZaehltAlsGesetzt) {
  fs::create_symlink(ordner() / "gibt-es-nicht", ordner() / "netzwerk_pin.json");
  EXPECT_TRUE(netzwerk_pin_gesetzt(ordner()));
  EXPECT_EQ(lies_netzwerk_pin(ordner()), std::nullopt);
  ASSERT_TRUE(entferne_netzwerk_pin(ordner()));
  EXPECT_FALSE(netzwerk_pin_gesetzt(ordner()));
}

}  // namespace
}  // namespace kadu_daten
