#include "kadu-kern/disziplinen_matrix.hpp"

#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "plattform/text/text.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace kadu_kern {

namespace {

// Wie die Zeile der Seite heisst: "Ausdauerlauf (800m)".
std::string zeilenname(const std::string& name, const std::optional<std::string>& kennwert) {
  return kennwert ? name + " (" + *kennwert + ")" : name;
}
std::string zeilenname(const MatrixZeile& zeile) { return zeilenname(zeile.name, zeile.kennwert); }
// Ein Schluessel, den die Matrix des Geschlechts nicht hat: sein Name im Regelwerk
// oder er selbst.
std::string regelwerksname(Wertungssystem ws, std::string_view config_key) {
  if (const auto* d = regelwerk_fuer(ws).finde_disziplin(config_key)) return zeilenname(d->name, d->kennwert);
  return std::string(config_key);
}

// "A", "A oder B", "A, B oder C".
std::string oder_liste(const std::vector<std::string>& namen) {
  if (namen.size() < 2) return textregeln::verbinde(namen, "");
  return textregeln::verbinde(std::span(namen).first(namen.size() - 1), ", ") + " oder " + namen.back();
}

// Ob die Zeile an dieser Stelle der Spalten eine Zelle hat.
bool angeboten(const MatrixZeile& zeile, std::size_t stelle) {
  return stelle < zeile.zellen.size() && zeile.zellen[stelle].art != Zellenart::leer;
}

// Was die Matrix eines Geschlechts als Zellen anbietet; eine Zeile je Variante, wie
// die Seite sie vor dem Zusammenfassen baut. Die Art einer Zelle haengt nur vom
// Regelwerk ab, nicht von den gespeicherten Zeilen.
struct Angebot {
  std::string geschlecht;  // "Mädchen" oder "Jungen"
  std::vector<MatrixZeile> zeilen;

