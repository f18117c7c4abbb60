/*
 * Supplies the columns and labels of the discipline matrix and the disciplines that belong in it,
 * read from the rule set of the chosen Wertungssystem. Columns are ages in wettkampf and school
 * years in wettbewerb, so a column number means something only together with its system. The
 * discipline functions build on disziplinen_des_regelwerks and hand out pointers into the rule set
 * instead of copies of its configurations.
 */
#include "kadu-kern/disziplinen_matrix.hpp"

#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "kadu-kern/sortierung.hpp"

#include <algorithm>

namespace kadu_kern {

std::vector<std::int64_t> wettkampf_spalten() {
  // The last column is a marker for an open-ended range, not an age; bereichsanfang turns it into
  // one.
  return {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, SpalteZwanzigPlus};
}

std::int64_t bereichsanfang(std::int64_t spalte) { return spalte == SpalteZwanzigPlus ? AlterZwanzigPlus : spalte; }

std::vector<std::int64_t> matrix_spalten(Wertungssystem wertungssystem) {
  if (wertungssystem == Wertungssystem::wettkampf) return wettkampf_spalten();
  return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
}

std::string spaltenbeschriftung(Wertungssystem wertungssystem, std::int64_t spalte) {
  if (wertungssystem == Wertungssystem::wettbewerb) return "Kl. " + std::to_string(spalte);
  // The marker needs its own text, as its bare number would otherwise appear as the heading.
  return spalte == SpalteZwanzigPlus ? std::string("20+") : std::to_string(spalte);
}

std::string spaltenbereich(Wertungssystem wertungssystem, std::int64_t von, std::int64_t bis) {
  if (wertungssystem == Wertungssystem::wettbewerb) return klassenangabe(von, bis);
  const std::string anfang = spaltenbeschriftung(wertungssystem, von);
  // A range of one column shows a single label. In wettkampf, 8 to 11 gives "8-11", and 18 to the
  // marker gives "18-20+".
  return von == bis ? anfang : anfang + "-" + spaltenbeschriftung(wertungssystem, bis);
}

std::string_view kategorie_beschriftung(Kategorie kategorie) {
  switch (kategorie) {
    case Kategorie::sprint:
      return "Sprint";
    case Kategorie::sprung:
      return "Sprung";
    case Kategorie::wurf:
      return "Wurf / Stoß";
    case Kategorie::ausdauer:
      return "Ausdauer";
  }
  // Reached only by a value outside the enum.
  return "";
}

std::vector<RegelwerkDisziplin> disziplinen_des_regelwerks(Wertungssystem wertungssystem) {
  std::vector<RegelwerkDisziplin> liste;
  for (const auto& [sport, sportart] : regelwerk_fuer(wertungssystem).sportarten) {
    // The address is that of the entry in the rule set, so it is valid only as long as the rule
    // set lives.
    for (const auto& [schluessel, konfiguration] : sportart.disziplinen) liste.push_back({schluessel, &konfiguration});
  }
  return liste;
}

std::string disziplinname_aus_regelwerk(Wertungssystem wertungssystem, std::string_view config_key) {
  if (const auto* d = regelwerk_fuer(wertungssystem).finde_disziplin(config_key)) return d->name;
  // An unknown key is returned as its own name, so the caller gets a text in either case.
  return std::string(config_key);
}

std::vector<Disziplinvariante> regelwerk_disziplinen_fuer_geschlecht(Wertungssystem wertungssystem,
                                                                     Geschlecht geschlecht) {
  std::vector<Disziplinvariante> varianten;
  for (const auto& [schluessel, d] : disziplinen_des_regelwerks(wertungssystem)) {
    // A discipline without a configuration for this sex is left out entirely.
    if (!d->fuer(geschlecht)) continue;
    varianten.push_back({.config_key = std::string(schluessel),
                         .name = d->name,
                         .kennwert = d->kennwert,
                         .kategorie = d->kategorie,
                         .ak_von = d->ak_von,
                         .ak_bis = d->ak_bis,
                         .konfiguration = d});
  }
  // Disciplines that disziplin_reihenfolge ranks equal stay in rule set order. The comparison
  // dereferences konfiguration, which is set for each variant above.
  std::stable_sort(varianten.begin(), varianten.end(), [](const Disziplinvariante& a, const Disziplinvariante& b) {
    return disziplin_reihenfolge(*a.konfiguration, *b.konfiguration);
  });
  return varianten;
}

}  // namespace kadu_kern
