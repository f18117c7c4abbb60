#include "kadu-daten/erfassung/formulare.hpp"

#include "kadu-daten/erfassung/abfragen.hpp"
#include "kadu-daten/erfassung/konfiguration.hpp"
#include "kadu-daten/erfassung/wertungen.hpp"
#include "kadu-kern/erfassung.hpp"
#include "kadu-kern/leistung.hpp"
#include "kadu-kern/leistung_lesen.hpp"
#include "kadu-kern/modell.hpp"

#include <algorithm>
#include <array>
#include <tuple>

namespace kadu_daten {

namespace {

std::string feldname(std::string_view praefix, std::int64_t teilnahme_id) {
  return std::string(praefix) + std::to_string(teilnahme_id);
}

// Der Text fuer "vorher": was jetzt gespeichert ist, getrimmt, oder "leer".
std::string vorheriger_text(std::string_view gespeichert) {
  const std::string_view getrimmt = kadu_kern::trimme_eingabe(gespeichert);
  return getrimmt.empty() ? std::string("leer") : std::string(getrimmt);
}

std::string verbunden(const std::vector<std::string>& teile, std::string_view trenner) {
  std::string text;
  for (const auto& teil : teile) {
    if (!text.empty()) text += trenner;
    text += teil;
  }
  return text;
}

// Ein Eintrag, wie er geschrieben wird, neben der Zeile, wie sie in der Transaktion
// gelesen wurde; `geleert` leert danach Punkte und Platz.
struct Arbeitskopie {
  Teilnahme gelesen;
  Teilnahme teilnahme;
  bool geleert = false;
};

// Schreibt die Kopien, leert Punkte und Platz geleerter Werte und rechnet sie alle
// nach, in der Transaktion des Aufrufers.
Ergebnis<void> kopien_schreiben(Verbindung& verbindung, const kadu_kern::Wertungsmodus& modus,
                                const std::vector<Arbeitskopie>& kopien, const Aenderungsquelle& quelle) {
  std::vector<std::int64_t> ids;
  for (const Arbeitskopie& kopie : kopien) {
    if (auto gespeichert = leistung_speichern(verbindung, kopie.gelesen, kopie.teilnahme, quelle); !gespeichert) {
      return fehler(std::move(gespeichert.error()));
    }
    ids.push_back(kopie.teilnahme.id);
    if (!kopie.geleert) continue;
    if (auto geleert = fuehre_sql_aus(verbindung, "UPDATE teilnahme SET punkte = NULL, platzpunkte = NULL WHERE id = ?1",
                                      {SqlWert{kopie.teilnahme.id}});
        !geleert) {
      return fehler(std::move(geleert.error()));
    }
  }
  return berechne_wertungen(verbindung, modus, ids);
}

// Die Felder eines Formulars nach Namen (je das erste Paar), einmal vor der
// Transaktion sortiert: je Zeile werden mehrere gesucht, und ein Formular darf
// tausende Felder haben; ein Durchsuchen je Feld hielte die Schreibsperre lange. Ein
// Zeiger je Feld kostet weniger als ein Eintrag einer Hashtabelle.
class Formularfelder {
 public:
  explicit Formularfelder(std::span<const Formularwert> paare) {
    nach_name_.reserve(paare.size());
    for (const Formularwert& paar : paare) nach_name_.push_back(&paar);
    // Stabil: bei gleichem Namen bleibt das erste Paar vorn.
    std::stable_sort(nach_name_.begin(), nach_name_.end(),
                     [](const Formularwert* a, const Formularwert* b) { return a->first < b->first; });
  }
  std::optional<std::string> wert(std::string_view name) const {
    const auto treffer = std::lower_bound(nach_name_.begin(), nach_name_.end(), name,
                                          [](const Formularwert* p, std::string_view n) { return p->first < n; });
    if (treffer == nach_name_.end() || (*treffer)->first != name) return std::nullopt;
    return (*treffer)->second;
  }

