/*
 * Checks the fernet library bottom up: Base64, random bytes, key text, SHA-256, PBKDF2 and byte
 * comparison first, then whole tokens. Expected values come from published vectors and from Python
 * scripts that encrypt, decrypt or forge tokens. The token tests share one published key, token,
 * time and IV. They pass the current time as an argument where a time limit matters, so their
 * results do not depend on the system clock. No test relies on another having run.
 */
#include "plattform/fernet/fernet.hpp"

#include "testhilfen/python.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using fernet::Alphabet;
using fernet::FehlerArt;

fernet::Bytes bytes(std::string_view s) { return fernet::Bytes(s.begin(), s.end()); }

// Reads two digits at a time, so "ba78" becomes 0xba, 0x78. A last odd digit is dropped, and a
// pair that does not start with a hex digit makes std::stoi throw.
fernet::Bytes hex(std::string_view h) {
  fernet::Bytes b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

// A bad text is recorded as a failure, but the test goes on with an all-zero key. ASSERT_TRUE
// cannot be used here because it needs a function returning void.
fernet::Schluessel schluessel(std::string_view text) {
  auto s = fernet::Schluessel::aus_text(text);
  EXPECT_TRUE(s.has_value()) << text;
  return s.value_or(fernet::Schluessel{});
}

// Der veröffentlichte Testfall des Fernet-Formats.
constexpr std::string_view VektorSchluessel = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
// 100 characters for 73 bytes: 1 version, 8 time, 16 IV, 16 ciphertext (one block) and 32 HMAC.
// The byte positions in the tests below follow from this.
constexpr std::string_view VektorToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
// Seconds since the epoch; it must match bytes 1 to 8 of VektorToken, which hold 0x1dc09eb0.
constexpr std::uint64_t VektorZeit = 499162800;
constexpr fernet::Iv VektorIv{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

using testhilfen::python;

// A closing newline adds no further line: "a\nb\n" gives two entries, while an empty line in the
// middle stays as an empty string. Python's print ends with a newline, so the number of entries
// equals the number of print calls.
std::vector<std::string> zeilen(const std::string& text) {
  std::vector<std::string> ergebnis;
  std::size_t start = 0;
  while (start < text.size()) {
    auto ende = text.find('\n', start);
    if (ende == std::string::npos) ende = text.size();
    ergebnis.push_back(text.substr(start, ende - start));
    start = ende + 1;
  }
  return ergebnis;
}

}  // namespace

TEST(Base64, KodiertUndDekodiertBeideAlphabete) {
  struct Fall {
    fernet::Bytes daten;
    std::string standard;
    std::string url;
  };
  // The lengths run through all three remainders modulo 3, hence two, one or no '='. The bytes fb
  // ff bf split into the six-bit values 62, 63, 62, 63, the only two values on which the alphabets
  // differ.
  const Fall faelle[] = {
      {.daten = bytes(""), .standard = "", .url = ""},
      {.daten = bytes("f"), .standard = "Zg==", .url = "Zg=="},
      {.daten = bytes("fo"), .standard = "Zm8=", .url = "Zm8="},
      {.daten = bytes("foo"), .standard = "Zm9v", .url = "Zm9v"},
      {.daten = bytes("foob"), .standard = "Zm9vYg==", .url = "Zm9vYg=="},
      {.daten = bytes("fooba"), .standard = "Zm9vYmE=", .url = "Zm9vYmE="},
      {.daten = bytes("foobar"), .standard = "Zm9vYmFy", .url = "Zm9vYmFy"},
      {.daten = {0xfb, 0xff, 0xbf}, .standard = "+/+/", .url = "-_-_"},
      {.daten = {0x00, 0xff}, .standard = "AP8=", .url = "AP8="},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.standard);
    EXPECT_EQ(fernet::base64_kodiere(f.daten, Alphabet::Standard), f.standard);
    EXPECT_EQ(fernet::base64_kodiere(f.daten, Alphabet::UrlSicher), f.url);
    // Comparing an std::expected with a plain value yields false when it holds an error, so a
    // failed decode fails the check without a separate has_value().
    EXPECT_EQ(fernet::base64_dekodiere(f.standard, Alphabet::Standard), f.daten);
    EXPECT_EQ(fernet::base64_dekodiere(f.url, Alphabet::UrlSicher), f.daten);
  }
}

