/*
 * Finds the rule book entry for a discipline row and derives from it what entry and saving need:
 * the effective configuration and the value to be stored. disziplin_konfiguration does the lookup
 * and turns both ways it can fail into an error; the other two functions go through it and pass
 * its error on unchanged. No state is kept between calls.
 */
#include "kadu-daten/erfassung/konfiguration.hpp"

#include "kadu-kern/erfassung.hpp"

#include <string>

namespace kadu_daten {

Ergebnis<const kadu_kern::DisziplinKonfiguration*> disziplin_konfiguration(kadu_kern::Wertungssystem wertungssystem,
                                                                          const Disziplin& disziplin) {
  if (disziplin.config_key.empty()) {
    return fehler(DatenFehler::veranstaltung("Die Disziplin ist nicht mit der JSON-Konfiguration verknüpft: id=" +
                                             std::to_string(disziplin.id) + ", name=" + disziplin.name +
                                             ". Bitte einen config_key setzen."));
  }
  const auto* konfiguration = kadu_kern::konfiguration_der_disziplin(wertungssystem, disziplin);
  // Turning a null pointer into an error here is what lets the two functions below dereference the
  // result twice without a null check of their own.
  if (konfiguration == nullptr) {
    return fehler(DatenFehler::veranstaltung("Der config_key " + disziplin.config_key + " der Disziplin " +
                                             std::to_string(disziplin.id) +
                                             " existiert nicht in der aktiven Regelwerk-JSON."));
  }
  return konfiguration;
}

Ergebnis<kadu_kern::DisziplinKonfiguration> wirksame_konfiguration(const kadu_kern::Wertungsmodus& modus,
                                                                   const Disziplin& disziplin,
                                                                   std::optional<kadu_kern::Messmethode> messmethode) {
  auto konfiguration = disziplin_konfiguration(modus.wertungssystem, disziplin);
  if (!konfiguration) return fehler(std::move(konfiguration.error()));
  // The first star opens the Ergebnis, the second follows the pointer. A missing messmethode is
  // handed on as it is; no default is chosen here.
  return kadu_kern::wirksame_konfiguration(**konfiguration, disziplin.kategorie, modus, messmethode);
}

Ergebnis<std::optional<double>> leistung_fuer_speicherung(std::optional<double> leistung,
                                                          const kadu_kern::Wertungsmodus& modus,
                                                          const Disziplin& disziplin,
                                                          kadu_kern::Messmethode messmethode) {
  // Kein Sprint braucht das Regelwerk nicht.
  if (!leistung || disziplin.kategorie != kadu_kern::Kategorie::sprint) return leistung;
  // Reached only by a sprint with a value: an empty or unknown config_key is an error for it,
  // while other disciplines have already returned.
  auto konfiguration = disziplin_konfiguration(modus.wertungssystem, disziplin);
  if (!konfiguration) return fehler(std::move(konfiguration.error()));
  return kadu_kern::Erfassungsregel(**konfiguration, disziplin.kategorie, modus).zum_speichern(leistung, messmethode);
}

}  // namespace kadu_daten