 private:
  std::vector<const Formularwert*> nach_name_;
};

// Die Zeitnahme aus dem Formular, nur genau "manuell" oder "elektronisch" und nie im Wettbewerb.
void messmethode_uebernehmen(Teilnahme& arbeit, const Formularfelder& formular, const kadu_kern::Wertungsmodus& modus) {
  if (modus.wertungssystem == kadu_kern::Wertungssystem::wettbewerb) return;
  const auto text = formular.wert(feldname("messmethode_", arbeit.id));
  if (!text) return;
  if (const auto methode = messmethode_aus_anfrage(*text)) arbeit.messmethode = *methode;
}

}  // namespace

std::optional<std::string> formularwert(std::span<const Formularwert> paare, std::string_view name) {
  const auto paar = std::find_if(paare.begin(), paare.end(), [&](const Formularwert& p) { return p.first == name; });
  if (paar == paare.end()) return std::nullopt;
  return paar->second;
}

Feldvergleich konflikt_pruefen(std::optional<std::string_view> gesendet, std::optional<std::string_view> gezeigt,
                               std::string_view gespeichert) {
  if (!gesendet) return {Feldaenderung::Unveraendert, {}};
  if (!gezeigt) return {Feldaenderung::Geaendert, {}};
  const std::string_view neu = kadu_kern::trimme_eingabe(*gesendet);
  const std::string_view alt = kadu_kern::trimme_eingabe(*gezeigt);
  const std::string_view jetzt = kadu_kern::trimme_eingabe(gespeichert);
  if (neu == alt || neu == jetzt) return {Feldaenderung::Unveraendert, {}};
  if (alt == jetzt) return {Feldaenderung::Geaendert, {}};
  return {Feldaenderung::UeberFremdenWert, vorheriger_text(gespeichert)};
}

Ergebnis<std::vector<TeilnahmeMitRiege>> ergebniszeilen_laden(Verbindung& verbindung, std::int64_t schueler_id) {
  const std::array<SqlWert, 1> id{SqlWert{schueler_id}};
  auto teilnahmen = lade_teilnahmen(verbindung, "SELECT * FROM teilnahme WHERE schueler_id = ?1 ORDER BY id", id);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  std::vector<std::int64_t> riege_ids;
  for (const Teilnahme& t : *teilnahmen) riege_ids.push_back(t.riege_id);
  auto riegen = riegen_mit_ids(verbindung, riege_ids);
  if (!riegen) return fehler(std::move(riegen.error()));
  std::vector<std::int64_t> disziplin_ids;
  for (const Riege& r : *riegen) disziplin_ids.push_back(r.disziplin_id);
  auto disziplinen = disziplinen_mit_ids(verbindung, disziplin_ids);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));

  std::vector<TeilnahmeMitRiege> zeilen;
  for (const Teilnahme& t : *teilnahmen) {
    const auto riege = std::find_if(riegen->begin(), riegen->end(), [&](const Riege& r) { return r.id == t.riege_id; });
    if (riege == riegen->end()) continue;
    const auto disziplin = std::find_if(disziplinen->begin(), disziplinen->end(),
                                        [&](const Disziplin& d) { return d.id == riege->disziplin_id; });
    if (disziplin == disziplinen->end()) continue;
    zeilen.push_back(TeilnahmeMitRiege{t, *riege, *disziplin});
  }
  const auto schluessel = [](const TeilnahmeMitRiege& z) {
    return std::tuple(kadu_kern::grossname(z.disziplin.kategorie), std::string_view(z.disziplin.name),
                      std::string_view(z.riege.klasse), z.teilnahme.id);
  };
  std::stable_sort(zeilen.begin(), zeilen.end(),
                   [&](const TeilnahmeMitRiege& a, const TeilnahmeMitRiege& b) { return schluessel(a) < schluessel(b); });
  return zeilen;
}

