#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Ein einzelner HTTPS-GET ueber libcurl, je Aufruf mit eigenem, frisch eingestelltem
// Griff: keine Verbindung ueberlebt den Aufruf. Nur "https", auch fuer jede
// Weiterleitung; Zertifikat und Hostname werden immer geprueft.
namespace https_abruf {

enum class FehlerArt {
  Status,           // Antwort mit HTTP-Status ab 400
  Tls,              // Handshake, Zertifikatspruefung, keine Zertifizierungsstellen
  NichtErreichbar,  // alles andere
};

struct Fehler {
  FehlerArt art = FehlerArt::NichtErreichbar;
  std::uint16_t status = 0;  // bei Status
  std::string diagnose;      // der Text von libcurl
};

// Der Proxy, wie er dem Griff ausdruecklich gesetzt wird; leer heisst direkt.
struct Proxywahl {
  std::string proxy;
  std::string ohne_proxy;  // kommagetrennte Hosts, die direkt erreicht werden
  bool operator==(const Proxywahl&) const = default;
};

using Umgebungsleser = std::function<std::optional<std::string>(std::string_view name)>;

// Der erste von ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy mit brauchbarer Adresse; die Ausnahmen aus NO_PROXY, sonst no_proxy.
// libcurl selbst liest die Variablen in anderer Reihenfolge, darum diese Wahl.
Proxywahl waehle_proxy(const Umgebungsleser& lies);
Proxywahl proxy_aus_umgebung();

// Eine Proxyadresse, die libcurl benutzen kann: "host[:port]" oder mit Schema
// http, https, socks4, socks4a, socks5, socks5h, und ein Host.
bool ist_brauchbarer_proxy(std::string_view adresse);

struct Abruf {
  std::vector<std::string> kopfzeilen;  // "Name: Wert"
  std::chrono::milliseconds zeitgrenze{8000};  // fuer den ganzen Austausch
  long hoechstens_weiterleitungen = 10;
  std::size_t hoechstens_bytes = 65537;  // mehr wird nicht gelesen; der Rest faellt weg
  Proxywahl proxy;
  // Statt der Zertifizierungsstellen des Systems nur diese Datei (fuer Tests).
  std::optional<std::filesystem::path> ca_datei;
};

// Der Koerper der Antwort, hoechstens `hoechstens_bytes` lang.
std::expected<std::string, Fehler> hole(std::string_view url, const Abruf& abruf);

}  // namespace https_abruf
