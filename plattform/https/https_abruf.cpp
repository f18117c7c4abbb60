/*
 * Fetches one https resource with libcurl and sorts every failure into one of three kinds, and
 * chooses a proxy from environment variables. A caller normally lets the proxy choice run first
 * and puts its result into the request settings, because the fetch never reads the environment
 * itself. Each fetch builds its own handle, header list and body buffer, which smart pointers and
 * scope release on every return path. The only state shared between fetches is the one-time
 * library initialisation. The outcome is judged in a fixed order: TLS failure, HTTP status, then
 * transfer result.
 */
#include "plattform/https/https_abruf.hpp"

#include "plattform/text/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace https_abruf {

namespace {

struct CurlLoescher {
  void operator()(CURL* griff) const { curl_easy_cleanup(griff); }
};
struct ListenLoescher {
  void operator()(curl_slist* liste) const { curl_slist_free_all(liste); }
};
using Griff = std::unique_ptr<CURL, CurlLoescher>;
using Kopfliste = std::unique_ptr<curl_slist, ListenLoescher>;

// curl_global_init ist nicht threadsicher: genau einmal, vor dem ersten Griff.
bool curl_bereit() {
  static std::once_flag einmal;
  static bool bereit = false;
  // The result is kept for the life of the process: if initialisation fails once, it is not tried
  // again and each later fetch reports the same error.
  std::call_once(einmal, [] { bereit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return bereit;
}

std::string klein(std::string_view text) {
  std::string ergebnis(text);
  for (char& c : ergebnis) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ergebnis;
}

// Schreibt den Koerper mit, bis die Grenze erreicht ist; danach bricht libcurl ab.
struct Koerper {
  std::string text;
  std::size_t grenze = 0;
  // Tells a stop caused by the limit apart from other write errors; hole accepts only the former
  // as success.
  bool voll = false;
};

std::size_t schreibe_koerper(char* daten, std::size_t groesse, std::size_t anzahl, void* ziel) {
  auto& koerper = *static_cast<Koerper*>(ziel);
  const std::size_t n = groesse * anzahl;
  // Cannot wrap around, because text never grows beyond grenze. With grenze 65537 and 65536 bytes
  // stored, platz is 1: a chunk of 1000 bytes adds one byte, sets voll and returns 0, which
  // libcurl sees as a write error.
  const std::size_t platz = koerper.grenze - koerper.text.size();
  if (n <= platz) {
    koerper.text.append(daten, n);
    return n;
  }
  koerper.text.append(daten, platz);
  koerper.voll = true;
  return 0;
}

bool ist_tls_fehler(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// Status stays 0 unless the server's HTTP status is the reason for the error.
Fehler fehler(FehlerArt art, std::string diagnose, std::uint16_t status = 0) {
  return Fehler{.art = art, .status = status, .diagnose = std::move(diagnose)};
}

}  // namespace

bool ist_brauchbarer_proxy(std::string_view adresse) {
  // Trims only the local view, so a caller that keeps the address has to trim it again, as
  // waehle_proxy does.
  adresse = textregeln::trimme_ascii(adresse);
  if (adresse.empty()) return false;
  if (std::any_of(adresse.begin(), adresse.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative
        // and count as control characters.
        return textregeln::ist_ascii_leerraum(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      })) {
    return false;
  }
  if (const std::size_t trenner = adresse.find("://"); trenner != std::string_view::npos) {
    static constexpr std::array<std::string_view, 6> Schemata{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    const std::string schema = klein(adresse.substr(0, trenner));
    if (std::find(Schemata.begin(), Schemata.end(), schema) == Schemata.end()) return false;
    adresse.remove_prefix(trenner + 3);
  }
  std::string_view stelle = adresse.substr(0, adresse.find('/'));
  // The last '@' ends the user data, so a password may contain one: "u:p@w@host:3128" leaves
  // "host:3128".
  if (const std::size_t at = stelle.rfind('@'); at != std::string_view::npos) stelle.remove_prefix(at + 1);
  // Host und Port; eine IPv6-Adresse steht in eckigen Klammern.
  std::string_view host = stelle;
  std::optional<std::string_view> port;
  if (stelle.starts_with('[')) {
    const std::size_t zu = stelle.find(']');
    if (zu == std::string_view::npos) return false;
    // For "[::1]:3128" zu is 4, host becomes "::1" and rest ":3128"; the brackets keep the colons
    // of the address apart from the one before the port.
    host = stelle.substr(1, zu - 1);
    const std::string_view rest = stelle.substr(zu + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return false;
      port = rest.substr(1);
    }
  } else if (const std::size_t doppelpunkt = stelle.rfind(':'); doppelpunkt != std::string_view::npos) {
    host = stelle.substr(0, doppelpunkt);
    port = stelle.substr(doppelpunkt + 1);
  }
  if (host.empty()) return false;
  if (port) {
    // An optional that is set but empty means "host:" with nothing after the colon, which is
    // refused. At most five digits, checked before the conversion, keep std::stoul from throwing;
    // "99999" gets this far and fails the range check.
    if (port->empty() || port->size() > 5) return false;
    if (!std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (std::stoul(std::string(*port)) > 65535) return false;
  }
  return true;
}

Proxywahl waehle_proxy(const Umgebungsleser& lies) {
  static constexpr std::array<std::string_view, 6> Reihenfolge{"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                               "https_proxy", "HTTP_PROXY", "http_proxy"};
  Proxywahl wahl;
  for (std::string_view name : Reihenfolge) {
    const auto wert = lies(name);
    if (wert && ist_brauchbarer_proxy(*wert)) {
      wahl.proxy = std::string(textregeln::trimme_ascii(*wert));
      break;
    }
  }
  // A NO_PROXY that is set but empty still counts and hides no_proxy, unlike the proxy variables,
  // where an empty value is skipped.
  auto ausnahmen = lies("NO_PROXY");
  if (!ausnahmen) ausnahmen = lies("no_proxy");
  wahl.ohne_proxy = ausnahmen.value_or("");
  return wahl;
}

Proxywahl proxy_aus_umgebung() {
  return waehle_proxy([](std::string_view name) -> std::optional<std::string> {
    // The copy supplies the terminating null that a string_view does not guarantee.
    const char* wert = std::getenv(std::string(name).c_str());
    if (wert == nullptr) return std::nullopt;
    return std::string(wert);
  });
}

std::expected<std::string, Fehler> hole(std::string_view url, const Abruf& abruf) {
  if (!curl_bereit()) return std::unexpected(fehler(FehlerArt::NichtErreichbar, "libcurl startet nicht"));
  Griff griff(curl_easy_init());
  if (!griff) return std::unexpected(fehler(FehlerArt::NichtErreichbar, "kein libcurl-Griff"));
  CURL* g = griff.get();

  Kopfliste kopf;
  for (const std::string& zeile : abruf.kopfzeilen) {
    // On failure the old list stays intact and still belongs to kopf, which frees it on return.
    curl_slist* neu = curl_slist_append(kopf.get(), zeile.c_str());
    if (neu == nullptr) return std::unexpected(fehler(FehlerArt::NichtErreichbar, "kein Speicher fuer Kopfzeilen"));
    (void)kopf.release();
    // For a list that already has entries, neu is the same head pointer. Ownership is therefore
    // released first; otherwise reset would free the list it is about to hold.
    kopf.reset(neu);
  }

  Koerper koerper{.text = {}, .grenze = abruf.hoechstens_bytes, .voll = false};
  std::array<char, CURL_ERROR_SIZE> fehlertext{};
  const std::string ziel(url);

  bool ok = true;
  // After the first refused option the rest are skipped and ok stays false. The value goes through
  // a variadic call, so its type must be exactly what libcurl expects, hence 1L and the casts.
  auto setze = [&](CURLoption option, auto wert) { ok = ok && curl_easy_setopt(g, option, wert) == CURLE_OK; };
  setze(CURLOPT_URL, ziel.c_str());
  setze(CURLOPT_HTTPGET, 1L);
  setze(CURLOPT_NOSIGNAL, 1L);
  setze(CURLOPT_ERRORBUFFER, fehlertext.data());
  // Nur https, auch fuer Weiterleitungen: eine Antwort ueber http waere ungeprueft.
  setze(CURLOPT_PROTOCOLS_STR, "https");
  setze(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  setze(CURLOPT_FOLLOWLOCATION, 1L);
  setze(CURLOPT_MAXREDIRS, abruf.hoechstens_weiterleitungen);
  setze(CURLOPT_TIMEOUT_MS, static_cast<long>(abruf.zeitgrenze.count()));
  setze(CURLOPT_SSL_VERIFYPEER, 1L);
  setze(CURLOPT_SSL_VERIFYHOST, 2L);
  // Ausdruecklich gesetzt, auch leer: sonst nimmt libcurl die Umgebung in eigener Reihenfolge.
  setze(CURLOPT_PROXY, abruf.proxy.proxy.c_str());
  setze(CURLOPT_NOPROXY, abruf.proxy.ohne_proxy.c_str());
  if (kopf) setze(CURLOPT_HTTPHEADER, kopf.get());
  const std::string ca = abruf.ca_datei ? abruf.ca_datei->string() : std::string();
  if (abruf.ca_datei) {
    setze(CURLOPT_CAINFO, ca.c_str());
    // Turns off the certificate directory as well, so that only the given file can vouch for a
    // server.
    setze(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  setze(CURLOPT_WRITEFUNCTION, schreibe_koerper);
  setze(CURLOPT_WRITEDATA, static_cast<void*>(&koerper));
  if (!ok) return std::unexpected(fehler(FehlerArt::NichtErreichbar, "libcurl nimmt die Einstellungen nicht an"));

  const CURLcode ergebnis = curl_easy_perform(g);
  // The buffer starts zeroed, so an empty first character means libcurl left no detailed text.
  const std::string diagnose = fehlertext[0] != '\0' ? std::string(fehlertext.data()) : curl_easy_strerror(ergebnis);
  if (ist_tls_fehler(ergebnis)) return std::unexpected(fehler(FehlerArt::Tls, diagnose));

  long status = 0;
  curl_easy_getinfo(g, CURLINFO_RESPONSE_CODE, &status);
  // Checked before the transfer result, so an error page cut off at the limit is still reported as
  // Status. A refused redirect leaves a 3xx here and falls through to NichtErreichbar.
  if (status >= 400) {
    return std::unexpected(
        fehler(FehlerArt::Status, "HTTP " + std::to_string(status), static_cast<std::uint16_t>(std::min(status, 65535L))));
  }
  if (ergebnis == CURLE_OK || (ergebnis == CURLE_WRITE_ERROR && koerper.voll)) return std::move(koerper.text);
  return std::unexpected(fehler(FehlerArt::NichtErreichbar, diagnose));
}

}  // namespace https_abruf
