#include "kadu-server/json_antwort.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "kadu-daten/grundlagen/text.hpp"

namespace kadu_server {

namespace {

constexpr char Hex[] = "0123456789abcdef";

void u_escape(std::uint32_t einheit, std::string& puffer) {
  puffer += "\\u";
  for (int schiebung = 12; schiebung >= 0; schiebung -= 4) puffer += Hex[(einheit >> schiebung) & 0xF];
}

// Kuerzeste Ziffernfolge, die zum selben double zurueckliest, ausgelegt nach dem
// Exponenten der ersten Ziffer: von -5 bis 15 ohne Exponent, sonst 1.5e-7.
void double_schreiben(double wert, std::string& puffer) {
  if (!std::isfinite(wert)) {
    puffer += "null";
    return;
  }
  if (wert == 0) {
    puffer += std::signbit(wert) ? "-0.0" : "0.0";
    return;
  }
  char text[64];
  auto [ende, fehler] = std::to_chars(text, text + sizeof text, wert, std::chars_format::scientific);
  std::string_view wissenschaftlich(text, static_cast<std::size_t>(ende - text));
  std::size_t e = wissenschaftlich.find('e');
  std::string ziffern;
  for (char c : wissenschaftlich.substr(0, e)) {
    if (c >= '0' && c <= '9') ziffern += c;
  }
  int exponent = 0;
  std::string_view exp_text = wissenschaftlich.substr(e + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (wert < 0) puffer += '-';
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      puffer += "0.";
      puffer.append(static_cast<std::size_t>(-exponent - 1), '0');
      puffer += ziffern;
    } else if (ziffern.size() <= static_cast<std::size_t>(exponent) + 1) {
      puffer += ziffern;
      puffer.append(static_cast<std::size_t>(exponent) + 1 - ziffern.size(), '0');
      puffer += ".0";
    } else {
      puffer.append(ziffern, 0, static_cast<std::size_t>(exponent) + 1);
      puffer += '.';
      puffer.append(ziffern, static_cast<std::size_t>(exponent) + 1);
    }
    return;
  }
  puffer += ziffern[0];
  if (ziffern.size() > 1) {
    puffer += '.';
    puffer.append(ziffern, 1);
  }
  puffer += 'e';
  puffer += exponent < 0 ? '-' : '+';
  puffer += std::to_string(exponent < 0 ? -exponent : exponent);
}

}  // namespace

void json_einruecken(std::size_t tiefe, std::string& puffer) {
  puffer += '\n';
  puffer.append(2 * tiefe, ' ');
}

void json_string_schreiben(std::string_view text, std::string& puffer) {
  puffer += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t z = kadu_daten::naechstes_zeichen(text, pos);
    switch (z) {
      case '"': puffer += "\\\""; continue;
      case '\\': puffer += "\\\\"; continue;
      case 0x08: puffer += "\\b"; continue;
      case 0x09: puffer += "\\t"; continue;
      case 0x0A: puffer += "\\n"; continue;
      case 0x0C: puffer += "\\f"; continue;
      case 0x0D: puffer += "\\r"; continue;
      default: break;
    }
    if (z >= 0x20 && z <= 0x7E) {
      puffer += static_cast<char>(z);
    } else if (z > 0xFFFF) {
      std::uint32_t rest = static_cast<std::uint32_t>(z) - 0x10000;
      u_escape(0xD800 + (rest >> 10), puffer);
      u_escape(0xDC00 + (rest & 0x3FF), puffer);
    } else {
      u_escape(static_cast<std::uint32_t>(z), puffer);
    }
  }
  puffer += '"';
}

void json_schreiben(const nlohmann::json& wert, std::size_t tiefe, std::string& puffer) {
  using T = nlohmann::json::value_t;
  switch (wert.type()) {
    case T::boolean:
      puffer += wert.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      puffer += std::to_string(wert.get<std::int64_t>());
      return;
    case T::number_unsigned:
      puffer += std::to_string(wert.get<std::uint64_t>());
      return;
    case T::number_float:
      double_schreiben(wert.get<double>(), puffer);
      return;
    case T::string:
      json_string_schreiben(wert.get_ref<const std::string&>(), puffer);
      return;
    case T::array: {
      if (wert.empty()) {
        puffer += "[]";
        return;
      }
      puffer += '[';
      bool erstes = true;
      for (const auto& element : wert) {
        if (!erstes) puffer += ',';
        erstes = false;
        json_einruecken(tiefe + 1, puffer);
        json_schreiben(element, tiefe + 1, puffer);
      }
      json_einruecken(tiefe, puffer);
      puffer += ']';
      return;
    }
    case T::object: {
      if (wert.empty()) {
        puffer += "{}";
        return;
      }
      // Sortiert ueber Verweise, der Wert selbst bleibt unveraendert.
      std::vector<std::pair<const std::string*, const nlohmann::json*>> glieder;
      glieder.reserve(wert.size());
      for (auto it = wert.begin(); it != wert.end(); ++it) glieder.emplace_back(&it.key(), &it.value());
      std::sort(glieder.begin(), glieder.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      puffer += '{';
      bool erstes = true;
      for (const auto& [schluessel, glied] : glieder) {
        if (!erstes) puffer += ',';
        erstes = false;
        json_einruecken(tiefe + 1, puffer);
        json_string_schreiben(*schluessel, puffer);
        puffer += ": ";
        json_schreiben(*glied, tiefe + 1, puffer);
      }
      json_einruecken(tiefe, puffer);
      puffer += '}';
      return;
    }
    case T::null:
    case T::binary:
    case T::discarded:
      puffer += "null";
      return;
  }
}

Antwort json_antwort(unsigned status, const nlohmann::json& wert) {
  std::string text;
  json_schreiben(wert, 0, text);
  text += '\n';
  Antwort antwort;
  antwort.status = status;
  antwort.kopfzeilen.push_back({"content-type", "application/json"});
  antwort.koerper = std::move(text);
  return antwort;
}

}  // namespace kadu_server
