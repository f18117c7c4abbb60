#pragma once

// Die Regeln, nach denen Planung, Vorschau und Teilnehmeraenderung pruefen, ob
// eine Disziplin zu einem Teilnehmer passt; nur fuer kadu-daten.

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/riegen/riegenplanung.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/sortierung.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kadu_daten::intern {

// Der Wert, den die Bereiche einer Disziplin begrenzen: im "wettbewerb" die
// Klassenstufe, sonst das Alter; nichts, wo es keinen gibt.
inline std::optional<std::int64_t> bereichswert(std::string_view klasse, std::int64_t geburtsjahr, std::int64_t jahr,
                                                kadu_kern::Wertungssystem wertungssystem) {
  if (wertungssystem == kadu_kern::Wertungssystem::wettbewerb) {
    const auto stufe = kadu_kern::klassenstufe(klasse);
    if (!stufe) return std::nullopt;
    return static_cast<std::int64_t>(*stufe);
  }
  return alter_im_jahr(jahr, geburtsjahr);
}

inline bool im_bereich(const std::optional<std::int64_t>& wert, const Disziplin& disziplin) {
  return wert && disziplin.altersklasse_von <= *wert && *wert <= disziplin.altersklasse_bis;
}

// Wahr, wenn die Behinderungsklasse die Disziplin ausschliesst (kein Faktor).
inline bool inklusion_verschlossen(const Disziplin& disziplin, kadu_kern::Geschlecht geschlecht,
                                   std::optional<std::uint8_t> behinderungsklasse) {
  if (!behinderungsklasse) return false;
  const bool maennlich = geschlecht == kadu_kern::Geschlecht::maennlich;
  kadu_kern::Wertungsdisziplin sicht{
      .kennwert = disziplin.kennwert ? std::optional<std::string_view>(*disziplin.kennwert) : std::nullopt,
      .name = disziplin.name,
      .kategorie = disziplin.kategorie,
      .maennlich = maennlich,
  };
  return kadu_kern::inklusionsfaktor_fehlt(sicht, maennlich, *behinderungsklasse);
}

// Geschlecht, Bereich und (ausser im "wettbewerb") Behinderungsklasse.
inline bool disziplin_passt(const Disziplin& disziplin, const Schueler& schueler, std::int64_t jahr,
                            kadu_kern::Wertungssystem wertungssystem) {
  if (disziplin.geschlecht != schueler.geschlecht) return false;
  if (!im_bereich(bereichswert(schueler.klasse, schueler.geburtsjahr, jahr, wertungssystem), disziplin)) return false;
  return wertungssystem == kadu_kern::Wertungssystem::wettbewerb ||
         !inklusion_verschlossen(disziplin, schueler.geschlecht, schueler.behinderungsklasse);
}

}  // namespace kadu_daten::intern
