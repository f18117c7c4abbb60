/*
 * Turns stored or typed text into values and back: integers, split parts, lowercase ASCII, quoted
 * literals and hex. Number reading and quoting step through UTF-8 with naechstes_zeichen, which
 * moves a shared byte position, while splitting and case folding work on plain bytes. Unreadable
 * numbers or hex yield nullopt rather than a partial result. The functions keep no state between
 * calls.
 */
#include "kadu-daten/grundlagen/text.hpp"

#include <array>
#include <limits>

namespace kadu_daten {

namespace {

// Erste Codepunkte der Ziffernbloecke, die aeltere Daten als Ziffern kennen.
constexpr std::array<char32_t, 22> ZiffernBloecke{
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66,
    0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0xFF10};

using textregeln::Ersatzzeichen;

}  // namespace

std::optional<int> ziffernwert(char32_t zeichen) {
  for (char32_t start : ZiffernBloecke) {
    // Each block holds ten consecutive digits, so the offset is the value: 0x0665 lies in the
    // block from 0x0660 and gives 5.
    if (zeichen >= start && zeichen < start + 10) return static_cast<int>(zeichen - start);
  }
  return std::nullopt;
}

std::optional<std::int64_t> lies_ganzzahl(std::string_view text) {
  std::string_view rest = trimme(text);
  if (rest.empty()) return std::nullopt;
  bool negativ = false;
  if (rest.front() == '+' || rest.front() == '-') {
    negativ = rest.front() == '-';
    rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
  }
  // Checked up front so that the loop can simply skip underscores: "1_000" is read as 1000, while
  // "_1", "1_" and "1__0" are refused.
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
    // Tests before multiplying, because signed overflow is undefined. With wert at
    // 922337203685477580 a further 7 still fits, an 8 is refused. The bound also makes the
    // negation at the end safe from overflow.
    if (wert > (std::numeric_limits<std::int64_t>::max() - *ziffer) / 10) return std::nullopt;
    wert = wert * 10 + *ziffer;
  }
  return negativ ? -wert : wert;
}

namespace {

char ascii_klein_zeichen(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string_view> teile_an(std::string_view text, std::string_view trenner) {
  std::vector<std::string_view> teile;
  for (auto pos = text.find(trenner); pos != std::string_view::npos; pos = text.find(trenner)) {
    teile.push_back(text.substr(0, pos));
    text.remove_prefix(pos + trenner.size());
  }
  // The remainder is added even when empty, so n separators give n + 1 parts.
  teile.push_back(text);
  return teile;
}

std::string ascii_klein(std::string_view text) {
  std::string aus(text);
  for (char& c : aus) c = ascii_klein_zeichen(c);
  return aus;
}

bool gleich_ohne_ascii_fall(std::string_view a, std::string_view b) {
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
    switch (z) {
      // Here continue moves on to the next character of the while loop, skipping the code after
      // the switch.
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
  // Empty text gives an empty vector, not nullopt.
  for (std::size_t pos = 0; pos < text.size(); pos += 2) {
    const auto b = hex_byte(text, pos);
    if (!b) return std::nullopt;
    bytes.push_back(*b);
  }
  return bytes;
}

}  // namespace kadu_daten