  const MatrixZeile* zeile(std::string_view config_key) const {
    const auto treffer = std::ranges::find(zeilen, config_key, &MatrixZeile::config_key);
    return treffer == zeilen.end() ? nullptr : &*treffer;
  }
  // Die anderen Varianten derselben Kategorie, die an dieser Stelle eine Zelle haben.
  std::vector<std::string> passend(const MatrixZeile& zu, std::size_t stelle) const {
    std::vector<std::string> namen;
    for (const auto& z : zeilen) {
      if (&z == &zu || z.kategorie != zu.kategorie || !angeboten(z, stelle)) continue;
      if (std::ranges::find(namen, zeilenname(z)) == namen.end()) namen.push_back(zeilenname(z));
    }
    return namen;
  }
};

// Aufeinanderfolgende Stellen als Bereiche der Spalten: "8-9, 12".
std::string stellenbereiche(Wertungssystem ws, std::span<const std::int64_t> spalten,
                            const std::vector<std::size_t>& stellen) {
  std::vector<std::string> teile;
  for (std::size_t i = 0; i < stellen.size();) {
    std::size_t ende = i;
    while (ende + 1 < stellen.size() && stellen[ende + 1] == stellen[ende] + 1) ++ende;
    teile.push_back(spaltenbereich(ws, spalten[stellen[i]], spalten[stellen[ende]]));
    i = ende + 1;
  }
  return textregeln::verbinde(teile, ", ");
}

// Die Spalten einer Variante als Bereich (von, bis). Was die Matrix nicht anbietet,
// kommt mit Grund in `nicht_uebernommen`; keine Spalte des Systems oder eine Luecke
// ist ein Fehler. Ohne Angebot (unbekanntes Geschlecht) ist `angebot` null.
std::optional<std::pair<std::int64_t, std::int64_t>> bereich_der_variante(
    const std::pair<std::string, std::string>& schluessel, const std::set<std::int64_t>& gewaehlt,
    const Angebot* angebot, Wertungssystem ws, std::span<const std::int64_t> spalten,
    GeleseneMatrixauswahl& ergebnis) {
  const auto& [config_key, code] = schluessel;
  std::vector<std::size_t> stellen;
  std::vector<std::string> fremde_spalten;
  for (const std::int64_t spalte : gewaehlt) {
    const auto treffer = std::find(spalten.begin(), spalten.end(), spalte);
    if (treffer != spalten.end()) {
      stellen.push_back(static_cast<std::size_t>(treffer - spalten.begin()));
    } else {
      fremde_spalten.push_back(std::to_string(spalte));
    }
  }
  std::ranges::sort(stellen);
  const std::string name = disziplinname_aus_regelwerk(ws, config_key);
  if (stellen.empty()) {
    ergebnis.fehler.push_back(
        name + ": Auswahl passt nicht mehr zum aktuellen Wertungssystem - bitte Seite neu laden und erneut auswählen.");
    return std::nullopt;
  }
  auto& notiz = ergebnis.nicht_uebernommen;
  if (angebot == nullptr) {
    notiz.push_back("Nicht übernommen: " + regelwerksname(ws, config_key) + " für das unbekannte Geschlecht „" + code +
                    "“.");
    return std::nullopt;
  }
  const std::string& wer = angebot->geschlecht;
  const MatrixZeile* zeile = angebot->zeile(config_key);
  if (zeile == nullptr) {
    notiz.push_back("Nicht übernommen: " + regelwerksname(ws, config_key) + " für " + wer + " " +
                    stellenbereiche(ws, spalten, stellen) + " – das Regelwerk bietet die Disziplin für " + wer +
                    " nicht an.");
    return std::nullopt;
  }
  const std::string zeilentext = zeilenname(*zeile);
  if (!fremde_spalten.empty()) {
    notiz.push_back("Nicht übernommen: " + zeilentext + " für " + wer + ", Spalte " +
                    textregeln::verbinde(fremde_spalten, ", ") +
                    " – die Spalte gibt es im Wertungssystem der Veranstaltung nicht.");
  }

  // Zellen ohne Angebot fallen heraus, je Bereich mit derselben passenden Disziplin ein Text.
  std::vector<std::size_t> genommen;
  for (std::size_t i = 0; i < stellen.size();) {
    if (angeboten(*zeile, stellen[i])) {
      genommen.push_back(stellen[i++]);
      continue;
    }
    const auto passend = angebot->passend(*zeile, stellen[i]);
    std::vector<std::size_t> bereich{stellen[i++]};
    while (i < stellen.size() && stellen[i] == bereich.back() + 1 && !angeboten(*zeile, stellen[i]) &&
           angebot->passend(*zeile, stellen[i]) == passend) {
      bereich.push_back(stellen[i++]);
    }
    std::string text = "Nicht übernommen: " + zeilentext + " für " + wer + " " + stellenbereiche(ws, spalten, bereich) +
                       " – das Regelwerk bietet die Disziplin dort nicht an";
    if (!passend.empty()) text += "; passend: " + oder_liste(passend);
    notiz.push_back(text + ".");
  }
  if (genommen.empty()) return std::nullopt;
  if (genommen.back() - genommen.front() + 1 != genommen.size()) {
    ergebnis.fehler.push_back(name + ": Auswahl enthält eine Lücke - bitte einen zusammenhängenden Bereich wählen.");
    return std::nullopt;
  }
  // Ein Bereich ab "20+" gilt ab 20 Jahren, sonst passte niemand von 20 oder 30 hinein.
  return std::pair{bereichsanfang(spalten[genommen.front()]), spalten[genommen.back()]};
}

}  // namespace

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

  std::map<std::string, Angebot, std::less<>> angebote;
  for (const Geschlecht g : {Geschlecht::weiblich, Geschlecht::maennlich}) {
    angebote.emplace(std::string(geschlechtscode(g)),
                     Angebot{g == Geschlecht::weiblich ? "Mädchen" : "Jungen", baue_disziplinmatrix({}, wertungssystem, g)});
  }
  GeleseneMatrixauswahl ergebnis;
  for (const auto& schluessel : reihenfolge) {
    const auto angebot = angebote.find(schluessel.second);
    const Angebot* a = angebot == angebote.end() ? nullptr : &angebot->second;
    if (auto bereich = bereich_der_variante(schluessel, gewaehlt.at(schluessel), a, wertungssystem, spalten, ergebnis)) {
      ergebnis.auswahl.emplace(schluessel, *bereich);
    }
  }
  return ergebnis;
}

}  // namespace kadu_kern
