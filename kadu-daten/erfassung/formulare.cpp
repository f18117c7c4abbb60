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
  // Die ids der Zeilen: jedes Feld "leistung_<ziffern>", je einmal, aufsteigend.
  std::vector<std::int64_t> zeilen() const {
    constexpr std::string_view Praefix = "leistung_";
    std::vector<std::int64_t> ids;
    auto treffer = std::lower_bound(nach_name_.begin(), nach_name_.end(), Praefix,
                                    [](const Formularwert* p, std::string_view n) { return p->first < n; });
    for (; treffer != nach_name_.end() && std::string_view((*treffer)->first).starts_with(Praefix); ++treffer) {
      if (const auto id = textregeln::lies_ascii_ziffern(std::string_view((*treffer)->first).substr(Praefix.size()))) {
        ids.push_back(*id);
      }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

 private:
  std::vector<const Formularwert*> nach_name_;
};

// Die Marke, die die Seite fuer die Zeile sah, neben der gespeicherten; ohne Feld (eine
// Seite ohne Marken) nichts. Ein Feld, das sich nicht lesen laesst, sah keine Marke:
// wie im automatischen Speichern wird darueber nie geschrieben.
std::optional<Aenderungsmarken> marken_der_zeile(const Formularfelder& formular, const Teilnahme& gelesen) {
  const auto text = formular.wert(feldname("aenderung_", gelesen.id));
  if (!text) return std::nullopt;
  return Aenderungsmarken{textregeln::lies_ganzzahl(*text), gelesen.aenderung};
}

// Ob das Ergebnis der Zeile sich geaendert hat, seit die Seite es sah: dann sind ihre
// Messmethode und Prothesenangabe aelter als die gespeicherten.
bool marke_bewegt(const std::optional<Aenderungsmarken>& marken) {
  return marken && marken->gesehen != marken->gespeichert;
}

// Was die Zeile ueber den Wert sagt, seit die Seite ihn sah: geaendert, unberuehrt
// oder ueber einem fremden Wert. Der gespeicherte Wert steht in der gespeicherten
// Zeitnahme (in der die Seite ihn zeigte) und in der, die das Formular sendet.
Feldvergleich zeile_vergleichen(const Formularfelder& felder, const Teilnahme& gelesen,
                                const std::optional<Aenderungsmarken>& marken,
                                const kadu_kern::DisziplinKonfiguration& wie_gezeigt,
                                const kadu_kern::DisziplinKonfiguration& wie_gesendet) {
  const auto gesendet = felder.wert(feldname("leistung_", gelesen.id));
  const auto gezeigt = felder.wert(feldname("leistung_orig_", gelesen.id));
  const std::string gespeichert = kadu_kern::formatiere_leistung(gelesen.leistung, wie_gezeigt);
  const std::string umgestellt = kadu_kern::formatiere_leistung(gelesen.leistung, wie_gesendet);
  return konflikt_pruefen(gesendet, gezeigt, gespeichert, marken, umgestellt);
}

// Eine Zeile, die nicht geschrieben wird, weil es ihre Teilnahme nicht mehr gibt, mit
// dem getippten Wert; unberuehrt (gesendet wie gezeigt) nichts, denn verloren geht dann nichts.
std::optional<std::string> getippt_ohne_teilnahme(const Formularfelder& felder, std::int64_t teilnahme_id) {
  const auto gesendet = felder.wert(feldname("leistung_", teilnahme_id));
  if (!gesendet) return std::nullopt;
  const std::string_view getippt = kadu_kern::trimme_eingabe(*gesendet);
  const auto gezeigt = felder.wert(feldname("leistung_orig_", teilnahme_id));
  if (getippt == kadu_kern::trimme_eingabe(gezeigt.value_or(""))) return std::nullopt;
  return getippt.empty() ? std::string("leer") : std::string(getippt);
}

std::string_view prothese_text(std::optional<bool> ohne_sportprothese) {
  if (!ohne_sportprothese) return "noch nicht festgelegt";
  return *ohne_sportprothese ? "ja" : "nein";
}

// Die Prothesenangabe, die das Formular fuer die Zeile sendet, als Text wie
// `prothese_text`; nichts ohne Feld oder ohne lesbaren Wert.
std::optional<std::string_view> prothese_des_formulars(const Formularfelder& formular, std::int64_t teilnahme_id) {
  const auto text = formular.wert(feldname("ohne_sportprothese_", teilnahme_id));
  if (text == "ja") return prothese_text(true);
  if (text == "nein") return prothese_text(false);
  if (text == "") return prothese_text(std::nullopt);
  return std::nullopt;
}

// Ein Konflikt nennt neben den Werten, worin sich Zeitnahme und Prothesenangabe des
// Formulars vom Gespeicherten unterscheiden: auch sie hat das andere Geraet vielleicht
// geaendert, und sie bleiben wie gespeichert. "Müller, Anna 12,5, Messmethode
// elektronisch (deine Eingabe 12,8, manuell)"
std::string konflikt_notiz(std::string_view name, std::string_view vorher, std::string_view eingabe,
                           const Teilnahme& gespeichert, kadu_kern::Messmethode methode,
                           std::optional<std::string_view> prothese = std::nullopt) {
  std::string stand(vorher);
  std::string eigen(eingabe);
  if (methode != gespeichert.messmethode) {
    stand += ", Messmethode " + std::string(kadu_kern::text(gespeichert.messmethode));
    eigen += ", " + std::string(kadu_kern::text(methode));
  }
  if (const auto gespeichert_text = prothese_text(gespeichert.ohne_sportprothese);
      prothese && *prothese != gespeichert_text) {
    stand += ", ohne Sportprothese " + std::string(gespeichert_text);
    eigen += ", ohne Sportprothese " + std::string(*prothese);
  }
  return std::string(name) + " " + stand + " (deine Eingabe " + eigen + ")";
}

// Die Zeitnahme aus dem Formular, nur genau "manuell" oder "elektronisch" und nie im
// Wettbewerb; sonst bleibt die gespeicherte.
kadu_kern::Messmethode messmethode_des_formulars(const Teilnahme& gelesen, const Formularfelder& formular,
                                                 const kadu_kern::Wertungsmodus& modus) {
  if (modus.wertungssystem == kadu_kern::Wertungssystem::wettbewerb) return gelesen.messmethode;
  const auto text = formular.wert(feldname("messmethode_", gelesen.id));
  if (!text) return gelesen.messmethode;
  return messmethode_aus_anfrage(*text).value_or(gelesen.messmethode);
}

// Die Prothesenangabe aus dem Formular: "ja", "nein" oder leer (nicht festgelegt); sonst bleibt sie.
void prothese_uebernehmen(Teilnahme& arbeit, const Formularfelder& formular) {
  const auto prothese = formular.wert(feldname("ohne_sportprothese_", arbeit.id));
  if (prothese == "ja") {
    arbeit.ohne_sportprothese = true;
  } else if (prothese == "nein") {
    arbeit.ohne_sportprothese = false;
  } else if (prothese == "") {
    arbeit.ohne_sportprothese.reset();
  }
}

}  // namespace

