/*
 * Builds the grid of one sex, with a row per rulebook variant and a cell per column, and decides
 * how each cell is offered and whether it is ticked. baue_disziplinmatrix fills a Matrixindex in a
 * fixed order: stored rows, candidates, then the defaults, which read both. After that zelle only
 * looks things up. The two remaining passes work on finished rows: one folds neighbouring rows
 * whose cells do not collide, the other clears default ticks that compete with a stored choice.
 */
#include "kadu-kern/disziplinen_matrix.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace kadu_kern {

namespace {

constexpr std::size_t Kategorienzahl = Kategorien.size();

// The enum number serves as array position. This holds because Kategorien lists all values from 0
// without gaps; a new category missing there would index past the arrays sized by Kategorienzahl.
std::size_t index(Kategorie k) { return static_cast<std::size_t>(k); }

// Die Indizes einer Matrix eines Geschlechts: je Kategorie und Spalte die
// Kandidaten, die Vorgabemengen und je Spalte die Vorgabe der Wuerfe.
struct Matrixindex {
  // Only references are held, and the key views further down refer to the variants' config_key, so
  // both vectors must outlive the index and stay unchanged.
  const std::vector<Disziplinvariante>& varianten;
  const std::vector<std::int64_t>& spalten;
  // config_key -> die erste gespeicherte Zeile dieses Geschlechts (nach id)
  std::unordered_map<std::string, const Disziplin*> gespeichert{};
  // [Kategorie][Spalte] -> Indizes in `varianten`, in deren Reihenfolge
  std::array<std::vector<std::vector<std::size_t>>, Kategorienzahl> kandidaten{};
  // [Kategorie][Spalte] -> die Schluessel der Vorgabe, wo sie festgehalten ist
  std::array<std::vector<std::optional<std::vector<std::string_view>>>, Kategorienzahl> vorgaben{};
  // [Spalte] -> Schluessel der vorgewaehlten Wurfdisziplin
  std::vector<std::optional<std::string_view>> wurfvorgabe{};

