#include "kadu-server/download.hpp"

#include "kadu-server/url.hpp"
#include "plattform/text/text.hpp"
#include "plattform/text/unicode.hpp"

#include <algorithm>
#include <string_view>

namespace kadu_server {

namespace {

// Was FAT und NTFS in einem Namen ablehnen: Steuerzeichen und < > : " / \ | ? *.
bool verboten(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

// Die Umschrift in ASCII-Buchstaben ("Möwe" wird "Moewe", "Doğan" "Dogan"), dann
// jedes Zeichen, das ein USB-Stick ablehnt oder das nicht ASCII blieb, als "_"; Punkte
// und Leerzeichen am Ende, die Windows stillschweigend wegnimmt, fallen weg.
std::string ascii_ersatz(std::string_view name) {
  const std::string umschrift = textregeln::ascii_umschrift(name);
  std::string ersatz;
  for (std::size_t pos = 0; pos < umschrift.size();) {
    const std::size_t anfang = pos;
    textregeln::naechstes_zeichen(umschrift, pos);
    const char c = umschrift[anfang];
    ersatz += static_cast<unsigned char>(c) < 0x80 && pos - anfang == 1 && !verboten(c) ? c : '_';
  }
  while (!ersatz.empty() && (ersatz.back() == '.' || ersatz.back() == ' ')) ersatz.pop_back();
  return ersatz;
}

bool steuerzeichen(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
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
  const std::string ersatz = ascii_ersatz(dateiname);
  if (ersatz == dateiname) return "attachment; filename=" + dateiname_parameter(dateiname);
  // Der Name selbst steht unveraendert in filename*; filename traegt, was jeder Stick nimmt.
  return "attachment; filename=" + dateiname_parameter(ersatz) + "; filename*=UTF-8''" + rfc5987_kodieren(dateiname);
}

Antwort download_antwort(std::string bytes, std::string_view inhaltstyp, std::string_view dateiname) {
  Antwort antwort;
  antwort.kopfzeilen.push_back({"content-type", std::string(inhaltstyp)});
  antwort.kopfzeilen.push_back({"cache-control", "no-cache"});
  // Ein Name mit Steuerzeichen bekommt keinen Vorschlag (wie zuvor, auch ohne sie roh im Kopf).
  if (!steuerzeichen(dateiname)) antwort.kopfzeilen.push_back({"content-disposition", inhalt_disposition(dateiname)});
  antwort.koerper = std::move(bytes);
  return antwort;
}

}  // namespace kadu_server