TEST(Base64, LehntNichtKanonischeFormenAb) {
  struct Fall {
    std::string text;
    Alphabet alphabet;
  };
  // Unused bits: in "Zh==" the 'h' is 33 (100001), but only its top two bits carry data, so the
  // low four must be zero as in 'g' (32). In "Zm9=" the '9' is 61 (111101), whose low two bits are
  // not zero. The explicit length 4 in the last entry keeps the NUL inside the string.
  const Fall faelle[] = {
      {"Zg", Alphabet::Standard},                                        // Auffüllung fehlt
      {"Zm8", Alphabet::UrlSicher},                                      // Auffüllung fehlt
      {"Zg=", Alphabet::Standard},                                       // Länge kein Vielfaches von 4
      {"Zh==", Alphabet::Standard},                                      // ungenutzte Bits nicht null
      {"Zm9=", Alphabet::Standard},                                      // ungenutzte Bits nicht null
      {"Z===", Alphabet::Standard},                                      // zu viel Auffüllung
      {"====", Alphabet::Standard},   {"Zg==Zg==", Alphabet::Standard},  // Auffüllung mitten im Text
      {"-_-_", Alphabet::Standard},                                      // falsches Alphabet
      {"+/+/", Alphabet::UrlSicher},                                     // falsches Alphabet
      {"Zm9v\n", Alphabet::Standard},                                    // Leerraum
      {"Zm 9v", Alphabet::Standard},  {std::string("Zm\0v", 4), Alphabet::Standard},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    auto r = fernet::base64_dekodiere(f.text, f.alphabet);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, FehlerArt::Base64);
  }
}

TEST(Zufall, LiefertVerlangteMengeUndNieZweimalDasselbe) {
  auto a = fernet::zufallsbytes(32);
  auto b = fernet::zufallsbytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  // Asking for no bytes must succeed. The fallback holds one byte, so an error cannot pass for the
  // empty result.
  EXPECT_EQ(fernet::zufallsbytes(0).value_or(fernet::Bytes{1}), fernet::Bytes{});
}

TEST(Schluessel, TextformIstUrlSicheresBase64Von32Bytes) {
  auto s = schluessel(VektorSchluessel);
  EXPECT_EQ(s.als_text(), VektorSchluessel);
  auto roh = fernet::base64_dekodiere(VektorSchluessel, Alphabet::UrlSicher).value();
  // Compares both halves with the raw bytes, since a swap made alike in aus_text and als_text
  // would survive the round trip above.
  EXPECT_TRUE(std::equal(s.signatur.begin(), s.signatur.end(), roh.begin()));
  EXPECT_TRUE(std::equal(s.verschluesselung.begin(), s.verschluesselung.end(), roh.begin() + 16));

  // The empty text is valid Base64 of zero bytes and fails only on the length. Texts that are not
  // valid Base64 must also report Schluessel, not Base64.
  for (std::string_view falsch :
       {"", "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4",
        "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=", "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4Zg=="}) {
    SCOPED_TRACE(falsch);
    auto r = fernet::Schluessel::aus_text(falsch);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, FehlerArt::Schluessel);
  }
}

// RFC 7914, Abschnitt 11: PBKDF2-HMAC-SHA256; die ersten 32 Bytes sind der erste Block.
TEST(Sha256, ErgibtDieVeroeffentlichtenWerte) {
  // FIPS 180-4, Beispiele "abc" und die leere Nachricht.
  const std::pair<std::string, std::string> faelle[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto& [text, erwartet] : faelle) {
    auto digest = fernet::sha256(bytes(text));
    ASSERT_TRUE(digest.has_value()) << digest.error().text;
    EXPECT_EQ(fernet::Bytes(digest->begin(), digest->end()), hex(erwartet)) << text;
  }
}

TEST(Pbkdf2, ErgibtDieVeroeffentlichtenWerte) {
  struct Fall {
    std::string passwort;
    std::string salt;
    std::uint32_t runden;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.passwort);
    auto s = fernet::leite_schluessel_ab(f.passwort, bytes(f.salt), f.runden);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    // The text form covers all 32 derived bytes, so this checks the signing and the encryption
    // half at once.
    EXPECT_EQ(s->als_text(), fernet::base64_kodiere(hex(f.erwartet), Alphabet::UrlSicher));
  }
  // Zero rounds must come back as an error, not as a key.
  auto null = fernet::leite_schluessel_ab("x", bytes("salt"), 0);
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().art, FehlerArt::Bibliothek);
}

