/*
 * Decides from the Host, Origin and Referer of a request whether it may go on, and adds protective
 * headers to answers. Both gates return an empty optional to let a request pass, or a finished
 * refusal after writing one line to stderr. Header values go through sichtbarer_kopfwert before
 * they are judged, so one with unprintable bytes fails the ordinary checks without a branch of its
 * own. The rules themselves work on plain strings and keep no state between requests. The header
 * step runs on the way back, once the inner layers have answered.
 */
#include "kadu-server/sicherheit.hpp"

#include "kadu-server/notseiten.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>

#include "plattform/text/text.hpp"

namespace kadu_server::sicherheit {

namespace {

struct Sicherheitskopf {
  std::string_view name;
  std::string_view wert;
};

// Defaults for answers that lack them. "same-origin" still lets browsers send a Referer to the
// program's own pages, which herkunft_erlaubt needs when Origin is missing; "no-referrer" would
// take that fallback away.
constexpr Sicherheitskopf Sicherheitskoepfe[] = {
    {"x-frame-options", "SAMEORIGIN"},
    {"content-security-policy", "frame-ancestors 'self'"},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "same-origin"},
};

// Fixed text: the refused host value goes only to the log, so nothing from the request needs
// escaping here.
constexpr std::string_view HostAbgelehnt =
    "<!doctype html>\n"
    "<html lang=\"de\">\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Adresse nicht erlaubt</title>\n"
    "<h1>Adresse nicht erlaubt</h1>\n"
    "<p>Kadu-Tool ist nur über die IP-Adresse erreichbar, die auf dem Hauptrechner angezeigt wird "
    "(z. B. http://192.168.1.20:8765/), oder dort über http://127.0.0.1:8765/.</p>\n";

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

// Checks the form only, one to five digits. An empty text fails, so "localhost:" with nothing
// after the colon is refused.
bool ist_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), ist_ziffer);
}

using textregeln::gleich_ohne_ascii_fall;

// Genau vier Dezimalzahlen 0 bis 255, ohne fuehrende Null, durch einzelne Punkte getrennt.
bool ist_ipv4(std::string_view text) {
  int teile = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t ende = text.find('.', pos);
    std::string_view zahl = text.substr(pos, ende == std::string_view::npos ? std::string_view::npos : ende - pos);
    // Must come before std::stoi: with one to three digits it can neither throw nor overflow. The
    // empty check also catches a doubled or trailing dot, as in "1.2.3.".
    if (zahl.empty() || zahl.size() > 3 || !std::all_of(zahl.begin(), zahl.end(), ist_ziffer)) return false;
    if (zahl.size() > 1 && zahl[0] == '0') return false;
    if (std::stoi(std::string(zahl)) > 255) return false;
    ++teile;
    if (ende == std::string_view::npos) break;
    pos = ende + 1;
  }
  return teile == 4;
}

// Die Textformen von RFC 4291, Abschnitt 2.2; eine Zonenangabe ("%eth0") nicht.
bool ist_ipv6(std::string_view text) {
  if (text.find('%') != std::string_view::npos) return false;
  in6_addr adresse{};
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &adresse) == 1;
}

void stderr_zeile(const std::string& zeile) {
  // Written by length, so the NUL that may replace a header value does not cut the line short.
  std::fwrite(zeile.data(), 1, zeile.size(), stderr);
  std::fflush(stderr);
}

// Keeps a missing header (None) apart from one that is present but empty.
std::string als_option(const std::string* wert) {
  return wert == nullptr ? std::string("None") : "Some(" + textregeln::als_literal(*wert) + ")";
}

// Seiten und JSON-Antworten, nach dem Medientyp vor einem ";".
bool ist_seite_oder_json(const Antwort& antwort) {
  const std::string* typ = antwort.kopf("content-type");
  if (typ == nullptr) return false;
  // "Text/HTML; charset=utf-8" becomes "text/html". Without a ";" find returns npos and the whole
  // value is taken.
  const std::string medientyp = textregeln::ascii_klein(textregeln::trimme(std::string_view(*typ).substr(0, typ->find(';'))));
  return medientyp == "text/html" || medientyp == "application/json";
}

}  // namespace

void sicherheits_header_anwenden(Antwort& antwort) {
  antwort.kopf_setzen("x-kadu-tool", "1");
  for (const auto& k : Sicherheitskoepfe) {
    // Looked up first, so a value the handler chose stays and no second header of that name is
    // added.
    if (antwort.kopf(k.name) == nullptr) antwort.kopf_hinzufuegen(std::string(k.name), std::string(k.wert));
  }
  // Seiten tragen die Daten der Veranstaltung, die Verwaltungsseite auch den
  // Datenbank-Schluessel: nichts davon darf in einen Plattencache, etwa den der
  // Webansicht im Heimordner. Statische Dateien und Downloads setzen ihr Eigenes.
  if (antwort.kopf("cache-control") == nullptr && ist_seite_oder_json(antwort)) {
    antwort.kopf_hinzufuegen("cache-control", "no-store");
  }
}