  const Disziplin* gespeicherte(const Disziplinvariante& v) const {
    const auto treffer = gespeichert.find(v.config_key);
    return treffer == gespeichert.end() ? nullptr : treffer->second;
  }
  bool in_vorgabe(Kategorie k, std::size_t s, std::string_view schluessel) const {
    const auto& menge = vorgaben[index(k)][s];
    // Without a recorded default the answer is false, not "all of them", so an undecided group
    // starts without a tick.
    return menge && std::find(menge->begin(), menge->end(), schluessel) != menge->end();
  }
};

bool deckt(const Disziplin& d, std::int64_t spalte) {
  return d.altersklasse_von <= spalte && spalte <= d.altersklasse_bis;
}

// Die Kandidaten mit dem groessten ak_von, beim Ausdauerlauf dann die mit dem
// kleinsten ak_bis; festgehalten nur, wenn das weniger als alle sind (im
// Wettkampf beim Sprung immer).
std::optional<std::vector<std::string_view>> vorgabemenge(const Matrixindex& ix, Kategorie k,
                                                          const std::vector<std::size_t>& kandidaten,
                                                          Wertungssystem wertungssystem) {
  // With fewer than two candidates there is nothing to choose; zelle turns such a cell into a
  // ticked fix cell by itself.
  if (kandidaten.size() < 2) return std::nullopt;
  std::int64_t groesstes_von = ix.varianten[kandidaten.front()].ak_von;
  for (std::size_t i : kandidaten) groesstes_von = std::max(groesstes_von, ix.varianten[i].ak_von);
  std::vector<std::size_t> auswahl;
  // Candidates starting at 8, 10 and 10 leave the two that start at 10.
  for (std::size_t i : kandidaten) {
    if (ix.varianten[i].ak_von == groesstes_von) auswahl.push_back(i);
  }
  // Of two endurance candidates left with ak_bis 11 and 13, the one ending at 11 remains.
  if (k == Kategorie::ausdauer && auswahl.size() >= 2) {
    std::int64_t kleinstes_bis = ix.varianten[auswahl.front()].ak_bis;
    for (std::size_t i : auswahl) kleinstes_bis = std::min(kleinstes_bis, ix.varianten[i].ak_bis);
    std::erase_if(auswahl, [&](std::size_t i) { return ix.varianten[i].ak_bis != kleinstes_bis; });
  }
  // For jumps in wettkampf even an unnarrowed set is kept, because zelle takes its fix-or-leer
  // branch only where a default exists; otherwise these cells would become checkboxes.
  const bool immer = wertungssystem == Wertungssystem::wettkampf && k == Kategorie::sprung;
  if (auswahl.size() >= kandidaten.size() && !immer) return std::nullopt;
  std::vector<std::string_view> schluessel;
  for (std::size_t i : auswahl) schluessel.push_back(ix.varianten[i].config_key);
  return schluessel;
}

// Die Vorgabe der Wuerfe einer Spalte (nur im Wettkampf): ohne gespeicherte Zeile
// dieses Geschlechts aus den Kandidaten, sonst aus den gespeicherten Wuerfen, die
// die Spalte abdecken. Mit 12 und 13 geht ein Ballwurf dem Kugelstoss vor.
std::optional<std::string_view> wurfvorgabe(const Matrixindex& ix, std::size_t s, bool nichts_gespeichert) {
  const std::int64_t spalte = ix.spalten[s];
  // The start age travels with the variant because its source differs: the rulebook range when
  // nothing is stored, the stored row's range otherwise.
  struct Wurf {
    const Disziplinvariante* variante;
    std::int64_t von;
  };
  std::vector<Wurf> wuerfe;
  if (nichts_gespeichert) {
    for (std::size_t i : ix.kandidaten[index(Kategorie::wurf)][s]) wuerfe.push_back({&ix.varianten[i], ix.varianten[i].ak_von});
  } else {
    for (const auto& v : ix.varianten) {
      if (v.kategorie != Kategorie::wurf) continue;
      const Disziplin* d = ix.gespeicherte(v);
      if (d != nullptr && deckt(*d, spalte)) wuerfe.push_back({&v, d->altersklasse_von});
    }
  }
  // No default here sends zelle to its last branch, where the stored range decides the tick.
  if (wuerfe.size() < 2) return std::nullopt;
  if (spalte == 12 || spalte == 13) {
    const bool ballwurf = std::any_of(wuerfe.begin(), wuerfe.end(), [](const Wurf& w) {
      return w.variante->kennwert == "200g" || w.variante->kennwert == "80g";
    });
    // In column 12 a "200g" throw beats a variant whose name starts with "Kugel" even if that one
    // starts at a higher age. In column 14 both stay and the start age decides.
    if (ballwurf) std::erase_if(wuerfe, [](const Wurf& w) { return w.variante->name.starts_with("Kugel"); });
    if (wuerfe.empty()) return std::nullopt;
  }
  std::int64_t groesstes = wuerfe.front().von;
  for (const auto& w : wuerfe) groesstes = std::max(groesstes, w.von);
  // On equal start ages the first one wins, which is the order of the variants in both cases
  // above.
  for (const auto& w : wuerfe) {
    if (w.von == groesstes) return w.variante->config_key;
  }
  return std::nullopt;
}

MatrixZelle zelle(const Matrixindex& ix, const Disziplinvariante& r, std::size_t s, Wertungssystem wertungssystem) {
  const std::int64_t spalte = ix.spalten[s];
  const Disziplin* gespeichert = ix.gespeicherte(r);
  // key_aktiv speaks for the whole variant: it is true in every column once a row is stored, even
  // where that row does not reach.
  MatrixZelle z{.config_key = r.config_key, .spalte = spalte, .key_aktiv = gespeichert != nullptr};
  const Kategorie k = r.kategorie;
  const bool wettkampf = wertungssystem == Wertungssystem::wettkampf;
  // The order of the branches matters: coverage first, then the lone candidate, then the wettkampf
  // rules, and last the free choice.
  if (!r.deckt(spalte)) {
    z.art = Zellenart::leer;
  } else if (ix.kandidaten[index(k)][s].size() < 2) {
    z.art = Zellenart::fix;
    z.checked = true;
  } else if (wettkampf && k == Kategorie::sprung && ix.vorgaben[index(k)][s]) {
    // Variants outside the default become leer although the rulebook covers the column, and stored
    // rows have no say here.
    const bool gewaehlt = ix.in_vorgabe(k, s, r.config_key);
    z.art = gewaehlt ? Zellenart::fix : Zellenart::leer;
    z.checked = gewaehlt;
  } else if (wettkampf && k == Kategorie::wurf && ix.wurfvorgabe[s]) {
    // Throws become radio here and in the last branch alike, so stored rows change only the tick,
    // not the kind. lies_matrixauswahl depends on that when it builds the matrix with no stored
    // rows.
    z.art = Zellenart::radio;
    z.checked = *ix.wurfvorgabe[s] == r.config_key;
  } else {
    z.art = k == Kategorie::sprung ? Zellenart::checkbox : Zellenart::radio;
    // A stored row decides alone, also against the default: stored for 10 to 11, it leaves column
    // 12 unticked. The default counts only for variants without a row.
    z.checked = gespeichert != nullptr ? deckt(*gespeichert, spalte) : ix.in_vorgabe(k, s, r.config_key);
  }
  return z;
}

}  // namespace

