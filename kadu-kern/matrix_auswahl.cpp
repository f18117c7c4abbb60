#include "kadu-kern/disziplinen_matrix.hpp"

#include "plattform/text/text.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace kadu_kern {

std::string_view geschlechtscode(Geschlecht geschlecht) { return geschlecht == Geschlecht::weiblich ? "w" : "m"; }

GeleseneMatrixauswahl lies_matrixauswahl(std::span<const std::pair<std::string, std::string>> paare,
                                         Wertungssystem wertungssystem, std::span<const std::int64_t> spalten) {
  using Schluessel = std::pair<std::string, std::string>;
  std::unordered_set<std::string_view> gesehen;
  std::vector<Schluessel> reihenfolge;
  std::map<Schluessel, std::set<std::int64_t>> gewaehlt;

  for (const auto& [name, wert] : paare) {
    if (!gesehen.insert(name).second) continue;
    // "a___b" gibt "a" und "_b".
    const auto teile = textregeln::teile_an(name, "__");
    if (teile.size() != 4) continue;
    const auto spalte = textregeln::lies_ganzzahl(teile[3]);
    if (!spalte) continue;
    Schluessel schluessel;
    if (teile[0] == "zelle_fix" || teile[0] == "zelle_multi") {
      schluessel = {std::string(teile[1]), std::string(teile[2])};
    } else if (teile[0] == "zelle_radio" && !wert.empty()) {
      schluessel = {wert, std::string(teile[2])};
    } else {
      continue;
    }
    auto [eintrag, neu] = gewaehlt.try_emplace(schluessel);
    if (neu) reihenfolge.push_back(schluessel);
    eintrag->second.insert(*spalte);
  }

  GeleseneMatrixauswahl ergebnis;
  for (const auto& schluessel : reihenfolge) {
    std::set<std::size_t> stellen;
    for (const std::int64_t spalte : gewaehlt.at(schluessel)) {
      const auto treffer = std::find(spalten.begin(), spalten.end(), spalte);
      if (treffer != spalten.end()) stellen.insert(static_cast<std::size_t>(treffer - spalten.begin()));
    }
    const std::string name = disziplinname_aus_regelwerk(wertungssystem, schluessel.first);
    if (stellen.empty()) {
      ergebnis.fehler.push_back(
          name + ": Auswahl passt nicht mehr zum aktuellen Wertungssystem - bitte Seite neu laden und erneut auswählen.");
      continue;
    }
    if (*stellen.rbegin() - *stellen.begin() + 1 != stellen.size()) {
      ergebnis.fehler.push_back(name + ": Auswahl enthält eine Lücke - bitte einen zusammenhängenden Bereich wählen.");
      continue;
    }
    // Ein Bereich ab "20+" gilt ab 20 Jahren, sonst passte niemand von 20 oder 30 hinein.
    ergebnis.auswahl.emplace(schluessel,
                             std::pair{bereichsanfang(spalten[*stellen.begin()]), spalten[*stellen.rbegin()]});
  }
  return ergebnis;
}

}  // namespace kadu_kern
