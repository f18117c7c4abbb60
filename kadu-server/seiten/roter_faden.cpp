#include "kadu-server/seiten/roter_faden.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "kadu-daten/ordner/roter_faden.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

// Ein Kopfwert, der nur aus Tab und sichtbarem ASCII besteht; sonst keiner.
std::optional<std::string_view> sauberer_kopf(const Anfrage& anfrage, std::string_view name) {
  const std::string* wert = anfrage.kopf(name);
  if (wert == nullptr) return std::nullopt;
  for (const char zeichen : *wert) {
    const auto c = static_cast<unsigned char>(zeichen);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return *wert;
}

// Zurueck zur Seite, von der die Anfrage kam, aber nur auf diesem Server: der
// Referer muss mit "http://" und genau dem gesendeten Host beginnen.
std::optional<std::string> ruecksprung(const Anfrage& anfrage) {
  constexpr std::string_view Schema = "http://";
  const auto referer = sauberer_kopf(anfrage, "Referer");
  const auto host = sauberer_kopf(anfrage, "Host");
  if (!referer || !host || !referer->starts_with(Schema)) return std::nullopt;
  const std::string_view rest = referer->substr(Schema.size());
  if (rest.substr(0, rest.find_first_of("/?#")) != *host) return std::nullopt;
  return std::string(*referer);
}

Antwort roter_faden_umschalten(Seite& seite) {
  auto v = seite.veranstaltung();
  if (!v) return seite.fehler(v.error());
  if (auto geschaltet = kadu_daten::schalte_roter_faden_um(**v); !geschaltet) {
    return seite.fehler(geschaltet.error());
  }
  if (auto ziel = ruecksprung(seite.anfrage())) return weiterleiten(*ziel);
  return seite.weiterleiten_zu("dashboard.dashboard_uebersicht");
}

}  // namespace

std::vector<Route> roter_faden_routen() {
  return {
      {.endpunkt = "roter_faden.roter_faden_umschalten",
       .regeln = {"/roter-faden/umschalten"},
       .methoden = {"POST"},
       .handler = roter_faden_umschalten},
  };
}

}  // namespace kadu_server::seiten