Ergebnis<void> ergebnisse_speichern(Verbindung& verbindung, const Datenablage& ablage,
                                    const kadu_kern::Wertungsmodus& modus, std::int64_t schueler_id,
                                    std::span<const Formularwert> formular, const Aenderungsquelle& quelle,
                                    const Melden& melden) {
  const std::optional<std::string> stempel = erfasst_am_jetzt(0.0, ablage);
  const Formularfelder felder(formular);
  auto transaktion = Transaktion::beginne(verbindung);
  if (!transaktion) return fehler(std::move(transaktion.error()));
  // In der Transaktion gelesen: was ein anderes Geraet bis eben gespeichert hat, zaehlt mit.
  auto zeilen = ergebniszeilen_laden(verbindung, schueler_id);
  if (!zeilen) return fehler(std::move(zeilen.error()));

  std::vector<Arbeitskopie> kopien;
  std::vector<std::string> hinweise;
  std::int64_t uebernommen = 0;
  for (const TeilnahmeMitRiege& zeile : *zeilen) {
    Arbeitskopie kopie{zeile.teilnahme, zeile.teilnahme};
    Teilnahme& arbeit = kopie.teilnahme;
    const auto gesendet = felder.wert(feldname("leistung_", arbeit.id));
    messmethode_uebernehmen(arbeit, felder, modus);
    auto wirksam = wirksame_konfiguration(modus, zeile.disziplin, arbeit.messmethode);
    if (!wirksam) return fehler(std::move(wirksam.error()));
    const auto gezeigt = felder.wert(feldname("leistung_orig_", arbeit.id));
    const auto vergleich = konflikt_pruefen(gesendet, gezeigt, kadu_kern::formatiere_leistung(arbeit.leistung, *wirksam));

    bool behalten = vergleich.art == Feldaenderung::Unveraendert;
    if (!behalten) {
      const std::string_view getrimmt = kadu_kern::trimme_eingabe(*gesendet);
      if (getrimmt.empty()) {
        arbeit.leistung.reset();
        arbeit.punkte.reset();
        arbeit.platzpunkte.reset();
        arbeit.erfasst_am.reset();
        kopie.geleert = true;
      } else {
        // Die wirksame Konfiguration: die Meldung zeigt die Grenzen mit den Stellen des Felds.
        auto wert = kadu_kern::lies_leistung(getrimmt, *wirksam);
        if (wert) {
          arbeit.leistung = *wert;
          arbeit.erfasst_am = stempel;
        } else {
          melden("error", "Ungültiger Wert für " + zeile.disziplin.name + ": " + std::string(getrimmt) + ". " +
                              wert.error());
          behalten = true;
        }
      }
      if (!behalten) {
        ++uebernommen;
        if (vergleich.art == Feldaenderung::UeberFremdenWert) {
          hinweise.push_back(zeile.disziplin.name + " (vorher " + vergleich.vorher + ")");
        }
      }
    }
    // Auch ein unveraenderter Sprint folgt den Stellen seiner (vielleicht neuen) Zeitnahme.
    auto gerundet = leistung_fuer_speicherung(arbeit.leistung, modus, zeile.disziplin, arbeit.messmethode);
    if (!gerundet) return fehler(std::move(gerundet.error()));
    arbeit.leistung = *gerundet;
    kopien.push_back(std::move(kopie));
  }

  if (auto geschrieben = kopien_schreiben(verbindung, modus, kopien, quelle); !geschrieben) return geschrieben;
  if (auto ende = transaktion->commit(); !ende) return fehler(std::move(ende.error()));
  if (uebernommen == 0) {
    melden("info", std::string(KeineAenderungenText));
  } else {
    melden("success", kadu_kern::anzahl_text(uebernommen, "Ergebnis", "Ergebnisse") + " gespeichert.");
  }
  if (!hinweise.empty()) melden("info", std::string(FremdeWerteErsetztText) + verbunden(hinweise, "; "));
  return {};
}

