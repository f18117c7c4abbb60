/*
 * Reads JSON text within a fixed nesting limit and writes values in a fixed layout.
 * lies_json_text() checks for a byte order mark and the depth before the parser runs, and yields
 * nothing on failure. Writing goes through the recursive schreibe_wert(), which appends to one
 * shared string and takes its layout from a JsonForm; texts pass through schreibe_text() and
 * floating-point numbers through gleitkomma_text(). The helpers at the end interpret a single
 * value as plain text or as a truth value.
 */
#include "kadu-daten/grundlagen/json_text.hpp"

#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kadu_daten {

// Counts brackets byte by byte without checking that they match. With a limit of 1, the second
// bracket of [[1]] raises tiefe to 2 and ends the scan. A stray closing bracket can push the count
// below zero, but such text is not valid JSON and the parser rejects it anyway.
bool json_tiefer_als(std::string_view text, int hoechstens) {
  int tiefe = 0;
  bool im_text = false;
  bool escape = false;
  for (char c : text) {
    if (im_text) {
      // The byte after a backslash is skipped, so an escaped quote does not end the text and the
      // brackets after it stay uncounted.
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        im_text = false;
      }
      continue;
    }
    switch (c) {
      case '"': im_text = true; break;
      case '[':
      case '{':
        if (++tiefe > hoechstens) return true;
        break;
      case ']':
      case '}': --tiefe; break;
      default: break;
    }
  }
  return false;
}

namespace {

void u_escape(std::string& aus, std::uint32_t einheit) {
  aus += "\\u";
  textregeln::haenge_hex_an(aus, static_cast<std::uint8_t>(einheit >> 8));
  textregeln::haenge_hex_an(aus, static_cast<std::uint8_t>(einheit & 0xFF));
}

void schreibe_text(std::string& aus, std::string_view text, const JsonForm& form) {
  aus.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t anfang = pos;
    const char32_t z = textregeln::naechstes_zeichen(text, pos);
    switch (z) {
      case '"': aus += "\\\""; continue;
      case '\\': aus += "\\\\"; continue;
      case '\b': aus += "\\b"; continue;
      case '\t': aus += "\\t"; continue;
      case '\n': aus += "\\n"; continue;
      case '\f': aus += "\\f"; continue;
      case '\r': aus += "\\r"; continue;
      default: break;
    }
    // U+007F is escaped only with nur_ascii. U+FFFD is escaped then too, so it reaches the next
    // branch only when non-ASCII is allowed.
    if (z < 0x20 || (form.nur_ascii && z > 0x7E)) {
      if (z > 0xFFFF) {
        // Characters beyond U+FFFF need a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction; the upper ten bits give D83D, the lower ten DE00.
        const std::uint32_t rest = static_cast<std::uint32_t>(z) - 0x10000;
        u_escape(aus, 0xD800 + (rest >> 10));
        u_escape(aus, 0xDC00 + (rest & 0x3FF));
      } else {
        u_escape(aus, static_cast<std::uint32_t>(z));
      }
    } else if (z == textregeln::Ersatzzeichen) {
      textregeln::haenge_utf8_an(aus, z);  // ungueltige Folgen werden U+FFFD
    } else {
      aus.append(text.substr(anfang, pos - anfang));
    }
  }
  aus.push_back('"');
}

void zeilenanfang(std::string& aus, int ebene) {
  aus.push_back('\n');
  aus.append(static_cast<std::size_t>(ebene) * 2, ' ');
}

