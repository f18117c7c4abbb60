/*
 * Turns a performance into points and points back into a performance, using the constants of two
 * fixed tables. wettkampf_punkte picks a row by name, Kennwert and sex and hands speed (runs) or
 * the square root of the distance (jumps and throws) to formelpunkte. leistung_fuer_punkte solves
 * the same formula backwards for a first guess, then tries neighbouring decimal values and asks
 * wettkampf_punkte about each, so both directions have to read the same rows. The tables are
 * constant and no state survives a call.
 */
#include "kadu-kern/punkte.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace kadu_kern {
namespace {

using namespace std::string_view_literals;

// Name, distanz and maennlich together are unique, so a search may stop at its first hit. The
// 1000m run has a row for maennlich true but none for false, which leaves that case without a
// formula.
constexpr std::array<Laufzeile, 13> Lauftabelle{{
    {"Sprint", "50m", false, 50.0, 0.24, 3.648, 0.0066},
    {"Sprint", "75m", false, 75.0, 0.24, 3.998, 0.0066},
    {"Sprint", "100m", false, 100.0, 0.24, 4.0062, 0.00656},
    {"Sprint", "50m", true, 50.0, 0.24, 3.79, 0.0069},
    {"Sprint", "75m", true, 75.0, 0.24, 4.1, 0.00664},
    {"Sprint", "100m", true, 100.0, 0.24, 4.341, 0.00676},
    {"Ausdauerlauf", "800m", true, 800.0, 0.0, 2.325, 0.00644},
    {"Ausdauerlauf", "800m", false, 800.0, 0.0, 2.0232, 0.00647},
    {"Ausdauerlauf", "1000m", true, 1000.0, 0.0, 2.158, 0.006},
    {"Ausdauerlauf", "2000m", false, 2000.0, 0.0, 1.8, 0.0054},
    {"Ausdauerlauf", "2000m", true, 2000.0, 0.0, 1.784, 0.006},
    {"Ausdauerlauf", "3000m", false, 3000.0, 0.0, 1.75, 0.005},
    {"Ausdauerlauf", "3000m", true, 3000.0, 0.0, 1.7, 0.0058},
}};

// Weights are compared as exact text, so Kugelstoß repeats the same constants for each permitted
// weight. A weight without a row, such as "5kg" with maennlich false, gets no formula.
constexpr std::array<Sprungwurfzeile, 17> Sprungwurftabelle{{
    {"Schlagballwurf", "80g"sv, false, 2.0232, 0.00874},
    {"Schlagballwurf", "80g"sv, true, 2.8, 0.011},
    {"Ballwurf", "200g"sv, false, 1.4149, 0.01039},
    {"Ballwurf", "200g"sv, true, 1.936, 0.0124},
    {"Kugelstoß", "3kg"sv, false, 1.279, 0.00398},
    {"Kugelstoß", "4kg"sv, false, 1.279, 0.00398},
    {"Kugelstoß", "3kg"sv, true, 1.425, 0.0037},
    {"Kugelstoß", "4kg"sv, true, 1.425, 0.0037},
    {"Kugelstoß", "5kg"sv, true, 1.425, 0.0037},
    {"Kugelstoß", "6kg"sv, true, 1.425, 0.0037},
    {"Kugelstoß", "7,26kg"sv, true, 1.425, 0.0037},
    {"Schleuderball", "1kg"sv, false, 1.085, 0.00921},
    {"Schleuderball", "1kg"sv, true, 1.595, 0.009125},
    {"Weitsprung", std::nullopt, false, 1.0935, 0.00208},
    {"Weitsprung", std::nullopt, true, 1.15028, 0.00219},
    {"Hochsprung", std::nullopt, false, 0.8807, 0.00068},
    {"Hochsprung", std::nullopt, true, 0.841, 0.0008},
}};

// Hoechstens so viele Nachkommastellen kann eine double tragen; mehr aendern nichts.
constexpr std::uint32_t MaxStellen = 1100;
// Bounds the search in leistung_fuer_punkte when neither a hit nor an overshoot ends it; with two
// decimals, 5000 steps cover a span of 50 units.
constexpr int MaxSuchschritte = 5000;

const Laufzeile* finde_lauf(std::string_view name, std::string_view distanz, bool maennlich) {
  for (const auto& z : Lauftabelle) {
    if (z.name == name && z.distanz == distanz && z.maennlich == maennlich) return &z;
  }
  return nullptr;
}

const Sprungwurfzeile* finde_sprungwurf_mit_gewicht(std::string_view name, std::string_view gewicht,
                                                    bool maennlich) {
  for (const auto& z : Sprungwurftabelle) {
    // Jump rows carry no weight, so the presence test must come before the dereference.
    if (z.name == name && z.gewicht && *z.gewicht == gewicht && z.maennlich == maennlich) return &z;
  }
  return nullptr;
}

// Teile eines Namens an jedem "/", leere Teile eingeschlossen.
std::vector<std::string_view> namensteile(std::string_view name) {
  // "A//B" gives "A", "" and "B", and an empty name gives one empty part. The parts borrow from
  // the name and must not outlive its text.
  std::vector<std::string_view> teile;
  std::size_t anfang = 0;
  while (true) {
    const auto strich = name.find('/', anfang);
    if (strich == std::string_view::npos) {
      teile.push_back(name.substr(anfang));
      return teile;
    }
    teile.push_back(name.substr(anfang, strich - anfang));
    anfang = strich + 1;
  }
}

// Ganze Punkte aus der Formel; der Zuschlag von 1e-9 haelt einen Wert, der ganz
// sein sollte, davon ab, durch Rundungsfehler darunter zu fallen. Der Bereich
// wird vor der Umwandlung geprueft (ein Ueberlauf waere undefiniert).
std::int64_t formelpunkte(double x, double a, double c) {
  const double roh = std::floor((x - a) / c + 0.000000001);
  if (std::isnan(roh) || roh <= 0.0) return 0;
  // The bound is 2^63, the first double too large for the result type; the largest int64 itself
  // has no exact double.
  if (roh >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(roh);
}

// Der Wert, der aus x mit genau n Nachkommastellen geschrieben (korrekt gerundet)
// zurueckgelesen wird.
double rund(double x, std::uint32_t nachkommastellen) {
  const int stellen = static_cast<int>(std::min(nachkommastellen, MaxStellen));
  // The largest double has 309 digits before the point, so 320 leaves room for those, the sign and
  // the point.
  std::array<char, 320 + MaxStellen> puffer{};
  const auto [ende, fehler] = std::to_chars(puffer.data(), puffer.data() + puffer.size(), x,
                                            std::chars_format::fixed, stellen);
  if (fehler != std::errc{}) return x;
  double wert = x;
  std::from_chars(puffer.data(), ende, wert);
  return wert;
}

std::string fehlt_formel(std::string_view name) {
  // Der Text des Programms schreibt "fur" ohne Umlaut.
  return "Keine Formel fur " + std::string(name) + " bekannt.";
}

}  // namespace

// Both tables have static storage, so the spans stay valid for the whole run.
std::span<const Laufzeile> lauftabelle() { return Lauftabelle; }
std::span<const Sprungwurfzeile> sprungwurftabelle() { return Sprungwurftabelle; }

// The names returned must be spelled exactly as in Sprungwurftabelle, because they are used as
// search keys there.
std::optional<std::string_view> geraet_aus_gewicht(std::optional<std::string_view> gewicht) {
  if (!gewicht) return std::nullopt;
  const auto g = *gewicht;
  if (g == "80g") return "Schlagballwurf"sv;
  if (g == "200g") return "Ballwurf"sv;
  if (g == "1kg") return "Schleuderball"sv;
  if (g == "3kg" || g == "4kg" || g == "5kg" || g == "6kg" || g == "7,26kg") return "Kugelstoß"sv;
  return std::nullopt;
}

std::optional<Formelkonstanten> punktetabelle_zeile(std::string_view name,
                                                    std::optional<std::string_view> gewicht,
                                                    bool maennlich) {
  for (const auto& z : Sprungwurftabelle) {
    if (z.name != name || z.maennlich != maennlich || z.gewicht.has_value() != gewicht.has_value()) {
      continue;
    }
    // The test above made sure that both weights are present or both absent, so the dereference
    // cannot meet an empty optional.
    if (!gewicht || *z.gewicht == *gewicht) return Formelkonstanten{z.a, z.c};
  }
  return std::nullopt;
}

// Weitsprung with maennlich false and 4.00 m: the root is 2, (2 - 1.0935) / 0.00208 is about
// 435.8, which gives 435 points. The check for 0 or less runs before any lookup, so such a value
// gives 0 even for a discipline without a formula.
std::optional<std::int64_t> wettkampf_punkte(const Wertungsdisziplin& d, bool elektronisch,
                                             double leistung) {
  // NaN besteht diese Pruefung und endet in der Formel bei 0 Punkten.
  if (leistung <= 0.0) return 0;

  // For throws the weight decides the row and the discipline's own name is ignored. If the weight
  // leads to no row, the search by name below still runs.
  if (d.kategorie == Kategorie::wurf) {
    if (const auto geraet = geraet_aus_gewicht(d.kennwert)) {
      if (const auto z = punktetabelle_zeile(*geraet, d.kennwert, d.maennlich)) {
        return formelpunkte(std::sqrt(leistung), z->a, z->c);
      }
    }
  }

  // A combined name takes the first part that has a matching row, so the order of the parts
  // matters.
  for (const auto teil : namensteile(d.name)) {
    if (d.kennwert) {
      if (const auto* lauf = finde_lauf(teil, *d.kennwert, d.maennlich)) {
        // Sprint 50m with maennlich true, 8.0 s by hand: 50 / 8.24 is about 6.068, minus 3.79,
        // divided by 0.0069, gives 330 points. The same time taken electronically gets no addition
        // and gives 356.
        const double zeit = elektronisch ? leistung : leistung + lauf->zuschlag;
        if (zeit <= 0.0) return 0;
        return formelpunkte(lauf->strecke / zeit, lauf->a, lauf->c);
      }
      if (const auto* z = finde_sprungwurf_mit_gewicht(teil, *d.kennwert, d.maennlich)) {
        return formelpunkte(std::sqrt(leistung), z->a, z->c);
      }
    } else if (const auto z = punktetabelle_zeile(teil, std::nullopt, d.maennlich)) {
      return formelpunkte(std::sqrt(leistung), z->a, z->c);
    }
  }
  return std::nullopt;
}

// Weitsprung with maennlich false, 435 points, two decimals: 435.5 * 0.00208 + 1.0935 is 1.99934,
// squared about 3.997, rounded 4.00, and that gives 435 again.
std::expected<double, std::string> leistung_fuer_punkte(const Wertungsdisziplin& d,
                                                        std::int64_t punkte,
                                                        std::uint32_t nachkommastellen) {
  const double schritt = std::pow(10.0, -static_cast<double>(nachkommastellen));
  // Points are rounded down, so aiming at the middle between this score and the next keeps the
  // guess away from both edges.
  const double ziel = static_cast<double>(punkte) + 0.5;
  const bool weite = d.kategorie == Kategorie::sprung || d.kategorie == Kategorie::wurf;

  double start = 0.0;
  if (weite) {
    std::optional<std::string_view> name = d.name;
    if (d.kategorie == Kategorie::wurf) name = geraet_aus_gewicht(d.kennwert);
    const auto z = name ? punktetabelle_zeile(*name, d.kennwert, d.maennlich) : std::nullopt;
    if (!z) return std::unexpected(fehlt_formel(d.name));
    const double y = ziel * z->c + z->a;
    // A negative y has no root that could produce it; squaring it would turn it into a false
    // positive distance.
    start = y > 0.0 ? y * y : 0.0;
  } else {
    const Laufzeile* lauf = nullptr;
    if (d.kennwert) {
      lauf = finde_lauf(d.name, *d.kennwert, d.maennlich);
      // The full name has priority; its parts are tried only while no row is found.
      for (const auto teil : namensteile(d.name)) {
        if (lauf != nullptr) break;
        lauf = finde_lauf(teil, *d.kennwert, d.maennlich);
      }
    }
    if (lauf == nullptr) return std::unexpected(fehlt_formel(d.name));
    // The addition is taken off again because the result is a hand time, to which wettkampf_punkte
    // adds it.
    start = lauf->strecke / (ziel * lauf->c + lauf->a) - lauf->zuschlag;
  }

  double wert = rund(start, nachkommastellen);
  // Very high scores can push a run's start below 0. At 0 the run earns 0 points, the first step
  // then goes negative and the search ends with the error text.
  if (std::isnan(wert) || wert < 0.0) wert = 0.0;
  const auto erste = wettkampf_punkte(d, false, wert);
  if (erste == punkte) return wert;

  // Weiten bringen mit groesseren Werten mehr Punkte, Zeiten mit kleineren.
  const bool zu_wenig = !erste || *erste < punkte;
  // More points need a longer distance or a shorter time, fewer points the opposite; the
  // comparison covers all four cases.
  const double richtung = (zu_wenig == weite) ? schritt : -schritt;
  for (int i = 0; i < MaxSuchschritte; ++i) {
    // Rounding after each step keeps binary errors from adding up, so each candidate is a value
    // that can really be written with these decimals.
    wert = rund(wert + richtung, nachkommastellen);
    if (wert < 0.0) break;
    const auto neu = wettkampf_punkte(d, false, wert);
    if (neu == punkte) return wert;
    // Once the score has jumped past the target, further steps only lead away. Sprint 50m,
    // maennlich true, 325 points, one decimal: 8.0 gives 330, 8.1 gives 319, so 325 cannot be
    // reached.
    if (neu && (zu_wenig ? *neu > punkte : *neu < punkte)) break;
  }
  return std::unexpected(std::to_string(punkte) + " Punkte sind bei " + std::string(d.name) +
                         " mit der aktuellen Eingabegenauigkeit nicht exakt erreichbar.");
}

}  // namespace kadu_kern
