#include "kadu-server/seiten/erfassung.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>

#include "kadu-daten/erfassung/autosave.hpp"
#include "kadu-daten/erfassung/formulare.hpp"
#include "kadu-daten/erfassung/konfiguration.hpp"
#include "kadu-daten/erfassung/uebersicht.hpp"
#include "kadu-daten/riegen/riegenblaetter.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/leistung.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

constexpr std::string_view AndereVeranstaltungRiegeFormularText =
    "Nicht gespeichert: Diese Seite gehört zu einer anderen Veranstaltung als der inzwischen aktiven. Bitte die Riege "
    "neu öffnen und die Werte dort eintragen.";

// Die Uebersicht, mit einer Nummer darin die Suche nach dieser Riege.
Antwort zur_uebersicht(const Seite& seite, std::optional<std::int64_t> nummer) {
  std::optional<std::string> text;
  if (nummer) text = std::to_string(*nummer);
  return seite.weiterleiten_zu("erfassung.erfassung_suche", {{"nummer", text}});
}

// Die Seite einer Riege nach ihrer id: sie bleibt bei dieser Riege, wie die Riegen auch
// neu nummeriert werden.
Antwort zur_riege(const Seite& seite, std::int64_t riege_id) {
  return seite.weiterleiten_zu("erfassung.erfassung_riege_id", {{"riege_id", std::to_string(riege_id)}});
}

// Ein Satz oben auf der Seite, wenn die Riege inzwischen eine andere Nummer hat als
// die, mit der die Seite gebaut wurde: gedruckte Riegenblaetter tragen die alte.
std::string neue_nummer_text(std::int64_t nummer) {
  return "Diese Riege hat jetzt die Nummer " + std::to_string(nummer) + ".";
}

// Eine id, die ein Formular oder eine Seite sendet: fehlt sie, nichts; laesst sie sich
// nicht lesen, passt sie zu keiner Zeile (-1 ist keine id).
std::optional<std::int64_t> gesendete_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return textregeln::lies_ascii_ziffern(*text).value_or(-1);
}

Antwort erfassung_suche(Seite& seite) {
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  const auto suche = seite.suche();
  std::optional<std::int64_t> gesucht;
  if (const std::string* nummer = erster_wert(suche, "nummer")) gesucht = textregeln::lies_ganzzahl(*nummer);

  auto riegen = kadu_daten::lade_riegen(g->db);
  if (!riegen) return seite.fehler(riegen.error());
  kadu_daten::sortiere_riegen_nach_nummer(*riegen);

  Wert fehler = Wert::keins();
  if (gesucht) {
    const auto gefunden = std::find_if(riegen->begin(), riegen->end(),
                                       [&](const kadu_daten::Riege& r) { return r.nummer == *gesucht; });
    if (gefunden != riegen->end()) return zur_riege(seite, gefunden->id);
    fehler = Wert("Riege Nr. " + std::to_string(*gesucht) + " wurde nicht gefunden.");
  }

  auto kaesten = kadu_daten::riegenkaesten(g->db, *riegen, g->modus().wertungssystem);
  if (!kaesten) return seite.fehler(kaesten.error());
  Liste liste;
  Liste unplausibel;
  std::int64_t fertig = 0;
  for (const auto& kasten : *kaesten) {
    liste.push_back(Wert(Abbildung{{"nummer", Wert(kasten.nummer)},
                                   {"status", Wert(kadu_daten::riegen_status_wort(kasten.status))},
                                   {"status_text", Wert(kadu_daten::riegen_status_text(kasten.status))}}));
    if (kasten.unplausibel) unplausibel.push_back(Wert(kasten.nummer));
    if (kasten.fertig) ++fertig;
  }
  const auto gesamt = static_cast<std::int64_t>(kaesten->size());
  return seite.rendere("erfassung_suche.html", {
                                                   {"version", Wert(programmversion())},
                                                   {"fortschritt_gesamt", Wert(gesamt)},
                                                   {"fortschritt_fertig", Wert(fertig)},
                                                   {"fortschritt_prozent",
                                                    Wert(kadu_daten::fortschritt_prozent(fertig, gesamt))},
                                                   {"fehler", fehler},
                                                   {"riegen", Wert(std::move(liste))},
                                                   {"unplausible_riegen_nummern", Wert(std::move(unplausibel))},
                                               });
}

Wert optional_bool(const std::optional<bool>& wert) { return wert ? Wert(*wert) : Wert::keins(); }

