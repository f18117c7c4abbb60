/*
 * Creates and opens Fernet tokens, and provides the Base64, random, hash and key derivation
 * functions around them. Encryption builds version, time and IV, appends the AES-128-CBC
 * ciphertext, signs everything so far with HMAC-SHA-256 and encodes the result as URL-safe Base64.
 * Decryption walks back in a fixed order: structure, time, signature, and only then the cipher. A
 * Schluessel holds separate 16-byte halves for signing and encrypting. Failures travel as Fehler
 * values in Ergebnis, and several temporary buffers with key material or plaintext are wiped on
 * leaving their scope.
 */
#include "plattform/fernet/fernet.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>

namespace fernet {

namespace {

constexpr std::uint8_t Version = 0x80;
constexpr std::size_t KopfLaenge = 1 + 8 + 16;  // Version, Zeit, IV
// Output length of HMAC-SHA-256; these bytes end the token.
constexpr std::size_t MacLaenge = 32;
// AES block size, and also the most that padding can add to a plaintext.
constexpr std::size_t BlockLaenge = 16;

Fehler fehler(FehlerArt art, std::string text, std::string detail = {}) {
  return Fehler{art, std::move(text), std::move(detail)};
}

// Leert die Fehlerschlange von libcrypto, damit keine alte Meldung später auftaucht.
Fehler bibliotheksfehler(std::string_view was) {
  std::string detail;
  // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so the messages
  // are joined in the order they occurred.
  while (unsigned long code = ERR_get_error()) {
    char puffer[256];
    ERR_error_string_n(code, puffer, sizeof puffer);
    if (!detail.empty()) detail += "; ";
    detail += puffer;
  }
  return fehler(FehlerArt::Bibliothek, "Fehler in libcrypto: " + std::string(was), std::move(detail));
}

// Lets unique_ptr free the cipher context on the early error returns as well.
struct CipherCtxLoeschen {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxLoeschen>;

// Überschreibt Puffer mit Schlüsselstoff oder Klartext, bevor sie freigegeben werden.
struct Loescher {
  // Just a pointer, not ownership: the buffer must neither move nor be freed first. Declare the
  // Loescher after its buffer, since destructors run in reverse order.
  void* daten;
  std::size_t laenge;
  // OPENSSL_cleanse is used because a plain memset before freeing may be optimized away.
  ~Loescher() { OPENSSL_cleanse(daten, laenge); }
};

// A character's position is its 6-bit value; the two tables differ only at 62 and 63.
constexpr std::string_view ZeichenStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view ZeichenUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view zeichen(Alphabet alphabet) {
  return alphabet == Alphabet::Standard ? ZeichenStandard : ZeichenUrl;
}

// Returns -1 for characters outside the table. That includes '=', so padding in a wrong place
// counts as invalid.
int wert(char c, std::string_view tabelle) {
  auto pos = tabelle.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

std::uint64_t systemzeit() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A clock set before 1970 gives a negative count, which would turn into a huge unsigned time; it
  // becomes 0 instead.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Signs with the signature half of the key alone. Both token directions use it, so they compute
// the same value over the same bytes.
Ergebnis<std::array<std::uint8_t, MacLaenge>> mac(const Schluessel& schluessel,
                                                  std::span<const std::uint8_t> daten) {
  std::array<std::uint8_t, MacLaenge> ergebnis{};
  unsigned int laenge = 0;
  if (HMAC(EVP_sha256(), schluessel.signatur.data(), static_cast<int>(schluessel.signatur.size()),
           daten.data(), daten.size(), ergebnis.data(), &laenge) == nullptr ||
      laenge != MacLaenge)
    return std::unexpected(bibliotheksfehler("HMAC"));
  return ergebnis;
}

}  // namespace

std::string base64_kodiere(std::span<const std::uint8_t> daten, Alphabet alphabet) {
  auto tabelle = zeichen(alphabet);
  std::string text;
  // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  text.reserve((daten.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= daten.size(); i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indices: 1, 2, 3 gives 0, 16, 8, 3, which is
    // "AQID".
    std::uint32_t n = (daten[i] << 16) | (daten[i + 1] << 8) | daten[i + 2];
    text += tabelle[(n >> 18) & 63];
    text += tabelle[(n >> 12) & 63];
    text += tabelle[(n >> 6) & 63];
    text += tabelle[n & 63];
  }
  std::size_t rest = daten.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits and '=' fills the group: a lone 0xFF gives indices 63
    // and 48, in the standard alphabet "/w==".
    std::uint32_t n = daten[i] << 16;
    if (rest == 2) n |= daten[i + 1] << 8;
    text += tabelle[(n >> 18) & 63];
    text += tabelle[(n >> 12) & 63];
    text += rest == 2 ? tabelle[(n >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

Ergebnis<Bytes> base64_dekodiere(std::string_view text, Alphabet alphabet) {
  auto ungueltig = [&] {
    return std::unexpected(fehler(FehlerArt::Base64, alphabet == Alphabet::Standard
                                                         ? "Kein gültiges Base64."
                                                         : "Kein gültiges URL-sicheres Base64."));
  };
  // Text without its padding is rejected; empty text passes and yields no bytes.
  if (text.size() % 4 != 0) return ungueltig();
  std::size_t auffuellung = 0;
  if (!text.empty() && text.back() == '=') ++auffuellung;
  // Looks at the last two places independently. In "AB=C" this counts one '=', but the lookup
  // below then meets it as an ordinary character and rejects the text.
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++auffuellung;

  auto tabelle = zeichen(alphabet);
  Bytes daten;
  daten.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool letzte = i + 4 == text.size();
    // Only the last group may be short; an '=' in an earlier group fails the lookup.
    std::size_t gueltig = letzte ? 4 - auffuellung : 4;
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int w = 0;
      if (k < gueltig) {
        w = wert(text[i + k], tabelle);
        if (w < 0) return ungueltig();
      }
      // Padding places shift in zeros, so the group always spans 24 bits and the bytes sit at
      // fixed positions.
      n = (n << 6) | static_cast<std::uint32_t>(w);
    }
    daten.push_back(static_cast<std::uint8_t>(n >> 16));
    if (gueltig >= 3) daten.push_back(static_cast<std::uint8_t>(n >> 8));
    if (gueltig == 4) daten.push_back(static_cast<std::uint8_t>(n));
    // Bits hinter dem letzten Byte müssen null sein, sonst gäbe es mehrere Schreibweisen.
    if (gueltig == 2 && (n & 0xffff) != 0) return ungueltig();
    if (gueltig == 3 && (n & 0xff) != 0) return ungueltig();
  }
  return daten;
}

Ergebnis<Bytes> zufallsbytes(std::size_t anzahl) {
  Bytes daten(anzahl);
  std::size_t gefuellt = 0;
  while (gefuellt < anzahl) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
    // filled.
    ssize_t n = getrandom(daten.data() + gefuellt, anzahl - gefuellt, 0);
    if (n < 0) {
      // A signal interrupted the call before any bytes arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(fehler(FehlerArt::Zufall, "Kein Zufall verfügbar.", std::strerror(errno)));
    }
    gefuellt += static_cast<std::size_t>(n);
  }
  return daten;
}

Schluessel Schluessel::aus_bytes(std::span<const std::uint8_t, 32> bytes) {
  Schluessel s;
  // The first half signs and the second encrypts. als_text writes them in this same order;
  // swapping them would make existing key texts and tokens unusable.
  std::memcpy(s.signatur.data(), bytes.data(), 16);
  std::memcpy(s.verschluesselung.data(), bytes.data() + 16, 16);
  return s;
}

Ergebnis<Schluessel> Schluessel::aus_text(std::string_view text) {
  auto bytes = base64_dekodiere(text, Alphabet::UrlSicher);
  if (!bytes || bytes->size() != 32) {
    // Text of the wrong length may still contain parts of a real key, so the decoded bytes are
    // wiped before the error returns.
    if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
    return std::unexpected(fehler(FehlerArt::Schluessel,
                                  "Der Fernet-Schlüssel muss URL-sicheres Base64 von genau 32 Bytes sein."));
  }
  Loescher l{bytes->data(), bytes->size()};
  // The key is copied out before l wipes the decoded bytes.
  return aus_bytes(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

std::string Schluessel::als_text() const {
  std::array<std::uint8_t, 32> bytes;
  Loescher l{bytes.data(), bytes.size()};
  std::memcpy(bytes.data(), signatur.data(), 16);
  std::memcpy(bytes.data() + 16, verschluesselung.data(), 16);
  return base64_kodiere(bytes, Alphabet::UrlSicher);
}

Ergebnis<Bytes> pbkdf2_sha256(std::string_view passwort, std::span<const std::uint8_t> salt, std::uint32_t runden,
                              std::size_t laenge) {
  // OpenSSL takes the rounds as int, so larger values would not survive the cast below; the
  // lengths are checked for the same reason.
  if (runden == 0 || runden > static_cast<std::uint32_t>(INT_MAX))
    return std::unexpected(fehler(FehlerArt::Bibliothek,
                                  "Die Zahl der PBKDF2-Runden muss zwischen 1 und "
                                  "2147483647 liegen."));
  if (passwort.size() > static_cast<std::size_t>(INT_MAX) || salt.size() > static_cast<std::size_t>(INT_MAX) ||
      laenge > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(fehler(FehlerArt::Bibliothek, "Passphrase, Salt oder Ausgabe ist zu lang."));
  Bytes bytes(laenge);
  if (PKCS5_PBKDF2_HMAC(passwort.data(), static_cast<int>(passwort.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(runden), EVP_sha256(),
                        static_cast<int>(bytes.size()), bytes.data()) != 1) {
    // A failed derivation may have left partial output in the buffer.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return std::unexpected(bibliotheksfehler("PBKDF2"));
  }
  return bytes;
}

Ergebnis<std::array<std::uint8_t, 32>> sha256(std::span<const std::uint8_t> daten) {
  std::array<std::uint8_t, 32> ergebnis{};
  unsigned int laenge = 0;
  if (EVP_Digest(daten.data(), daten.size(), ergebnis.data(), &laenge, EVP_sha256(), nullptr) != 1 ||
      laenge != ergebnis.size())
    return std::unexpected(bibliotheksfehler("SHA-256"));
  return ergebnis;
}

bool gleich_in_konstanter_zeit(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Sizes are compared openly, but for equal sizes the duration does not reveal where the contents
  // differ. Two empty spans are equal.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Ergebnis<Schluessel> leite_schluessel_ab(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                         std::uint32_t runden) {
  // 32 bytes supply both key halves. The same passphrase, salt and rounds are needed to obtain the
  // same key again.
  auto bytes = pbkdf2_sha256(passphrase, salt, runden, 32);
  if (!bytes) return std::unexpected(bytes.error());
  Loescher l{bytes->data(), bytes->size()};
  return Schluessel::aus_bytes(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

Ergebnis<std::string> verschluessle(const Schluessel& schluessel, std::string_view klartext,
                                    std::uint64_t zeit, const Iv& iv) {
  // The length is passed to OpenSSL as int, and the ciphertext with its padding has to fit as
  // well.
  if (klartext.size() > static_cast<std::size_t>(INT_MAX) - BlockLaenge)
    return std::unexpected(fehler(FehlerArt::Bibliothek, "Der Klartext ist zu lang."));
  Bytes daten;
  daten.reserve(KopfLaenge + klartext.size() + BlockLaenge + MacLaenge);
  daten.push_back(Version);
  // Writes the time in eight bytes, highest first, as entschluessle reads it back.
  for (int i = 7; i >= 0; --i) daten.push_back(static_cast<std::uint8_t>(zeit >> (8 * i)));
  daten.insert(daten.end(), iv.begin(), iv.end());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, schluessel.verschluesselung.data(),
                                 iv.data()) != 1)
    return std::unexpected(bibliotheksfehler("AES-Verschlüsselung"));
  // Room for the largest possible ciphertext, since padding adds 1 to 16 bytes; the exact length
  // is known only after the final call.
  daten.resize(KopfLaenge + klartext.size() + BlockLaenge);
  int n1 = 0;
  int n2 = 0;
  if (EVP_EncryptUpdate(ctx.get(), daten.data() + KopfLaenge, &n1,
                        reinterpret_cast<const unsigned char*>(klartext.data()),
                        static_cast<int>(klartext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), daten.data() + KopfLaenge + n1, &n2) != 1)
    return std::unexpected(bibliotheksfehler("AES-Verschlüsselung"));
  // Cuts off the spare room before signing, or unused bytes would enter the signature. With 5
  // bytes of plaintext n1 + n2 is 16, so 41 bytes remain; the signature makes 73, or 100
  // characters.
  daten.resize(KopfLaenge + static_cast<std::size_t>(n1 + n2));

  // Covers version, time and IV as well as the ciphertext, so a change to any of them is noticed
  // on reading.
  auto signatur = mac(schluessel, daten);
  if (!signatur) return std::unexpected(signatur.error());
  daten.insert(daten.end(), signatur->begin(), signatur->end());
  return base64_kodiere(daten, Alphabet::UrlSicher);
}

Ergebnis<std::string> verschluessle(const Schluessel& schluessel, std::string_view klartext) {
  // Each call draws a fresh IV, so encrypting the same text again yields a different token.
  auto zufall = zufallsbytes(16);
  if (!zufall) return std::unexpected(zufall.error());
  Iv iv;
  std::memcpy(iv.data(), zufall->data(), iv.size());
  return verschluessle(schluessel, klartext, systemzeit(), iv);
}

Ergebnis<std::string> entschluessle(const Schluessel& schluessel, std::string_view token,
                                    std::uint64_t jetzt) {
  auto roh = base64_dekodiere(token, Alphabet::UrlSicher);
  if (!roh)
    return std::unexpected(
        fehler(FehlerArt::Token, "Das Fernet-Token ist kein gültiges URL-sicheres Base64."));
  const Bytes& daten = *roh;
  // Mindestens ein Block: auch ein leerer Klartext ergibt einen Block Auffüllung.
  if (daten.size() < KopfLaenge + BlockLaenge + MacLaenge || daten[0] != Version ||
      (daten.size() - KopfLaenge - MacLaenge) % BlockLaenge != 0)
    return std::unexpected(fehler(FehlerArt::Token, "Das Fernet-Token ist ungültig aufgebaut."));

  std::uint64_t zeit = 0;
  for (std::size_t i = 1; i <= 8; ++i) zeit = (zeit << 8) | daten[i];
  // Caps the sum at the largest value; with a very large jetzt it would otherwise wrap to a small
  // limit and reject ordinary tokens.
  std::uint64_t grenze = jetzt > std::numeric_limits<std::uint64_t>::max() - ErlaubteUhrabweichung
                             ? std::numeric_limits<std::uint64_t>::max()
                             : jetzt + ErlaubteUhrabweichung;
  // Only times ahead of the clock are refused; the age of a token is not limited here.
  if (zeit > grenze)
    return std::unexpected(fehler(FehlerArt::Zukunft, "Das Fernet-Token stammt aus der Zukunft."));

  std::size_t signiert = daten.size() - MacLaenge;
  auto erwartet = mac(schluessel, std::span(daten).first(signiert));
  if (!erwartet) return std::unexpected(erwartet.error());
  // Compared without revealing the first differing byte, and before any decryption, so altered
  // ciphertext never reaches the cipher.
  if (CRYPTO_memcmp(erwartet->data(), daten.data() + signiert, MacLaenge) != 0)
    return std::unexpected(fehler(FehlerArt::Signatur,
                                  "Die Signatur des Fernet-Tokens stimmt nicht "
                                  "(falscher Schlüssel oder verändertes Token)."));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, schluessel.verschluesselung.data(),
                                 daten.data() + 9) != 1)
    return std::unexpected(bibliotheksfehler("AES-Entschlüsselung"));
  std::size_t laenge = signiert - KopfLaenge;
  // libcrypto verlangt beim Entschlüsseln einen Block Reserve.
  std::string klartext(laenge + BlockLaenge, '\0');
  // Remembers the address and full size, so klartext must not be resized after this line.
  Loescher l{klartext.data(), klartext.size()};
  int n1 = 0;
  int n2 = 0;
  // The last block is held back until the final call, because only its end shows how much is
  // padding.
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(klartext.data()), &n1,
                        daten.data() + KopfLaenge, static_cast<int>(laenge)) != 1)
    return std::unexpected(bibliotheksfehler("AES-Entschlüsselung"));
  // Ein Fehler hier ist falsche Auffüllung; nach geprüfter Signatur verrät das nichts mehr.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(klartext.data()) + n1, &n2) != 1) {
    // This branch does not go through bibliotheksfehler, so the queue has to be emptied here.
    ERR_clear_error();
    return std::unexpected(
        fehler(FehlerArt::Entschluesselung, "Das Fernet-Token lässt sich nicht entschlüsseln (Auffüllung)."));
  }
  // Copies just the n1 + n2 real bytes into a new string; l then wipes the larger working buffer.
  return std::string(klartext.data(), static_cast<std::size_t>(n1 + n2));
}

Ergebnis<std::string> entschluessle(const Schluessel& schluessel, std::string_view token) {
  return entschluessle(schluessel, token, systemzeit());
}

}  // namespace fernet
