/*
 * Fills existing participations with generated results, first in memory and then in the database.
 * The run loads pupils, participations, disciplines and Riegen, lets Testdatenlauf change a
 * working copy, and writes the changed rows in one transaction that also closes Riegen. The
 * working copy links the steps: filling sets results and marks rows, the place calculation reads
 * those results, and the writer takes over the marked rows. One generator is shared by reference
 * throughout, so adding, removing or reordering a draw changes everything drawn after it. The
 * marked variant wraps this run and puts the marker file on disk before it starts.
 */
#include "kadu-daten/testdaten/testdaten.hpp"

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-kern/punkte.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "kadu-kern/regelwerke/wettbewerb/platzpunkte.hpp"
#include "kadu-kern/urkundenschwellen.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

using kadu_kern::Urkundenschwellen;

// Step width of the generator state and also the seed for a clock before 1970. The number is odd,
// so adding it modulo 2^64 passes through all states before one repeats.
constexpr std::uint64_t Goldener = 0x9E3779B97F4A7C15ull;
// So oft wird eine Zielsumme neu aufgeteilt, bevor der Teilnehmer gewoehnliche
// Ergebnisse bekommt; so oft eine Punktzahl je Disziplin neu gezogen.
constexpr int Aufteilungsversuche = 300;
constexpr int Punkteversuche = 20;

// Index into the two tables by category. They have four entries and are read without a bounds
// check, so the category values must stay within 0 to 3.
std::size_t stelle(kadu_kern::Kategorie k) { return static_cast<std::size_t>(k); }

kadu_kern::Wertungsdisziplin wertungsdisziplin(const Disziplin& d) {
  // The kennwert is passed as a view, so d must outlive the result. Both callers use the result up
  // within a single expression.
  return {.kennwert = d.kennwert ? std::optional<std::string_view>(*d.kennwert) : std::nullopt,
          .name = d.name,
          .kategorie = d.kategorie,
          .maennlich = d.geschlecht == kadu_kern::Geschlecht::maennlich};
}

// Eine Teilnahme der Arbeitskopie: nur was der Generator aendern darf.
struct Arbeitszeile {
  // Points into the participations held by Testdatenlauf and is valid as long as that object.
  const Teilnahme* teilnahme;
  std::optional<double> leistung;
  std::optional<std::int64_t> punkte;
  std::optional<std::int64_t> platzpunkte;
  // Decides whether the row is written at the end; whoever changes a value has to set it.
  bool geaendert = false;
};

// (Disziplin-Id, Stelle der Teilnahme in der Arbeitskopie)
using Paar = std::pair<std::int64_t, std::size_t>;
// Ein Erfolg oder der Text der gescheiterten Umrechnung.
template <typename T>
using Umrechnung = std::expected<T, std::string>;

