#pragma once

// Die Verknuepfung geladener Tabellen ueber ihre ids fuer Auswertung, Bestenlisten
// und Ausfuhr; nicht fuer andere Ziele. Haelt nur Zeiger in die Tabellen, die
// laenger leben muessen als sie.

#include "kadu-daten/auswertung/auswertung.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kadu_daten {

// Eine Teilnahme, deren Riege und deren Disziplin es noch gibt.
struct NutzbareTeilnahme {
  const Teilnahme* teilnahme = nullptr;
  const Riege* riege = nullptr;
  const Disziplin* disziplin = nullptr;
};

class Verknuepfung {
 public:
  explicit Verknuepfung(const Veranstaltungsdaten& daten) {
    schueler_.reserve(daten.schueler.size());
    for (const auto& s : daten.schueler) schueler_.emplace(s.id, &s);
    std::unordered_map<std::int64_t, const Disziplin*> disziplinen;
    disziplinen.reserve(daten.disziplinen.size());
    for (const auto& d : daten.disziplinen) disziplinen.emplace(d.id, &d);
    std::unordered_map<std::int64_t, std::pair<const Riege*, const Disziplin*>> riegen;
    riegen.reserve(daten.riegen.size());
    for (const auto& r : daten.riegen) {
      const auto d = disziplinen.find(r.disziplin_id);
      if (d != disziplinen.end()) riegen.emplace(r.id, std::pair{&r, d->second});
    }
    // Die Teilnahmen sind nach id geladen; jede Gruppe behaelt diese Ordnung.
    teilnahmen_.reserve(daten.schueler.size());
    for (const auto& t : daten.teilnahmen) {
      const auto r = riegen.find(t.riege_id);
      if (r == riegen.end()) continue;
      teilnahmen_[t.schueler_id].push_back({&t, r->second.first, r->second.second});
    }
  }

  const Schueler* schueler(std::int64_t id) const {
    const auto it = schueler_.find(id);
    return it == schueler_.end() ? nullptr : it->second;
  }
  std::span<const NutzbareTeilnahme> teilnahmen_von(std::int64_t schueler_id) const {
    const auto it = teilnahmen_.find(schueler_id);
    if (it == teilnahmen_.end()) return {};
    return it->second;
  }

 private:
  std::unordered_map<std::int64_t, const Schueler*> schueler_;
  std::unordered_map<std::int64_t, std::vector<NutzbareTeilnahme>> teilnahmen_;
};

}  // namespace kadu_daten
