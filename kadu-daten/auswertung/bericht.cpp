/*
 * Counts the graded entries of an evaluation by gender and by certificate, joining them to the
 * participants by id.
 */
#include "kadu-daten/auswertung/bericht.hpp"

#include <unordered_map>

namespace kadu_daten {

Berichtszahlen berichtszahlen(std::span<const Schueler> schueler, const kadu_kern::Auswertung& auswertung) {
  std::unordered_map<std::int64_t, kadu_kern::Geschlecht> geschlecht;
  geschlecht.reserve(schueler.size());
  for (const auto& s : schueler) geschlecht.emplace(s.id, s.geschlecht);

  Berichtszahlen z;
  for (const auto& e : auswertung.eingestuft) {
    const auto it = geschlecht.find(e.schueler_id);
    // An id missing from schueler falls into the other branch, so every graded entry is counted
    // once and the total below equals their number: 3 male and 4 other entries give 7.
    if (it != geschlecht.end() && it->second == kadu_kern::Geschlecht::maennlich) {
      ++z.teilnehmer_maennlich;
    } else {
      ++z.teilnehmer_weiblich;
    }
    switch (e.urkundentyp) {
      case kadu_kern::Urkundentyp::teilnahme: ++z.urkunden_teilnahme; break;
      case kadu_kern::Urkundentyp::sieger: ++z.urkunden_sieger; break;
      case kadu_kern::Urkundentyp::ehren: ++z.urkunden_ehren; break;
    }
  }
  z.teilnehmer_gesamt = z.teilnehmer_weiblich + z.teilnehmer_maennlich;
  z.urkunden_gesamt = z.urkunden_teilnahme + z.urkunden_sieger + z.urkunden_ehren;
  return z;
}

}  // namespace kadu_daten