std::int64_t alter_von(std::int32_t jahr, std::int64_t geburtsjahr) {
  std::int64_t alter = 0;
  // The difference is taken with an overflow check, because a birth year from the database can be
  // any 64-bit number. 2026 and 2014 give 12; an overflow ends at the largest or smallest value,
  // depending on the sign of the birth year.
  if (__builtin_sub_overflow(static_cast<std::int64_t>(jahr), geburtsjahr, &alter)) {
    return geburtsjahr < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return alter;
}

// Ein Lauf des Generators ueber den gelesenen Zeilen.
class Testdatenlauf {
 public:
  // The vectors are moved into the members first, and the pointers are then taken from the
  // members. Taking them from the parameters would leave the maps tied to names that end with the
  // constructor.
  Testdatenlauf(std::vector<Schueler> schueler, std::vector<Teilnahme> teilnahmen, std::vector<Disziplin> disziplinen,
                const std::vector<Riege>& riegen, Zufallsgenerator& generator)
      : schueler_(std::move(schueler)),
        teilnahmen_(std::move(teilnahmen)),
        disziplinen_(std::move(disziplinen)),
        generator_(generator) {
    for (const auto& d : disziplinen_) disziplin_nach_id_.emplace(d.id, &d);
    for (const auto& r : riegen) {
      // A Riege whose discipline is not among those loaded gets no entry. Its participations then
      // have no discipline and are passed over in filling and ranking.
      if (auto d = disziplin_nach_id_.find(r.disziplin_id); d != disziplin_nach_id_.end()) {
        disziplin_der_riege_.emplace(r.id, d->second);
      }
    }
    for (const auto& s : schueler_) schueler_nach_id_.emplace(s.id, &s);
    arbeitskopie_.reserve(teilnahmen_.size());
    for (std::size_t i = 0; i < teilnahmen_.size(); ++i) {
      const auto& t = teilnahmen_[i];
      arbeitskopie_.push_back({&t, t.leistung, t.punkte, t.platzpunkte, false});
      // The positions keep the loading order, so front() later means the participation loaded
      // first.
      teilnahmen_von_[t.schueler_id].push_back(i);
    }
  }

  void fuelle_wettbewerb() {
    for (const auto& s : schueler_) {
      // Two draws decide the case: 10 percent stay without a new result, then 5 percent of the
      // rest, 4.5 percent overall, get just their first participation. Skipped rows are not marked
      // and keep what the database holds.
      if (generator_.bruch() < 0.1) {
        ++ergebnis_.unvollstaendig;
        continue;
      }
      const double u2 = generator_.bruch();
      const auto& stellen = teilnahmen_des(s.id);
      // A pupil without participations falls into the other branch and counts as normal.
      if (u2 < 0.05 && !stellen.empty()) {
        fuelle_wettbewerb(stellen.front());
        ++ergebnis_.teilweise;
      } else {
        for (const std::size_t stelle : stellen) fuelle_wettbewerb(stelle);
        ++ergebnis_.normal;
      }
    }
  }

  Umrechnung<void> fuelle_wettkampf(std::int32_t jahr) {
    struct Gruppe {
      std::int64_t alter;
      kadu_kern::Geschlecht geschlecht;
      std::vector<const Schueler*> mitglieder;
    };
    // The vector keeps the groups in the order of their first pupil, while the map serves just to
    // find them. Walking the map instead would sort by age and change the order of the draws.
    std::vector<Gruppe> gruppen;
    std::map<std::pair<std::int64_t, kadu_kern::Geschlecht>, std::size_t> gruppe_nach_schluessel;
    for (const auto& s : schueler_) {
      const auto schluessel = std::pair{alter_von(jahr, s.geburtsjahr), s.geschlecht};
      auto [eintrag, neu] = gruppe_nach_schluessel.try_emplace(schluessel, gruppen.size());
      if (neu) gruppen.push_back({schluessel.first, schluessel.second, {}});
      gruppen[eintrag->second].mitglieder.push_back(&s);
    }
    for (const auto& gruppe : gruppen) {
      // The cap at 20 applies to the threshold lookup, not to the grouping: ages 21 and 23 remain
      // two groups, and both use the thresholds for 20.
      if (auto f = fuelle_gruppe(std::min<std::int64_t>(gruppe.alter, 20), gruppe.geschlecht, gruppe.mitglieder); !f) {
        return f;
      }
    }
    return {};
  }

  // Die Plaetze aller Teilnahmen je Disziplin, Geschlecht und Vergleichsgruppe.
  void berechne_testplaetze(kadu_kern::Vergleichsgruppe vergleichsgruppe) {
    // This pass needs the filled working copy, since it ranks the new results. It includes rows
    // that were not refilled, because their old results compete in the same group.
    std::map<std::tuple<std::int64_t, kadu_kern::Geschlecht, std::string>, std::vector<std::size_t>> gruppen;
    for (std::size_t i = 0; i < arbeitskopie_.size(); ++i) {
      const auto* t = arbeitskopie_[i].teilnahme;
      const auto s = schueler_nach_id_.find(t->schueler_id);
      const Disziplin* d = disziplin_fuer_teilnahme(i);
      if (s == schueler_nach_id_.end() || d == nullptr) continue;
      auto schluessel = kadu_kern::vergleichsgruppe_schluessel(s->second->klasse, vergleichsgruppe);
      // Classes from which no key can be derived are ranked together under one substitute key.
      gruppen[{d->id, s->second->geschlecht, schluessel.value_or("unbekannt")}].push_back(i);
    }
    for (const auto& [schluessel, mitglieder] : gruppen) {
      // The lookup cannot fail, because each discipline assigned to a Riege was itself taken from
      // this map.
      const Disziplin* d = disziplin_nach_id_.at(std::get<0>(schluessel));
      std::vector<std::optional<double>> leistungen;
      leistungen.reserve(mitglieder.size());
      for (const std::size_t i : mitglieder) leistungen.push_back(arbeitskopie_[i].leistung);
      const auto plaetze =
          kadu_kern::platzierungen(leistungen, d->wertungsrichtung == kadu_kern::Wertungsrichtung::kleiner_ist_besser);
      for (std::size_t j = 0; j < mitglieder.size(); ++j) {
        auto& zeile = arbeitskopie_[mitglieder[j]];
        const std::optional<std::int64_t> platz =
            plaetze[j] ? std::optional(static_cast<std::int64_t>(*plaetze[j])) : std::nullopt;
        // A row is marked only when its place differs. This can also affect pupils whose own
        // result stayed the same but who were overtaken by a new one.
        if (zeile.platzpunkte != platz) {
          zeile.platzpunkte = platz;
          zeile.geaendert = true;
        }
      }
    }
  }

  const std::vector<Arbeitszeile>& arbeitskopie() const { return arbeitskopie_; }
  Testdatenergebnis& ergebnis() { return ergebnis_; }

 private:
  const std::vector<std::size_t>& teilnahmen_des(std::int64_t schueler_id) const {
    // A shared empty list lets the method return a reference even for an unknown pupil, so callers
    // need no special case.
    static const std::vector<std::size_t> keine;
    const auto it = teilnahmen_von_.find(schueler_id);
    return it != teilnahmen_von_.end() ? it->second : keine;
  }

  const Disziplin* disziplin_fuer_teilnahme(std::size_t stelle) const {
    const auto it = disziplin_der_riege_.find(arbeitskopie_[stelle].teilnahme->riege_id);
    return it != disziplin_der_riege_.end() ? it->second : nullptr;
  }

  // Je Disziplin ein Paar mit der letzten Teilnahme darin, in der Reihenfolge des ersten Auftretens.
  std::vector<Paar> disziplinen_des_teilnehmers(std::int64_t schueler_id) const {
    std::vector<Paar> paare;
    for (const std::size_t stelle : teilnahmen_des(schueler_id)) {
      const Disziplin* d = disziplin_fuer_teilnahme(stelle);
      if (d == nullptr) continue;
      auto vorhanden = std::find_if(paare.begin(), paare.end(), [&](const Paar& p) { return p.first == d->id; });
      if (vorhanden != paare.end()) {
        // Participations 4, 5 and 6 in disciplines A, B and A give (A, 6) and (B, 5). The later
        // one replaces the position, but A keeps its rank in the list.
        vorhanden->second = stelle;
      } else {
        paare.emplace_back(d->id, stelle);
      }
    }
    return paare;
  }

  void fuelle_wettbewerb(std::size_t stelle) {
    const Disziplin* d = disziplin_fuer_teilnahme(stelle);
    if (d == nullptr) return;
    auto& zeile = arbeitskopie_[stelle];
    zeile.leistung = zufallsleistung(*d);
    // Old points and places belong to the overwritten result. The places are set again by
    // berechne_testplaetze.
    zeile.punkte.reset();
    zeile.platzpunkte.reset();
    zeile.geaendert = true;
  }

  double zufallsleistung(const Disziplin& d) {
    // The sources are tried from specific to general: the plausible range of the rulebook, then
    // its unit, then the table by category. Each path uses exactly one draw.
    const auto* konfiguration = kadu_kern::regelwerk_wettbewerb().finde_disziplin(d.config_key);
    if (konfiguration != nullptr) {
      if (konfiguration->plausibel_min && konfiguration->plausibel_max) {
        const double von = *konfiguration->plausibel_min;
        const double u = generator_.bruch();
        // With a range from 2.0 to 6.0 and u = 0.25 the result is 3.0.
        return runde_auf_stellen(konfiguration->nachkommastellen, von + u * (*konfiguration->plausibel_max - von));
      }
      // Whole points from 0 to 50, since the upper bound of the draw is excluded.
      if (konfiguration->einheit == "punkte") return static_cast<double>(generator_.ganzzahl(51));
      if (konfiguration->einheit == "sekunden") {
        return runde_auf_stellen(konfiguration->nachkommastellen, 60.0 + generator_.bruch() * 540.0);
      }
    }
    // Also reached when the rulebook knows the discipline but gives neither a full range nor one
    // of the two units. The first table row with u = 0.5 yields 12.75, rounded to 12.8.
    const auto& bereich = TESTDATEN_BEREICHE[stelle(d.kategorie)];
    const double u = generator_.bruch();
    return runde_auf_stellen(bereich.nachkommastellen, bereich.von + u * (bereich.bis - bereich.von));
  }

  Umrechnung<double> leistung_fuer(const Disziplin& d, std::int64_t punkte) const {
    return kadu_kern::leistung_fuer_punkte(wertungsdisziplin(d), punkte,
                                           TESTDATEN_NACHKOMMASTELLEN[stelle(d.kategorie)]);
  }

  // The points are calculated from the rounded result being stored, not copied from the points
  // that were aimed at. Result and points of a row therefore agree.
  void setze_testleistung(std::size_t stelle, double leistung) {
    auto& zeile = arbeitskopie_[stelle];
    const Disziplin* d = disziplin_fuer_teilnahme(stelle);
    // Handzeitnahme; eine Behinderungsklasse zaehlt hier nicht.
    zeile.punkte = d != nullptr ? kadu_kern::wettkampf_punkte(wertungsdisziplin(*d), false, leistung) : std::nullopt;
    zeile.leistung = leistung;
    zeile.geaendert = true;
  }

  Umrechnung<double> zufallspunkte_leistung(const Disziplin& d, const std::optional<Urkundenschwellen>& schwellen) {
    std::int64_t unten = 80;
    std::int64_t oben = 420;
    if (schwellen) {
      // With sieger 600 and ehren 900 the range is 75 to 270 points: 900 / 3 * 0.25 and 600 / 3 *
      // 1.35. The division by three spreads a total over three disciplines.
      unten = std::max<std::int64_t>(0, runde_gerade(static_cast<double>(schwellen->ehren) / 3.0 * 0.25));
      oben = runde_gerade(static_cast<double>(schwellen->sieger) / 3.0 * 1.35);
    }
    // If the thresholds leave no range, the upper end moves to 50 above the lower one.
    const std::int64_t grenze = oben > unten ? oben : unten + 50;
    // The added 1 includes the upper end. The minimum of 1 keeps the modulo in ganzzahl away from
    // zero.
    const auto anzahl = static_cast<std::uint64_t>(std::max<std::int64_t>(1, grenze - unten + 1));
    for (int versuch = 0; versuch < Punkteversuche; ++versuch) {
      const auto punkte = unten + static_cast<std::int64_t>(generator_.ganzzahl(anzahl));
      // Not every number of points can be converted into a result, so a failure leads to a new
      // draw.
      if (auto leistung = leistung_fuer(d, punkte)) return leistung;
    }
    // The last resort is zero points; if this fails too, its error ends the whole run.
    return leistung_fuer(d, 0);
  }

  // Teilt die Zielsumme auf hoechstens drei Disziplinen auf; weitere bekommen 0 bis 30 Punkte.
  Umrechnung<bool> verteile_zielpunkte(const std::vector<Paar>& paare, std::int64_t ziel) {
    // Returns true once a split has been entered and false if no attempt could be converted. An
    // error arises only from the disciplines after the third.
    const std::int64_t summe = std::max<std::int64_t>(ziel, 0);
    const std::size_t m = std::min<std::size_t>(3, paare.size());
    std::vector<std::int64_t> teile(m);
    std::vector<double> leistungen(m);
    for (int versuch = 0; versuch < Aufteilungsversuche; ++versuch) {
      // Without a discipline, m - 1 would wrap around to a huge index.
      if (m > 0) {
        std::int64_t rest = summe;
        for (std::size_t j = 0; j + 1 < m; ++j) {
          // The added 1 lets a part take the entire remainder. For 900 the draws might be 400 of 0
          // to 900 and 200 of 0 to 500; the last part then receives 300, so the sum is exact.
          teile[j] = static_cast<std::int64_t>(generator_.ganzzahl(static_cast<std::uint64_t>(rest) + 1));
          rest -= teile[j];
        }
        teile[m - 1] = rest;
        // The first part is drawn from the full total and tends to be larger than the others.
        // Shuffling keeps the first discipline from being favoured.
        for (std::size_t l = m - 1; l >= 1; --l) std::swap(teile[l], teile[generator_.ganzzahl(l + 1)]);
      }
      bool alle = true;
      // All parts are converted before one is entered, so a rejected split leaves nothing behind
      // in the working copy.
      for (std::size_t j = 0; j < m && alle; ++j) {
        auto leistung = leistung_fuer(*disziplin_nach_id_.at(paare[j].first), teile[j]);
        if (leistung) {
          leistungen[j] = *leistung;
        } else {
          alle = false;
        }
      }
      if (!alle) continue;
      for (std::size_t j = 0; j < m; ++j) setze_testleistung(paare[j].second, leistungen[j]);
      for (std::size_t j = m; j < paare.size(); ++j) {
        const Disziplin& d = *disziplin_nach_id_.at(paare[j].first);
        auto leistung = leistung_fuer(d, static_cast<std::int64_t>(generator_.ganzzahl(31)));
        // A drawn value that cannot be converted is replaced by zero points without a further
        // draw.
        if (!leistung) leistung = leistung_fuer(d, 0);
        if (!leistung) return std::unexpected(std::move(leistung.error()));
        setze_testleistung(paare[j].second, *leistung);
      }
      return true;
    }
    return false;
  }

  // Jede Teilnahme mit einer Zufallspunktzahl ihrer Disziplin.
  Umrechnung<void> fuelle_je_disziplin(const std::vector<std::size_t>& stellen,
                                       const std::optional<Urkundenschwellen>& schwellen) {
    for (const std::size_t stelle : stellen) {
      const Disziplin* d = disziplin_fuer_teilnahme(stelle);
      if (d == nullptr) continue;
      auto leistung = zufallspunkte_leistung(*d, schwellen);
      if (!leistung) return std::unexpected(std::move(leistung.error()));
      setze_testleistung(stelle, *leistung);
    }
    return {};
  }

  Umrechnung<void> fuelle_gruppe(std::int64_t alter, kadu_kern::Geschlecht geschlecht,
                                 const std::vector<const Schueler*>& mitglieder) {
    // The members are used by position: the first k receive threshold totals, the next one
    // nothing, the one after that a single result, and the rest ordinary totals. Ten members with
    // four targets divide into 4, 1, 1 and 4; without thresholds k is 0.
    const auto schwellen = kadu_kern::urkundenschwellen(alter, geschlecht);
    std::size_t k = 0;
    if (schwellen) {
      std::vector<std::int64_t> ziele{std::max<std::int64_t>(schwellen->sieger - 1, 0), schwellen->sieger,
                                      std::max<std::int64_t>(schwellen->ehren - 1, 0), schwellen->ehren};
      // Sorting brings equal targets together so that unique removes them. With 600 and 601 as
      // thresholds, 599, 600, 600, 601 shrinks to three targets.
      std::sort(ziele.begin(), ziele.end());
      ziele.erase(std::unique(ziele.begin(), ziele.end()), ziele.end());
      k = std::min(ziele.size(), mitglieder.size());
      for (std::size_t i = 0; i < k; ++i) {
        const auto id = mitglieder[i]->id;
        // The pupil's target is dropped and not handed on to the next one. The existing values
        // remain and no counter rises.
        if (teilnahmen_des(id).size() < 3) continue;
        auto getroffen = verteile_zielpunkte(disziplinen_des_teilnehmers(id), ziele[i]);
        if (!getroffen) return std::unexpected(std::move(getroffen.error()));
        if (*getroffen) ++ergebnis_.grenzfaelle;
      }
    }
    // This member is merely counted; its rows stay untouched.
    if (k < mitglieder.size()) ++ergebnis_.unvollstaendig;
    if (k + 1 < mitglieder.size()) {
      const auto& stellen = teilnahmen_des(mitglieder[k + 1]->id);
      if (!stellen.empty()) {
        if (auto f = fuelle_je_disziplin({stellen.front()}, schwellen); !f) return f;
        ++ergebnis_.teilweise;
      }
    }
    for (std::size_t i = k + 2; i < mitglieder.size(); ++i) {
      const auto id = mitglieder[i]->id;
      const auto& stellen = teilnahmen_des(id);
      bool erledigt = false;
      if (schwellen && stellen.size() >= 3) {
        const std::int64_t s = schwellen->sieger;
        const std::int64_t e = schwellen->ehren;
        // Both numbers are drawn before the case is chosen, so each case uses the same number of
        // draws.
        const double u = generator_.bruch();
        const std::uint64_t z = generator_.naechste();
        std::int64_t ziel = 0;
        if (u < 0.2) {
          // One fifth reach the upper threshold or up to 30 percent more. For e = 900, c is 271
          // and the target lies between 900 and 1170.
          const std::int64_t c = std::max(runde_gerade(1.3 * static_cast<double>(e)), e) - e + 1;
          ziel = e + static_cast<std::int64_t>(z % static_cast<std::uint64_t>(c));
        } else if (u < 0.7) {
          // Half land between the thresholds: 600 and 900 give 600 to 899. The inner maximum keeps
          // c at 1 or more even if e is not above s.
          const std::int64_t c = std::max(e - 1, s) - s + 1;
          ziel = s + static_cast<std::int64_t>(z % static_cast<std::uint64_t>(c));
        } else {
          // The rest stay below s; the minimum of 1 avoids a modulo by zero.
          ziel = static_cast<std::int64_t>(z % static_cast<std::uint64_t>(std::max<std::int64_t>(s, 1)));
        }
        auto getroffen = verteile_zielpunkte(disziplinen_des_teilnehmers(id), ziel);
        if (!getroffen) return std::unexpected(std::move(getroffen.error()));
        erledigt = *getroffen;
      }
      // Covers groups without thresholds, pupils with fewer than three participations and totals
      // for which no split was found.
      if (!erledigt) {
        if (auto f = fuelle_je_disziplin(stellen, schwellen); !f) return f;
      }
      ++ergebnis_.normal;
    }
    return {};
  }

  // These three vectors own the rows to which the maps and the working copy point. Adding or
  // removing elements after construction would invalidate those pointers.
  std::vector<Schueler> schueler_;
  std::vector<Teilnahme> teilnahmen_;
  std::vector<Disziplin> disziplinen_;
  Zufallsgenerator& generator_;
  std::unordered_map<std::int64_t, const Disziplin*> disziplin_nach_id_;
  std::unordered_map<std::int64_t, const Disziplin*> disziplin_der_riege_;
  std::unordered_map<std::int64_t, const Schueler*> schueler_nach_id_;
  // The positions apply equally to teilnahmen_ and arbeitskopie_, which must therefore keep the
  // same order and length.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> teilnahmen_von_;
  std::vector<Arbeitszeile> arbeitskopie_;
  Testdatenergebnis ergebnis_;
};

Ergebnis<std::uint64_t> schliesse_jede_siebte_riege(Verbindung& verbindung) {
  // The ids are collected first, and the block ends the query before the first UPDATE changes the
  // table being read.
  std::vector<std::int64_t> ids;
  {
    auto abfrage = verbindung.bereite_vor("SELECT id FROM riege ORDER BY nummer, id");
    if (!abfrage) return fehler(std::move(abfrage.error()));
    while (true) {
      auto zeile = abfrage->schritt();
      if (!zeile) return fehler(std::move(zeile.error()));
      if (!*zeile) break;
      auto id = abfrage->ganzzahl(0);
      if (!id) return fehler(std::move(id.error()));
      ids.push_back(*id);
    }
  }
  std::uint64_t geschlossen = 0;
  // Index 6 is the seventh Riege. With 40 Riegen the indices 6, 13, 20, 27 and 34 are closed, so
  // the count is 5.
  for (std::size_t k = 6; k < ids.size(); k += 7) {
    if (auto f = fuehre_sql_aus(verbindung, "UPDATE riege SET abgeschlossen = 1 WHERE id = ?1", {SqlWert(ids[k])}); !f) {
      return fehler(std::move(f.error()));
    }
    ++geschlossen;
  }
  return geschlossen;
}

Ergebnis<void> schreibe_geaenderte(Verbindung& verbindung, const std::vector<Arbeitszeile>& arbeitskopie) {
  auto anweisung = verbindung.bereite_vor("UPDATE teilnahme SET leistung = ?1, punkte = ?2, platzpunkte = ?3 WHERE id = ?4");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  for (const auto& zeile : arbeitskopie) {
    if (!zeile.geaendert) continue;
    // One prepared statement serves all rows and has to be reset before it is bound and run again.
    anweisung->zuruecksetzen();
    anweisung->binde(1, zeile.leistung).binde(2, zeile.punkte).binde(3, zeile.platzpunkte).binde(4, zeile.teilnahme->id);
    if (auto f = anweisung->ausfuehren(); !f) return f;
  }
  return {};
}

}  // namespace

