/*
 * Encodes text for URLs, decodes percent sequences and words the errors of URL building. Both
 * directions work byte by byte and do not check for valid UTF-8.
 */
#include "kadu-server/url.hpp"

#include "plattform/text/text.hpp"

namespace kadu_server {

namespace {

bool ist_unreserviert(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string prozent_kodieren(std::string_view text, Kodierung kodierung) {
  std::string aus;
  aus.reserve(text.size());
  for (char zeichen : text) {
    auto c = static_cast<unsigned char>(zeichen);
    // Bytes from 0x80 up are encoded whatever behalten holds, so a two-byte UTF-8 letter such as
    // 0xC3 0xA4 becomes %C3%A4.
    if (ist_unreserviert(c) || (c < 0x80 && kodierung.behalten.find(zeichen) != std::string_view::npos)) {
      aus += zeichen;
    } else if (c == ' ' && kodierung.form) {
      aus += '+';
    } else {
      aus += '%';
      textregeln::haenge_hex_an(aus, c, textregeln::HexSchreibung::Gross);
    }
  }
  return aus;
}

std::string prozent_dekodieren(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (const auto byte = textregeln::hex_byte(text, i + 1)) {
        aus += static_cast<char>(*byte);
        // Skips the two digits; the loop itself steps over the percent sign. Decoded output is not
        // scanned again, so %2541 gives %41 and not A.
        i += 2;
        continue;
      }
    }
    aus += text[i];
  }
  return aus;
}

std::string UrlFehler::text() const {
  switch (art) {
    case Art::UnbekannterEndpunkt:
      return "unbekannter Endpunkt " + endpunkt;
    case Art::ZuWenigWerte:
      return "zu wenig Werte fuer Endpunkt " + endpunkt;
    case Art::KeineGanzzahl:
      return name + " muss eine Ganzzahl sein, nicht " + wert;
  }
  return {};
}

std::string url_fehler_text(const UrlFehler& fehler) { return "url_for: " + fehler.text(); }

}  // namespace kadu_server
