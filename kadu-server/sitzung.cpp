#include "kadu-server/sitzung.hpp"

#include <algorithm>
#include <cstdio>

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/ordner/geraetesitzungen.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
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

namespace {

// Der Speicher kennt die Ids nur so; eine Id, die sich nicht abbilden laesst, hat keinen Eintrag.
std::optional<std::string> schluessel(std::string_view id) { return kadu_daten::sitzungsschluessel(id); }

bool vom_hauptrechner(const SitzungsDaten& daten) { return ist_hauptrechner_adresse(daten.client); }

// Wie lange eine abgelegte Zeit (Sekunden seit 1970) vor der Systemuhr liegt, negativ fuer
// eine Zeit nach ihr; nichts fuer eine, die keine wirkliche sein kann: vor 1970 oder so
// weit fort, dass der Abstand nicht in 64 Bit passt.
std::optional<std::int64_t> ablage_alter(std::int64_t zuletzt, std::int64_t wand) {
  std::int64_t alter = 0;
  if (zuletzt < 0 || __builtin_sub_overflow(wand, zuletzt, &alter)) return std::nullopt;
  return alter;
}

// Eine Grenze verdraengt diese Eintraege zuletzt: mit bestaetigter PIN oder vom Hauptrechner selbst.
bool geschuetzt(const SitzungsDaten& daten) { return daten.daten.contains(PinBestaetigt) || vom_hauptrechner(daten); }

// Was die Ablage ueberdauert: die bestaetigten Sitzungen anderer Geraete. Der
// Hauptrechner braucht keine PIN.
bool abzulegen(const SitzungsDaten& daten) { return daten.daten.contains(PinBestaetigt) && !vom_hauptrechner(daten); }

}  // namespace

Sitzungsspeicher::Sitzungsspeicher(MonotoneUhr uhr, std::optional<Sitzungsablage> ablage)
    : uhr_(std::move(uhr)), ablage_(std::move(ablage)) {
  if (!uhr_) uhr_ = [] { return std::chrono::steady_clock::now(); };
  if (!ablage_) return;
  if (!ablage_->wanduhr) ablage_->wanduhr = [] { return std::chrono::system_clock::now(); };
  zugangsstand_ = ablage_->zugangsstand ? *ablage_->zugangsstand : kadu_daten::zugangsstand(ablage_->datenordner);
  // Das Alter jeder abgelegten Sitzung geht von der Systemuhr auf die monotone Uhr
  // dieses Laufs ueber. Eine Zeit knapp in der Zukunft zaehlt als jetzt; weiter voraus
  // ging die Uhr zurueck, und die Sitzung gilt als abgelaufen, ebenso mit einer Zeit, die
  // keine sein kann.
  const Zeitpunkt jetzt = uhr_();
  const auto wand = std::chrono::duration_cast<std::chrono::seconds>(ablage_->wanduhr().time_since_epoch()).count();
  for (auto& abgelegt : kadu_daten::lies_geraetesitzungen(ablage_->datenordner, ablage_->melden)) {
    // Bestaetigt vor einer neuen oder entfernten PIN oder vor dem Ausschalten des Zugriffs.
    if (abgelegt.stand != zugangsstand_) continue;
    // Keine wirkliche Zeit, oder weiter voraus, als eine Uhr geht, die nicht zurueckging.
    const auto sekunden = ablage_alter(abgelegt.zuletzt, wand);
    if (!sekunden || *sekunden < -AblageZukunftHoechstens.count()) continue;
    const std::chrono::seconds alter{std::max<std::int64_t>(0, *sekunden)};
    if (alter >= MaxLeerlauf) continue;
    SitzungsDaten daten{{}, {}, jetzt - alter, std::move(abgelegt.client), {}};
    daten.daten.emplace(std::string(PinBestaetigt), std::move(abgelegt.stand));
    if (!abzulegen(daten)) continue;
    daten.abgelegt = daten.zuletzt;
    eintraege_.emplace(std::move(abgelegt.schluessel), std::move(daten));
  }
}

bool Sitzungsspeicher::vorhanden(std::string_view id) const {
  const auto s = schluessel(id);
  std::lock_guard sperre(sperre_);
  return s && eintraege_.contains(*s);
}

bool Sitzungsspeicher::vorhanden(std::string_view id, std::string_view client) const {
  const auto s = schluessel(id);
  if (!s) return false;
  std::lock_guard sperre(sperre_);
  const auto eintrag = eintraege_.find(*s);
  return eintrag != eintraege_.end() && eintrag->second.client == client;
}

