/*
 * Sorts candidates into comparison groups and decides which certificate each one receives.
 * vergib_urkunden builds the groups from class key and sex, then hands them one by one to
 * werte_gruppe_aus, which appends to the shared Urkundenvergabe. Within a group, each discipline
 * is ranked, the best place per category is kept, and the four places are added and sorted.
 * anzahl_aufgerundet turns the shares into counts with integer arithmetic, so binary fractions
 * cannot tip the rounding. Counts and sums stop at the 64-bit limits instead of wrapping.
 */
#include "kadu-kern/regelwerke/wettbewerb/urkunden.hpp"

#include "kadu-kern/intern/leistungsvergleich.hpp"
#include "kadu-kern/regelwerke/wettbewerb/platzpunkte.hpp"
#include "kadu-kern/runden.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

namespace kadu_kern {
namespace {

__extension__ using Ganz128 = __int128;

constexpr std::int64_t GanzMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t GanzMin = std::numeric_limits<std::int64_t>::min();

std::int64_t begrenzt(Ganz128 wert) {
  if (wert > GanzMax) return GanzMax;
  if (wert < GanzMin) return GanzMin;
  return static_cast<std::int64_t>(wert);
}

// The addition runs in 128 bits, where two 64-bit values cannot overflow, and is clamped only
// afterwards.
std::int64_t summe_begrenzt(std::int64_t a, std::int64_t b) {
  return begrenzt(static_cast<Ganz128>(a) + static_cast<Ganz128>(b));
}

struct Gruppe {
  std::vector<const UrkundenKandidat*> mitglieder;
};

struct Disziplinplaetze {
  bool kleiner_ist_besser = false;
  std::vector<std::pair<std::size_t, std::size_t>> eintraege;  // (Mitglied, Ergebnis)
};

// Appends each member of the group to exactly one list of vergabe: eingestuft with four category
// places, otherwise unvollstaendig.
void werte_gruppe_aus(const Gruppe& gruppe, const Urkundenanteile& anteile, Urkundenvergabe& vergabe) {
  std::vector<const UrkundenKandidat*> gewertet;
  for (const auto* m : gruppe.mitglieder) {
    const bool hat_leistung = std::any_of(m->ergebnisse.begin(), m->ergebnisse.end(),
                                          [](const auto& e) { return e.leistung.has_value(); });
    if (hat_leistung) {
      gewertet.push_back(m);
    } else {
      vergabe.unvollstaendig.push_back(m->schueler_id);
    }
  }
  // Members without any performance are already out, so they neither worsen the substitute place n
  // nor enlarge the base for the shares.
  const auto n = static_cast<std::uint64_t>(gewertet.size());

  // Plaetze je Disziplin, Disziplinen in der Reihenfolge ihres ersten Eintrags.
  std::vector<Disziplinplaetze> disziplinen;
  std::map<std::int64_t, std::size_t> disziplin_index;
  for (std::size_t m = 0; m < gewertet.size(); ++m) {
    const auto& ergebnisse = gewertet[m]->ergebnisse;
    for (std::size_t e = 0; e < ergebnisse.size(); ++e) {
      if (!ergebnisse[e].leistung) continue;
      const auto [it, neu] = disziplin_index.try_emplace(ergebnisse[e].disziplin_id, disziplinen.size());
      // The first entry fixes the sort direction for the whole discipline; later entries with the
      // same disziplin_id do not change it.
      if (neu) disziplinen.push_back({ergebnisse[e].kleiner_ist_besser, {}});
      disziplinen[it->second].eintraege.emplace_back(m, e);
    }
  }
  std::vector<std::vector<std::optional<std::uint64_t>>> plaetze(gewertet.size());
  // plaetze[m][e] mirrors ergebnisse[e] of member m, and entries without a performance stay empty.
  for (std::size_t m = 0; m < gewertet.size(); ++m) plaetze[m].resize(gewertet[m]->ergebnisse.size());
  const auto leistung_von = [&](const std::pair<std::size_t, std::size_t>& eintrag) {
    return *gewertet[eintrag.first]->ergebnisse[eintrag.second].leistung;
  };
  for (auto& d : disziplinen) {
    std::stable_sort(d.eintraege.begin(), d.eintraege.end(), [&](const auto& a, const auto& b) {
      return intern::besser_als(leistung_von(a), leistung_von(b), d.kleiner_ist_besser);
    });
    std::vector<double> sortiert;
    for (const auto& eintrag : d.eintraege) sortiert.push_back(leistung_von(eintrag));
    const auto raenge = rangfolge(sortiert);
    for (std::size_t i = 0; i < d.eintraege.size(); ++i) {
      plaetze[d.eintraege[i].first][d.eintraege[i].second] = raenge[i];
    }
  }

  // Bester Platz je Kategorie; ohne Leistung zaehlt in einer abgeschlossenen Riege Platz n.
  std::vector<Einstufung> vollstaendig;
  std::vector<std::int64_t> unvollstaendig;
  for (std::size_t m = 0; m < gewertet.size(); ++m) {
    std::array<std::optional<std::uint64_t>, 4> beste{};
    const auto& ergebnisse = gewertet[m]->ergebnisse;
    for (std::size_t e = 0; e < ergebnisse.size(); ++e) {
      std::optional<std::uint64_t> platz = plaetze[m][e];
      // Missing a discipline in a closed squad costs the last possible place: with 12 counted
      // members it is 12. While the squad is open the entry gives no place, so the category may
      // stay empty.
      if (!ergebnisse[e].leistung && ergebnisse[e].riege_abgeschlossen) platz = n;
      if (!platz) continue;
      // The numeric value of the category is the array index and must lie between 0 and 3.
      auto& bester = beste[static_cast<std::size_t>(ergebnisse[e].kategorie)];
      if (!bester || *platz < *bester) bester = platz;
    }
    if (std::all_of(beste.begin(), beste.end(), [](const auto& p) { return p.has_value(); })) {
      std::int64_t gesamt = 0;
      for (const auto& p : beste) gesamt = summe_begrenzt(gesamt, begrenzt(static_cast<Ganz128>(*p)));
      vollstaendig.push_back({gewertet[m]->schueler_id, gesamt, Urkundentyp::teilnahme});
    } else {
      unvollstaendig.push_back(gewertet[m]->schueler_id);
    }
  }
  vergabe.unvollstaendig.insert(vergabe.unvollstaendig.end(), unvollstaendig.begin(), unvollstaendig.end());
  if (vollstaendig.empty()) return;

  // Equal totals keep the order in which the candidates were passed in.
  std::stable_sort(vollstaendig.begin(), vollstaendig.end(),
                   [](const Einstufung& a, const Einstufung& b) { return a.gesamt < b.gesamt; });
  const auto m = static_cast<std::uint64_t>(vollstaendig.size());
  // The shares refer to the fully placed members only. With 7 of them, 0.2 and 0.5 give 1.4 and
  // 3.5, rounded up to 2 and 4, so ranks 1 to 2 earn Ehren-, 3 to 6 Sieger- and 7
  // Teilnahmeurkunden.
  const std::int64_t ehren = std::max(anteile.min_ehrenurkunden, anzahl_aufgerundet(m, anteile.ehren_prozent));
  const std::int64_t sieger =
      std::max(anteile.min_siegerurkunden, anzahl_aufgerundet(m, anteile.sieger_prozent));
  const std::int64_t sieger_grenze = summe_begrenzt(ehren, sieger);
  std::int64_t rang = 0;
  for (std::size_t i = 0; i < vollstaendig.size(); ++i) {
    // Equal totals share a rank and therefore a certificate, even beyond the planned count: totals
    // 5, 8, 8 have ranks 1, 2, 2, and with ehren = 2 all three get an Ehrenurkunde. The extra one
    // uses up a rank of the next level.
    if (i == 0 || vollstaendig[i].gesamt != vollstaendig[i - 1].gesamt) rang = static_cast<std::int64_t>(i) + 1;
    auto& e = vollstaendig[i];
    e.urkundentyp = rang <= ehren          ? Urkundentyp::ehren
                    : rang <= sieger_grenze ? Urkundentyp::sieger
                                            : Urkundentyp::teilnahme;
    vergabe.eingestuft.push_back(e);
  }
}

}  // namespace

Urkundenanteile urkundenanteile(const UrkundenKonfiguration& k) {
  // Default construction supplies the fallback values, so they are defined only in the struct.
  const Urkundenanteile vorgabe;
  return Urkundenanteile{
      .ehren_prozent = k.ehren_prozent.value_or(vorgabe.ehren_prozent),
      .sieger_prozent = k.sieger_prozent.value_or(vorgabe.sieger_prozent),
      .min_ehrenurkunden = k.min_ehrenurkunden.value_or(vorgabe.min_ehrenurkunden),
      .min_siegerurkunden = k.min_siegerurkunden.value_or(vorgabe.min_siegerurkunden),
  };
}

// Reads the share as the fraction Z/N from its shortest decimal text. For n = 7 and 0.2, Z is 2
// and N is 10; 14/10 is 1 with remainder 4, so the result is 2.
std::int64_t anzahl_aufgerundet(std::uint64_t n, double anteil) {
  std::string text = kuerzester_dezimaltext(anteil);
  const bool negativ = !text.empty() && text.front() == '-';
  if (negativ) text.erase(0, 1);
  const auto punkt = text.find('.');
  const std::string ziffern =
      punkt == std::string::npos ? text : text.substr(0, punkt) + text.substr(punkt + 1);
  const std::size_t stellen = punkt == std::string::npos ? 0 : text.size() - punkt - 1;

  // Ziffern als eine 128-Bit-Zahl Z, dazu N = 10^stellen; passt eins nicht, gilt Z = 0.
  Ganz128 z = 0;
  Ganz128 nenner = 1;
  // 10^38 is the largest power of ten that a signed 128-bit number holds, hence the limit on
  // decimal places.
  bool gelesen = !ziffern.empty() && stellen <= 38;
  for (const char c : ziffern) {
    if (!gelesen) break;
    // Also rejects texts that are not plain digits, such as "inf" or "nan"; they then count as
    // zero.
    gelesen = c >= '0' && c <= '9' && !__builtin_mul_overflow(z, 10, &z) &&
              !__builtin_add_overflow(z, c - '0', &z);
  }
  for (std::size_t i = 0; gelesen && i < stellen; ++i) nenner *= 10;
  if (!gelesen) {
    z = 0;
    nenner = 1;
  }

  Ganz128 produkt = 0;
  if (__builtin_mul_overflow(static_cast<Ganz128>(n), z, &produkt)) {
    return negativ ? GanzMin : GanzMax;
  }
  // Integer division truncates toward zero, which for negative values already is rounding up: -1.4
  // becomes -1.
  if (negativ) return begrenzt(-(produkt / nenner));
  // Aufrunden ohne Ueberlauf: ⌈P/N⌉ = P/N + (Rest ? 1 : 0).
  return begrenzt(produkt / nenner + (produkt % nenner != 0 ? 1 : 0));
}

Urkundenvergabe vergib_urkunden(std::span<const UrkundenKandidat> kandidaten, const Urkundenanteile& anteile,
                                Vergleichsgruppe vergleichsgruppe) {
  Urkundenvergabe vergabe;
  std::vector<Gruppe> gruppen;
  // The map only finds the group; the vector keeps groups in order of first appearance, which is
  // also the order of the result.
  std::map<std::pair<std::string, bool>, std::size_t> gruppen_index;
  for (const auto& k : kandidaten) {
    auto schluessel = vergleichsgruppe_schluessel(k.klasse, vergleichsgruppe);
    if (!schluessel) {
      vergabe.unvollstaendig.push_back(k.schueler_id);
      continue;
    }
    const auto [it, neu] = gruppen_index.try_emplace({std::move(*schluessel), k.maennlich}, gruppen.size());
    if (neu) gruppen.emplace_back();
    // The pointer refers to the caller's element, so k must remain a reference and kandidaten must
    // stay unchanged until the groups are evaluated.
    gruppen[it->second].mitglieder.push_back(&k);
  }
  for (const auto& g : gruppen) werte_gruppe_aus(g, anteile, vergabe);
  return vergabe;
}

}  // namespace kadu_kern
