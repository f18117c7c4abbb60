// Luecken der gespeicherten Matrix: ein Alter (eine Klassenstufe), das Disziplinen hat,
// aber keine einer Kategorie, die andere Spalten desselben Geschlechts haben.
#include "kadu-kern/disziplinen_matrix.hpp"

#include <algorithm>

namespace kadu_kern {

namespace {

std::string_view was_fehlt(Kategorie k) {
  switch (k) {
    case Kategorie::sprint: return "kein Sprint";
    case Kategorie::sprung: return "kein Sprung";
    case Kategorie::wurf: return "kein Wurf oder Stoß";
    case Kategorie::ausdauer: return "kein Ausdauerlauf";
  }
  return "keine Disziplin";
}

}  // namespace

std::vector<std::string> matrix_luecken(std::span<const Disziplin> gespeichert, Wertungssystem wertungssystem) {
  const auto spalten = matrix_spalten(wertungssystem);
  std::vector<std::string> luecken;
  for (const Geschlecht geschlecht : {Geschlecht::weiblich, Geschlecht::maennlich}) {
    const auto varianten = regelwerk_disziplinen_fuer_geschlecht(wertungssystem, geschlecht);
    // Wie die Matrix: eine gespeicherte Zeile zaehlt nur als Variante des Regelwerks der
    // Veranstaltung und nur in den Spalten dieser Variante. Zeilen des anderen Systems
    // (nach einem Wechsel des Wertungssystems) zeigt die Matrix nicht, also warnen sie nicht.
    const auto gewaehlt = [&](Kategorie k, std::int64_t spalte) {
      return std::ranges::any_of(gespeichert, [&](const Disziplin& d) {
        if (d.geschlecht != geschlecht || d.kategorie != k) return false;
        if (d.altersklasse_von > spalte || spalte > d.altersklasse_bis) return false;
        return std::ranges::any_of(varianten, [&](const Disziplinvariante& v) {
          return v.config_key == d.config_key && v.deckt(spalte);
        });
      });
    };
    // Eine Spalte ganz ohne Disziplin bietet die Veranstaltung nicht an: keine Luecke.
    const auto belegt = [&](std::int64_t spalte) {
      return std::ranges::any_of(Kategorien, [&](Kategorie k) { return gewaehlt(k, spalte); });
    };
    for (const Kategorie k : Kategorien) {
      std::vector<bool> fehlt(spalten.size(), false);
      bool irgendwo = false;
      for (std::size_t i = 0; i < spalten.size(); ++i) {
        const bool hat = gewaehlt(k, spalten[i]);
        irgendwo = irgendwo || hat;
        // Nur, wo das Regelwerk eine Disziplin dieser Kategorie anbietet.
        const bool moeglich = std::ranges::any_of(
            varianten, [&](const Disziplinvariante& v) { return v.kategorie == k && v.deckt(spalten[i]); });
        fehlt[i] = !hat && moeglich && belegt(spalten[i]);
      }
      if (!irgendwo) continue;  // die Kategorie ist fuer dieses Geschlecht ganz abgewaehlt
      for (std::size_t i = 0; i < spalten.size();) {
        if (!fehlt[i]) {
          ++i;
          continue;
        }
        std::size_t ende = i;
        while (ende + 1 < spalten.size() && fehlt[ende + 1]) ++ende;
        luecken.push_back(std::string(geschlecht == Geschlecht::weiblich ? "Mädchen " : "Jungen ") +
                          spaltenbereich(wertungssystem, spalten[i], spalten[ende]) + ": " +
                          std::string(was_fehlt(k)) + " gewählt.");
        i = ende + 1;
      }
    }
  }
  return luecken;
}

}  // namespace kadu_kern
