/*
 * Condenses an evaluated event into the figures of its dashboard. Participations are first grouped
 * by Riege to derive the state of each Riege; then the evaluation lists are walked once, raising
 * the event totals and the counters of the class together. Percentages follow when all counts are
 * final, and the class counters become sorted rows at the end. Only the last function touches the
 * database; the others work on rows already loaded.
 */
#include "kadu-daten/auswertung/dashboard.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>

namespace kadu_daten {

namespace {

using kadu_kern::prozent;

// Die Zaehler je Klassentext in der Reihenfolge ihres ersten Auftretens.
class Klassenzaehlung {
 public:
  // The returned reference is good only until the next new class, since growing the vector may
  // move its elements; callers raise a counter at once and do not keep it.
  Klassenzaehler& klasse(const std::string& text) {
    // The current size is the position a new class will get; for a known class it is ignored. The
    // texts 5a, 6b, 5a yield positions 0, 1, 0.
    const auto [it, neu] = index_.try_emplace(text, zaehler_.size());
    if (neu) zaehler_.push_back({.klasse = text});
    return zaehler_[it->second];
  }
  // Callable only on an expiring object, because it moves the counters out and leaves the index
  // pointing at emptied entries.
  std::vector<Klassenzaehler> natuerlich_sortiert() && {
    std::vector<std::pair<kadu_kern::Sortierschluessel, std::size_t>> folge;
    folge.reserve(zaehler_.size());
    for (std::size_t i = 0; i < zaehler_.size(); ++i) {
      folge.emplace_back(kadu_kern::natuerlicher_sortierschluessel(zaehler_[i].klasse), i);
    }
    // Only the key is compared, so different texts with equal keys keep the order of their first
    // appearance.
    std::stable_sort(folge.begin(), folge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Klassenzaehler> sortiert;
    sortiert.reserve(folge.size());
    for (const auto& [schluessel, i] : folge) sortiert.push_back(std::move(zaehler_[i]));
    return sortiert;
  }

 private:
  std::vector<Klassenzaehler> zaehler_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

Riegenstaende riegenstaende(std::span<const Teilnahme> teilnahmen) {
  Riegenstaende staende;
  for (const auto& t : teilnahmen) {
    // The first participation of a Riege creates its entry with both counters at zero. erfasst can
    // therefore never exceed teilnahmen.
    auto& stand = staende[t.riege_id];
    ++stand.teilnahmen;
    if (t.leistung) ++stand.erfasst;
  }
  return staende;
}

std::int64_t riegen_mit_status(std::span<const Riege> riegen, const Riegenstaende& staende,
                               kadu_kern::Riegenstatus status) {
  std::int64_t anzahl = 0;
  for (const auto& r : riegen) {
    const auto it = staende.find(r.id);
    // A Riege without participations has no entry and is judged with 0 of 0; using find leaves the
    // map unchanged.
    const Riegenstand stand = it == staende.end() ? Riegenstand{} : it->second;
    const auto eigener = kadu_kern::riegenstatus(r.abgeschlossen, stand.teilnahmen, stand.erfasst);
    // The merging works in one direction: asking for hellgruen counts hellgruen alone.
    const bool passt = status == kadu_kern::Riegenstatus::gruen
                           ? eigener == kadu_kern::Riegenstatus::gruen || eigener == kadu_kern::Riegenstatus::hellgruen
                           : eigener == status;
    if (passt) ++anzahl;
  }
  return anzahl;
}

// Rows arise from the counters, not from the participants: a class without a counter gets no row,
// while a counter without participants gets one with size 0.
std::vector<Klassenzeile> klassen_statistik(std::span<const Klassenzaehler> zaehler,
                                            std::span<const Schueler> schueler) {
  // The keys are views into the strings of schueler, which must stay unchanged during the call.
  std::unordered_map<std::string_view, std::int64_t> groessen;
  for (const auto& s : schueler) ++groessen[s.klasse];
  std::vector<Klassenzeile> zeilen;
  zeilen.reserve(zaehler.size());
  for (const auto& z : zaehler) {
    const auto it = groessen.find(z.klasse);
    const std::int64_t anzahl = it == groessen.end() ? 0 : it->second;
    // The incomplete ones stay outside this sum: with 3, 8 and 4 certificates in a class of 20, 15
    // of 20 are graded.
    const std::int64_t eingestuft = z.ehren + z.sieger + z.teilnahme;
    zeilen.push_back({
        .klasse = z.klasse,
        .schueler_anzahl = anzahl,
        .ehren = z.ehren,
        .sieger = z.sieger,
        .teilnahme = z.teilnahme,
        .unvollstaendig = z.unvollstaendig,
        .eingestuft = eingestuft,
        .eingestuft_prozent = prozent(eingestuft, anzahl),
        .ehren_prozent = prozent(z.ehren, anzahl),
        .sieger_prozent = prozent(z.sieger, anzahl),
        .teilnahme_prozent = prozent(z.teilnahme, anzahl),
        .unvollstaendig_prozent = prozent(z.unvollstaendig, anzahl),
    });
  }
  return zeilen;
}

Dashboarddaten dashboard_daten(std::span<const Schueler> schueler, std::span<const Riege> riegen,
                               std::span<const Teilnahme> teilnahmen, const kadu_kern::Auswertung& auswertung) {
  Dashboarddaten d;
  d.schueler_gesamt = static_cast<std::int64_t>(schueler.size());

  const auto staende = riegenstaende(teilnahmen);
  d.riegen_gesamt = static_cast<std::int64_t>(riegen.size());
  d.riegen_fertig = riegen_mit_status(riegen, staende, kadu_kern::Riegenstatus::gruen);
  d.riegen_teilweise = riegen_mit_status(riegen, staende, kadu_kern::Riegenstatus::orange);
  d.riegen_offen = riegen_mit_status(riegen, staende, kadu_kern::Riegenstatus::rot);
  d.teilnahmen_gesamt = static_cast<std::int64_t>(teilnahmen.size());
  d.teilnahmen_erfasst =
      std::count_if(teilnahmen.begin(), teilnahmen.end(), [](const Teilnahme& t) { return t.leistung.has_value(); });

  // Stores pointers to the class texts instead of copies, so the rows behind schueler must outlive
  // this map.
  std::unordered_map<std::int64_t, const std::string*> klasse_von;
  klasse_von.reserve(schueler.size());
  for (const auto& s : schueler) klasse_von.emplace(s.id, &s.klasse);
  Klassenzaehlung zaehlung;
  // Wer zwischen den Ladevorgaengen dazukam, zaehlt nur im Ganzen.
  const auto in_klasse = [&](std::int64_t id, std::int64_t Klassenzaehler::*zaehler) {
    const auto it = klasse_von.find(id);
    if (it != klasse_von.end()) ++(zaehlung.klasse(*it->second).*zaehler);
  };
  for (const auto& e : auswertung.eingestuft) {
    switch (e.urkundentyp) {
      case kadu_kern::Urkundentyp::ehren:
        ++d.urkunden_ehren;
        in_klasse(e.schueler_id, &Klassenzaehler::ehren);
        break;
      case kadu_kern::Urkundentyp::sieger:
        ++d.urkunden_sieger;
        in_klasse(e.schueler_id, &Klassenzaehler::sieger);
        break;
      case kadu_kern::Urkundentyp::teilnahme:
        ++d.urkunden_teilnahme;
        in_klasse(e.schueler_id, &Klassenzaehler::teilnahme);
        break;
    }
  }
  // Both lists share one figure: those without a sum and those whose sum could not be graded.
  for (const auto* liste : {&auswertung.unvollstaendig, &auswertung.nicht_einstufbar}) {
    for (const auto id : *liste) {
      ++d.urkunden_unvollstaendig;
      in_klasse(id, &Klassenzaehler::unvollstaendig);
    }
  }
  d.urkunden_eingestuft_gesamt = d.urkunden_ehren + d.urkunden_sieger + d.urkunden_teilnahme;

  d.riegen_fertig_prozent = prozent(d.riegen_fertig, d.riegen_gesamt);
  d.riegen_teilweise_prozent = prozent(d.riegen_teilweise, d.riegen_gesamt);
  d.riegen_offen_prozent = prozent(d.riegen_offen, d.riegen_gesamt);
  d.teilnahmen_prozent = prozent(d.teilnahmen_erfasst, d.teilnahmen_gesamt);
  // The base of the certificate percentages is all participants, not just the evaluated ones.
  d.urkunden_eingestuft_prozent = prozent(d.urkunden_eingestuft_gesamt, d.schueler_gesamt);
  d.urkunden_ehren_prozent = prozent(d.urkunden_ehren, d.schueler_gesamt);
  d.urkunden_sieger_prozent = prozent(d.urkunden_sieger, d.schueler_gesamt);
  d.urkunden_teilnahme_prozent = prozent(d.urkunden_teilnahme, d.schueler_gesamt);
  d.urkunden_unvollstaendig_prozent = prozent(d.urkunden_unvollstaendig, d.schueler_gesamt);

  // The move is required by the && on the method. in_klasse still refers to zaehlung and must not
  // be called after this.
  const auto zaehler = std::move(zaehlung).natuerlich_sortiert();
  d.klassen = klassen_statistik(zaehler, schueler);
  return d;
}

Ergebnis<Dashboarddaten> berechne_dashboard(Verbindung& verbindung, const Wertungsgrundlage& grundlage) {
  // Participants and evaluation come from the same load, so their ids match.
  auto v = werte_veranstaltung_aus(verbindung, grundlage);
  if (!v) return fehler(std::move(v.error()));
  return dashboard_daten(v->schueler, v->daten.riegen, v->daten.teilnahmen, v->auswertung);
}

}  // namespace kadu_daten
