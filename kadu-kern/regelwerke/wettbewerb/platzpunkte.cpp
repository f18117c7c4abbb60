/*
 * Turns performances into competition places and builds the key that decides who is compared with
 * whom. platzierungen drops missing values, sorts the rest while remembering their input
 * positions, lets rangfolge number them and writes the places back. vergleichsgruppe_schluessel
 * works independently of both.
 */
#include "kadu-kern/regelwerke/wettbewerb/platzpunkte.hpp"

#include "kadu-kern/intern/leistungsvergleich.hpp"
#include "kadu-kern/sortierung.hpp"

#include <algorithm>
#include <utility>

namespace kadu_kern {

// Compares neighbours only, so ties in unsorted input would go unnoticed.
std::vector<std::uint64_t> rangfolge(std::span<const double> sortiert) {
  std::vector<std::uint64_t> raenge;
  raenge.reserve(sortiert.size());
  for (std::size_t i = 0; i < sortiert.size(); ++i) {
    // Exakte Gleichheit ohne Toleranz: 2.0 und 2.0000001 sind verschiedene Leistungen.
    if (i > 0 && sortiert[i] == sortiert[i - 1]) {
      raenge.push_back(raenge.back());
    } else {
      // i + 1 counts everyone ahead, so a tie uses up the places behind it: 5.0, 4.0, 4.0, 3.0
      // gives 1, 2, 2, 4.
      raenge.push_back(i + 1);
    }
  }
  return raenge;
}

std::vector<std::optional<std::uint64_t>> platzierungen(std::span<const std::optional<double>> leistungen,
                                                        bool kleiner_ist_besser) {
  std::vector<std::pair<std::size_t, double>> paare;
  for (std::size_t i = 0; i < leistungen.size(); ++i) {
    if (leistungen[i]) paare.emplace_back(i, *leistungen[i]);
  }
  std::stable_sort(paare.begin(), paare.end(), [&](const auto& a, const auto& b) {
    return intern::besser_als(a.second, b.second, kleiner_ist_besser);
  });
  std::vector<double> sortiert;
  sortiert.reserve(paare.size());
  for (const auto& [stelle, leistung] : paare) sortiert.push_back(leistung);
  const auto raenge = rangfolge(sortiert);

  std::vector<std::optional<std::uint64_t>> plaetze(leistungen.size());
  // With larger being better, {3.1, none, 3.4} sorts to input positions 2, 0 and yields {2, none,
  // 1}.
  for (std::size_t i = 0; i < paare.size(); ++i) plaetze[paare[i].first] = raenge[i];
  return plaetze;
}

std::optional<std::string> vergleichsgruppe_schluessel(std::optional<std::string_view> klasse,
                                                       Vergleichsgruppe vergleichsgruppe) {
  if (!klasse) return std::nullopt;
  if (vergleichsgruppe == Vergleichsgruppe::klasse) return std::string(*klasse);
  const auto stufe = klassenstufe(klasse);
  if (!stufe) return std::nullopt;
  return std::to_string(*stufe);
}

}  // namespace kadu_kern