Antwort sicherheits_header_setzen(Anfrage& anfrage, const Weiter& weiter) {
  Antwort antwort = weiter(anfrage);
  sicherheits_header_anwenden(antwort);
  return antwort;
}

// One bad byte replaces the whole value, not just that byte; an "ü" in UTF-8 is enough. An empty
// value stays empty.
std::string sichtbarer_kopfwert(std::string_view wert) {
  bool sichtbar = std::all_of(wert.begin(), wert.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  return sichtbar ? std::string(wert) : std::string(1, '\0');
}

bool host_erlaubt(std::string_view host) {
  if (host.starts_with('[')) {
    // "[::1]:8765" splits into "::1" and ":8765"; after the bracket only nothing or a colon with a
    // port may follow.
    std::size_t zu = host.find(']');
    if (zu == std::string_view::npos || !ist_ipv6(host.substr(1, zu - 1))) return false;
    std::string_view danach = host.substr(zu + 1);
    return danach.empty() || (danach.starts_with(':') && ist_port(danach.substr(1)));
  }
  std::string_view name = host;
  // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves ":1" as its
  // port.
  if (std::size_t doppelpunkt = host.find(':'); doppelpunkt != std::string_view::npos) {
    if (!ist_port(host.substr(doppelpunkt + 1))) return false;
    name = host.substr(0, doppelpunkt);
  }
  return gleich_ohne_ascii_fall(name, "localhost") || ist_ipv4(name);
}

std::optional<Antwort> host_pruefen(const Anfrage& anfrage) {
  const auto abweisen = [&](const std::string& text) {
    stderr_zeile("Anfrage mit fremdem Host-Namen abgelehnt: " + anfrage.methode() + " " + std::string(anfrage.pfad()) +
                 " (Host=" + text + ")\n");
    return Antwort::html(std::string(HostAbgelehnt), 400);
  };
  // Ein Ziel in absoluter Form ("GET http://fremd/...") nennt seinen Host selbst, und
  // HTTP/1.1 laesst ihn vor dem Host-Kopf gelten: beide muessen durchgehen.
  if (const auto autoritaet = http_adapter::ziel_autoritaet(anfrage.ziel())) {
    std::string text = sichtbarer_kopfwert(*autoritaet);
    if (!host_erlaubt(text)) return abweisen(text);
  }
  const std::string* host = anfrage.kopf("host");
  // A missing Host passes this gate; herkunft_erlaubt still refuses a changing request that names
  // a source but has no Host.
  if (host == nullptr) return std::nullopt;
  std::string text = sichtbarer_kopfwert(*host);
  if (host_erlaubt(text)) return std::nullopt;
  return abweisen(text);
}

bool herkunft_erlaubt(std::string_view methode, const std::string* host, const std::string* origin,
                      const std::string* referer) {
  // These methods pass unchecked, which holds only as long as their handlers change nothing.
  if (methode == "GET" || methode == "HEAD" || methode == "OPTIONS" || methode == "TRACE") return true;
  // Origin wins when both are present; Referer counts only without it. With neither, the request
  // passes.
  const std::string* quelle = origin != nullptr ? origin : referer;
  if (quelle == nullptr) return true;
  std::string q = sichtbarer_kopfwert(*quelle);
  if (q.empty() || host == nullptr) return false;
  std::string h = sichtbarer_kopfwert(*host);
  if (h.empty()) return false;
  std::size_t trenner = q.find("://");
  // Also refuses the Origin "null", which browsers send for opaque origins.
  if (trenner == std::string::npos) return false;
  std::string_view schema = std::string_view(q).substr(0, trenner);
  if (!gleich_ohne_ascii_fall(schema, "http") && !gleich_ohne_ascii_fall(schema, "https")) return false;
  std::string_view rest = std::string_view(q).substr(trenner + 3);
  std::string_view autoritaet = rest.substr(0, rest.find_first_of("/?#"));
  if (autoritaet.empty()) return false;
  return gleich_ohne_ascii_fall(autoritaet, h);
}

std::optional<Antwort> herkunft_pruefen(const Anfrage& anfrage) {
  const std::string* origin = anfrage.kopf("origin");
  const std::string* referer = anfrage.kopf("referer");
  if (herkunft_erlaubt(anfrage.methode(), anfrage.kopf("host"), origin, referer)) return std::nullopt;
  std::string o = origin ? sichtbarer_kopfwert(*origin) : std::string();
  std::string r = referer ? sichtbarer_kopfwert(*referer) : std::string();
  stderr_zeile("Anfrage fremder Herkunft abgelehnt: " + anfrage.methode() + " " + std::string(anfrage.pfad()) +
               " (Origin=" + als_option(origin ? &o : nullptr) + ", Referer=" + als_option(referer ? &r : nullptr) +
               ")\n");
  return ablehnungsseite("Anfrage abgelehnt",
                         "Die Anfrage kam nicht von einer Seite dieses Programms und wurde deshalb aus "
                         "Sicherheitsgründen abgelehnt. Bitte die Seite neu laden und es noch einmal versuchen.");
}


}  // namespace kadu_server::sicherheit
