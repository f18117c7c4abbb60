/*
 * Carries an entered value through reading, rounding and comparison with what is stored in the
 * meantime. Each step asks for the effective configuration of one timing method, so the same
 * number can have different decimals before and after a change of method. The merge builds the new
 * state first and only then looks for a foreign value; it writes nothing itself, and the caller
 * has to check fremder_wert before saving neu.
 */
#include "kadu-kern/erfassung.hpp"

#include "kadu-kern/leistung.hpp"
#include "kadu-kern/leistung_lesen.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "kadu-kern/runden.hpp"

#include <utility>

namespace kadu_kern {

const DisziplinKonfiguration* konfiguration_der_disziplin(Wertungssystem wertungssystem, const Disziplin& disziplin) {
  if (disziplin.config_key.empty()) return nullptr;
  return regelwerk_fuer(wertungssystem).finde_disziplin(disziplin.config_key);
}

// The rule holds only a pointer to the configuration, which therefore has to outlive it; the
// result is an independent copy.
DisziplinKonfiguration Erfassungsregel::wirksam(std::optional<Messmethode> messmethode) const {
  return wirksame_konfiguration(*konfiguration_, kategorie_, modus_, messmethode);
}

std::expected<std::optional<double>, std::string> Erfassungsregel::lies(std::optional<std::string_view> text,
                                                                        Messmethode messmethode) const {
  return lies_leistung(text, wirksam(messmethode));
}

std::optional<double> Erfassungsregel::zum_speichern(std::optional<double> leistung, Messmethode messmethode) const {
  if (!leistung || kategorie_ != Kategorie::sprint) return leistung;
  return runde_dezimal(wirksam(messmethode).nachkommastellen, *leistung);
}

Uebernahme Erfassungsregel::uebernimm(const Leistungsstand& gespeichert, const Feldeingabe& eingabe) const {
  Uebernahme uebernahme{.neu = gespeichert, .fremder_wert = std::nullopt};
  Leistungsstand& neu = uebernahme.neu;
  // The method has to be taken over before the rounding below, because neu.messmethode decides the
  // number of decimals.
  if (eingabe.messmethode) neu.messmethode = *eingabe.messmethode;
  if (eingabe.wert) neu.leistung = *eingabe.wert;
  // Auch ein nur umgestellter Sprint wird auf die Stellen der neuen Zeitnahme gerundet.
  neu.leistung = zum_speichern(neu.leistung, neu.messmethode);
  // Ein Wert mit einer anderen Zeitnahme ist nicht schon gespeichert, auch wenn die Zahl gleich ist.
  if (!eingabe.wert || (neu.leistung == gespeichert.leistung && neu.messmethode == gespeichert.messmethode)) {
    // Without a sent value no conflict is looked for, yet neu may still differ from the stored
    // state through a new method and its rounding.
    return uebernahme;
  }
  if (eingabe.aenderung) {
    if (*eingabe.aenderung != gespeichert.aenderung) {
      // Formatted with the stored method, not the new one, so the text matches what the field
      // shows for the stored state. A cleared value also counts as foreign here, since the
      // optional is set in either case.
      uebernahme.fremder_wert = formatiere_leistung(gespeichert.leistung, wirksam(gespeichert.messmethode));
    }
  } else if (eingabe.bisher) {
    uebernahme.fremder_wert = fremder_wert(gespeichert, *eingabe.bisher);
  }
  return uebernahme;
}

std::optional<std::string> Erfassungsregel::fremder_wert(const Leistungsstand& gespeichert,
                                                         const std::optional<std::string>& bisher) const {
  std::string gezeigt_gespeichert = formatiere_leistung(gespeichert.leistung, wirksam(gespeichert.messmethode));
  const std::string_view gezeigt = bisher ? trimme_eingabe(*bisher) : std::string_view();
  if (gezeigt == gezeigt_gespeichert) return std::nullopt;
  // The texts already differ here, so if one side has no value, the other side was set or cleared
  // in between.
  if (gezeigt.empty() || !gespeichert.leistung) return gezeigt_gespeichert;
  // Ein Text, der sich nicht lesen laesst, ist kein gespeicherter Wert.
  const auto gelesen = lies(gezeigt, gespeichert.messmethode);
  if (!gelesen || !*gelesen) return gezeigt_gespeichert;
  // Suppose the field showed 12,34 and a switch to tenths stored 12.3: 12.34 read back rounds to
  // 12.3, equals the stored number and is no conflict.
  if (zum_speichern(*gelesen, gespeichert.messmethode) == gespeichert.leistung) return std::nullopt;
  return gezeigt_gespeichert;
}

Feldanzeige Erfassungsregel::anzeige(const Leistungsstand& stand) const {
  const DisziplinKonfiguration konfiguration = wirksam(stand.messmethode);
  return {.formatiert = formatiere_leistung(stand.leistung, konfiguration),
          .eingabemaske = eingabemaske_kopieren(konfiguration)};
}

}  // namespace kadu_kern
