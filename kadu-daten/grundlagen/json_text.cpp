#include "kadu-daten/grundlagen/json_text.hpp"

#include "kadu-daten/grundlagen/text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace kadu_daten {

namespace {

// Tiefe der Schachtelung, ohne Klammern in Texten mitzuzaehlen.
bool zu_tief(std::string_view text) {
  int tiefe = 0;
  bool im_text = false;
  bool escape = false;
  for (char c : text) {
    if (im_text) {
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
        if (++tiefe > JsonMaxTiefe) return true;
        break;
      case ']':
      case '}': --tiefe; break;
      default: break;
    }
  }
  return false;
}

void schreibe_text(std::string& aus, std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  const std::string gueltig = utf8_ersetzt(text);
  aus.push_back('"');
  for (char c : gueltig) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': aus += "\\\""; continue;
      case '\\': aus += "\\\\"; continue;
      case '\b': aus += "\\b"; continue;
      case '\t': aus += "\\t"; continue;
      case '\n': aus += "\\n"; continue;
      case '\f': aus += "\\f"; continue;
      case '\r': aus += "\\r"; continue;
      default: break;
    }
    if (b < 0x20) {
      aus += "\\u00";
      aus.push_back(Hex[b >> 4]);
      aus.push_back(Hex[b & 0xF]);
    } else {
      aus.push_back(c);
    }
  }
  aus.push_back('"');
}

void einruecken(std::string& aus, int ebene) { aus.append(static_cast<std::size_t>(ebene) * 2, ' '); }

void schreibe_wert(std::string& aus, const JsonWert& wert, bool eingerueckt, int ebene) {
  switch (wert.type()) {
    case JsonWert::value_t::null:
    case JsonWert::value_t::discarded: aus += "null"; return;
    case JsonWert::value_t::boolean: aus += wert.get<bool>() ? "true" : "false"; return;
    case JsonWert::value_t::number_integer: aus += std::to_string(wert.get<std::int64_t>()); return;
    case JsonWert::value_t::number_unsigned: aus += std::to_string(wert.get<std::uint64_t>()); return;
    case JsonWert::value_t::number_float: aus += gleitkomma_text(wert.get<double>()); return;
    case JsonWert::value_t::string: schreibe_text(aus, wert.get_ref<const std::string&>()); return;
    case JsonWert::value_t::binary: aus += "null"; return;
    case JsonWert::value_t::array: {
      if (wert.empty()) {
        aus += "[]";
        return;
      }
      aus.push_back('[');
      bool erstes = true;
      for (const auto& element : wert) {
        if (!erstes) aus.push_back(',');
        erstes = false;
        if (eingerueckt) {
          aus.push_back('\n');
          einruecken(aus, ebene + 1);
        }
        schreibe_wert(aus, element, eingerueckt, ebene + 1);
      }
      if (eingerueckt) {
        aus.push_back('\n');
        einruecken(aus, ebene);
      }
      aus.push_back(']');
      return;
    }
    case JsonWert::value_t::object: {
      if (wert.empty()) {
        aus += "{}";
        return;
      }
      aus.push_back('{');
      bool erstes = true;
      for (const auto& [schluessel, element] : wert.items()) {
        if (!erstes) aus.push_back(',');
        erstes = false;
        if (eingerueckt) {
          aus.push_back('\n');
          einruecken(aus, ebene + 1);
        }
        schreibe_text(aus, schluessel);
        aus += eingerueckt ? ": " : ":";
        schreibe_wert(aus, element, eingerueckt, ebene + 1);
      }
      if (eingerueckt) {
        aus.push_back('\n');
        einruecken(aus, ebene);
      }
      aus.push_back('}');
      return;
    }
  }
}

}  // namespace

std::optional<JsonWert> lies_json_text(std::string_view text) {
  // nlohmann liest ein BOM und beliebig tiefe Schachtelung; beides ist hier ungueltig.
  if (text.starts_with("\xEF\xBB\xBF") || zu_tief(text)) return std::nullopt;
  JsonWert wert = JsonWert::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (wert.is_discarded()) return std::nullopt;
  return wert;
}

std::string gleitkomma_text(double zahl) {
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
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  while (ziffern.size() > 1 && ziffern.back() == '0') ziffern.pop_back();

  if (exponent >= 16 || exponent <= -6) {
    aus.push_back(ziffern.front());
    if (ziffern.size() > 1) {
      aus.push_back('.');
      aus.append(ziffern, 1);
    }
    aus += "e" + std::to_string(exponent);
    return aus;
  }
  if (exponent < 0) {
    aus += "0.";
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

std::string json_eingerueckt(const JsonWert& wert) {
  std::string aus;
  schreibe_wert(aus, wert, true, 0);
  return aus;
}

std::string json_kompakt(const JsonWert& wert) {
  std::string aus;
  schreibe_wert(aus, wert, false, 0);
  return aus;
}

std::string json_als_text(const JsonWert& wert) {
  switch (wert.type()) {
    case JsonWert::value_t::null: return "None";
    case JsonWert::value_t::boolean: return wert.get<bool>() ? "True" : "False";
    case JsonWert::value_t::string: return wert.get<std::string>();
    default: return json_kompakt(wert);
  }
}

std::string json_text_oder(const JsonWert& objekt, std::string_view schluessel, std::string_view vorgabe) {
  if (objekt.is_object()) {
    const auto it = objekt.find(std::string(schluessel));
    if (it != objekt.end()) return std::string(trimme(json_als_text(*it)));
  }
  return std::string(trimme(vorgabe));
}

}  // namespace kadu_daten