std::optional<std::string> formularwert(std::span<const Formularwert> paare, std::string_view name) {
  const auto paar = std::find_if(paare.begin(), paare.end(), [&](const Formularwert& p) { return p.first == name; });
  if (paar == paare.end()) return std::nullopt;
  return paar->second;
}

Feldvergleich konflikt_pruefen(std::optional<std::string_view> gesendet, std::optional<std::string_view> gezeigt,
                               std::string_view gespeichert, std::optional<Aenderungsmarken> marken,
                               std::optional<std::string_view> umgestellt) {
  if (!gesendet) return {Feldaenderung::Unveraendert, {}};
  if (!gezeigt && !marken) return {Feldaenderung::Geaendert, {}};
  const std::string_view neu = kadu_kern::trimme_eingabe(*gesendet);
  const std::string_view jetzt = kadu_kern::trimme_eingabe(gespeichert);
  const bool wie_gezeigt = gezeigt.has_value() && neu == kadu_kern::trimme_eingabe(*gezeigt);
  const bool schon_gespeichert = neu == jetzt || (umgestellt && neu == kadu_kern::trimme_eingabe(*umgestellt));
  if (wie_gezeigt || schon_gespeichert) return {Feldaenderung::Unveraendert, {}};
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
    const kadu_kern::Messmethode methode = messmethode_des_formulars(zeile.teilnahme, felder, modus);
    auto wie_gezeigt = wirksame_konfiguration(modus, zeile.disziplin, zeile.teilnahme.messmethode);
    if (!wie_gezeigt) return fehler(std::move(wie_gezeigt.error()));
    auto wirksam = wirksame_konfiguration(modus, zeile.disziplin, methode);
    if (!wirksam) return fehler(std::move(wirksam.error()));
    const auto vergleich = zeile_vergleichen(felder, zeile.teilnahme, marken, *wie_gezeigt, *wirksam);
    // Seit die Seite die Zeile sah, hat ein anderes Geraet sie geaendert: auch ihre
    // Zeitnahme im Formular ist aelter als die gespeicherte.
    if (!marke_bewegt(marken) && vergleich.art != Feldaenderung::Konflikt) arbeit.messmethode = methode;

    bool behalten = vergleich.art == Feldaenderung::Unveraendert;
    if (vergleich.art == Feldaenderung::Konflikt) {
      hinweise.push_back(konflikt_notiz(zeile.disziplin.name, vergleich.vorher, kadu_kern::trimme_eingabe(*gesendet),
                                        zeile.teilnahme, methode));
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

  // Getippt fuer eine Teilnahme, die ihm inzwischen nicht mehr gehoert (umgeteilt, die Riegen geloescht).
  std::vector<std::string> ohne_teilnahme;
  for (const std::int64_t id : felder.zeilen()) {
    const bool gefunden = std::any_of(zeilen->begin(), zeilen->end(),
                                      [&](const TeilnahmeMitRiege& z) { return z.teilnahme.id == id; });
    if (gefunden) continue;
    if (auto getippt = getippt_ohne_teilnahme(felder, id)) ohne_teilnahme.push_back(std::move(*getippt));
  }
  if (!ohne_teilnahme.empty()) {
    if (auto schueler = schueler_mit_ids(verbindung, std::array{schueler_id}); schueler && !schueler->empty()) {
      const std::string name = schueler->front().nachname + ", " + schueler->front().vorname + " ";
      for (std::string& getippt : ohne_teilnahme) getippt.insert(0, name);
    }
  }

  if (auto geschrieben = kopien_schreiben(verbindung, modus, kopien, quelle); !geschrieben) return geschrieben;
  if (auto ende = transaktion->commit(); !ende) return fehler(std::move(ende.error()));
  // Wer nur ueber fremde Werte schrieb, hat etwas geaendert: "Keine Aenderungen" waere falsch.
  if (uebernommen > 0) {
    melden("success", kadu_kern::anzahl_text(uebernommen, "Ergebnis", "Ergebnisse") + " gespeichert.");
  } else if (hinweise.empty() && ohne_teilnahme.empty()) {
    melden("info", std::string(KeineAenderungenText));
  }
  if (!hinweise.empty()) melden("error", std::string(FremdeWerteBleibenText) + verbunden(hinweise, "; "));
  if (!ohne_teilnahme.empty()) melden("error", std::string(TeilnahmenFehlenText) + verbunden(ohne_teilnahme, "; "));
  return {};
}

namespace {

// Die Namen der Teilnehmer, die ein Formular fuer seine Zeilen nennt ("schueler_<id>"),
// fuer die Meldung ueber Werte, die nicht geschrieben wurden; ein unbekannter fehlt. Eine
// Seite von vorher nennt keinen: dann der Teilnehmer der Teilnahme, solange es sie gibt.
Ergebnis<std::map<std::int64_t, std::string>> gesendete_namen(Verbindung& verbindung, const Formularfelder& felder,
                                                              std::span<const std::int64_t> teilnahme_ids) {
  std::map<std::int64_t, std::int64_t> schueler_je_zeile;
  std::vector<std::int64_t> schueler_ids;
  for (const std::int64_t id : teilnahme_ids) {
    const auto text = felder.wert(feldname("schueler_", id));
    std::int64_t schueler_id = 0;
    if (text) {
      const auto gelesen = textregeln::lies_ascii_ziffern(*text);
      if (!gelesen) continue;
      schueler_id = *gelesen;
    } else {
      const std::array<SqlWert, 1> teilnahme_id{SqlWert{id}};
      auto teilnahme = lade_teilnahmen(verbindung, "SELECT * FROM teilnahme WHERE id = ?1", teilnahme_id);
      if (!teilnahme) return fehler(std::move(teilnahme.error()));
      if (teilnahme->empty()) continue;
      schueler_id = teilnahme->front().schueler_id;
    }
    schueler_je_zeile[id] = schueler_id;
    schueler_ids.push_back(schueler_id);
  }
  std::map<std::int64_t, std::string> namen;
  if (schueler_ids.empty()) return namen;
  auto schueler = schueler_mit_ids(verbindung, schueler_ids);
  if (!schueler) return fehler(std::move(schueler.error()));
  for (const auto& [teilnahme_id, schueler_id] : schueler_je_zeile) {
    const auto s = std::find_if(schueler->begin(), schueler->end(), [&](const Schueler& x) { return x.id == schueler_id; });
    if (s != schueler->end()) namen[teilnahme_id] = s->nachname + ", " + s->vorname;
  }
  return namen;
}

// "Müller, Anna 12,5; (Teilnehmer unbekannt) 9,9" fuer die getippten Werte dieser Zeilen.
Ergebnis<std::string> werte_ohne_teilnahme(Verbindung& verbindung, const Formularfelder& felder,
                                           std::span<const std::int64_t> teilnahme_ids) {
  auto namen = gesendete_namen(verbindung, felder, teilnahme_ids);
  if (!namen) return fehler(std::move(namen.error()));
  std::vector<std::string> teile;
  for (const std::int64_t id : teilnahme_ids) {
    const auto getippt = getippt_ohne_teilnahme(felder, id);
    if (!getippt) continue;
    const auto name = namen->find(id);
    teile.push_back((name != namen->end() ? name->second : std::string(UnbekannterTeilnehmerText)) + " " + *getippt);
  }
  return verbunden(teile, "; ");
}

// Das Formular schreibt nichts in die Riege (es gibt sie nicht mehr, oder ihre Nummer
// traegt eine andere): die Meldung nennt den Grund und die getippten Werte.
Ergebnis<void> riege_nicht_gespeichert(Verbindung& verbindung, const Formularfelder& felder,
                                       std::span<const std::int64_t> zeilen, std::string_view grund,
                                       const Melden& melden) {
  auto werte = werte_ohne_teilnahme(verbindung, felder, zeilen);
  if (!werte) return fehler(std::move(werte.error()));
  melden("error", std::string(NichtGespeichertText) + std::string(grund) +
                      (werte->empty() ? std::string() : std::string(RiegeFehltWerteText) + *werte + "."));
  return {};
}

// Ob die Zeile des Formulars noch diese Teilnahme meint: ohne "schueler_<id>" (eine
// Seite von vorher) ja, sonst nur mit dem Teilnehmer der Teilnahme.
bool meint_diese_teilnahme(const Formularfelder& felder, const TeilnahmeMitSchueler& eintrag) {
  const auto text = felder.wert(feldname("schueler_", eintrag.teilnahme.id));
  if (!text) return true;
  return textregeln::lies_ascii_ziffern(*text) == eintrag.teilnahme.schueler_id;
}

}  // namespace

Ergebnis<std::optional<Riegenspeicherung>> riegenformular_speichern(
    Verbindung& verbindung, const Datenablage& ablage, const kadu_kern::Wertungsmodus& modus, const Riegenwahl& wahl,
    std::span<const Formularwert> formular, const Aenderungsquelle& quelle, const Melden& melden) {
  const Formularfelder felder(formular);
  auto transaktion = Transaktion::beginne(verbindung);
  if (!transaktion) return fehler(std::move(transaktion.error()));
  // In der Transaktion gelesen: eine inzwischen entfernte Teilnahme zaehlt nicht
  // mehr, ein inzwischen gespeicherter Wert schon.
  auto daten = riegendaten_laden(verbindung, wahl);
  if (!daten) return fehler(std::move(daten.error()));
  const std::vector<std::int64_t> zeilen = felder.zeilen();
  if (!*daten) {
    if (auto gemeldet = riege_nicht_gespeichert(verbindung, felder, zeilen, RiegeGibtEsNichtText, melden); !gemeldet) {
      return fehler(std::move(gemeldet.error()));
    }
    return std::optional<Riegenspeicherung>();
  }
  const Riegendaten& riege = **daten;
  const auto in_riege = [&](std::int64_t id) {
    return std::any_of(riege.eintraege.begin(), riege.eintraege.end(),
                       [&](const TeilnahmeMitSchueler& e) { return e.teilnahme.id == id; });
  };
  const auto gehoert_zur_riege = [&](std::int64_t id) {
    return std::any_of(riege.eintraege.begin(), riege.eintraege.end(), [&](const TeilnahmeMitSchueler& e) {
      return e.teilnahme.id == id && meint_diese_teilnahme(felder, e);
    });
  };
  // Keine gesendete Zeile gehoert zur Riege: die Seite ist die einer anderen (nach der
  // Nummer von vor dem Neunummerieren, nach der id das Formular einer anderen Riege).
  // Sie schreibt nichts hinein und schliesst sie nicht ab, ob ihre Zeilen Werte tragen
  // oder nicht; eine Seite ganz ohne Zeilen (eine leere Riege) schliesst ab.
  if (!zeilen.empty() && std::none_of(zeilen.begin(), zeilen.end(), gehoert_zur_riege)) {
    const std::string_view grund = wahl.nach == Riegenwahl::Nach::Nummer ? NummerAndererRiegeText : AndereRiegeText;
    if (auto gemeldet = riege_nicht_gespeichert(verbindung, felder, zeilen, grund, melden); !gemeldet) {
      return fehler(std::move(gemeldet.error()));
    }
    return std::optional<Riegenspeicherung>();
  }
  auto konfiguration = disziplin_konfiguration(modus.wertungssystem, riege.disziplin);
  if (!konfiguration) return fehler(std::move(konfiguration.error()));
  // Eine Riege, eine Disziplin: die Regel gilt fuer jede Zeile.
  const kadu_kern::Erfassungsregel regel(**konfiguration, riege.disziplin.kategorie, modus);
  const std::optional<std::string> stempel = erfasst_am_jetzt(0.0, ablage);

  Riegenspeicherung ergebnis;
  std::vector<Arbeitskopie> kopien;
  std::vector<std::string> hinweise;
  std::vector<std::int64_t> ohne_teilnahme;
  for (const TeilnahmeMitSchueler& eintrag : riege.eintraege) {
    Teilnahme arbeit = eintrag.teilnahme;
    const Schueler& s = eintrag.schueler;
    // Die id traegt inzwischen die Teilnahme eines anderen: die Zeile bleibt, wie sie ist.
    if (!meint_diese_teilnahme(felder, eintrag)) {
      ohne_teilnahme.push_back(arbeit.id);
      arbeit.leistung = regel.zum_speichern(arbeit.leistung, arbeit.messmethode);
      kopien.push_back({eintrag.teilnahme, std::move(arbeit)});
      continue;
    }
    const auto gesendet = felder.wert(feldname("leistung_", arbeit.id));
    const auto marken = marken_der_zeile(felder, eintrag.teilnahme);
    const kadu_kern::Messmethode methode = messmethode_des_formulars(eintrag.teilnahme, felder, modus);
    const auto vergleich =
        zeile_vergleichen(felder, eintrag.teilnahme, marken, regel.wirksam(arbeit.messmethode), regel.wirksam(methode));
    // Ueber einem fremden Wert, oder seit die Seite die Zeile sah, geaendert: auch ihre
    // Zeitnahme und Prothesenangabe im Formular sind aelter als die gespeicherten.
    if (!marke_bewegt(marken) && vergleich.art != Feldaenderung::Konflikt) {
      arbeit.messmethode = methode;
      if (s.behinderungsklasse) prothese_uebernehmen(arbeit, felder);
    }

    if (vergleich.art == Feldaenderung::Konflikt) {
      const std::string getrimmt(kadu_kern::trimme_eingabe(*gesendet));
      hinweise.push_back(konflikt_notiz(
          s.nachname + ", " + s.vorname, vergleich.vorher, getrimmt, eintrag.teilnahme, methode,
          s.behinderungsklasse ? prothese_des_formulars(felder, arbeit.id) : std::nullopt));
      const std::string gespeichert =
          kadu_kern::formatiere_leistung(arbeit.leistung, regel.wirksam(arbeit.messmethode));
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
  // Zeilen des Formulars, deren Teilnahme nicht (mehr) in der Riege steht.
  for (const std::int64_t id : zeilen) {
    if (!in_riege(id)) ohne_teilnahme.push_back(id);
  }
  if (!hinweise.empty()) melden("error", std::string(FremdeWerteBleibenText) + verbunden(hinweise, "; "));
  auto fehlend = werte_ohne_teilnahme(verbindung, felder, ohne_teilnahme);
  if (!fehlend) return fehler(std::move(fehlend.error()));
  if (!fehlend->empty()) melden("error", std::string(TeilnahmenFehlenText) + *fehlend);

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
