/*
 * Text primitives over raw bytes: UTF-8 decoding and encoding, hex, trimming, integer parsing,
 * splitting and quoting. naechstes_zeichen is the one decoder; validation, repair, counting,
 * Unicode trimming, lies_ganzzahl and als_literal all step through a text by calling it with a
 * running position. The functions keep no state between calls. The trimming functions and teile_an
 * return views into the caller's text, so that text must outlive the result. Parsers answer
 * nullopt on bad input instead of throwing.
 */
#include "plattform/text/text.hpp"

#include <array>
#include <limits>

namespace textregeln {

namespace {

bool ist_fortsetzung(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The caller must keep pos below text.size(), since the first byte is read unchecked. The lead
// byte gives the length and the top bits, and each further byte adds six bits: E2 82 AC starts
// with 0x2, becomes 0x82 and ends as 0x20AC.
char32_t naechstes_zeichen(std::string_view text, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t laenge = 0;
  char32_t wert = 0;
  // These bounds apply to the second byte only, where the lead byte alone cannot decide. After E0
  // anything below A0 would encode a value under 0x800, after F0 anything below 90 a value under
  // 0x10000, and after F4 anything above 8F a value over 0x10FFFF.
  unsigned char min2 = 0x80, max2 = 0xBF;
  // C0 and C1 are left to the final else, because two-byte forms starting with them could only
  // encode values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    laenge = 2;
    wert = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    laenge = 3;
    wert = b0 & 0x0F;
    if (b0 == 0xE0) min2 = 0xA0;
    if (b0 == 0xED) max2 = 0x9F;  // keine Ersatzhaelften
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    laenge = 4;
    wert = b0 & 0x07;
    if (b0 == 0xF0) min2 = 0x90;
    if (b0 == 0xF4) max2 = 0x8F;
  } else {
    ++pos;
    return Ersatzzeichen;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < laenge; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return Ersatzzeichen;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    const bool gueltig = k == 1 ? (b >= min2 && b <= max2) : ist_fortsetzung(b);
    if (!gueltig) {
      // pos stops on the offending byte, not behind it, so that byte is decoded afresh by the next
      // call: E2 41 gives U+FFFD and then "A".
      pos = i;
      return Ersatzzeichen;
    }
    wert = (wert << 6) | (b & 0x3F);
  }
  pos = i;
  return wert;
}

bool ist_utf8(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t vorher = pos;
    // U+FFFD may also stand in the input as a properly encoded character. Comparing the consumed
    // bytes with its encoding EF BF BD tells that case from a decoding failure.
    if (naechstes_zeichen(bytes, pos) == Ersatzzeichen && bytes.substr(vorher, pos - vorher) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

// The value is not checked, so the caller must pass a valid code point; a surrogate half would
// come out as three bytes that ist_utf8 rejects. Example for two bytes: 0xE4 gives C0 | 3 = C3 and
// 80 | 0x24 = A4.
void haenge_utf8_an(std::string& ziel, char32_t z) {
  if (z < 0x80) {
    ziel.push_back(static_cast<char>(z));
  } else if (z < 0x800) {
    ziel.push_back(static_cast<char>(0xC0 | (z >> 6)));
    ziel.push_back(static_cast<char>(0x80 | (z & 0x3F)));
  } else if (z < 0x10000) {
    ziel.push_back(static_cast<char>(0xE0 | (z >> 12)));
    ziel.push_back(static_cast<char>(0x80 | ((z >> 6) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | (z & 0x3F)));
  } else {
    ziel.push_back(static_cast<char>(0xF0 | (z >> 18)));
    ziel.push_back(static_cast<char>(0x80 | ((z >> 12) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | ((z >> 6) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | (z & 0x3F)));
  }
}

std::string utf8_ersetzt(std::string_view bytes) {
  if (ist_utf8(bytes)) return std::string(bytes);
  std::string aus;
  // One bad byte can grow into the three bytes of U+FFFD; the spare eight only save a reallocation
  // for a few such spots.
  aus.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) haenge_utf8_an(aus, naechstes_zeichen(bytes, pos));
  return aus;
}

std::size_t anzahl_zeichen(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) naechstes_zeichen(text, pos);
  return n;
}

void haenge_hex_an(std::string& ziel, std::uint8_t byte, HexSchreibung schreibung) {
  const char* ziffern = schreibung == HexSchreibung::Klein ? "0123456789abcdef" : "0123456789ABCDEF";
  ziel.push_back(ziffern[byte >> 4]);
  ziel.push_back(ziffern[byte & 0x0F]);
}

std::optional<std::uint8_t> hex_ziffer(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<std::uint8_t> hex_byte(std::string_view text, std::size_t pos) noexcept {
  // Comparing pos first keeps the unsigned subtraction from wrapping when pos lies past the end.
  if (pos >= text.size() || text.size() - pos < 2) return std::nullopt;
  const auto hoch = hex_ziffer(text[pos]);
  const auto tief = hex_ziffer(text[pos + 1]);
  if (!hoch || !tief) return std::nullopt;
  return static_cast<std::uint8_t>(*hoch * 16 + *tief);
}

bool ist_leerraum(char32_t z) noexcept {
  return (z >= 0x09 && z <= 0x0D) || z == 0x20 || z == 0x85 || z == 0xA0 || z == 0x1680 ||
         (z >= 0x2000 && z <= 0x200A) || z == 0x2028 || z == 0x2029 || z == 0x202F || z == 0x205F ||
         z == 0x3000;
}

// UTF-8 is decoded forwards only, so the end is found by scanning on and remembering the position
// after the last character that is not space. For " a b " the start is 1, ende becomes 2 after
// "a", stays there over the space and becomes 4 after "b", giving "a b". If everything is space,
// both marks meet at the end and the view is empty.
std::string_view trimme(std::string_view text, bool (*ist_raum)(char32_t) noexcept) noexcept {
  std::size_t anfang = 0;
  while (anfang < text.size()) {
    std::size_t pos = anfang;
    if (!ist_raum(naechstes_zeichen(text, pos))) break;
    anfang = pos;
  }
  std::size_t ende = anfang;
  std::size_t pos = anfang;
  while (pos < text.size()) {
    if (!ist_raum(naechstes_zeichen(text, pos))) ende = pos;
  }
  return text.substr(anfang, ende - anfang);
}

std::string_view trimme(std::string_view text) noexcept { return trimme(text, ist_leerraum); }

bool ist_ascii_leerraum(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimme_ascii_rechts(std::string_view text) noexcept {
  while (!text.empty() && ist_ascii_leerraum(text.back())) text.remove_suffix(1);
  return text;
}

// Working on single bytes cannot split a UTF-8 character, because lead and continuation bytes are
// 0x80 or above and never match these spaces.
std::string_view trimme_ascii(std::string_view text) noexcept {
  while (!text.empty() && ist_ascii_leerraum(text.front())) text.remove_prefix(1);
  return trimme_ascii_rechts(text);
}

bool ist_token_zeichen(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

namespace {

// Erste Codepunkte der 22 Ziffernbloecke.
constexpr std::array<char32_t, 22> ZiffernBloecke{
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66,
    0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0xFF10};

}  // namespace

std::optional<int> ziffernwert(char32_t zeichen) noexcept {
  for (char32_t start : ZiffernBloecke) {
    // Each block holds ten consecutive digits starting at zero, so the distance from its start is
    // the value: 0x0663 - 0x0660 = 3.
    if (zeichen >= start && zeichen < start + 10) return static_cast<int>(zeichen - start);
  }
  return std::nullopt;
}

std::optional<std::int64_t> lies_ganzzahl(std::string_view text) noexcept {
  std::string_view rest = trimme(text);
  if (rest.empty()) return std::nullopt;
  bool negativ = false;
  if (rest.front() == '+' || rest.front() == '-') {
    negativ = rest.front() == '-';
    rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
  }
  // Misplaced underscores are refused up front, which lets the loop below simply skip the
  // remaining ones: "1_000" gives 1000, while "_1", "1_" and "1__0" give nothing.
  if (rest.front() == '_' || rest.back() == '_' || rest.find("__") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t wert = 0;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const char32_t z = naechstes_zeichen(rest, pos);
    if (z == '_') continue;
    const auto ziffer = ziffernwert(z);
    if (!ziffer) return std::nullopt;
    // The limit is tested before multiplying, since signed overflow is undefined. With wert at
    // 922337203685477580 a digit 7 still passes and reaches the maximum, while a digit 8 lowers
    // the bound to 922337203685477579 and is refused.
    if (wert > (std::numeric_limits<std::int64_t>::max() - *ziffer) / 10) return std::nullopt;
    wert = wert * 10 + *ziffer;
  }
  // The magnitude is built as a positive number and negated last, so the lowest result is
  // -9223372036854775807.
  return negativ ? -wert : wert;
}

std::optional<std::int64_t> lies_ascii_ziffern(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  std::int64_t wert = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int ziffer = c - '0';
    if (wert > (std::numeric_limits<std::int64_t>::max() - ziffer) / 10) return std::nullopt;
    wert = wert * 10 + ziffer;
  }
  return wert;
}

namespace {

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 sequences stay intact, and the length
// never changes; gleich_ohne_ascii_fall relies on that when it compares sizes first.
char ascii_klein_zeichen(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string_view> teile_an(std::string_view text, std::string_view trenner) {
  std::vector<std::string_view> teile;
  // trenner must not be empty: find would then report 0 each time, nothing would be removed and
  // the loop would not end. A separator at the end leaves an empty last part, so "a,b," at ","
  // gives "a", "b" and "".
  for (auto pos = text.find(trenner); pos != std::string_view::npos; pos = text.find(trenner)) {
    teile.push_back(text.substr(0, pos));
    text.remove_prefix(pos + trenner.size());
  }
  teile.push_back(text);
  return teile;
}

std::string verbinde(std::span<const std::string> teile, std::string_view trenner) {
  std::string text;
  for (std::size_t i = 0; i < teile.size(); ++i) {
    if (i > 0) text += trenner;
    text += teile[i];
  }
  return text;
}

std::string ascii_klein(std::string_view text) {
  std::string aus(text);
  for (char& c : aus) c = ascii_klein_zeichen(c);
  return aus;
}

bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_klein_zeichen(a[i]) != ascii_klein_zeichen(b[i])) return false;
  }
  return true;
}

std::string als_literal(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string aus = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t vorher = pos;
    const char32_t z = naechstes_zeichen(text, pos);
    // The continue statements belong to the while loop, so a character with a short escape skips
    // the general handling after the switch.
    switch (z) {
      case '"': aus += "\\\""; continue;
      case '\\': aus += "\\\\"; continue;
      case '\n': aus += "\\n"; continue;
      case '\r': aus += "\\r"; continue;
      case '\t': aus += "\\t"; continue;
      case 0: aus += "\\0"; continue;
      default: break;
    }
    if (z < 0x20 || (z >= 0x7F && z <= 0x9F)) {
      aus += "\\u{";
      bool begonnen = false;
      // Walks the hex digits from the highest down and drops leading zeros: 0x1B passes over four
      // zero digits and writes "1b". The test for shift 0 guarantees at least one digit.
      for (int schiebung = 20; schiebung >= 0; schiebung -= 4) {
        const unsigned ziffer = (z >> schiebung) & 0xF;
        if (ziffer != 0 || begonnen || schiebung == 0) {
          aus.push_back(Hex[ziffer]);
          begonnen = true;
        }
      }
      aus += "}";
    } else if (z == Ersatzzeichen && text.substr(vorher, pos - vorher) != "\xEF\xBF\xBD") {
      haenge_utf8_an(aus, Ersatzzeichen);
    } else {
      aus.append(text.substr(vorher, pos - vorher));
    }
  }
  aus += "\"";
  return aus;
}

std::string als_hex(std::span<const std::uint8_t> bytes) {
  std::string aus;
  aus.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) haenge_hex_an(aus, b);
  return aus;
}

std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  // An odd length fails in the last step, where hex_byte finds only one character. An empty text
  // gives an empty vector, not nullopt.
  for (std::size_t pos = 0; pos < text.size(); pos += 2) {
    const auto b = hex_byte(text, pos);
    if (!b) return std::nullopt;
    bytes.push_back(*b);
  }
  return bytes;
}

}  // namespace textregeln
