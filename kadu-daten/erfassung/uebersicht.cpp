/*
 * Works out how far the results of a Riege have been entered and builds the boxes of the overview.
 * riegenkaesten loads all disciplines and participations once, groups them by id and then makes
 * one box per given Riege. Its status comes from riegen_status, and riege_fertig needs that
 * status, so it is called second. The word, text and percentage functions depend only on their
 * arguments.
 */
#include "kadu-daten/erfassung/uebersicht.hpp"

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/erfassung/konfiguration.hpp"

#include <algorithm>
#include <map>

namespace kadu_daten {

Riegenstatus riegen_status(bool abgeschlossen, std::span<const std::optional<double>> werte) {
  const auto mit_wert = std::count_if(werte.begin(), werte.end(), [](const auto& w) { return w.has_value(); });
  const auto anzahl = static_cast<std::ptrdiff_t>(werte.size());
  if (abgeschlossen) return mit_wert == anzahl ? Riegenstatus::gruen : Riegenstatus::hellgruen;
  // Must come before the comparison below: an open Riege without participations has 0 of 0 values
  // and would otherwise be green instead of red.
  if (mit_wert == 0) return Riegenstatus::rot;
  return mit_wert == anzahl ? Riegenstatus::gruen : Riegenstatus::orange;
}

std::string_view riegen_status_wort(Riegenstatus status) {
  switch (status) {
    case Riegenstatus::gruen: return "gruen";
    case Riegenstatus::hellgruen: return "hellgruen";
    case Riegenstatus::orange: return "orange";
    case Riegenstatus::rot: break;
  }
  return "rot";
}

std::string_view riegen_status_text(Riegenstatus status) {
  switch (status) {
    case Riegenstatus::gruen: return "fertig";
    case Riegenstatus::hellgruen: return "abgeschlossen, aber nicht alle Ergebnisse erfasst";
    case Riegenstatus::orange: return "teilweise erfasst";
    case Riegenstatus::rot: break;
  }
  return "noch nichts erfasst";
}

bool riege_fertig(bool abgeschlossen, Riegenstatus status) { return abgeschlossen || status == Riegenstatus::gruen; }

std::int64_t fortschritt_prozent(std::int64_t fertig, std::int64_t gesamt) {
  if (gesamt <= 0) return 0;
  const std::int64_t zaehler = fertig * 100;
  std::int64_t prozent = zaehler / gesamt;
  const std::int64_t rest2 = (zaehler % gesamt) * 2;
  // Compares twice the remainder with the total, so no floating point is needed. 3 of 8 gives 37
  // with remainder 4, exactly half, and the odd 37 goes up to 38; 1 of 8 gives 12 with remainder 4
  // and stays at 12. 199 of 200 rounds to 100, so 100 does not prove that all are finished.
  if (rest2 > gesamt || (rest2 == gesamt && prozent % 2 != 0)) ++prozent;
  return prozent;
}

Ergebnis<std::vector<Riegenkasten>> riegenkaesten(Verbindung& verbindung, std::span<const Riege> riegen,
                                                  kadu_kern::Wertungssystem wertungssystem) {
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  auto teilnahmen = lade_teilnahmen(verbindung);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  // The pointers refer to elements of the loaded vector, which must stay unchanged until the boxes
  // are built.
  std::map<std::int64_t, const Disziplin*> disziplin_nach_id;
  for (const Disziplin& d : *disziplinen) disziplin_nach_id.emplace(d.id, &d);
  std::map<std::int64_t, std::vector<std::optional<double>>> werte_nach_riege;
  // Participations without a value go in as empty entries, so they count towards the total in
  // riegen_status.
  for (const Teilnahme& t : *teilnahmen) werte_nach_riege[t.riege_id].push_back(t.leistung);

  std::vector<Riegenkasten> kaesten;
  kaesten.reserve(riegen.size());
  // A named empty list, so that the reference in the loop can bind to it when a Riege has no
  // participations.
  const std::vector<std::optional<double>> keine;
  for (const Riege& riege : riegen) {
    const auto gefunden = werte_nach_riege.find(riege.id);
    const auto& werte = gefunden == werte_nach_riege.end() ? keine : gefunden->second;
    Riegenkasten kasten{.nummer = riege.nummer, .status = riegen_status(riege.abgeschlossen, werte)};
    kasten.fertig = riege_fertig(riege.abgeschlossen, kasten.status);
    if (const auto d = disziplin_nach_id.find(riege.disziplin_id); d != disziplin_nach_id.end()) {
      // Ohne Konfiguration oder ohne beide Grenzen bleibt die Riege still unmarkiert.
      if (auto konfiguration = disziplin_konfiguration(wertungssystem, *d->second);
          konfiguration && (*konfiguration)->plausibel_min && (*konfiguration)->plausibel_max) {
        const double min = *(*konfiguration)->plausibel_min;
        const double max = *(*konfiguration)->plausibel_max;
        // One value outside is enough. The limits themselves are allowed: with 5 and 20, both pass
        // and 4.9 marks the Riege. Missing values are skipped.
        kasten.unplausibel = std::any_of(werte.begin(), werte.end(), [&](const auto& w) { return w && (*w < min || *w > max); });
      }
    }
    kaesten.push_back(kasten);
  }
  return kaesten;
}

}  // namespace kadu_daten