Ergebnis<std::optional<Riegenspeicherung>> riegenformular_speichern(
    Verbindung& verbindung, const Datenablage& ablage, const kadu_kern::Wertungsmodus& modus, std::int64_t nummer,
    std::span<const Formularwert> formular, const Aenderungsquelle& quelle, const Melden& melden) {
  const Formularfelder felder(formular);
  auto transaktion = Transaktion::beginne(verbindung);
  if (!transaktion) return fehler(std::move(transaktion.error()));
  // In der Transaktion gelesen: eine inzwischen entfernte Teilnahme zaehlt nicht
  // mehr, ein inzwischen gespeicherter Wert schon.
  auto daten = riegendaten_laden(verbindung, nummer);
  if (!daten) return fehler(std::move(daten.error()));
  if (!*daten) return std::optional<Riegenspeicherung>();
  const Riegendaten& riege = **daten;
  auto konfiguration = disziplin_konfiguration(modus.wertungssystem, riege.disziplin);
  if (!konfiguration) return fehler(std::move(konfiguration.error()));
  // Eine Riege, eine Disziplin: die Regel gilt fuer jede Zeile.
  const kadu_kern::Erfassungsregel regel(**konfiguration, riege.disziplin.kategorie, modus);
  const std::optional<std::string> stempel = erfasst_am_jetzt(0.0, ablage);

  Riegenspeicherung ergebnis;
  std::vector<Arbeitskopie> kopien;
  std::vector<std::string> hinweise;
  for (const TeilnahmeMitSchueler& eintrag : riege.eintraege) {
    Teilnahme arbeit = eintrag.teilnahme;
    const Schueler& s = eintrag.schueler;
    const auto gesendet = felder.wert(feldname("leistung_", arbeit.id));
    messmethode_uebernehmen(arbeit, felder, modus);
    if (s.behinderungsklasse) {
      const auto prothese = felder.wert(feldname("ohne_sportprothese_", arbeit.id));
      if (prothese == "ja") {
        arbeit.ohne_sportprothese = true;
      } else if (prothese == "nein") {
        arbeit.ohne_sportprothese = false;
      } else if (prothese == "") {
        arbeit.ohne_sportprothese.reset();
      }
    }
    const auto gezeigt = felder.wert(feldname("leistung_orig_", arbeit.id));
    const auto vergleich = konflikt_pruefen(gesendet, gezeigt,
                                            kadu_kern::formatiere_leistung(arbeit.leistung, regel.wirksam(arbeit.messmethode)));

    if (vergleich.art != Feldaenderung::Unveraendert) {
      auto wert = regel.lies(*gesendet, arbeit.messmethode);
      if (wert) {
        if (vergleich.art == Feldaenderung::UeberFremdenWert) {
          hinweise.push_back(s.nachname + ", " + s.vorname + " (vorher " + vergleich.vorher + ")");
        }
        arbeit.leistung = *wert;
        arbeit.erfasst_am = *wert ? stempel : std::nullopt;
      } else {
        melden("error", "Ungültiger Wert für " + s.nachname + ", " + s.vorname + ": " + *gesendet + ". " + wert.error());
        ergebnis.fehlerhafte_eingaben[arbeit.id] = {*gesendet, wert.error()};
      }
    }
    arbeit.leistung = regel.zum_speichern(arbeit.leistung, arbeit.messmethode);
    kopien.push_back({eintrag.teilnahme, std::move(arbeit)});
  }
  if (!hinweise.empty()) melden("info", std::string(FremdeWerteErsetztText) + verbunden(hinweise, "; "));

  if (auto geschrieben = kopien_schreiben(verbindung, modus, kopien, quelle); !geschrieben) return fehler(geschrieben.error());
  // Nur der Abschluss; geoeffnet wird eine Riege hier nie wieder.
  if (felder.wert("aktion") == "abschliessen") {
    if (auto abgeschlossen =
            fuehre_sql_aus(verbindung, "UPDATE riege SET abgeschlossen = 1 WHERE id = ?1", {SqlWert{riege.riege.id}});
        !abgeschlossen) {
      return fehler(std::move(abgeschlossen.error()));
    }
  }
  if (auto ende = transaktion->commit(); !ende) return fehler(std::move(ende.error()));
  return std::optional<Riegenspeicherung>(std::move(ergebnis));
}

}  // namespace kadu_daten
