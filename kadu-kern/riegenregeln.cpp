/*
 * Decides whether a discipline is open to a pupil. disziplin_passt combines the checks: equal sex,
 * then the value from bereichswert tested by im_bereich, then the disability class through
 * inklusion_verschlossen. A value that cannot be determined travels on as an empty optional and
 * ends in a refusal.
 */
#include "kadu-kern/riegenregeln.hpp"

#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/sortierung.hpp"

namespace kadu_kern {

std::optional<std::int64_t> alter_im_jahr(std::int64_t jahr, std::int64_t geburtsjahr) {
  std::int64_t alter = 0;
  if (__builtin_sub_overflow(jahr, geburtsjahr, &alter)) return std::nullopt;
  return alter;
}

std::optional<std::int64_t> bereichswert(std::string_view klasse, std::int64_t geburtsjahr, std::int64_t jahr,
                                         Wertungssystem wertungssystem) {
  // Here the class text alone decides; jahr and geburtsjahr are ignored, and a class without a
  // readable grade gives nothing.
  if (wertungssystem == Wertungssystem::wettbewerb) {
    const auto stufe = klassenstufe(klasse);
    if (!stufe) return std::nullopt;
    return static_cast<std::int64_t>(*stufe);
  }
  return alter_im_jahr(jahr, geburtsjahr);
}

bool im_bereich(const std::optional<std::int64_t>& wert, const Disziplin& disziplin) {
  // Both bounds are inclusive: a range of 8 to 9 accepts 8 and 9 but not 10.
  return wert && disziplin.altersklasse_von <= *wert && *wert <= disziplin.altersklasse_bis;
}

bool inklusion_verschlossen(const Disziplin& disziplin, Geschlecht geschlecht,
                            std::optional<std::uint8_t> behinderungsklasse) {
  if (!behinderungsklasse) return false;
  const bool maennlich = geschlecht == Geschlecht::maennlich;
  // kennwert is passed as a view, so sicht must not outlive disziplin.
  const Wertungsdisziplin sicht{
      .kennwert = disziplin.kennwert ? std::optional<std::string_view>(*disziplin.kennwert) : std::nullopt,
      .name = disziplin.name,
      .kategorie = disziplin.kategorie,
      .maennlich = maennlich,
  };
  return inklusionsfaktor_fehlt(sicht, maennlich, *behinderungsklasse);
}

bool disziplin_passt(const Disziplin& disziplin, const Schueler& schueler, std::int64_t jahr,
                     Wertungssystem wertungssystem) {
  if (disziplin.geschlecht != schueler.geschlecht) return false;
  if (!im_bereich(bereichswert(schueler.klasse, schueler.geburtsjahr, jahr, wertungssystem), disziplin)) return false;
  return wertungssystem == Wertungssystem::wettbewerb ||
         !inklusion_verschlossen(disziplin, schueler.geschlecht, schueler.behinderungsklasse);
}

}  // namespace kadu_kern
