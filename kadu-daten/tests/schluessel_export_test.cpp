/*
 * Sends a database key through a passphrase-protected text file and back, and pins down the
 * wording of the refusals. The exported line is cut apart by zerlege, and its salt and token also
 * go to a Python script that derives the key by itself, so format and derivation are held against
 * a second implementation. The refusal tests flatten results with text_von and compare one string.
 * For token age and odd contents, datei_mit builds the file by hand, because the export call shown
 * here takes just key and passphrase.
 */
#include "kadu-daten/ordner/schluessel_export.hpp"

#include "test_hilfen.hpp"

#include "plattform/fernet/fernet.hpp"
#include "testhilfen/python.hpp"

#include <ctime>

namespace kadu_daten {
namespace {

// Upper and lower case are mixed and the results are compared exactly, so a change of letter case
// on the way would show.
const std::string Schluessel = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";

using testhilfen::python;

// Zerlegt die Zeile der Schluesseldatei in Salt und Token; prueft dabei ihre genaue Form.
std::pair<std::string, std::string> zerlege(const std::string& datei) {
  const std::string anfang = "{\"verfahren\": \"pbkdf2-sha256-fernet-v1\", \"salt\": \"";
  // EXPECT and not ASSERT: the fatal form needs a function that returns void. With a wrong form
  // the cuts below still run.
  EXPECT_TRUE(datei.starts_with(anfang)) << datei;
  EXPECT_TRUE(datei.ends_with("\"}")) << datei;
  // 16 salt bytes fill five groups of three plus one byte, which gives 5 * 4 + 4 = 24 Base64
  // characters including the padding.
  const std::string salt = datei.substr(anfang.size(), 24);
  const std::string mitte = "\", \"daten\": \"";
  EXPECT_EQ(datei.substr(anfang.size() + 24, mitte.size()), mitte);
  const std::size_t token_anfang = anfang.size() + 24 + mitte.size();
  return {salt, datei.substr(token_anfang, datei.size() - 2 - token_anfang)};
}

// The prefix "ok: " keeps an unexpected success from passing as one of the error texts.
std::string text_von(const Ergebnis<std::string>& e) { return e ? "ok: " + *e : e.error().text(); }

TEST(Schluesseldatei, HinUndZurueckMitGegenprobe) {
  const std::string passphrase = "Paßwort mit Leerzeichen ";
  auto datei = erzeuge_schluesseldatei(Schluessel, passphrase);
  ASSERT_TRUE(datei) << datei.error().text();
  EXPECT_EQ(datei->find('\n'), std::string::npos);
  const auto [salt, token] = zerlege(*datei);
  EXPECT_EQ(fernet::base64_dekodiere(salt, fernet::Alphabet::Standard).value().size(), 16u);

  EXPECT_EQ(importiere_schluesseldatei(*datei, passphrase), Schluessel);
  auto falsch = importiere_schluesseldatei(*datei, "Paßwort mit Leerzeichen");  // ungetrimmt verglichen
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().art(), DatenFehlerArt::Schluessel);
  EXPECT_EQ(falsch.error().text(), "Falsche Passphrase oder beschaedigte Schluesseldatei.");

  // python3-cryptography leitet mit 600000 Runden ab und entschluesselt das Token.
  auto lauf = python(
      "import sys, base64, hashlib; from cryptography.fernet import Fernet; "
      "k = hashlib.pbkdf2_hmac(\"sha256\", \"Pa\\u00dfwort mit Leerzeichen \".encode(), "
      "base64.b64decode(sys.argv[1]), 600000, 32); "
      "sys.stdout.write(Fernet(base64.urlsafe_b64encode(k)).decrypt(sys.argv[2].encode()).decode())",
      {salt, token});
  EXPECT_EQ(lauf.status, 0);
  EXPECT_EQ(lauf.ausgabe, Schluessel);

