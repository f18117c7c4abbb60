/*
 * Turns the caller's options into one HTTPS request, hands it to the fetch library and translates
 * the outcome into the server's own result type. The one-argument overload supplies default
 * options and takes the same path.
 */
#include "kadu-server/update_abruf.hpp"

#include "plattform/https/https_abruf.hpp"

namespace kadu_server {

std::expected<std::string, AbrufFehler> rufe_url_ab(std::string_view url) { return rufe_url_ab(url, {}); }

std::expected<std::string, AbrufFehler> rufe_url_ab(std::string_view url, const AbrufOptionen& optionen) {
  https_abruf::Abruf abruf;
  abruf.kopfzeilen = {"User-Agent: " + std::string(UpdateUserAgent), "Accept: application/json"};
  abruf.zeitgrenze = optionen.zeitgrenze;
  abruf.hoechstens_weiterleitungen = 10;
  abruf.hoechstens_bytes = 65537;
  abruf.proxy = https_abruf::proxy_aus_umgebung();
  abruf.ca_datei = optionen.ca_datei;
  auto koerper = https_abruf::hole(url, abruf);
  if (koerper) return std::move(*koerper);
  // Only a status failure carries a number along; NichtErreichbar leaves the switch for the shared
  // return at the end.
  switch (koerper.error().art) {
    case https_abruf::FehlerArt::Status:
      return std::unexpected(AbrufFehler{.art = AbrufFehler::Art::Status, .status = koerper.error().status});
    case https_abruf::FehlerArt::Tls:
      return std::unexpected(AbrufFehler{.art = AbrufFehler::Art::Tls});
    case https_abruf::FehlerArt::NichtErreichbar:
      break;
  }
  return std::unexpected(AbrufFehler{.art = AbrufFehler::Art::NichtErreichbar});
}

}  // namespace kadu_server