TEST(Pbkdf2, BeliebigeAusgabelaenge) {
  // RFC 7914, Abschnitt 11: 64 Bytes, also zwei Bloecke.
  auto lang = fernet::pbkdf2_sha256("passwd", bytes("salt"), 1, 64);
  ASSERT_TRUE(lang.has_value()) << lang.error().text;
  // PBKDF2 builds its output in blocks of 32 bytes here, so the first half equals the "passwd"
  // case of the previous test and only the second half is new.
  EXPECT_EQ(*lang, hex("55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"
                       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
  EXPECT_EQ(fernet::pbkdf2_sha256("passwd", bytes("salt"), 0, 32).error().art, FehlerArt::Bibliothek);
}

TEST(Vergleich, GleichNurBeiGleicherLaengeUndGleichenBytes) {
  struct Fall {
    std::string a, b;
    bool gleich;
  };
  // The pairs with "abc" and "abcd" agree on the whole shorter text, so only the length tells them
  // apart. The result is checked here, not the duration.
  const Fall faelle[] = {
      {"abcd", "abcd", true}, {"", "", true},      {"abcd", "abce", false},
      {"abcd", "abc", false}, {"abc", "abcd", false}, {"", "a", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.a + " / " + f.b);
    EXPECT_EQ(fernet::gleich_in_konstanter_zeit(bytes(f.a), bytes(f.b)), f.gleich);
  }
}

TEST(Fernet, ErzeugtUndPrueftDenVeroeffentlichtenToken) {
  auto s = schluessel(VektorSchluessel);
  // With time and IV fixed, encryption is deterministic, so the token can be compared character by
  // character.
  EXPECT_EQ(fernet::verschluessle(s, "hello", VektorZeit, VektorIv), VektorToken);
  EXPECT_EQ(fernet::entschluessle(s, VektorToken, VektorZeit + 1), "hello");
}

TEST(Fernet, KeinHoechstalterAberKeinTokenAusDerZukunft) {
  auto s = schluessel(VektorSchluessel);
  constexpr std::uint64_t Jahr = 365 * 24 * 3600;
  EXPECT_EQ(fernet::entschluessle(s, VektorToken, VektorZeit + 40 * Jahr), "hello");
  // The limit itself is still allowed: a token exactly 60 seconds ahead decrypts, one 61 seconds
  // ahead does not.
  EXPECT_EQ(fernet::entschluessle(s, VektorToken, VektorZeit - 60), "hello");
  auto zukunft = fernet::entschluessle(s, VektorToken, VektorZeit - 61);
  ASSERT_FALSE(zukunft.has_value());
  EXPECT_EQ(zukunft.error().art, FehlerArt::Zukunft);
  // Die Systemuhr steht weit hinter einer Erstellzeit knapp unter 2^64.
  auto spaet = fernet::verschluessle(s, "x", ~std::uint64_t{0}, VektorIv).value();
  EXPECT_FALSE(fernet::entschluessle(s, spaet).has_value());
  // The token is only 10 seconds ahead, so it must pass. Computing jetzt + 60 would wrap here:
  // 2^64 - 11 + 60 becomes 49, and the token would look far in the future.
  EXPECT_EQ(fernet::entschluessle(s, spaet, ~std::uint64_t{0} - 10), "x");
}

TEST(Fernet, VeraenderteOderGekuerzteTokenWerdenAbgelehnt) {
  auto s = schluessel(VektorSchluessel);
  const auto roh = fernet::base64_dekodiere(VektorToken, Alphabet::UrlSicher).value();
  const std::uint64_t jetzt = VektorZeit + 1;

  // Jedes Bit jedes Bytes: nichts davon darf entschlüsseln.
  for (std::size_t i = 0; i < roh.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      auto kopie = roh;
      kopie[i] ^= static_cast<std::uint8_t>(1 << bit);
      auto r = fernet::entschluessle(s, fernet::base64_kodiere(kopie, Alphabet::UrlSicher), jetzt);
      ASSERT_FALSE(r.has_value()) << "Byte " << i << " Bit " << bit;
      // Byte 0 is the version. Bytes 1 to 8 are the time, where a flipped high bit can put the
      // token in the future while a low one leaves only the signature wrong, so just the rejection
      // is checked. From byte 9 on come IV, ciphertext and HMAC, which must fail on the signature.
      if (i == 0) {
        EXPECT_EQ(r.error().art, FehlerArt::Token);
      } else if (i >= 9) {
        EXPECT_EQ(r.error().art, FehlerArt::Signatur) << "Byte " << i;
      }
    }
  }
  // Each shortened token is encoded afresh, so its Base64 is valid and the rejection has to come
  // from the token checks.
  for (std::size_t laenge = 0; laenge < roh.size(); ++laenge) {
    auto kurz = fernet::Bytes(roh.begin(), roh.begin() + static_cast<std::ptrdiff_t>(laenge));
    EXPECT_FALSE(
        fernet::entschluessle(s, fernet::base64_kodiere(kurz, Alphabet::UrlSicher), jetzt).has_value())
        << laenge;
  }
  // 74 bytes leave 17 for the ciphertext, which is not a multiple of the 16-byte AES block.
  auto verlaengert = roh;
  verlaengert.push_back(0);
  EXPECT_FALSE(fernet::entschluessle(s, fernet::base64_kodiere(verlaengert, Alphabet::UrlSicher), jetzt));

  struct Fall {
    std::string token;
    FehlerArt art;
  };
  // Broken Base64 around a token must surface as Token, not as Base64. The published token
  // contains '_', so its standard form really differs.
  const Fall faelle[] = {
      {std::string(VektorToken.substr(0, VektorToken.size() - 1)), FehlerArt::Token},
      {std::string(VektorToken) + "\n", FehlerArt::Token},
      {"", FehlerArt::Token},
      {"kein Token", FehlerArt::Token},
      {fernet::base64_kodiere(roh, Alphabet::Standard), FehlerArt::Token},  // mit + und /
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.token);
    auto r = fernet::entschluessle(s, f.token, jetzt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, f.art);
  }

  // A well-formed but different key must fail on the signature, not on the padding, which shows
  // that the HMAC is checked before decryption. One round is enough for that.
  auto anderer = fernet::leite_schluessel_ab("anders", bytes("salz"), 1).value();
  auto falsch = fernet::entschluessle(anderer, VektorToken, jetzt);
  ASSERT_FALSE(falsch.has_value());
  EXPECT_EQ(falsch.error().art, FehlerArt::Signatur);
}

