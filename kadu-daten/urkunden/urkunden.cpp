#include "kadu-daten/urkunden/urkunden.hpp"

#include <chrono>

namespace kadu_daten {

std::string urkundendatum(const VeranstaltungsEinstellungen& einstellungen, const Datenablage& ablage) {
  if (auto datum = lies_datum(einstellungen.datum)) {
    return zeit_text(LokaleZeit(std::chrono::local_days(*datum)), "%d.%m.%Y");
  }
  return zeit_text(ablage.jetzt(), "%d.%m.%Y");
}

Ergebnis<std::string> urkundendatum(const Datenablage& ablage) {
  auto einstellungen = lade_einstellungen(ablage);
  if (!einstellungen) return fehler(std::move(einstellungen.error()));
  return urkundendatum(*einstellungen, ablage);
}

std::string jahr_kurz(std::int64_t jahr) {
  const std::string text = std::to_string(jahr);
  return text.size() <= 2 ? text : text.substr(text.size() - 2);
}

Ergebnis<std::string> jahr_kurz_berechnen(const Datenablage& ablage) {
  auto jahr = ermittle_wettkampfjahr(ablage);
  if (!jahr) return fehler(std::move(jahr.error()));
  return jahr_kurz(*jahr);
}

}  // namespace kadu_daten