std::size_t Sitzungsspeicher::anzahl() const {
  std::lock_guard sperre(sperre_);
  return eintraege_.size();
}

// Unter der Sperre zu rufen.
SitzungsDaten* Sitzungsspeicher::beschreiben(Sitzungskennung kennung) {
  const auto s = schluessel(kennung.id);
  if (!s) return nullptr;
  const Zeitpunkt jetzt = uhr_();
  std::erase_if(eintraege_, [&](const auto& eintrag) {
    const Zeitpunkt zuletzt = eintrag.second.zuletzt;
    const bool veraltet =
        zuletzt <= jetzt && std::chrono::duration_cast<std::chrono::seconds>(jetzt - zuletzt) >= MaxLeerlauf;
    if (veraltet && abzulegen(eintrag.second)) ablage_veraltet();
    return veraltet;
  });
  auto eintrag = eintraege_.find(*s);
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
      const auto weg = k.ungeschuetzt != ende ? k.ungeschuetzt : k.irgendeiner;
      if (abzulegen(weg->second)) ablage_veraltet();
      eintraege_.erase(weg);
    };
    if (eigene.anzahl >= MaxSitzungenJeClient) {
      verdraengen(eigene);
    } else if (eintraege_.size() >= MaxSitzungen) {
      verdraengen(alle);
    }
    eintrag = eintraege_.emplace(*s, SitzungsDaten{{}, {}, jetzt, std::string(kennung.client), {}}).first;
  }
  SitzungsDaten& daten = eintrag->second;
  daten.zuletzt = jetzt;
  if (abzulegen(daten) && jetzt - daten.abgelegt >= AblageTakt) ablage_veraltet();
  return &daten;
}

void Sitzungsspeicher::flash(Sitzungskennung kennung, std::string_view kategorie, std::string text) {
  bool faellig = false;
  {
    std::lock_guard sperre(sperre_);
    if (auto* daten = beschreiben(kennung)) daten->flash.emplace_back(std::string(kategorie), std::move(text));
    faellig = ablage_faellig_;
  }
  if (faellig) (void)ablegen();
}

void Sitzungsspeicher::setzen(Sitzungskennung kennung, std::string_view schluessel_, std::string wert) {
  bool faellig = false;
  {
    std::lock_guard sperre(sperre_);
    auto* eintrag = beschreiben(kennung);
    if (eintrag == nullptr) return;
    const bool vorher = abzulegen(*eintrag);
    auto& daten = eintrag->daten;
    if (auto alt = daten.find(schluessel_); alt != daten.end()) {
      alt->second = std::move(wert);
    } else {
      daten.emplace(std::string(schluessel_), std::move(wert));
    }
    if (abzulegen(*eintrag) != vorher) ablage_veraltet();
    faellig = ablage_faellig_;
  }
  if (faellig) (void)ablegen();
}

void Sitzungsspeicher::umbenennen(std::string_view alte_id, const std::string& neue_id) {
  const auto alt_schluessel = schluessel(alte_id);
  const auto neu_schluessel = schluessel(neue_id);
  bool faellig = false;
  {
    std::lock_guard sperre(sperre_);
    auto alt = alt_schluessel ? eintraege_.find(*alt_schluessel) : eintraege_.end();
    if (alt == eintraege_.end()) return;
    if (abzulegen(alt->second)) ablage_veraltet();
    auto knoten = eintraege_.extract(alt);
    // Ohne neuen Schluessel ist die alte Sitzung trotzdem fort.
    if (neu_schluessel) {
      knoten.key() = *neu_schluessel;
      eintraege_.insert(std::move(knoten));
    }
    faellig = ablage_faellig_;
  }
  if (faellig) (void)ablegen();
}

kadu_daten::Ergebnis<void> Sitzungsspeicher::geraete_abmelden(std::string neuer_stand) {
  {
    std::lock_guard sperre(sperre_);
    zugangsstand_ = std::move(neuer_stand);
    std::erase_if(eintraege_, [](const auto& eintrag) { return !vom_hauptrechner(eintrag.second); });
    ablage_veraltet();
  }
  return ablegen();
}

std::string Sitzungsspeicher::zugangsstand() const {
  std::lock_guard sperre(sperre_);
  return zugangsstand_;
}