TEST(Fernet, ZufaelligerIvUndSystemuhr) {
  auto s = schluessel(VektorSchluessel);
  // The length is given because the text contains a NUL; the umlaut and the ß take two bytes each
  // in UTF-8, which makes 9.
  const std::string klartext("Grüße\0\n", 9);
  auto a = fernet::verschluessle(s, klartext).value();
  auto b = fernet::verschluessle(s, klartext).value();
  // Equal key and text, possibly even the same second: the fresh IV makes the tokens differ.
  EXPECT_NE(a, b);
  EXPECT_EQ(fernet::entschluessle(s, a), klartext);
  EXPECT_EQ(fernet::entschluessle(s, b), klartext);

  auto roh = fernet::base64_dekodiere(a, Alphabet::UrlSicher).value();
  std::uint64_t zeit = 0;
  // Rebuilds the big-endian time after the version byte, most significant byte first: 01 02 at the
  // end would add 258.
  for (int i = 1; i <= 8; ++i) zeit = (zeit << 8) | roh[i];
  auto jetzt =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The clock is read after encrypting, so the token cannot be newer. The hour below leaves room
  // for a slow run and is added to zeit, because subtracting would risk unsigned wraparound.
  EXPECT_LE(zeit, static_cast<std::uint64_t>(jetzt));
  EXPECT_GE(zeit + 3600, static_cast<std::uint64_t>(jetzt));

  // PKCS #7 pads an empty text to a full block, so the token still carries 16 bytes of ciphertext.
  EXPECT_EQ(fernet::entschluessle(s, fernet::verschluessle(s, "").value()), "");
}

