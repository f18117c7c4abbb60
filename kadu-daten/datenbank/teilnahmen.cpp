#include "kadu-daten/datenbank/teilnahmen.hpp"

#include "kadu-daten/intern/zeilen.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"

#include <algorithm>

namespace kadu_daten {

namespace {

struct TeilnahmeZeile {
  using Satz = Teilnahme;
  struct Texte {
    std::string messmethode;
  };

  struct Spalten {
    int id, schueler_id, riege_id, leistung, messmethode, ohne_sportprothese, punkte, platzpunkte, gesamtpunktzahl,
        erfasst_am;
  };
  static Spalten finde(intern::Feldleser& f) {
    return {f.spalte("id"),          f.spalte("schueler_id"),        f.spalte("riege_id"), f.spalte("leistung"),
            f.spalte("messmethode"), f.spalte("ohne_sportprothese"), f.spalte("punkte"),   f.spalte("platzpunkte"),
            f.spalte("gesamtpunktzahl"), f.spalte("erfasst_am")};
  }
  static void lies(intern::Feldleser& f, const Spalten& s, Teilnahme& z, Texte& t) {
    z.id = f.ganzzahl(s.id);
    z.schueler_id = f.ganzzahl(s.schueler_id);
    z.riege_id = f.ganzzahl(s.riege_id);
    z.leistung = f.zahl_oder_null(s.leistung);
    t.messmethode = f.text(s.messmethode);
    z.ohne_sportprothese = f.wahrheitswert_oder_null(s.ohne_sportprothese);
    z.punkte = f.ganzzahl_oder_null(s.punkte);
    z.platzpunkte = f.ganzzahl_oder_null(s.platzpunkte);
    z.gesamtpunktzahl = f.ganzzahl_oder_null(s.gesamtpunktzahl);
    z.erfasst_am = f.text_oder_null(s.erfasst_am);
  }
};

template <typename T>
const T* finde_id(const std::vector<T>& zeilen, std::int64_t id) {
  const auto treffer = std::find_if(zeilen.begin(), zeilen.end(), [&](const T& z) { return z.id == id; });
  return treffer != zeilen.end() ? &*treffer : nullptr;
}

}  // namespace

Ergebnis<std::vector<Teilnahme>> lade_teilnahmen(Verbindung& verbindung) {
  return lade_teilnahmen(verbindung, "SELECT * FROM teilnahme ORDER BY id", {});
}

Ergebnis<std::vector<Teilnahme>> lade_teilnahmen(Verbindung& verbindung, std::string_view select,
                                                 std::span<const SqlWert> parameter) {
  auto zeilen = intern::lies_alle<TeilnahmeZeile>(verbindung, select, parameter);
  if (!zeilen) return fehler(std::move(zeilen.error()));
  for (std::size_t i = 0; i < zeilen->saetze.size(); ++i) {
    const std::string& text = zeilen->texte[i].messmethode;
    const auto methode = kadu_kern::messmethode_aus_text(text);
    if (!methode) return fehler(DatenFehler::wert("teilnahme.messmethode", text));
    zeilen->saetze[i].messmethode = *methode;
  }
  return std::move(zeilen->saetze);
}

Ergebnis<std::vector<TeilnahmeMitRiege>> teilnahmen_des_schuelers(Verbindung& verbindung, std::int64_t schueler_id) {
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  auto teilnahmen = lade_teilnahmen(verbindung);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));

  std::vector<TeilnahmeMitRiege> liste;
  for (const Teilnahme& t : *teilnahmen) {
    if (t.schueler_id != schueler_id) continue;
    const Riege* riege = finde_id(*riegen, t.riege_id);
    if (riege == nullptr) continue;
    const Disziplin* disziplin = finde_id(*disziplinen, riege->disziplin_id);
    if (disziplin == nullptr) continue;
    liste.push_back({t, *riege, *disziplin});
  }
  std::stable_sort(liste.begin(), liste.end(), [](const TeilnahmeMitRiege& a, const TeilnahmeMitRiege& b) {
    if (a.disziplin.name != b.disziplin.name) return a.disziplin.name < b.disziplin.name;
    return a.riege.klasse < b.riege.klasse;
  });
  return liste;
}

Ergebnis<std::int64_t> setze_leistungen_zurueck(Verbindung& verbindung) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<std::int64_t> {
    auto zurueckgesetzt = fuehre_sql_aus(verbindung,
                                         "UPDATE teilnahme SET leistung = NULL, punkte = NULL, platzpunkte = NULL, "
                                         "gesamtpunktzahl = NULL, erfasst_am = NULL");
    if (!zurueckgesetzt) return zurueckgesetzt;
    if (auto offen = fuehre_sql_aus(verbindung, "UPDATE riege SET abgeschlossen = 0"); !offen) {
      return fehler(std::move(offen.error()));
    }
    if (auto geleert = leere_aenderungsverlauf(verbindung); !geleert) return fehler(std::move(geleert.error()));
    return zurueckgesetzt;
  });
}

}  // namespace kadu_daten