using Abgelehnte = std::map<std::int64_t, kadu_daten::AbgelehnteEingabe>;
using Konflikte = std::map<std::int64_t, kadu_daten::KonfliktEingabe>;

// Was ein Formular beim Speichern nicht annahm; ein GET hat nichts davon.
struct Speicherausgang {
  bool gespeichert = false;
  Abgelehnte abgelehnt;
  Konflikte konflikte;
  // Die Nummer, mit der die gesendete Seite gebaut wurde.
  std::optional<std::int64_t> gezeigte_nummer;
};

kadu_daten::Ergebnis<Wert> eintrag_wert(const kadu_daten::TeilnahmeMitSchueler& eintrag,
                                        const kadu_daten::Disziplin& disziplin, const Wertungsmodus& modus,
                                        const Speicherausgang& ausgang) {
  const auto& t = eintrag.teilnahme;
  const auto& s = eintrag.schueler;
  auto wirksam = kadu_daten::wirksame_konfiguration(modus, disziplin, t.messmethode);
  if (!wirksam) return std::unexpected(std::move(wirksam.error()));
  std::string orig_text = kadu_kern::formatiere_leistung(t.leistung, *wirksam);
  const Abgelehnte& abgelehnt = ausgang.abgelehnt;
  const auto abgewiesen = abgelehnt.find(t.id);
  const auto konflikt = ausgang.konflikte.find(t.id);
  const Wert klasse = s.behinderungsklasse && *s.behinderungsklasse < kadu_kern::Behinderungsklassen.size()
                          ? Wert(kadu_kern::Behinderungsklassen[*s.behinderungsklasse])
                          : Wert::keins();
  return Wert(Abbildung{
      {"teilnahme", Wert(Abbildung{
                        {"id", Wert(t.id)},
                        {"aenderung", Wert(t.aenderung)},
                        {"schueler", Wert(Abbildung{{"id", Wert(s.id)},
                                                    {"nummer", Wert(s.nummer)},
                                                    {"nachname", Wert(s.nachname)},
                                                    {"vorname", Wert(s.vorname)},
                                                    {"behinderungsklasse", klasse}})},
                        {"messmethode", Wert(Abbildung{{"value", Wert(kadu_kern::text(t.messmethode))}})},
                        {"ohne_sportprothese", optional_bool(t.ohne_sportprothese)},
                    })},
      {"wert_text", abgewiesen != abgelehnt.end() ? Wert(abgewiesen->second.text) : Wert(orig_text)},
      {"orig_text", Wert(orig_text)},
      {"abgelehnt", Wert(abgewiesen != abgelehnt.end())},
      // Steht als Text in der Zeile, wie die Meldung des automatischen Speicherns.
      {"ablehnungsgrund", abgewiesen != abgelehnt.end() ? Wert(abgewiesen->second.grund) : Wert::keins()},
      // Ueber einem fremden Wert nicht geschrieben: das Skript nennt ihn in der Zeile.
      {"konflikt", konflikt != ausgang.konflikte.end() ? Wert(konflikt->second.text) : Wert::keins()},
      {"punkte", punkte_wert(t.punkte, t.platzpunkte)},
      {"eingabemaske", eingabemaske_wert(kadu_kern::eingabemaske_kopieren(*wirksam))},
  });
}

