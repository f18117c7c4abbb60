#include "kadu-daten/matrix/disziplinen_matrix.hpp"
#include "plattform/text/text.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace kadu_daten {

namespace {

using kadu_kern::Geschlecht;
using kadu_kern::Wertungssystem;

constexpr std::string_view geschlechtscode(Geschlecht g) { return g == Geschlecht::weiblich ? "w" : "m"; }

}  // namespace

GeleseneMatrixauswahl lies_matrixauswahl(std::span<const std::pair<std::string, std::string>> paare,
                                         Wertungssystem wertungssystem, std::span<const std::int64_t> spalten) {
  using Schluessel = std::pair<std::string, std::string>;
  std::unordered_set<std::string_view> gesehen;
  std::vector<Schluessel> reihenfolge;
  std::map<Schluessel, std::set<std::int64_t>> gewaehlt;

  for (const auto& [name, wert] : paare) {
    if (!gesehen.insert(name).second) continue;
    // "a___b" gibt "a" und "_b".
    const auto teile = textregeln::teile_an(name, "__");
    if (teile.size() != 4) continue;
    const auto spalte = textregeln::lies_ganzzahl(teile[3]);
    if (!spalte) continue;
    Schluessel schluessel;
    if (teile[0] == "zelle_fix" || teile[0] == "zelle_multi") {
      schluessel = {std::string(teile[1]), std::string(teile[2])};
    } else if (teile[0] == "zelle_radio" && !wert.empty()) {
      schluessel = {wert, std::string(teile[2])};
    } else {
      continue;
    }
    auto [eintrag, neu] = gewaehlt.try_emplace(schluessel);
    if (neu) reihenfolge.push_back(schluessel);
    eintrag->second.insert(*spalte);
  }

  GeleseneMatrixauswahl ergebnis;
  for (const auto& schluessel : reihenfolge) {
    std::set<std::size_t> stellen;
    for (const std::int64_t spalte : gewaehlt.at(schluessel)) {
      const auto treffer = std::find(spalten.begin(), spalten.end(), spalte);
      if (treffer != spalten.end()) stellen.insert(static_cast<std::size_t>(treffer - spalten.begin()));
    }
    const std::string name = kadu_kern::disziplinname_aus_regelwerk(wertungssystem, schluessel.first);
    if (stellen.empty()) {
      ergebnis.fehler.push_back(
          name + ": Auswahl passt nicht mehr zum aktuellen Wertungssystem - bitte Seite neu laden und erneut auswählen.");
      continue;
    }
    if (*stellen.rbegin() - *stellen.begin() + 1 != stellen.size()) {
      ergebnis.fehler.push_back(name + ": Auswahl enthält eine Lücke - bitte einen zusammenhängenden Bereich wählen.");
      continue;
    }
    // Ein Bereich ab "20+" gilt ab 20 Jahren, sonst passte niemand von 20 oder 30 hinein.
    ergebnis.auswahl.emplace(schluessel,
                             std::pair{kadu_kern::bereichsanfang(spalten[*stellen.begin()]), spalten[*stellen.rbegin()]});
  }
  return ergebnis;
}

Ergebnis<Matrixergebnis> speichere_disziplinmatrix(Verbindung& verbindung, Wertungssystem wertungssystem,
                                                   const Matrixauswahl& auswahl) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<Matrixergebnis> {
    auto gespeichert = lade_disziplinen(verbindung, DisziplinenNachId);
    if (!gespeichert) return fehler(std::move(gespeichert.error()));
    Matrixergebnis ergebnis;
    for (const Geschlecht geschlecht : {Geschlecht::weiblich, Geschlecht::maennlich}) {
      const std::string code(geschlechtscode(geschlecht));
      for (const auto& v : kadu_kern::regelwerk_disziplinen_fuer_geschlecht(wertungssystem, geschlecht)) {
        const auto s = auswahl.find({v.config_key, code});
        const auto q = std::find_if(gespeichert->begin(), gespeichert->end(), [&](const Disziplin& d) {
          return d.config_key == v.config_key && d.geschlecht == geschlecht;
        });
        const bool hat_q = q != gespeichert->end();
        if (s == auswahl.end() && hat_q) {
          auto riegen = frage_ganzzahl(verbindung, "SELECT COUNT(*) FROM riege WHERE disziplin_id = ?1", {q->id});
          if (!riegen) return fehler(std::move(riegen.error()));
          if (*riegen > 0) {
            ergebnis.nicht_entfernt.push_back(q->name);
            continue;
          }
          auto geloescht = fuehre_sql_aus(verbindung, "DELETE FROM disziplin WHERE id = ?1", {q->id});
          if (!geloescht) return fehler(std::move(geloescht.error()));
          ++ergebnis.entfernt;
        } else if (s != auswahl.end() && !hat_q) {
          const auto& d = *v.konfiguration;
          const auto [von, bis] = s->second;
          auto angelegt = fuehre_sql_aus(
              verbindung,
              "INSERT INTO disziplin (config_key, name, kategorie, einheit, wertungsrichtung, geschlecht, "
              "altersklasse_von, altersklasse_bis, kennwert) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
              {SqlWert(v.config_key), SqlWert(d.name), SqlWert(std::string(kadu_kern::grossname(d.kategorie))),
               SqlWert(d.einheit), SqlWert(std::string(kadu_kern::grossname(d.wertungsrichtung))),
               SqlWert(std::string(kadu_kern::grossname(geschlecht))), SqlWert(von), SqlWert(bis),
               d.kennwert ? SqlWert(*d.kennwert) : SqlWert(SqlNull{})});
          if (!angelegt) return fehler(std::move(angelegt.error()));
          ++ergebnis.angelegt;
        } else if (s != auswahl.end() && hat_q) {
          const auto [von, bis] = s->second;
          if (q->altersklasse_von == von && q->altersklasse_bis == bis) continue;
          auto geaendert = fuehre_sql_aus(verbindung,
                                          "UPDATE disziplin SET altersklasse_von = ?1, altersklasse_bis = ?2 WHERE id = ?3",
                                          {SqlWert(von), SqlWert(bis), SqlWert(q->id)});
          if (!geaendert) return fehler(std::move(geaendert.error()));
          ++ergebnis.aktualisiert;
        }
      }
    }
    return ergebnis;
  });
}

}  // namespace kadu_daten
