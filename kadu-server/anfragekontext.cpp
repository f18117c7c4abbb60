/*
 * Gathers what handlers need from a request into a context of its own, and derives from it the
 * source noted with a change. It also turns filter pairs into query text and keeps that text in
 * the session, one entry per page.
 */
#include "kadu-server/anfragekontext.hpp"

#include <algorithm>

#include "kadu-server/sicherheit.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server {

// Falls back to "80" for anything but digits behind the last colon: "[::1]:8080" gives "8080",
// while "[::1]" leaves "1]" and so gives "80".
std::string port_aus_host(const std::string* host) {
  if (host == nullptr || sicherheit::sichtbarer_kopfwert(*host) != *host) return "80";
  const auto doppelpunkt = host->rfind(':');
  if (doppelpunkt == std::string::npos) return "80";
  std::string_view ziffern = std::string_view(*host).substr(doppelpunkt + 1);
  if (ziffern.empty() || !std::all_of(ziffern.begin(), ziffern.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "80";
  }
  return std::string(ziffern);
}

std::optional<AnfrageKontext> anfrage_kontext(const Anfrage& anfrage) {
  const auto* sitzung = anfrage.erweiterungen().finden<sitzung::Sitzung>();
  if (sitzung == nullptr) return std::nullopt;
  std::optional<std::string> client;
  if (anfrage.gegenstelle()) client = anfrage.gegenstelle()->ip;
  return AnfrageKontext{
      .pfad = std::string(anfrage.pfad()),
      .port = port_aus_host(anfrage.kopf("host")),
      .sitzung = *sitzung,
      .client = std::move(client),
      .methode = anfrage.methode(),
      .ist_hauptrechner = anfrage.ist_hauptrechner(),
  };
}

Aenderungsquelle aenderungsquelle(const kadu_daten::Datenablage& ablage, const AnfrageKontext& kontext) {
  // A clock set in the data store takes precedence over the system time.
  const auto jetzt = ablage.jetzt ? ablage.jetzt() : kadu_daten::systemzeit();
  std::string quelle;
  if (kontext.ist_hauptrechner) {
    quelle = "Hauptrechner";
  } else if (kontext.client) {
    quelle = "Gerät " + *kontext.client;
  } else {
    quelle = "Gerät im Netzwerk";
  }
  return {kadu_daten::zeit_text(jetzt, "%Y-%m-%d %H:%M:%S"), std::move(quelle)};
}

std::string filter_suchtext(const Filterpaare& paare) {
  auto kodieren = [](std::string& ziel, std::string_view text) {
    for (char zeichen : text) {
      // As a signed char, bytes above 127 would be negative; unsigned, the two bytes of "ü" become
      // "%C3%BC".
      auto c = static_cast<unsigned char>(zeichen);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        ziel += zeichen;
      } else {
        ziel += '%';
        textregeln::haenge_hex_an(ziel, c, textregeln::HexSchreibung::Gross);
      }
    }
  };
  std::string text;
  for (const auto& [name, wert] : paare) {
    // Every pair adds at least "=", so text is empty only before the first one.
    if (!text.empty()) text += '&';
    kodieren(text, name);
    text += '=';
    kodieren(text, wert);
  }
  return text;
}

std::optional<std::string> filter_merken(const sitzung::Sitzung& sitzung, std::string_view seite,
                                         const Filterpaare& paare) {
  const std::string schluessel = "filter:" + std::string(seite);
  // An empty list means reading, not clearing: the stored filter stays as it is.
  if (paare.empty()) return sitzung.wert(schluessel);
  sitzung.setzen(schluessel, filter_suchtext(paare));
  return std::nullopt;
}

}  // namespace kadu_server
