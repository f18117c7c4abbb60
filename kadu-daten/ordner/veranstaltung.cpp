/*
 * Builds an event value step by step, from id to paths to settings to year; the active event takes
 * the same route.
 */
#include "kadu-daten/ordner/veranstaltung.hpp"

namespace kadu_daten {

kadu_kern::Wertungsmodus Veranstaltung::wertungsmodus() const {
  return kadu_kern::Wertungsmodus{
      .sprint_messgenauigkeit = einstellungen.sprint_messgenauigkeit,
      .wertungssystem = einstellungen.wertungssystem,
      .vergleichsgruppe = einstellungen.vergleichsgruppe,
  };
}

Ergebnis<Veranstaltung> lade_veranstaltung(const Datenablage& ablage, std::string_view id) {
  // Checks only the form of the id: "a--b" fails, a well-formed id without a folder passes.
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return fehler(std::move(pfade.error()));
  auto einstellungen = lade_einstellungen(ablage, *pfade);
  // Must come before the return, which moves the settings away.
  const std::int64_t jahr = wettkampfjahr(einstellungen, ablage);
  return Veranstaltung{std::string(id), std::move(*pfade), std::move(einstellungen), jahr};
}

Ergebnis<Veranstaltung> lade_aktive_veranstaltung(const Datenablage& ablage) {
  // With no usable active id this fails; it never picks or creates an event.
  auto id = aktive_veranstaltung(ablage);
  if (!id) return fehler(std::move(id.error()));
  return lade_veranstaltung(ablage, *id);
}

}  // namespace kadu_daten
