/*
 * Checks the PIN hash against a fixed reference value and then the comparison of an entered PIN
 * with netzwerk_pin.json. Whatever is missing or malformed in that file must count as a wrong PIN,
 * so damage to it does not let a device in.
 */
#include "kadu-daten/ordner/netzwerk_pin.hpp"

#include "kadu-daten/ordner/netzwerk.hpp"
#include "plattform/text/text.hpp"
#include "test_hilfen.hpp"

#include <numeric>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::schreibe;

class NetzwerkPin : public kadu_test::TempOrdner {};

// Der Wert von hashlib.pbkdf2_hmac("sha256", b"123456", bytes(range(16)), 200000).
TEST(PinHash, StimmtMitUnabhaengigemPbkdf2Ueberein) {
  std::vector<std::uint8_t> salt(16);
  // Fills the salt with the bytes 00 to 0f, the same salt that the next test writes as hex.
  std::iota(salt.begin(), salt.end(), std::uint8_t{0});
  EXPECT_EQ(textregeln::als_hex(pin_hash("123456", salt)), "56e0f12982d8214698f473a77b69d38525948dfc7fefe58a8594e0447a4f8eea");
}

TEST_F(NetzwerkPin, PrueftGegenDieDateiUndNimmtKaputteDateienAlsFalsch) {
  ASSERT_TRUE(setze_netzwerk_pin(ordner(), "123456"));
  EXPECT_TRUE(netzwerk_pin_stimmt(ordner(), "123456"));
  EXPECT_FALSE(netzwerk_pin_stimmt(ordner(), "123456 "));  // die PIN zaehlt, wie sie kommt
  EXPECT_FALSE(netzwerk_pin_stimmt(ordner(), "12345"));

  // Salt and hash are the pair from the test above, so a well-formed file with them must accept
  // "123456".
  const std::string salt = "000102030405060708090a0b0c0d0e0f";
  const std::string hash = "56e0f12982d8214698f473a77b69d38525948dfc7fefe58a8594e0447a4f8eea";
  struct Fall {
    std::string inhalt;
    bool stimmt;
  };
  // Member order and additional members do not matter. The hash with "0" appended checks that the
  // full length is compared and not just a prefix. salt.substr(1) leaves 31 hex digits, which do
  // not form whole bytes, and "zz" is not hex at all.
  const Fall faelle[] = {
      {R"({"salt": ")" + salt + R"(", "hash": ")" + hash + R"("})", true},
      {R"({"hash": ")" + hash + R"(", "salt": ")" + salt + R"(", "mehr": 1})", true},
      {R"({"salt": "000102030405060708090A0B0C0D0E0F", "hash": ")" + hash + R"("})", true},  // Salt in jeder Schreibung
      {R"({"salt": ")" + salt + R"(", "hash": "56E0F12982D8214698F473A77B69D38525948DFC7FEFE58A8594E0447A4F8EEA"})",
       false},  // der Hash als Text verglichen
      {R"({"salt": ")" + salt + R"(", "hash": ")" + hash + R"(0"})", false},
      {R"({"salt": ")" + salt.substr(1) + R"(", "hash": ")" + hash + R"("})", false},
      {R"({"salt": "zz0102030405060708090a0b0c0d0e0f", "hash": ")" + hash + R"("})", false},
      {R"({"salt": 1, "hash": ")" + hash + R"("})", false},
      {R"({"salt": ")" + salt + R"("})", false},
      {"kaputt", false},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.inhalt);
    schreibe(ordner() / "netzwerk_pin.json", fall.inhalt);
    EXPECT_EQ(netzwerk_pin_stimmt(ordner(), "123456"), fall.stimmt);
  }
  fs::remove(ordner() / "netzwerk_pin.json");
  // Without a file there is nothing to match, so the PIN that was right before is refused.
  EXPECT_FALSE(netzwerk_pin_stimmt(ordner(), "123456"));
}

}  // namespace
}  // namespace kadu_daten