Antwort riege_zeigen(Seite& seite, const kadu_daten::Riegendaten& daten, const Wertungsmodus& modus,
                     const Speicherausgang& ausgang) {
  const auto& disziplin = daten.disziplin;
  auto wirksam = kadu_daten::wirksame_konfiguration(modus, disziplin, std::nullopt);
  if (!wirksam) return seite.fehler(wirksam.error());
  const auto format = kadu_kern::eingabeformat_beschreiben(modus.wertungssystem, disziplin.config_key, *wirksam);

  std::vector<std::optional<double>> werte;
  Liste eintraege;
  for (const auto& eintrag : daten.eintraege) {
    werte.push_back(eintrag.teilnahme.leistung);
    auto wert = eintrag_wert(eintrag, disziplin, modus, ausgang);
    if (!wert) return seite.fehler(wert.error());
    eintraege.push_back(std::move(*wert));
  }
  const auto status = kadu_daten::riegen_status(daten.riege.abgeschlossen, werte);
  Abbildung fehlerhafte;
  for (const auto& [id, eingabe] : ausgang.abgelehnt) fehlerhafte.setze(std::to_string(id), Wert(eingabe.text));
  const std::string beschreibung =
      kadu_daten::riegen_beschreibung(disziplin, daten.riege.klasse, daten.riege.kriterien, modus.wertungssystem);
  const bool umnummeriert = ausgang.gezeigte_nummer && *ausgang.gezeigte_nummer != daten.riege.nummer;
  return seite.rendere(
      "erfassung.html",
      {
          {"riege",
           Wert(Abbildung{
               {"id", Wert(daten.riege.id)},
               {"nummer", Wert(daten.riege.nummer)},
               {"status", Wert(kadu_daten::riegen_status_wort(status))},
               {"status_text", Wert(kadu_daten::riegen_status_text(status))},
               {"druck_beschreibung", Wert(beschreibung)},
               {"abgeschlossen", Wert(daten.riege.abgeschlossen)},
               {"disziplin", Wert(Abbildung{{"id", Wert(disziplin.id)},
                                            {"name", Wert(disziplin.name)},
                                            {"kategorie", Wert(Abbildung{{"value", Wert(kadu_kern::text(
                                                                                       disziplin.kategorie))}})}})},
           })},
          {"eintraege", Wert(std::move(eintraege))},
          {"eingabe_info", eingabeformat_wert(format)},
          {"gespeichert", Wert(ausgang.gespeichert)},
          {"zeige_messmethode", Wert(modus.wertungssystem == kadu_kern::Wertungssystem::wettkampf)},
          {"fehlerhafte_eingaben", Wert(std::move(fehlerhafte))},
          // Ob ein Wert ueber einem fremden nicht geschrieben wurde; welcher, steht in seiner Zeile.
          {"konflikte", Wert(!ausgang.konflikte.empty())},
          {"neue_nummer", umnummeriert ? Wert(neue_nummer_text(daten.riege.nummer)) : Wert::keins()},
          {"version", Wert(programmversion())},
      });
}

// Speichert das Formular der gewaehlten Riege und zeigt sie wieder; gibt es die Riege
// nicht mehr, sagt die Uebersicht es mit den nicht gespeicherten Werten.
Antwort riegenformular_beantworten(Seite& seite, const kadu_daten::Riegenwahl& wahl, const Formularpaare& formular,
                                   std::optional<std::int64_t> suche_nummer) {
  if (auto fremd = formular_fremder_veranstaltung(seite, formular, AndereVeranstaltungRiegeFormularText,
                                                  [&] { return zur_uebersicht(seite, std::nullopt); })) {
    return std::move(*fremd);
  }
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto gespeichert = kadu_daten::riegenformular_speichern(
      g->db, seite.zustand().datenablage, g->modus(), wahl, formular, seite.aenderungsquelle(),
      [&seite](std::string_view kategorie, std::string text) { seite.flash(kategorie, std::move(text)); });
  if (!gespeichert) return seite.fehler(gespeichert.error());
  // Die Meldung nennt, was nicht gespeichert ist; unter der Nummer steht keine oder eine andere Riege.
  if (!*gespeichert) return zur_uebersicht(seite, std::nullopt);
  // Neu geladen, damit die Seite zeigt, was jetzt gespeichert ist.
  auto neu = kadu_daten::riegendaten_laden(g->db, wahl);
  if (!neu) return seite.fehler(neu.error());
  if (!*neu) return zur_uebersicht(seite, suche_nummer);
  return riege_zeigen(seite, **neu, g->modus(),
                      {true, std::move((*gespeichert)->fehlerhafte_eingaben), std::move((*gespeichert)->konflikte),
                       gesendete_id(kadu_daten::formularwert(formular, "riege_nummer"))});
}

// Nach der Nummer: getippte Nummern, die Kaesten der Uebersicht und gedruckte Blaetter
// fuehren zur Seite der Riege, die sie jetzt traegt. Ein Formular einer Seite von vor
// den ids speichert weiter in die Riege mit der Nummer.
Antwort erfassung_riege(Seite& seite) {
  auto gelesen = formular_bei_post(seite);
  if (!gelesen) return std::move(gelesen.error());
  const std::optional<Formularpaare>& formular = *gelesen;
  const auto nummer = seite.id("nummer");
  if (!nummer) return seite_nicht_gefunden();
  if (formular) return riegenformular_beantworten(seite, kadu_daten::Riegenwahl::nach_nummer(*nummer), *formular, *nummer);
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto riege = kadu_daten::riege_laden(g->db, *nummer);
  if (!riege) return seite.fehler(riege.error());
  if (!*riege) return zur_uebersicht(seite, *nummer);
  return zur_riege(seite, (*riege)->riege.id);
}

