#include "kadu-server/sitzung.hpp"

#include <algorithm>

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-server/sicherheit.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::sitzung {

namespace {

constexpr std::size_t IdBytes = 32;

std::string_view trimmen(std::string_view text) {
  constexpr std::string_view Leer = " \t\r\n\f\v";
  const auto anfang = text.find_first_not_of(Leer);
  if (anfang == std::string_view::npos) return {};
  const auto ende = text.find_last_not_of(Leer);
  return text.substr(anfang, ende - anfang + 1);
}

// Wie die PIN-Sperre: die IP-Adresse der Gegenstelle, ohne sie "unbekannt".
std::string client_schluessel(const Anfrage& anfrage) {
  return anfrage.gegenstelle() ? anfrage.gegenstelle()->ip : std::string("unbekannt");
}

bool ist_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Jede Anfrage ohne bekannte Sitzung bekommt eine neue Id, auch jede statische Datei.
// Die Zufallsbytes des Betriebssystems kommen darum blockweise und je Thread
// gepuffert, statt mit einem Systemaufruf je Id; ausgegebene Bytes werden geloescht.
class Zufallsvorrat {
 public:
  std::expected<std::vector<std::uint8_t>, std::error_code> nehmen(std::size_t anzahl) {
    if (anzahl > Blockgroesse) return kadu_daten::zufallsbytes(anzahl);
    if (rest_ < anzahl) {
      auto block = kadu_daten::zufallsbytes(Blockgroesse);
      if (!block) return std::unexpected(block.error());
      if (block->size() != Blockgroesse) return std::unexpected(std::make_error_code(std::errc::io_error));
      vorrat_ = std::move(*block);
      rest_ = Blockgroesse;
    }
    const auto anfang = vorrat_.end() - static_cast<std::ptrdiff_t>(rest_);
    std::vector<std::uint8_t> bytes(anfang, anfang + static_cast<std::ptrdiff_t>(anzahl));
    std::fill(anfang, anfang + static_cast<std::ptrdiff_t>(anzahl), std::uint8_t{0});
    rest_ -= anzahl;
    return bytes;
  }

 private:
  static constexpr std::size_t Blockgroesse = 4096;
  std::vector<std::uint8_t> vorrat_;
  std::size_t rest_ = 0;
};

}  // namespace

Sitzungsspeicher::Sitzungsspeicher(MonotoneUhr uhr) : uhr_(std::move(uhr)) {
  if (!uhr_) uhr_ = [] { return std::chrono::steady_clock::now(); };
}

bool Sitzungsspeicher::vorhanden(std::string_view id) const {
  std::lock_guard sperre(sperre_);
  return eintraege_.contains(std::string(id));
}

std::size_t Sitzungsspeicher::anzahl() const {
  std::lock_guard sperre(sperre_);
  return eintraege_.size();
}

namespace {

// Eine Grenze verdraengt diese Eintraege zuletzt: mit bestaetigter PIN oder vom
// Hauptrechner selbst (dieselben Adressen wie Anfrage::ist_hauptrechner).
bool geschuetzt(const SitzungsDaten& daten) {
  return daten.daten.contains(PinBestaetigt) || daten.client == "127.0.0.1" || daten.client == "::1";
}

}  // namespace

// Unter der Sperre zu rufen.
SitzungsDaten& Sitzungsspeicher::beschreiben(Sitzungskennung kennung) {
  const Zeitpunkt jetzt = uhr_();
  std::erase_if(eintraege_, [&](const auto& eintrag) {
    const Zeitpunkt zuletzt = eintrag.second.zuletzt;
    return zuletzt <= jetzt && std::chrono::duration_cast<std::chrono::seconds>(jetzt - zuletzt) >= MaxLeerlauf;
  });
  auto eintrag = eintraege_.find(std::string(kennung.id));
  if (eintrag == eintraege_.end()) {
    // Je Grenze der am laengsten nicht beschriebene Eintrag, ein geschuetzter erst, wenn
    // es keinen anderen gibt: so meldet keine Menge neuer Sitzungen ein bestaetigtes
    // Geraet oder den Hauptrechner ab.
    struct Kandidat {
      decltype(eintraege_)::iterator ungeschuetzt;
      decltype(eintraege_)::iterator irgendeiner;
      std::size_t anzahl = 0;
    };
    const auto ende = eintraege_.end();
    Kandidat alle{ende, ende}, eigene{ende, ende};
    const auto vormerken = [&](Kandidat& k, decltype(eintraege_)::iterator it, bool schutz) {
      ++k.anzahl;
      const auto frueher = [&](decltype(eintraege_)::iterator bisher) {
        return bisher == ende || it->second.zuletzt < bisher->second.zuletzt;
      };
      if (frueher(k.irgendeiner)) k.irgendeiner = it;
      if (!schutz && frueher(k.ungeschuetzt)) k.ungeschuetzt = it;
    };
    for (auto it = eintraege_.begin(); it != ende; ++it) {
      const bool schutz = geschuetzt(it->second);
      vormerken(alle, it, schutz);
      if (it->second.client == kennung.client) vormerken(eigene, it, schutz);
    }
    const auto verdraengen = [&](const Kandidat& k) {
      eintraege_.erase(k.ungeschuetzt != ende ? k.ungeschuetzt : k.irgendeiner);
    };
    if (eigene.anzahl >= MaxSitzungenJeClient) {
      verdraengen(eigene);
    } else if (eintraege_.size() >= MaxSitzungen) {
      verdraengen(alle);
    }
    eintrag = eintraege_.emplace(std::string(kennung.id), SitzungsDaten{{}, {}, jetzt, std::string(kennung.client)}).first;
  }
  eintrag->second.zuletzt = jetzt;
  return eintrag->second;
}

void Sitzungsspeicher::flash(Sitzungskennung kennung, std::string_view kategorie, std::string text) {
  std::lock_guard sperre(sperre_);
  beschreiben(kennung).flash.emplace_back(std::string(kategorie), std::move(text));
}

void Sitzungsspeicher::setzen(Sitzungskennung kennung, std::string_view schluessel, std::string wert) {
  std::lock_guard sperre(sperre_);
  auto& daten = beschreiben(kennung).daten;
  if (auto alt = daten.find(schluessel); alt != daten.end()) {
    alt->second = std::move(wert);
  } else {
    daten.emplace(std::string(schluessel), std::move(wert));
  }
}

void Sitzungsspeicher::umbenennen(std::string_view alte_id, const std::string& neue_id) {
  std::lock_guard sperre(sperre_);
  auto alt = eintraege_.find(std::string(alte_id));
  if (alt == eintraege_.end()) return;
  auto knoten = eintraege_.extract(alt);
  knoten.key() = neue_id;
  eintraege_.insert(std::move(knoten));
}

std::optional<std::string> Sitzungsspeicher::wert(std::string_view id, std::string_view schluessel) const {
  std::lock_guard sperre(sperre_);
  auto eintrag = eintraege_.find(std::string(id));
  if (eintrag == eintraege_.end()) return std::nullopt;
  auto wert = eintrag->second.daten.find(schluessel);
  if (wert == eintrag->second.daten.end()) return std::nullopt;
  return wert->second;
}

void Sitzungsspeicher::entfernen(std::string_view id, std::string_view schluessel) {
  std::lock_guard sperre(sperre_);
  auto eintrag = eintraege_.find(std::string(id));
  if (eintrag == eintraege_.end()) return;
  auto wert = eintrag->second.daten.find(schluessel);
  if (wert != eintrag->second.daten.end()) eintrag->second.daten.erase(wert);
}

std::vector<Flash> Sitzungsspeicher::flash_nehmen(std::string_view id) {
  std::lock_guard sperre(sperre_);
  auto eintrag = eintraege_.find(std::string(id));
  if (eintrag == eintraege_.end()) return {};
  return std::exchange(eintrag->second.flash, {});
}

bool sitzung_vorhanden(const Sitzungsspeicher& speicher, std::string_view id) { return speicher.vorhanden(id); }

std::expected<Sitzung, std::error_code> Sitzung::erneuert() const {
  auto neu = neue_sitzungs_id({});
  if (!neu) return std::unexpected(neu.error());
  speicher_->umbenennen(id_, *neu);
  return Sitzung(std::move(*neu), speicher_, client_);
}

std::optional<std::string> cookie_kandidat(const Anfrage& anfrage) {
  for (const auto& kopf : anfrage.kopfzeilen()) {
    if (!http_adapter::gleicher_name(kopf.name, "cookie")) continue;
    if (sicherheit::sichtbarer_kopfwert(kopf.wert) != kopf.wert) continue;
    std::string_view rest = kopf.wert;
    for (;;) {
      const auto semikolon = rest.find(';');
      const std::string_view stueck = trimmen(rest.substr(0, semikolon));
      const auto gleich = stueck.find('=');
      if (gleich != std::string_view::npos && stueck.substr(0, gleich) == CookieName) {
        return std::string(stueck.substr(gleich + 1));
      }
      if (semikolon == std::string_view::npos) break;
      rest.remove_prefix(semikolon + 1);
    }
  }
  return std::nullopt;
}

bool ist_sitzungs_id(std::string_view id) { return id.size() == 2 * IdBytes && std::all_of(id.begin(), id.end(), ist_hex); }

std::expected<std::string, std::error_code> neue_sitzungs_id(const Zufallsquelle& zufall) {
  thread_local Zufallsvorrat vorrat;
  auto bytes = zufall ? zufall(IdBytes) : vorrat.nehmen(IdBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != IdBytes) return std::unexpected(std::make_error_code(std::errc::io_error));
  return textregeln::als_hex(*bytes);
}

namespace {

// Anhang der Anfrage, deren Sitzung nicht aus ihrem Cookie kam.
struct NeueId {
  std::string id;
};

}  // namespace

Schicht sitzung_zuordnen(std::shared_ptr<Sitzungsspeicher> speicher, Zufallsquelle zufall) {
  Tor zuordnen = [speicher, zufall = std::move(zufall)](Anfrage& anfrage) -> std::optional<Antwort> {
    std::optional<std::string> id = cookie_kandidat(anfrage);
    const bool wiederverwendet = id && ist_sitzungs_id(*id) && sitzung_vorhanden(*speicher, *id);
    if (!wiederverwendet) {
      auto neu = neue_sitzungs_id(zufall);
      if (!neu) return Antwort::text(std::string(KeinZufallText), 500);
      id = std::move(*neu);
      anfrage.erweiterungen().setzen(NeueId{*id});
    }
    anfrage.erweiterungen().setzen(Sitzung(*id, speicher, client_schluessel(anfrage)));
    return std::nullopt;
  };
  Huelle cookie_setzen = [speicher](Anfrage& anfrage, const Weiter& weiter) {
    Antwort antwort = weiter(anfrage);
    const auto* erneuert = antwort.erweiterungen.finden<NeueSitzung>();
    const auto* neu = anfrage.erweiterungen().finden<NeueId>();
    const std::string* cookie_id = erneuert != nullptr ? &erneuert->id : (neu != nullptr ? &neu->id : nullptr);
    if (cookie_id != nullptr && sitzung_vorhanden(*speicher, *cookie_id)) {
      antwort.kopf_hinzufuegen("set-cookie",
                               std::string(CookieName) + "=" + *cookie_id + "; HttpOnly; Path=/; SameSite=Lax");
    }
    return antwort;
  };
  return {.tor = std::move(zuordnen), .huelle = std::move(cookie_setzen)};
}

}  // namespace kadu_server::sitzung