// ebene is the depth of the value itself: members are indented one step deeper, and the closing
// bracket returns to ebene. The recursion goes as deep as the value is nested; JsonMaxTiefe bounds
// values from lies_json_text(), not those built in code.
template <class Json>
void schreibe_wert(std::string& aus, const Json& wert, const JsonForm& form, int ebene) {
  using T = typename Json::value_t;
  switch (wert.type()) {
    case T::null:
    case T::discarded:
    case T::binary: aus += "null"; return;
    case T::boolean: aus += wert.template get<bool>() ? "true" : "false"; return;
    case T::number_integer: aus += std::to_string(wert.template get<std::int64_t>()); return;
    // Kept apart from the signed case because numbers above the int64_t maximum would not survive
    // the signed conversion.
    case T::number_unsigned: aus += std::to_string(wert.template get<std::uint64_t>()); return;
    case T::number_float: aus += gleitkomma_text(wert.template get<double>(), form.exponent_mit_plus); return;
    case T::string: schreibe_text(aus, wert.template get_ref<const std::string&>(), form); return;
    case T::array: {
      if (wert.empty()) {
        aus += "[]";
        return;
      }
      aus.push_back('[');
      bool erstes = true;
      for (const auto& element : wert) {
        if (!erstes) aus.push_back(',');
        erstes = false;
        if (form.eingerueckt) zeilenanfang(aus, ebene + 1);
        schreibe_wert(aus, element, form, ebene + 1);
      }
      if (form.eingerueckt) zeilenanfang(aus, ebene);
      aus.push_back(']');
      return;
    }
    case T::object: {
      if (wert.empty()) {
        aus += "{}";
        return;
      }
      // Sortiert ueber Verweise; der Wert selbst bleibt unveraendert.
      std::vector<std::pair<const std::string*, const Json*>> glieder;
      glieder.reserve(wert.size());
      for (auto it = wert.begin(); it != wert.end(); ++it) glieder.emplace_back(&it.key(), &it.value());
      if (form.sortiert) {
        // std::string compares bytes as unsigned, so Z (0x5A) comes before a (0x61), and keys
        // starting with a non-ASCII character follow both.
        std::sort(glieder.begin(), glieder.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      aus.push_back('{');
      bool erstes = true;
      for (const auto& [schluessel, glied] : glieder) {
        if (!erstes) aus.push_back(',');
        erstes = false;
        if (form.eingerueckt) zeilenanfang(aus, ebene + 1);
        schreibe_text(aus, *schluessel, form);
        aus += form.eingerueckt ? ": " : ":";
        schreibe_wert(aus, *glied, form, ebene + 1);
      }
      if (form.eingerueckt) zeilenanfang(aus, ebene);
      aus.push_back('}');
      return;
    }
  }
}

}  // namespace

std::optional<JsonWert> lies_json_text(std::string_view text) {
  // nlohmann liest ein BOM und beliebig tiefe Schachtelung; beides ist hier ungueltig.
  if (text.starts_with("\xEF\xBB\xBF") || json_tiefer_als(text, JsonMaxTiefe)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value.
  JsonWert wert = JsonWert::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (wert.is_discarded()) return std::nullopt;
  return wert;
}

std::string gleitkomma_text(double zahl, bool exponent_mit_plus) {
  if (!std::isfinite(zahl)) return "null";
  if (zahl == 0) return std::signbit(zahl) ? "-0.0" : "0.0";
  // Kuerzeste Ziffernfolge, die dieselbe Zahl ergibt, in wissenschaftlicher Form.
  char puffer[64];
  const auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, zahl, std::chars_format::scientific);
  std::string_view roh(puffer, static_cast<std::size_t>(ende - puffer));
  std::string aus;
  if (roh.front() == '-') {
    aus.push_back('-');
    roh.remove_prefix(1);
  }
  const std::size_t e_pos = roh.find('e');
  std::string ziffern;
  for (char c : roh.substr(0, e_pos)) {
    if (c != '.') ziffern.push_back(c);
  }
  int exponent = 0;
  const std::string_view exp_text = roh.substr(e_pos + 1);
  // from_chars accepts a minus sign but no plus, so the plus is stepped over.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  while (ziffern.size() > 1 && ziffern.back() == '0') ziffern.pop_back();

  if (exponent >= 16 || exponent <= -6) {
    aus.push_back(ziffern.front());
    if (ziffern.size() > 1) {
      aus.push_back('.');
      aus.append(ziffern, 1);
    }
    aus += "e";
    if (exponent_mit_plus && exponent > 0) aus += "+";
    aus += std::to_string(exponent);
    return aus;
  }
  if (exponent < 0) {
    aus += "0.";
    // 0.00015 has the digits 15 and exponent -4: three zeros after the point, then the digits.
    aus.append(static_cast<std::size_t>(-exponent - 1), '0');
    aus += ziffern;
    return aus;
  }
  const auto vor_komma = static_cast<std::size_t>(exponent) + 1;
  if (ziffern.size() <= vor_komma) {
    aus += ziffern;
    aus.append(vor_komma - ziffern.size(), '0');
    aus += ".0";
  } else {
    aus.append(ziffern, 0, vor_komma);
    aus.push_back('.');
    aus.append(ziffern, vor_komma);
  }
  return aus;
}

std::string json_text(const JsonWert& wert, const JsonForm& form) {
  std::string aus;
  schreibe_wert(aus, wert, form, 0);
  if (form.zeilenende) aus.push_back('\n');
  return aus;
}

std::string json_text(const nlohmann::json& wert, const JsonForm& form) {
  std::string aus;
  schreibe_wert(aus, wert, form, 0);
  if (form.zeilenende) aus.push_back('\n');
  return aus;
}

std::string json_eingerueckt(const JsonWert& wert) { return json_text(wert, {}); }

std::string json_kompakt(const JsonWert& wert) { return json_text(wert, {.eingerueckt = false}); }

std::string json_als_text(const JsonWert& wert) {
  switch (wert.type()) {
    case JsonWert::value_t::null: return "None";
    case JsonWert::value_t::boolean: return wert.get<bool>() ? "True" : "False";
    case JsonWert::value_t::string: return wert.get<std::string>();
    default: return json_kompakt(wert);
  }
}

// The default applies only when objekt is not an object or lacks the key. A member that is null
// yields None, and an empty text stays empty.
std::string json_text_oder(const JsonWert& objekt, std::string_view schluessel, std::string_view vorgabe) {
  if (objekt.is_object()) {
    const auto it = objekt.find(std::string(schluessel));
    if (it != objekt.end()) return std::string(textregeln::trimme(json_als_text(*it)));
  }
  return std::string(textregeln::trimme(vorgabe));
}

bool json_wahr(const JsonWert& wert) {
  switch (wert.type()) {
    case JsonWert::value_t::null: return false;
    case JsonWert::value_t::boolean: return wert.get<bool>();
    case JsonWert::value_t::number_integer: return wert.get<std::int64_t>() != 0;
    case JsonWert::value_t::number_unsigned: return wert.get<std::uint64_t>() != 0;
    case JsonWert::value_t::number_float: return wert.get<double>() != 0.0;
    // Only the length counts: the texts 0 and false are both true.
    case JsonWert::value_t::string: return !wert.get_ref<const std::string&>().empty();
    default: return !wert.empty();
  }
}

}  // namespace kadu_daten
