#include "kadu-daten/ordner/geraetesitzungen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "plattform/fernet/fernet.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

fs::path pfad(const fs::path& datenordner) { return datenordner / GeraetesitzungenDatei; }

bool ist_schluessel(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Eine Adresse aus sichtbaren ASCII-Zeichen, wie sie die Gegenstelle liefert.
bool ist_client(std::string_view text) {
  return !text.empty() && text.size() <= ClientHoechstlaenge &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

std::optional<GespeicherteSitzung> eintrag(const JsonWert& wert) {
  if (!wert.is_object()) return std::nullopt;
  const auto schluessel = wert.find("schluessel");
  const auto client = wert.find("client");
  const auto zuletzt = wert.find("zuletzt");
  if (schluessel == wert.end() || client == wert.end() || zuletzt == wert.end()) return std::nullopt;
  if (!schluessel->is_string() || !client->is_string() || !zuletzt->is_number_integer()) return std::nullopt;
  GespeicherteSitzung s{schluessel->get<std::string>(), client->get<std::string>(), zuletzt->get<std::int64_t>()};
  if (!ist_schluessel(s.schluessel) || !ist_client(s.client)) return std::nullopt;
  return s;
}

}  // namespace

std::optional<std::string> sitzungsschluessel(std::string_view id) {
  auto digest = fernet::sha256({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()});
  if (!digest) return std::nullopt;
  return textregeln::als_hex(*digest);
}

std::vector<GespeicherteSitzung> lies_geraetesitzungen(const fs::path& datenordner) {
  std::vector<GespeicherteSitzung> sitzungen;
  const auto wert = lies_json(pfad(datenordner));
  if (!wert || !wert->is_object()) return sitzungen;
  const auto liste = wert->find("sitzungen");
  if (liste == wert->end() || !liste->is_array()) return sitzungen;
  for (const auto& e : *liste) {
    auto s = eintrag(e);
    if (!s) continue;
    const bool doppelt = std::any_of(sitzungen.begin(), sitzungen.end(),
                                     [&](const GespeicherteSitzung& bisher) { return bisher.schluessel == s->schluessel; });
    if (!doppelt) sitzungen.push_back(std::move(*s));
  }
  if (sitzungen.size() > GeraetesitzungenHoechstens) {
    std::stable_sort(sitzungen.begin(), sitzungen.end(),
                     [](const auto& a, const auto& b) { return a.zuletzt > b.zuletzt; });
    sitzungen.resize(GeraetesitzungenHoechstens);
  }
  return sitzungen;
}

Ergebnis<void> schreibe_geraetesitzungen(const fs::path& datenordner, std::span<const GespeicherteSitzung> sitzungen) {
  if (sitzungen.empty()) {
    const fs::path datei = pfad(datenordner);
    if (::unlink(datei.c_str()) != 0 && errno != ENOENT) return fehler(DatenFehler::datei_errno(errno, datei));
    return {};
  }
  JsonWert liste = JsonWert::array();
  for (const auto& s : sitzungen) {
    JsonWert e = JsonWert::object();
    e["schluessel"] = s.schluessel;
    e["client"] = s.client;
    e["zuletzt"] = s.zuletzt;
    liste.push_back(std::move(e));
  }
  JsonWert inhalt = JsonWert::object();
  inhalt["sitzungen"] = std::move(liste);
  return schreibe_atomar(pfad(datenordner), json_eingerueckt(inhalt), Dateirechte::Privat);
}

}  // namespace kadu_daten