std::string_view text(Zellenart art) {
  switch (art) {
    case Zellenart::fix:
      return "fix";
    case Zellenart::checkbox:
      return "checkbox";
    case Zellenart::radio:
      return "radio";
    case Zellenart::leer:
      return "leer";
  }
  return "leer";
}

std::vector<MatrixZeile> baue_disziplinmatrix(std::span<const Disziplin> gespeichert, Wertungssystem wertungssystem,
                                              Geschlecht geschlecht) {
  const auto varianten = regelwerk_disziplinen_fuer_geschlecht(wertungssystem, geschlecht);
  const auto spalten = matrix_spalten(wertungssystem);
  Matrixindex ix{.varianten = varianten, .spalten = spalten};

  // Rows of the other sex do not count, but a row of this sex does even if its key is not among
  // the variants.
  bool nichts_gespeichert = true;
  for (const auto& d : gespeichert) {
    if (d.geschlecht != geschlecht) continue;
    nichts_gespeichert = false;
    // emplace keeps the first row for a repeated key, so the order of the input matters. The
    // pointer refers into the caller's span.
    ix.gespeichert.emplace(d.config_key, &d);
  }
  for (std::size_t k = 0; k < Kategorienzahl; ++k) {
    ix.kandidaten[k].resize(spalten.size());
    ix.vorgaben[k].resize(spalten.size());
  }
  for (std::size_t s = 0; s < spalten.size(); ++s) {
    for (std::size_t i = 0; i < varianten.size(); ++i) {
      if (varianten[i].deckt(spalten[s])) ix.kandidaten[index(varianten[i].kategorie)][s].push_back(i);
    }
  }
  // Throws are left out, so in_vorgabe is false for them. In wettbewerb an unstored throw with
  // rivals therefore starts unticked.
  for (const Kategorie k : {Kategorie::sprint, Kategorie::sprung, Kategorie::ausdauer}) {
    for (std::size_t s = 0; s < spalten.size(); ++s) {
      ix.vorgaben[index(k)][s] = vorgabemenge(ix, k, ix.kandidaten[index(k)][s], wertungssystem);
    }
  }
  ix.wurfvorgabe.resize(spalten.size());
  if (wertungssystem == Wertungssystem::wettkampf) {
    for (std::size_t s = 0; s < spalten.size(); ++s) ix.wurfvorgabe[s] = wurfvorgabe(ix, s, nichts_gespeichert);
  }

  std::vector<MatrixZeile> zeilen;
  zeilen.reserve(varianten.size());
  for (const auto& r : varianten) {
    // neue_gruppe compares with the row pushed last, so variants of one category must arrive side
    // by side to get a single group start.
    MatrixZeile zeile{.config_key = r.config_key,
                      .name = r.name,
                      .kennwert = r.kennwert,
                      .kategorie = r.kategorie,
                      .neue_gruppe = zeilen.empty() || zeilen.back().kategorie != r.kategorie,
                      .aktiv = ix.gespeicherte(r) != nullptr};
    zeile.zellen.reserve(spalten.size());
    // Every column gets a cell, leer ones included, so a cell's position equals its column's
    // position; angeboten in matrix_auswahl.cpp relies on this.
    for (std::size_t s = 0; s < spalten.size(); ++s) zeile.zellen.push_back(zelle(ix, r, s, wertungssystem));
    zeilen.push_back(std::move(zeile));
  }
  return zeilen;
}