// python3-cryptography ist eine unabhängige Umsetzung des Formats.
TEST(Fernet, StimmtMitPythonCryptographyUeberein) {
  auto salt = fernet::zufallsbytes(16).value();
  const std::string salt_text = fernet::base64_kodiere(salt, Alphabet::Standard);
  // The passphrase counts byte for byte, so the ß here must be the same UTF-8 bytes that the
  // script gets from encode().
  auto s = fernet::leite_schluessel_ab("Paßwort", salt, 1000).value();

  // Python entschlüsselt, was wir gemacht haben.
  const std::string klartext("Schl\xc3\xbcssel\0\n", 11);
  auto unser_token = fernet::verschluessle(s, klartext).value();
  // Writes through sys.stdout.buffer, so the bytes arrive without text encoding or an added
  // newline and can be compared exactly.
  auto lauf = python(
      "import sys; from cryptography.fernet import Fernet; "
      "sys.stdout.buffer.write(Fernet(sys.argv[1].encode()).decrypt(sys.argv[2].encode()))",
      {s.als_text(), unser_token});
  EXPECT_EQ(lauf.status, 0);
  EXPECT_EQ(lauf.ausgabe, klartext);

  // Python leitet den Schlüssel aus Passphrase und Salt ab und verschlüsselt; wir entschlüsseln.
  lauf = python(
      "import sys, base64, hashlib; from cryptography.fernet import Fernet; "
      "k = hashlib.pbkdf2_hmac(\"sha256\", \"Pa\\u00dfwort\".encode(), base64.b64decode(sys.argv[1]), 1000); "
      "print(Fernet(base64.urlsafe_b64encode(k)).encrypt(\"aus Python \\u00e4\".encode()).decode())",
      {salt_text});
  // ASSERT rather than EXPECT, because z[0] below must exist.
  ASSERT_EQ(lauf.status, 0);
  auto z = zeilen(lauf.ausgabe);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(fernet::entschluessle(s, z[0]), "aus Python \xc3\xa4");
}

// Token mit gültiger Signatur, deren Inhalt nicht entschlüsselt: zeigt, dass die
// Auffüllung nach der Signatur wirklich geprüft wird.
TEST(Fernet, FalscheAuffuellungTrotzGueltigerSignatur) {
  // The script signs with the first half of the key and encrypts with the second, so each
  // signature holds. The padding is wrong in three ways: last byte 0, last byte 17 (more than a
  // block), and last byte 2 after an 'o' instead of another 2. The last two tokens carry 15 and 0
  // bytes of ciphertext, so they must already fail on their form.
  auto lauf = python(
      "import sys, base64, struct\n"
      "from cryptography.hazmat.primitives import hmac, hashes\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "k = base64.urlsafe_b64decode(sys.argv[1]); iv = bytes(range(16))\n"
      "def token(ct):\n"
      "    d = b\"\\x80\" + struct.pack(\">Q\", 499162800) + iv + ct\n"
      "    h = hmac.HMAC(k[:16], hashes.SHA256()); h.update(d)\n"
      "    return base64.urlsafe_b64encode(d + h.finalize()).decode()\n"
      "def aes(p):\n"
      "    e = Cipher(algorithms.AES(k[16:]), modes.CBC(iv)).encryptor(); return e.update(p) + e.finalize()\n"
      "print(token(aes(b\"hello\" + bytes(11))))\n"
      "print(token(aes(b\"hello\" + bytes(10) + b\"\\x11\")))\n"
      "print(token(aes(b\"hellohellohello\\x02\")))\n"
      "print(token(aes(b\"hello\" + bytes(11))[:15]))\n"
      "print(token(b\"\"))\n",
      {std::string(VektorSchluessel)});
  ASSERT_EQ(lauf.status, 0);
  auto z = zeilen(lauf.ausgabe);
  // Keeps the index into erwartet in range, which has one entry per printed token.
  ASSERT_EQ(z.size(), 5u);
  const FehlerArt erwartet[] = {FehlerArt::Entschluesselung, FehlerArt::Entschluesselung,
                                FehlerArt::Entschluesselung, FehlerArt::Token, FehlerArt::Token};
  auto s = schluessel(VektorSchluessel);
  for (std::size_t i = 0; i < z.size(); ++i) {
    SCOPED_TRACE(z[i]);
    // The script signs the same time as VektorZeit, so the check for future tokens cannot reject
    // them first.
    auto r = fernet::entschluessle(s, z[i], VektorZeit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, erwartet[i]);
  }
}