  // Andere Reihenfolge, eingerueckt, mit weiterem Mitglied: gleich gut.
  const std::string anders = "\n{\n  \"daten\": \"" + token + "\",\n  \"kommentar\": 1,\n  \"salt\": \"" + salt +
                             "\",\n  \"verfahren\": \"pbkdf2-sha256-fernet-v1\"\n}\n";
  EXPECT_EQ(importiere_schluesseldatei(anders, passphrase), Schluessel);
}

TEST(Schluesseldatei, ErzeugenLehntAb) {
  EXPECT_EQ(text_von(erzeuge_schluesseldatei(Schluessel, "")), "Bitte eine Passphrase eingeben.");
  // First 63 characters, then the full 64 with a last character that is not a hex digit: length
  // and alphabet are checked separately.
  EXPECT_EQ(text_von(erzeuge_schluesseldatei(Schluessel.substr(1), "p")), "Ungueltiger Datenbank-Schluessel.");
  EXPECT_EQ(text_von(erzeuge_schluesseldatei(std::string(63, 'a') + "g", "p")), "Ungueltiger Datenbank-Schluessel.");
}

TEST(Schluesseldatei, KeineSchluesseldatei) {
  const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";
  // The values arrive with their own quotes, so a case can put a bare number or null where a
  // string belongs.
  auto zeile = [](std::string verfahren, std::string salt, std::string daten) {
    return "{\"verfahren\": " + verfahren + ", \"salt\": " + salt + ", \"daten\": " + daten + "}";
  };
  const std::string gueltig_verfahren = "\"pbkdf2-sha256-fernet-v1\"";
  const std::string daten = "\"gAAAAA\"";
  // In the padding-bit case, 22 Base64 characters carry 132 bits for 128 bits of salt. The last
  // character therefore has four spare bits: "w" leaves them at zero, "x" sets one.
  const std::string faelle[] = {
      "kein JSON",
      "[]",
      "\xff{}",
      zeile("\"pbkdf2-sha256-fernet-v2\"", "\"" + salt + "\"", daten),
      zeile("1", "\"" + salt + "\"", daten),
      zeile(gueltig_verfahren, "\"AAECAwQFBgcICQoLDA0ODw\"", daten),       // ohne Auffuellung
      zeile(gueltig_verfahren, "\"-_ECAwQFBgcICQoLDA0ODw==\"", daten),     // URL-sicheres Alphabet
      zeile(gueltig_verfahren, "\"AAECAwQFBgcICQoLDA0ODx==\"", daten),     // Fuellbits nicht null
      zeile(gueltig_verfahren, "16", daten),
      zeile(gueltig_verfahren, "\"" + salt + "\"", "null"),
      "{\"verfahren\": \"pbkdf2-sha256-fernet-v1\", \"salt\": \"" + salt + "\"}",
      zeile(gueltig_verfahren, "\"" + salt + "\"", daten) + " {}",
  };
  for (const auto& inhalt : faelle) {
    EXPECT_EQ(text_von(importiere_schluesseldatei(inhalt, "p")), "Das ist keine gueltige Kadu-Tool-Schluesseldatei.")
        << inhalt;
  }
  // Ohne Passphrase wird der Inhalt gar nicht erst angesehen.
  EXPECT_EQ(text_von(importiere_schluesseldatei("kein JSON", "")), "Bitte die Passphrase eingeben.");
}

// Token mit eigenem Inhalt und eigener Zeit unter dem Schluessel aus Passphrase und Salt.
std::string datei_mit(std::string_view klartext, std::uint64_t zeit) {
  // With a fixed salt and IV, the file depends on the given plaintext and time alone. The
  // passphrase is fixed to "p", so importing must use "p" as well.
  const fernet::Bytes salt(16, 7);
  auto schluessel = fernet::Schluessel::aus_text(fernet_schluessel("p", salt).value()).value();
  const std::string token = fernet::verschluessle(schluessel, klartext, zeit, fernet::Iv{}).value();
  return "{\"verfahren\": \"pbkdf2-sha256-fernet-v1\", \"salt\": \"" +
         fernet::base64_kodiere(salt, fernet::Alphabet::Standard) + "\", \"daten\": \"" + token + "\"}";
}

TEST(Schluesseldatei, TokenZeitUndInhalt) {
  const auto jetzt = static_cast<std::uint64_t>(std::time(nullptr));
  // 120 seconds ahead is clear of the 60 seconds of clock skew that Fernet usually tolerates. The
  // old token below is accepted, so age alone is no reason to refuse.
  EXPECT_EQ(text_von(importiere_schluesseldatei(datei_mit(Schluessel, jetzt + 120), "p")),
            "Falsche Passphrase oder beschaedigte Schluesseldatei.");
  EXPECT_EQ(importiere_schluesseldatei(datei_mit(Schluessel, 1'000'000'000), "p"), Schluessel);  // 2001
  // This token decrypts properly, but the key inside is not trimmed: one trailing newline is
  // enough for the separate message about the content.
  EXPECT_EQ(text_von(importiere_schluesseldatei(datei_mit(Schluessel + "\n", jetzt), "p")),
            "Die entschluesselte Datei enthaelt keinen gueltigen Datenbank-Schluessel.");

  std::string veraendert = datei_mit(Schluessel, jetzt);
  // The last two characters close the JSON, so the tenth from the end lies inside the token.
  // Choosing between "A" and "B" makes sure that the character really changes.
  veraendert[veraendert.size() - 10] = veraendert[veraendert.size() - 10] == 'A' ? 'B' : 'A';
  EXPECT_EQ(text_von(importiere_schluesseldatei(veraendert, "p")),
            "Falsche Passphrase oder beschaedigte Schluesseldatei.");
}

TEST(Schluesseldatei, Dateiname) {
  EXPECT_EQ(schluesseldatei_name(kadu_test::zeit(2025, 6, 30, 14, 5, 9)), "kadu-schluessel_2025-06-30_14-05-09.kadukey");
}

}  // namespace
}  // namespace kadu_daten