// Compares each row only with the last result row, so just neighbours merge. The merged row keeps
// the first row's key and group flag, while each cell carries the key of its own variant.
std::vector<MatrixZeile> zeilen_zusammenfassen(std::vector<MatrixZeile> zeilen) {
  std::vector<MatrixZeile> ergebnis;
  for (auto& zeile : zeilen) {
    if (!ergebnis.empty()) {
      MatrixZeile& ziel = ergebnis.back();
      bool passt = ziel.kategorie == zeile.kategorie && ziel.name == zeile.name && ziel.kennwert == zeile.kennwert &&
                   ziel.zellen.size() == zeile.zellen.size();
      // One column offered by both rows prevents the merge: [fix, leer] and [leer, radio] become
      // [fix, radio], but [fix, radio] and [leer, fix] stay two rows.
      for (std::size_t s = 0; passt && s < ziel.zellen.size(); ++s) {
        passt = ziel.zellen[s].art == Zellenart::leer || zeile.zellen[s].art == Zellenart::leer;
      }
      if (passt) {
        ziel.aktiv = ziel.aktiv || zeile.aktiv;
        for (std::size_t s = 0; s < ziel.zellen.size(); ++s) {
          if (ziel.zellen[s].art == Zellenart::leer) ziel.zellen[s] = std::move(zeile.zellen[s]);
        }
        continue;
      }
    }
    ergebnis.push_back(std::move(zeile));
  }
  return ergebnis;
}

// zelle judges cells singly, so a stored variant and another's default can both be ticked in one
// column. Two passes are needed because the stored one may come later in the list.
void radiogruppen_eindeutig(std::vector<MatrixZeile>& zeilen) {
  // Je Kategorie und Spalte: gibt es eine angehakte gespeicherte Variante?
  std::array<std::vector<bool>, Kategorienzahl> gespeichert_gewaehlt;
  for (const auto& zeile : zeilen) {
    auto& spalten = gespeichert_gewaehlt[index(zeile.kategorie)];
    // Grows to the widest row of the category and never shrinks, which keeps the second pass
    // within bounds.
    spalten.resize(std::max(spalten.size(), zeile.zellen.size()));
    for (std::size_t s = 0; s < zeile.zellen.size(); ++s) {
      const auto& z = zeile.zellen[s];
      if (z.art == Zellenart::radio && z.checked && z.key_aktiv) spalten[s] = true;
    }
  }
  for (auto& zeile : zeilen) {
    const auto& spalten = gespeichert_gewaehlt[index(zeile.kategorie)];
    for (std::size_t s = 0; s < zeile.zellen.size(); ++s) {
      auto& z = zeile.zellen[s];
      if (z.art == Zellenart::radio && !z.key_aktiv && spalten[s]) z.checked = false;
    }
  }
}

}  // namespace kadu_kern