// Nach der id: die Seite, ihr Formular und ihr automatisches Speichern meinen immer die
// Riege, fuer die die Seite gebaut wurde, welche Nummer sie inzwischen auch hat.
Antwort erfassung_riege_id(Seite& seite) {
  auto gelesen = formular_bei_post(seite);
  if (!gelesen) return std::move(gelesen.error());
  const std::optional<Formularpaare>& formular = *gelesen;
  const auto riege_id = seite.id("riege_id");
  if (!riege_id) return seite_nicht_gefunden();
  if (formular) {
    const auto disziplin_id = gesendete_id(kadu_daten::formularwert(*formular, "disziplin_id"));
    return riegenformular_beantworten(seite, kadu_daten::Riegenwahl::nach_id(*riege_id, disziplin_id), *formular,
                                      std::nullopt);
  }
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto daten = kadu_daten::riegendaten_laden(g->db, kadu_daten::Riegenwahl::nach_id(*riege_id));
  if (!daten) return seite.fehler(daten.error());
  if (!*daten) {
    seite.flash("error", std::string(kadu_daten::RiegeGibtEsNichtText));
    return zur_uebersicht(seite, std::nullopt);
  }
  return riege_zeigen(seite, **daten, g->modus(), {});
}

// Das automatische Speichern einer Riege, nach Nummer oder id gewaehlt.
Antwort riege_autosave(Seite& seite, const std::function<kadu_daten::Riegenwahl(const kadu_daten::AutosaveEingabe&)>& wahl) {
  // Die Veranstaltung zuerst: dieselbe Nummer oder id ist in einer anderen eine andere Riege.
  auto eingabe = autosave_eingabe(seite, AndereVeranstaltungRiegeText);
  if (!eingabe) return std::move(eingabe.error());
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  // Nur die Riege: ob die Teilnahme zu ihr gehoert, prueft das Speichern mit einer Abfrage.
  auto daten = kadu_daten::riege_laden(g->db, wahl(*eingabe));
  if (!daten) return seite.fehler(daten.error());
  if (!*daten) return fehlt_antwort(Fehlt::Riege, RiegeNichtGefundenText);
  return autosave_beantworten(
      seite, g->db, {kadu_daten::VonRiegenseite{std::move(**daten)}, std::move(*eingabe), g->modus(), seite.aenderungsquelle()});
}

Antwort erfassung_riege_autosave(Seite& seite) {
  const auto nummer = seite.id("nummer");
  if (!nummer) return seite_nicht_gefunden();
  return riege_autosave(seite, [&](const kadu_daten::AutosaveEingabe& e) {
    return kadu_daten::Riegenwahl::nach_nummer(*nummer, e.disziplin_id);
  });
}

Antwort erfassung_riege_id_autosave(Seite& seite) {
  const auto riege_id = seite.id("riege_id");
  if (!riege_id) return seite_nicht_gefunden();
  return riege_autosave(seite, [&](const kadu_daten::AutosaveEingabe& e) {
    return kadu_daten::Riegenwahl::nach_id(*riege_id, e.disziplin_id);
  });
}

}  // namespace

std::vector<Route> erfassung_routen() {
  return {
      {.endpunkt = "erfassung.erfassung_suche",
       .regeln = {"/erfassung"},
       .methoden = {"GET"},
       .handler = erfassung_suche},
      {.endpunkt = "erfassung.erfassung_riege",
       .regeln = {"/erfassung/<int:nummer>"},
       .methoden = {"GET", "POST"},
       .koerper_klein_bis = RiegenformularKleinBis,
       .handler = erfassung_riege},
      {.endpunkt = "erfassung.erfassung_riege_autosave",
       .regeln = {"/erfassung/<int:nummer>/autosave"},
       .methoden = {"POST"},
       .koerpergrenze = AutosaveKoerpergrenze,
       .handler = erfassung_riege_autosave},
      {.endpunkt = "erfassung.erfassung_riege_id",
       .regeln = {"/erfassung/riege/<int:riege_id>"},
       .methoden = {"GET", "POST"},
       .koerper_klein_bis = RiegenformularKleinBis,
       .handler = erfassung_riege_id},
      {.endpunkt = "erfassung.erfassung_riege_id_autosave",
       .regeln = {"/erfassung/riege/<int:riege_id>/autosave"},
       .methoden = {"POST"},
       .koerpergrenze = AutosaveKoerpergrenze,
       .handler = erfassung_riege_id_autosave},
  };
}

}  // namespace kadu_server::seiten
