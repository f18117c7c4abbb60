/*
 * Turns stored points, years and counts into the figures of an evaluation: sums, certificates,
 * percentages, squad states, sort keys and places. For wettkampf, wettkampf_summe supplies the sum
 * and schwellenalter the age that wettkampf_urkunde needs; an empty optional from either leaves it
 * without an input. The functions share no state and leave the caller's data unchanged. Sums go
 * through gesaettigt_addieren, so extreme stored values stop at the int64 limits.
 */
#include "kadu-kern/auswertung.hpp"

#include "kadu-kern/urkundenschwellen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace kadu_kern {

namespace {

constexpr std::int64_t GanzMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t GanzMin = std::numeric_limits<std::int64_t>::min();

// Die drei groessten Werte, gesaettigt addiert.
std::int64_t summe_der_drei_besten(std::vector<std::int64_t> werte) {
  // The end is capped at the list's size, so a list of fewer than three values is summed whole and
  // an empty one gives 0.
  const auto drei = werte.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, werte.size()));
  std::partial_sort(werte.begin(), drei, werte.end(), std::greater<>());
  std::int64_t summe = 0;
  for (auto it = werte.begin(); it != drei; ++it) summe = gesaettigt_addieren(summe, *it);
  return summe;
}

// Abgerundet, auch fuer negative Zahlen (-3 / 2 gibt -2).
std::int64_t halb_abgerundet(std::int64_t wert) { return wert / 2 - (wert < 0 && wert % 2 != 0 ? 1 : 0); }

}  // namespace

std::int64_t gesaettigt_addieren(std::int64_t a, std::int64_t b) {
  std::int64_t summe = 0;
  if (!__builtin_add_overflow(a, b, &summe)) return summe;
  // Two numbers overflow only when they have the same sign, so the sign of b alone tells which
  // limit was passed.
  return b > 0 ? GanzMax : GanzMin;
}

std::optional<std::int64_t> wettkampf_summe(std::span<const GewertetePunkte> punkte, bool hat_behinderungsklasse,
                                            std::optional<bool> nur_zwei_disziplinen) {
  std::array<std::optional<std::int64_t>, Kategorien.size()> beste{};
  for (const auto& p : punkte) {
    // The enum value is the index, so each Kategorie must lie below Kategorien.size().
    auto& b = beste[static_cast<std::size_t>(p.kategorie)];
    if (!b || p.punkte > *b) b = p.punkte;
  }
  std::vector<std::int64_t> kategoriebeste;
  for (const auto& b : beste) {
    if (b) kategoriebeste.push_back(*b);
  }
  const std::size_t k = kategoriebeste.size();
  const std::size_t w = punkte.size();

  // Sprint 300 and 250, sprung 200 and wurf 100 give 300 + 200 + 100 = 600; the second sprint
  // value was already dropped above.
  if (k >= 3) return summe_der_drei_besten(std::move(kategoriebeste));
  if (hat_behinderungsklasse && k == 2 && w >= 3) {
    std::vector<std::int64_t> alle;
    alle.reserve(w);
    for (const auto& p : punkte) alle.push_back(p.punkte);
    return summe_der_drei_besten(std::move(alle));
  }
  // An unanswered question is an empty optional and does not equal true, so it gives no sum.
  // Points of 200 and 201 make s = 401 and the result 401 + 200 = 601.
  if (w == 2 && nur_zwei_disziplinen == true) {
    const std::int64_t s = gesaettigt_addieren(punkte[0].punkte, punkte[1].punkte);
    return gesaettigt_addieren(s, halb_abgerundet(s));
  }
  return std::nullopt;
}

std::optional<std::int64_t> schwellenalter(std::int64_t wettkampfjahr, std::int64_t geburtsjahr) {
  std::int64_t alter = 0;
  if (__builtin_sub_overflow(wettkampfjahr, geburtsjahr, &alter)) {
    // Nur ein sehr grosses Jahr minus ein sehr kleines laeuft nach oben ueber.
    if (geburtsjahr < 0) return UrkundenschwellenBisAlter;
    return std::nullopt;
  }
  if (alter < UrkundenschwellenAbAlter) return std::nullopt;
  return std::min(alter, UrkundenschwellenBisAlter);
}

Urkundentyp wettkampf_urkunde(std::int64_t summe, std::int64_t alter, Geschlecht geschlecht) {
  // Clamping keeps the lookup inside the ages of the table. The result is dereferenced without a
  // check, so this relies on an entry for each of those ages and both sexes.
  const auto schwellen = urkundenschwellen(std::clamp(alter, UrkundenschwellenAbAlter, UrkundenschwellenBisAlter),
                                           geschlecht);
  if (summe >= schwellen->ehren) return Urkundentyp::ehren;
  if (summe >= schwellen->sieger) return Urkundentyp::sieger;
  return Urkundentyp::teilnahme;
}

std::int64_t prozent(std::int64_t anzahl, std::int64_t gesamt) {
  // Dividing by zero would give NaN or infinity, which cannot be converted to an integer.
  if (gesamt == 0) return 0;
  const double anteil = static_cast<double>(anzahl) / static_cast<double>(gesamt) * 100.0;
  // Halb-auf-gerade wie die Rundung der Gleitkommaeinheit; Anteile bleiben hier
  // zwischen 0 und 100, der Wert passt also immer.
  return static_cast<std::int64_t>(std::nearbyint(anteil));
}

std::string_view text(Riegenstatus status) {
  switch (status) {
    case Riegenstatus::gruen: return "gruen";
    case Riegenstatus::hellgruen: return "hellgruen";
    case Riegenstatus::orange: return "orange";
    case Riegenstatus::rot: return "rot";
  }
  return "rot";
}

Riegenstatus riegenstatus(bool abgeschlossen, std::size_t teilnahmen, std::size_t erfasst) {
  if (abgeschlossen) return erfasst < teilnahmen ? Riegenstatus::hellgruen : Riegenstatus::gruen;
  // Tested before the comparison below, because an open squad without participants would otherwise
  // pass 0 >= 0 and turn gruen.
  if (erfasst == 0) return Riegenstatus::rot;
  return erfasst >= teilnahmen ? Riegenstatus::gruen : Riegenstatus::orange;
}

SchuelerSortierschluessel schueler_sortierschluessel(std::string_view klasse, std::string_view nachname,
                                                     std::string_view vorname, std::int64_t id, std::size_t stelle) {
  return {natuerlicher_sortierschluessel(klasse), vergleichstext(nachname), vergleichstext(vorname), id, stelle};
}

std::vector<std::int64_t> gesamtplaetze(std::span<const std::int64_t> summen,
                                        Wertungssystem wertungssystem) {
  std::vector<std::int64_t> sortiert(summen.begin(), summen.end());
  std::sort(sortiert.begin(), sortiert.end());
  std::vector<std::int64_t> plaetze;
  plaetze.reserve(summen.size());
  // Gleiche Summen teilen den Platz; gezaehlt wird durch Halbieren der sortierten Summen.
  for (const std::int64_t g : summen) {
    // With 20, 25, 25, 30 in sorted order, the sum 25 has one entry before lower_bound and one
    // from upper_bound on, so it takes place 2 in both systems.
    const auto davor = wertungssystem == Wertungssystem::wettbewerb
                           ? std::lower_bound(sortiert.begin(), sortiert.end(), g) - sortiert.begin()
                           : sortiert.end() - std::upper_bound(sortiert.begin(), sortiert.end(), g);
    plaetze.push_back(static_cast<std::int64_t>(davor) + 1);
  }
  return plaetze;
}

}  // namespace kadu_kern