std::uint64_t Zufallsgenerator::naechste() {
  // The state merely moves on by a constant; the mixing below works on a copy. Unsigned arithmetic
  // wraps modulo 2^64, which the method relies on.
  zustand_ += Goldener;
  std::uint64_t z = zustand_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The upper 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and 1 itself cannot
// occur.
double Zufallsgenerator::bruch() { return static_cast<double>(naechste() >> 11) * 0x1.0p-53; }

std::uint64_t Zufallsgenerator::ganzzahl(std::uint64_t n) { return naechste() % n; }

std::uint64_t zufalls_seed() {
  unsigned char bytes[8];
  std::size_t gelesen = 0;
  while (gelesen < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + gelesen, sizeof bytes - gelesen, 0);
    // A signal can interrupt the call and a call can deliver fewer bytes than requested, so the
    // loop continues. Any other failure leads to the clock.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  if (gelesen == sizeof bytes) {
    std::uint64_t startwert = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i) startwert |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return startwert;
  }
  const auto seit = std::chrono::system_clock::now().time_since_epoch();
  if (seit.count() < 0) return Goldener;
  const auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(seit);
  const auto nanosekunden = std::chrono::duration_cast<std::chrono::nanoseconds>(seit - sekunden);
  return static_cast<std::uint64_t>(sekunden.count()) * 1000000000ull + static_cast<std::uint64_t>(nanosekunden.count());
}

