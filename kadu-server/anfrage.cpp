/*
 * Splits the request target into path and query once, on construction, and answers questions about
 * sender, content type and route parameters from the raw request. Path and query are views into
 * that request, which must outlive this object.
 */
#include "kadu-server/anfrage.hpp"

#include "plattform/text/text.hpp"

namespace kadu_server {

Anfrage::Anfrage(const http_adapter::Anfrage& roh) : roh_(roh) {
  std::string_view ziel = roh_.ziel;
  std::size_t frage = ziel.find('?');
  if (frage != std::string_view::npos) suchtext_ = ziel.substr(frage + 1);
  std::string_view pfad = ziel.substr(0, frage);
  // Absolute Form ("http://host/pfad"): nur der Pfad zaehlt.
  if (!pfad.starts_with('/')) {
    if (auto schema = pfad.find("://"); schema != std::string_view::npos) {
      auto schraegstrich = pfad.find('/', schema + 3);
      pfad = schraegstrich == std::string_view::npos ? std::string_view() : pfad.substr(schraegstrich);
    }
  }
  pfad_ = pfad.empty() ? std::string_view("/") : pfad;
}

bool ist_hauptrechner_adresse(std::string_view ip) { return ip == "127.0.0.1" || ip == "::1"; }

bool Anfrage::ist_hauptrechner() const { return roh_.gegenstelle && ist_hauptrechner_adresse(roh_.gegenstelle->ip); }

bool Anfrage::sendet_json() const {
  const std::string* typ = kopf("content-type");
  return typ != nullptr && textregeln::ascii_klein(*typ).contains("json");
}

const std::string* Anfrage::parameter(std::string_view name) const {
  for (const auto& [n, w] : parameter_) {
    if (n == name) return &w;
  }
  return nullptr;
}

// Walks from one "&" to the next and keeps what stands before the first "=": "a=1&&b&=5" gives "a"
// and "b".
std::vector<std::string> teile_paare(std::string_view suchtext) {
  std::vector<std::string> namen;
  std::size_t start = 0;
  for (;;) {
    std::size_t ende = suchtext.find('&', start);
    std::string_view stueck = suchtext.substr(start, ende == std::string_view::npos ? std::string_view::npos : ende - start);
    std::string_view name = stueck.substr(0, stueck.find('='));
    if (!name.empty()) namen.emplace_back(name);
    if (ende == std::string_view::npos) break;
    start = ende + 1;
  }
  return namen;
}

}  // namespace kadu_server