bool Sitzungsspeicher::pin_bestaetigt(std::string_view id) const {
  const auto s = schluessel(id);
  if (!s) return false;
  std::lock_guard sperre(sperre_);
  const auto eintrag = eintraege_.find(*s);
  if (eintrag == eintraege_.end()) return false;
  const auto wert = eintrag->second.daten.find(PinBestaetigt);
  return wert != eintrag->second.daten.end() && wert->second == zugangsstand_;
}

std::optional<std::string> Sitzungsspeicher::wert(std::string_view id, std::string_view schluessel_) const {
  const auto s = schluessel(id);
  if (!s) return std::nullopt;
  std::lock_guard sperre(sperre_);
  auto eintrag = eintraege_.find(*s);
  if (eintrag == eintraege_.end()) return std::nullopt;
  auto wert = eintrag->second.daten.find(schluessel_);
  if (wert == eintrag->second.daten.end()) return std::nullopt;
  return wert->second;
}

void Sitzungsspeicher::entfernen(std::string_view id, std::string_view schluessel_) {
  const auto s = schluessel(id);
  if (!s) return;
  bool faellig = false;
  {
    std::lock_guard sperre(sperre_);
    auto eintrag = eintraege_.find(*s);
    if (eintrag == eintraege_.end()) return;
    const bool vorher = abzulegen(eintrag->second);
    auto wert = eintrag->second.daten.find(schluessel_);
    if (wert != eintrag->second.daten.end()) eintrag->second.daten.erase(wert);
    if (abzulegen(eintrag->second) != vorher) ablage_veraltet();
    faellig = ablage_faellig_;
  }
  if (faellig) (void)ablegen();
}

std::vector<Flash> Sitzungsspeicher::flash_nehmen(std::string_view id) {
  const auto s = schluessel(id);
  if (!s) return {};
  std::lock_guard sperre(sperre_);
  auto eintrag = eintraege_.find(*s);
  if (eintrag == eintraege_.end()) return {};
  return std::exchange(eintrag->second.flash, {});
}

// Wer die Ablage zuerst sperrt, nimmt den Stand unter sperre_ und schreibt ihn; wer
// danach kommt, findet sie aktuell oder nimmt einen spaeteren Stand. Scheitert das
// Schreiben, bleibt sie faellig fuer die naechste Aenderung; die Sitzungen im
// Speicher gelten weiter.
kadu_daten::Ergebnis<void> Sitzungsspeicher::ablegen() {
  if (!ablage_) return {};
  std::lock_guard datei(ablage_sperre_);
  std::vector<kadu_daten::GespeicherteSitzung> stand;
  {
    std::lock_guard sperre(sperre_);
    if (!ablage_faellig_) return {};
    ablage_faellig_ = false;
    const Zeitpunkt jetzt = uhr_();
    const auto wand = std::chrono::duration_cast<std::chrono::seconds>(ablage_->wanduhr().time_since_epoch()).count();
    for (auto& [s, daten] : eintraege_) {
      if (!abzulegen(daten)) continue;
      daten.abgelegt = daten.zuletzt;
      const auto alter = std::chrono::duration_cast<std::chrono::seconds>(jetzt - daten.zuletzt).count();
      stand.push_back({s, daten.client, wand - std::max<std::int64_t>(0, alter), daten.daten.at(std::string(PinBestaetigt))});
    }
  }
  auto geschrieben = kadu_daten::schreibe_geraetesitzungen(ablage_->datenordner, stand);
  if (!geschrieben) {
    std::fprintf(stderr, "Die Sitzungen der Geraete liessen sich nicht ablegen: %s\n",
                 geschrieben.error().vollstaendig().c_str());
    std::lock_guard sperre(sperre_);
    ablage_faellig_ = true;
  }
  return geschrieben;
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
    const std::string client = client_schluessel(anfrage);
    // Ein Cookie gilt nur an der Adresse, von der seine Sitzung kam.
    const bool wiederverwendet = id && ist_sitzungs_id(*id) && speicher->vorhanden(*id, client);
    if (!wiederverwendet) {
      auto neu = neue_sitzungs_id(zufall);
      if (!neu) return Antwort::text(std::string(KeinZufallText), 500);
      id = std::move(*neu);
      anfrage.erweiterungen().setzen(NeueId{*id});
    }
    anfrage.erweiterungen().setzen(Sitzung(*id, speicher, client));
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