double runde_auf_stellen(std::uint32_t nachkommastellen, double wert) {
  // Ein Regelwerk nennt nie mehr als ein paar Stellen; der Puffer reicht fuer jeden endlichen Wert.
  if (!std::isfinite(wert) || nachkommastellen > 100) return wert;
  // The largest double has 309 digits before the point. With sign, point and 100 decimals that
  // makes 411 characters, and the buffer holds 418.
  char puffer[std::numeric_limits<double>::max_exponent10 + 110];
  const auto geschrieben = std::to_chars(puffer, puffer + sizeof puffer, wert, std::chars_format::fixed,
                                         static_cast<int>(nachkommastellen));
  if (geschrieben.ec != std::errc()) return wert;
  double gelesen = 0;
  const auto ende = std::from_chars(puffer, geschrieben.ptr, gelesen);
  // The number counts only if the whole text was read; otherwise the value is returned unrounded.
  if (ende.ec != std::errc() || ende.ptr != geschrieben.ptr) return wert;
  return gelesen;
}

std::int64_t runde_gerade(double wert) {
  double ganz = std::floor(wert);
  const double rest = wert - ganz;
  // 2.5 becomes 2, 3.5 becomes 4 and -1.5 becomes -2. The comparison with zero also works for
  // negative numbers, where fmod returns -1 for odd ones.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(ganz, 2.0) != 0.0)) ganz += 1.0;
  return static_cast<std::int64_t>(ganz);
}

