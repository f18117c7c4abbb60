#include "kadu-daten/erfassung/formulare.hpp"

#include "kadu-daten/erfassung/abfragen.hpp"
#include "kadu-daten/erfassung/konfiguration.hpp"
#include "kadu-daten/erfassung/wertungen.hpp"
#include "kadu-kern/erfassung.hpp"
#include "kadu-kern/leistung.hpp"
#include "kadu-kern/leistung_lesen.hpp"
#include "kadu-kern/modell.hpp"
#include "plattform/text/text.hpp"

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

// Die Marke, die die Seite fuer die Zeile sah, neben der gespeicherten; ohne lesbares
// Feld (eine Seite ohne Marken) nichts.
std::optional<Aenderungsmarken> marken_der_zeile(const Formularfelder& formular, const Teilnahme& gelesen) {
  const auto text = formular.wert(feldname("aenderung_", gelesen.id));
  if (!text) return std::nullopt;
  const auto gesehen = textregeln::lies_ganzzahl(*text);
  if (!gesehen) return std::nullopt;
  return Aenderungsmarken{*gesehen, gelesen.aenderung};
}

// Ob das Ergebnis der Zeile sich geaendert hat, seit die Seite es sah: dann sind ihre
// Messmethode und Prothesenangabe aelter als die gespeicherten.
bool marke_bewegt(const std::optional<Aenderungsmarken>& marken) {
  return marken && marken->gesehen != marken->gespeichert;
}

// "Müller, Anna 12,5 (deine Eingabe 12,8)"
std::string konflikt_notiz(std::string_view name, std::string_view vorher, std::string_view eingabe) {
  return std::string(name) + " " + std::string(vorher) + " (deine Eingabe " + std::string(eingabe) + ")";
}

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
                               std::string_view gespeichert, std::optional<Aenderungsmarken> marken) {
  if (!gesendet) return {Feldaenderung::Unveraendert, {}};
  if (!gezeigt && !marken) return {Feldaenderung::Geaendert, {}};
  const std::string_view neu = kadu_kern::trimme_eingabe(*gesendet);
  const std::string_view jetzt = kadu_kern::trimme_eingabe(gespeichert);
  const bool wie_gezeigt = gezeigt.has_value() && neu == kadu_kern::trimme_eingabe(*gezeigt);
  if (wie_gezeigt || neu == jetzt) return {Feldaenderung::Unveraendert, {}};
  const bool steht =
      marken ? marken->gesehen == marken->gespeichert : kadu_kern::trimme_eingabe(gezeigt.value_or("")) == jetzt;
  if (steht) return {Feldaenderung::Geaendert, {}};
  return {Feldaenderung::Konflikt, vorheriger_text(gespeichert)};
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
    const auto marken = marken_der_zeile(felder, zeile.teilnahme);
    if (!marke_bewegt(marken)) messmethode_uebernehmen(arbeit, felder, modus);
    auto wirksam = wirksame_konfiguration(modus, zeile.disziplin, arbeit.messmethode);
    if (!wirksam) return fehler(std::move(wirksam.error()));
    const auto gezeigt = felder.wert(feldname("leistung_orig_", arbeit.id));
    const auto vergleich =
        konflikt_pruefen(gesendet, gezeigt, kadu_kern::formatiere_leistung(arbeit.leistung, *wirksam), marken);

    bool behalten = vergleich.art == Feldaenderung::Unveraendert;
    if (vergleich.art == Feldaenderung::Konflikt) {
      hinweise.push_back(konflikt_notiz(zeile.disziplin.name, vergleich.vorher, kadu_kern::trimme_eingabe(*gesendet)));
      behalten = true;
    }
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
      if (!behalten) ++uebernommen;
    }
    // Auch ein unveraenderter Sprint folgt den Stellen seiner (vielleicht neuen) Zeitnahme.
    auto gerundet = leistung_fuer_speicherung(arbeit.leistung, modus, zeile.disziplin, arbeit.messmethode);
    if (!gerundet) return fehler(std::move(gerundet.error()));
    arbeit.leistung = *gerundet;
    kopien.push_back(std::move(kopie));
  }

  if (auto geschrieben = kopien_schreiben(verbindung, modus, kopien, quelle); !geschrieben) return geschrieben;
  if (auto ende = transaktion->commit(); !ende) return fehler(std::move(ende.error()));
  // Wer nur ueber fremde Werte schrieb, hat etwas geaendert: "Keine Aenderungen" waere falsch.
  if (uebernommen > 0) {
    melden("success", kadu_kern::anzahl_text(uebernommen, "Ergebnis", "Ergebnisse") + " gespeichert.");
  } else if (hinweise.empty()) {
    melden("info", std::string(KeineAenderungenText));
  }
  if (!hinweise.empty()) melden("error", std::string(FremdeWerteBleibenText) + verbunden(hinweise, "; "));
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
    const auto marken = marken_der_zeile(felder, eintrag.teilnahme);
    const bool bewegt = marke_bewegt(marken);
    if (!bewegt) messmethode_uebernehmen(arbeit, felder, modus);
    if (s.behinderungsklasse && !bewegt) {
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
    const std::string gespeichert = kadu_kern::formatiere_leistung(arbeit.leistung, regel.wirksam(arbeit.messmethode));
    const auto vergleich = konflikt_pruefen(gesendet, gezeigt, gespeichert, marken);

    if (vergleich.art == Feldaenderung::Konflikt) {
      const std::string getrimmt(kadu_kern::trimme_eingabe(*gesendet));
      hinweise.push_back(konflikt_notiz(s.nachname + ", " + s.vorname, vergleich.vorher, getrimmt));
      ergebnis.konflikte[arbeit.id] = {getrimmt, gespeichert};
    } else if (vergleich.art == Feldaenderung::Geaendert) {
      auto wert = regel.lies(*gesendet, arbeit.messmethode);
      if (wert) {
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
  if (!hinweise.empty()) melden("error", std::string(FremdeWerteBleibenText) + verbunden(hinweise, "; "));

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
