#include "kadu-server/download.hpp"

#include "kadu-server/url.hpp"
#include "plattform/text/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace kadu_server {

namespace {

bool nur_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Normalform D, dann alles Nicht-ASCII weg: aus "Müller" wird "Muller".
std::string ascii_ersatz(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::string zerlegt;
  if (U_SUCCESS(status)) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    icu::UnicodeString normal = nfd->normalize(text, status);
    if (U_SUCCESS(status)) normal.toUTF8String(zerlegt);
  }
  if (!U_SUCCESS(status)) zerlegt = std::string(name);
  std::string ersatz;
  for (char c : zerlegt) {
    if (static_cast<unsigned char>(c) < 0x80) ersatz += c;
  }
  return ersatz;
}

// RFC 5987: alles ausser den unreservierten Zeichen prozentkodiert.
std::string rfc5987_kodieren(std::string_view name) { return prozent_kodieren(name, StrengeKodierung); }

}  // namespace

std::string dateiname_parameter(std::string_view name) {
  if (!name.empty() &&
      std::all_of(name.begin(), name.end(), textregeln::ist_token_zeichen)) {
    return std::string(name);
  }
  std::string aus = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"') aus += '\\';
    aus += c;
  }
  aus += '"';
  return aus;
}

std::string inhalt_disposition(std::string_view dateiname) {
  if (nur_ascii(dateiname)) return "attachment; filename=" + dateiname_parameter(dateiname);
  return "attachment; filename=" + dateiname_parameter(ascii_ersatz(dateiname)) + "; filename*=UTF-8''" +
         rfc5987_kodieren(dateiname);
}

Antwort download_antwort(std::string bytes, std::string_view inhaltstyp, std::string_view dateiname) {
  Antwort antwort;
  antwort.kopfzeilen.push_back({"content-type", std::string(inhaltstyp)});
  antwort.kopfzeilen.push_back({"cache-control", "no-cache"});
  std::string wert = inhalt_disposition(dateiname);
  bool steuerzeichen = std::any_of(wert.begin(), wert.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
  if (!steuerzeichen) antwort.kopfzeilen.push_back({"content-disposition", std::move(wert)});
  antwort.koerper = std::move(bytes);
  return antwort;
}

}  // namespace kadu_server