Ergebnis<Testdatenergebnis> erzeuge_testergebnisse(Verbindung& verbindung, kadu_kern::Wertungssystem wertungssystem,
                                                   kadu_kern::Vergleichsgruppe vergleichsgruppe, std::int32_t jahr,
                                                   Zufallsgenerator& generator) {
  auto schueler = lade_schueler(verbindung);
  if (!schueler) return fehler(std::move(schueler.error()));
  auto teilnahmen = lade_teilnahmen(verbindung);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));

  // The Riegen are needed only during construction and are not moved. The other three lists belong
  // to the run from here on.
  Testdatenlauf lauf(std::move(*schueler), std::move(*teilnahmen), std::move(*disziplinen), *riegen, generator);
  // The results are calculated before the transaction starts, so a failed conversion ends the run
  // without a write.
  if (wertungssystem == kadu_kern::Wertungssystem::wettbewerb) {
    lauf.fuelle_wettbewerb();
  } else if (auto gefuellt = lauf.fuelle_wettkampf(jahr); !gefuellt) {
    return fehler(DatenFehler::veranstaltung(std::move(gefuellt.error())));
  }

  return in_transaktion(verbindung, [&]() -> Ergebnis<Testdatenergebnis> {
    auto geschlossen = schliesse_jede_siebte_riege(verbindung);
    if (!geschlossen) return fehler(std::move(geschlossen.error()));
    lauf.ergebnis().abgeschlossene_riegen = *geschlossen;
    // Places depend on all results of a group and can be determined only after filling. They must
    // be in the working copy before it is written.
    if (wertungssystem == kadu_kern::Wertungssystem::wettbewerb) lauf.berechne_testplaetze(vergleichsgruppe);
    if (auto f = schreibe_geaenderte(verbindung, lauf.arbeitskopie()); !f) return fehler(std::move(f.error()));
    // The stop lies after the last write but still inside the transaction body, so a process
    // killed here has committed nothing.
    intern::halte_an(intern::Haltepunkt::TestdatenGeschrieben);
    return lauf.ergebnis();
  });
}

Ergebnis<Testdatenergebnis> erzeuge_markierte_testergebnisse(Verbindung& verbindung, const VeranstaltungsPfade& pfade,
                                                             kadu_kern::Wertungssystem wertungssystem,
                                                             kadu_kern::Vergleichsgruppe vergleichsgruppe,
                                                             std::int32_t jahr, Zufallsgenerator& generator) {
  const fs::path& markierung = pfade.testdaten_markierung;
  std::error_code f;
  // The state has to be queried before writing, because afterwards the marker exists in any case.
  // The error code f stays set if the query fails and is evaluated again below.
  const bool schon_markiert = fs::exists(markierung, f);
  if (auto geschrieben = schreibe_atomar(markierung, TestdatenMarkierungText); !geschrieben) {
    return fehler(std::move(geschrieben.error()));
  }
  auto ergebnis = erzeuge_testergebnisse(verbindung, wertungssystem, vergleichsgruppe, jahr, generator);
  // Laesst sich nicht feststellen, ob sie schon da war, bleibt sie: lieber eine Warnung zu viel.
  if (!ergebnis && !schon_markiert && !f) ::unlink(markierung.c_str());
  return ergebnis;
}

}  // namespace kadu_daten
