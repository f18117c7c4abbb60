/*
 * Turns a performance into points, first adjusting it for the participant's Behinderungsklasse.
 * punkte_mit_inklusion drives the path: inklusionsgruppe maps the discipline to a row of Faktoren,
 * inklusionsfaktor picks the number by sex and class, and wettkampf_punkte converts the product.
 * An empty optional at one of these steps ends the calculation without points, so a closed
 * discipline differs from a result of zero points.
 */
#include "kadu-kern/inklusion.hpp"

#include "kadu-kern/runden.hpp"

namespace kadu_kern {
namespace {

// In each group below, the first row fills weiblich and the second maennlich, following the member
// order of Faktortabelle; swapping those members would silently swap the factors.
constexpr std::optional<double> X = std::nullopt;  // kein Faktor: Disziplin verschlossen

//                                    A1    A2    A3    A4    A5    A6    B1    B2    C1    C2    D     E
constexpr std::array<Faktortabelle, 6> Faktoren{{
    // 0 Sprint
    {{0.95, 0.67, 0.62, 0.76, 0.62, 0.45, 0.85, 0.85, 0.95, 0.98, 0.84, 0.6},
     {0.95, 0.87, 0.69, 0.82, 0.69, 0.51, 0.86, 0.9, 0.95, 0.98, 0.89, 0.6}},
    // 1 Ausdauer
    {{0.95, X, 0.84, 0.68, 0.7, 0.64, 0.82, 0.91, 0.97, 0.99, 0.88, X},
     {0.95, X, 0.93, 0.84, 0.82, 0.73, 0.86, 0.91, 0.97, 0.99, 0.94, X}},
    // 2 Hochsprung
    {{1.05, 1.58, X, X, 1.26, X, 1.44, 1.25, 1.05, 1.05, 1.27, X},
     {1.05, 1.25, X, X, 1.24, X, 1.54, 1.21, 1.05, 1.05, 1.26, X}},
    // 3 Weitsprung
    {{1.05, 2.05, X, 1.53, 1.31, X, 1.44, 1.31, 1.05, 1.05, 1.38, X},
     {1.05, 1.44, X, 1.48, 1.25, X, 1.34, 1.23, 1.05, 1.05, 1.21, X}},
    // 4 Kugelstoß
    {{1.05, 2.19, 2.52, 2.2, 2.24, 3.83, 2.06, 1.74, 1.0, 1.0, 1.66, 3.25},
     {1.05, 1.61, 1.88, 1.56, 1.7, 2.58, 1.52, 1.4, 1.0, 1.0, 1.72, 2.26}},
    // 5 andere Wuerfe
    {{1.05, 2.98, 3.61, 3.32, 3.39, 4.7, 2.8, 2.17, 1.0, 1.0, 1.0, 3.47},
     {1.05, 2.5, 3.19, 2.5, 2.56, 4.07, 2.43, 2.04, 1.0, 1.0, 1.0, 3.69}},
}};

bool enthaelt(std::string_view text, std::string_view wort) {
  return text.find(wort) != std::string_view::npos;
}

}  // namespace

// The result doubles as the column number in Faktoren, so the order of Behinderungsklassen and of
// the table columns must stay the same.
std::optional<std::uint8_t> behinderungsklasse_index(std::string_view code) {
  for (std::size_t i = 0; i < Behinderungsklassen.size(); ++i) {
    if (Behinderungsklassen[i] == code) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

const std::array<Faktortabelle, 6>& inklusionsfaktoren() { return Faktoren; }

std::optional<std::uint8_t> inklusionsgruppe(const Wertungsdisziplin& d) {
  switch (d.kategorie) {
    case Kategorie::sprint: return 0;
    case Kategorie::ausdauer: return 1;
    case Kategorie::sprung:
      // The search is case-sensitive and matches anywhere in the name, so "Stabhochsprung" does
      // not match here and ends up without a group.
      if (enthaelt(d.name, "Hochsprung")) return 2;
      if (enthaelt(d.name, "Weitsprung")) return 3;
      return std::nullopt;
    case Kategorie::wurf: {
      // Throws are told apart by the device that geraet_aus_gewicht finds for the kennwert, not by
      // name; without a device there is no group.
      const auto geraet = geraet_aus_gewicht(d.kennwert);
      if (!geraet) return std::nullopt;
      return *geraet == "Kugelstoß" ? 4 : 5;
    }
  }
  return std::nullopt;
}

// An index out of range and an empty table cell give the same empty result. Group 4, weiblich,
// class index 1 yields 2.19.
std::optional<double> inklusionsfaktor(std::uint8_t gruppe, bool maennlich, std::uint8_t klasse) {
  if (gruppe >= Faktoren.size() || klasse >= Behinderungsklassen.size()) return std::nullopt;
  const auto& tabelle = Faktoren[gruppe];
  return (maennlich ? tabelle.maennlich : tabelle.weiblich)[klasse];
}

bool inklusionsfaktor_fehlt(const Wertungsdisziplin& d, bool maennlich, std::uint8_t klasse) {
  const auto gruppe = inklusionsgruppe(d);
  return !gruppe || !inklusionsfaktor(*gruppe, maennlich, klasse);
}

std::optional<std::int64_t> punkte_mit_inklusion(const Wertungsteilnahme& t) {
  if (!t.leistung) return std::nullopt;
  // Without a class the performance goes on unchanged: no extra meter, no factor and no rounding
  // here.
  if (!t.behinderungsklasse) return wettkampf_punkte(t.disziplin, t.elektronisch, *t.leistung);

  double x = *t.leistung;
  // Weitsprung ohne Sportprothese: ein Meter dazu, vor allem anderen.
  if (t.ohne_sportprothese && enthaelt(t.disziplin.name, "Weitsprung")) x += 1.0;
  const auto gruppe = inklusionsgruppe(t.disziplin);
  if (!gruppe) return std::nullopt;
  const auto faktor = inklusionsfaktor(*gruppe, t.maennlich, *t.behinderungsklasse);
  if (!faktor) return std::nullopt;
  // The factor also scales the extra meter: 4.00 m in Weitsprung, weiblich, A2, becomes (4.00 +
  // 1.00) * 2.05 = 10.25.
  x *= *faktor;
  // Only sprint products return to the precision of the input format before scoring: 13.1 * 0.95 =
  // 12.445 counts as 12.4 with one decimal.
  if (t.disziplin.kategorie == Kategorie::sprint) x = runde_dezimal(t.nachkommastellen, x);
  return wettkampf_punkte(t.disziplin, t.elektronisch, x);
}

}  // namespace kadu_kern
