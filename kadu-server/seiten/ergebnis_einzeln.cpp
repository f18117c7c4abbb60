/*
 * Shows all results of one participant on a page, saves them as a form and accepts single values
 * by autosave. The query string says where the page was opened from; it is read into a Rueckweg,
 * which yields both the link back and the page's own address, so the origin survives a save. On a
 * POST the event check comes before any database access, then the participant is loaded, the form
 * stored and the browser redirected to the same page. A GET skips the saving and renders the rows.
 */
#include "kadu-server/seiten/ergebnis_einzeln.hpp"

#include <nlohmann/json.hpp>

#include "kadu-daten/erfassung/formulare.hpp"
#include "kadu-daten/erfassung/konfiguration.hpp"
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

// Text for the full form only; autosave answers with a different one.
constexpr std::string_view AndereVeranstaltungFormularText =
    "Nicht gespeichert: Diese Seite gehört zu einer anderen Veranstaltung als der inzwischen aktiven.";

// Keeps an absent text distinct from an empty one: the first becomes the none value, the second
// stays "".
Wert text_oder_none(const std::optional<std::string>& text) { return text ? Wert(*text) : Wert::keins(); }

// Woher die Seite geoeffnet wurde; alles ausser genau "riegen" und "urkunden" ist die Teilnehmerliste.
std::string herkunft_aus(const std::string* von) {
  // Request text is returned only when it equals a known word, so links built from it cannot carry
  // anything else.
  if (von != nullptr && (*von == "riegen" || *von == "urkunden")) return *von;
  return "schueler";
}

// Was der Suchteil ueber den Rueckweg sagt, schon auf die Herkunft bezogen.
struct Rueckweg {
  // One of "riegen", "urkunden" and "schueler"; the choice of the way back relies on it.
  std::string von;
  std::optional<std::int64_t> riege;      // nur bei "riegen"
  std::optional<std::string> klasse;      // nur bei "urkunden", auch leer
  std::optional<std::string> urkundentyp;  // nur bei "urkunden", auch leer
};

// Parameters that do not fit the origin are dropped: von=riegen with riege=7 and klasse=5a gives
// riege 7 and no klasse.
Rueckweg rueckweg_lesen(const Formularpaare& suche) {
  Rueckweg weg;
  weg.von = herkunft_aus(erster_wert(suche, "von"));
  if (weg.von == "riegen") {
    // Without this parameter riege stays empty, and the way back then has no anchor.
    if (const std::string* riege = erster_wert(suche, "riege")) weg.riege = textregeln::lies_ganzzahl(*riege);
  } else if (weg.von == "urkunden") {
    if (const std::string* klasse = erster_wert(suche, "klasse")) weg.klasse = *klasse;
    if (const std::string* typ = erster_wert(suche, "urkundentyp")) weg.urkundentyp = *typ;
  }
  return weg;
}

// Nur nicht leere Filter gehen weiter, damit die Urkundenuebersicht mit denselben oeffnet.
std::optional<std::string> nicht_leer(const std::optional<std::string>& text) {
  // "5a" stays "5a", while "" and an absent text both become nullopt.
  return text && !text->empty() ? text : std::nullopt;
}

// Leads back to the entry the user came from: riege 7 gives the anchor "riege-7", and participant
// 12 from the list gives "schueler-12". An address that cannot be built is returned as an error
// instead of a text.
std::expected<std::string, UrlFehler> zurueck_url(const Seite& seite, const Rueckweg& weg, std::int64_t schueler_id) {
  if (weg.von == "riegen") {
    std::optional<std::string> anker;
    if (weg.riege) anker = "riege-" + std::to_string(*weg.riege);
    return seite.url("riegen.riegen_druckansicht", {{"_anchor", anker}});
  }
  if (weg.von == "urkunden") {
    return seite.url("urkunden.urkunden_uebersicht",
                     {{"klasse", nicht_leer(weg.klasse)}, {"urkundentyp", nicht_leer(weg.urkundentyp)}});
  }
  return seite.url("schueler.schueler_uebersicht", {{"_anchor", "schueler-" + std::to_string(schueler_id)}});
}

// Die Seite selbst mit ihrer Herkunft: Ziel des Formulars und der Weiterleitung danach.
std::expected<std::string, UrlFehler> ergebnisseite_url(const Seite& seite, std::int64_t schueler_id,
                                                        const Rueckweg& weg) {
  // Participant 12 opened from riege 7 gives schueler_id 12, von "riegen" and riege 7. The names
  // must match those rueckweg_lesen looks for, otherwise the origin is lost after saving.
  UrlParameter parameter{{"schueler_id", std::to_string(schueler_id)}, {"von", weg.von}};
  // Needs no check of the origin, since riege is only filled when von is "riegen".
  if (weg.riege) parameter.emplace_back("riege", std::to_string(*weg.riege));
  if (weg.von == "urkunden") {
    parameter.emplace_back("klasse", nicht_leer(weg.klasse));
    parameter.emplace_back("urkundentyp", nicht_leer(weg.urkundentyp));
  }
  return seite.url("ergebnis_einzeln.schueler_ergebnisse", std::move(parameter));
}

kadu_daten::Ergebnis<Wert> ergebniszeile_wert(const kadu_daten::TeilnahmeMitRiege& zeile, const Wertungsmodus& modus) {
  const auto& t = zeile.teilnahme;
  const auto& d = zeile.disziplin;
  // Worked out per row because it depends on the participation's own messmethode. The value text,
  // the input hint and the input mask all use this one configuration, so they agree with each
  // other.
  auto wirksam = kadu_daten::wirksame_konfiguration(modus, d, t.messmethode);
  if (!wirksam) return std::unexpected(std::move(wirksam.error()));
  const auto format = kadu_kern::eingabeformat_beschreiben(modus.wertungssystem, d.config_key, *wirksam);
  return Wert(Abbildung{
      {"teilnahme", Wert(Abbildung{{"id", Wert(t.id)},
                                   {"aenderung", Wert(t.aenderung)},
                                   {"messmethode", Wert(Abbildung{{"value", Wert(kadu_kern::text(t.messmethode))}})}})},
      {"disziplin", Wert(Abbildung{{"name", Wert(d.name)},
                                   {"kennwert", text_oder_none(d.kennwert)},
                                   {"kategorie", Wert(Abbildung{{"value", Wert(kadu_kern::text(d.kategorie))}})}})},
      {"riege_nummer", Wert(zeile.riege.nummer)},
      {"riege_id", Wert(zeile.riege.id)},
      {"leistung_text", Wert(kadu_kern::formatiere_leistung(t.leistung, *wirksam))},
      {"punkte", punkte_wert(t.punkte, t.platzpunkte)},
      {"eingabe_info", eingabeformat_wert(format)},
      {"eingabemaske", eingabemaske_wert(kadu_kern::eingabemaske_kopieren(*wirksam))},
  });
}

// Serves GET and POST; whether formular holds a value decides between showing and saving.
Antwort schueler_ergebnisse(Seite& seite) {
  auto gelesen = formular_bei_post(seite);
  if (!gelesen) return std::move(gelesen.error());
  // Refers into gelesen, which therefore has to outlive every use of the form.
  const std::optional<Formularpaare>& formular = *gelesen;
  const auto schueler_id = seite.id("schueler_id");
  if (!schueler_id) return seite_nicht_gefunden();
  const Rueckweg weg = rueckweg_lesen(seite.suche());
  // Built before the event check because that check may need it as its redirect target.
  auto zurueck = zurueck_url(seite, weg, *schueler_id);
  if (!zurueck) return interner_fehler(url_fehler_text(zurueck.error()));
  // Die Veranstaltung zuerst: dieselbe id ist in einer anderen ein anderer Teilnehmer.
  if (formular) {
    // A filled result is the finished refusal; returning here keeps the values from reaching a
    // participant of another event with the same id.
    if (auto fremd = formular_fremder_veranstaltung(seite, *formular, AndereVeranstaltungFormularText,
                                                    [&] { return weiterleiten(*zurueck); })) {
      return std::move(*fremd);
    }
  }
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  // Two levels: the outer one reports a failed query, the inner one an id without a participant,
  // which ends as a page not found.
  auto schueler = kadu_daten::teilnehmer_laden(g->db, *schueler_id);
  if (!schueler) return seite.fehler(schueler.error());
  if (!*schueler) return seite_nicht_gefunden();

  if (formular) {
    // What could not be stored is not read from the return value here; messages arrive through the
    // callback and are kept as flash messages for the page after the redirect.
    auto gespeichert = kadu_daten::ergebnisse_speichern(
        g->db, seite.zustand().datenablage, g->modus(), *schueler_id, *formular, seite.aenderungsquelle(),
        [&seite](std::string_view kategorie, std::string text) { seite.flash(kategorie, std::move(text)); });
    if (!gespeichert) return seite.fehler(gespeichert.error());
    // Carries the origin along, so the link back still leads to the same place after saving.
    auto ziel = ergebnisseite_url(seite, *schueler_id, weg);
    if (!ziel) return interner_fehler(url_fehler_text(ziel.error()));
    return weiterleiten(*ziel);
  }

  // Only reached without a form, so the rows come straight from the database and never mix with
  // submitted values.
  auto zeilen = kadu_daten::ergebniszeilen_laden(g->db, *schueler_id);
  if (!zeilen) return seite.fehler(zeilen.error());
  Liste ergebnisse;
  for (const auto& zeile : *zeilen) {
    auto wert = ergebniszeile_wert(zeile, g->modus());
    // One row that cannot be converted fails the whole page instead of being left out unnoticed.
    if (!wert) return seite.fehler(wert.error());
    ergebnisse.push_back(std::move(*wert));
  }
  const kadu_daten::Schueler& s = **schueler;
  return seite.rendere(
      "ergebnis_einzeln.html",
      {
          {"schueler", Wert(Abbildung{{"id", Wert(s.id)},
                                      {"nummer", Wert(s.nummer)},
                                      {"nachname", Wert(s.nachname)},
                                      {"vorname", Wert(s.vorname)},
                                      {"klasse", Wert(s.klasse)}})},
          {"ergebnisse", Wert(std::move(ergebnisse))},
          {"von", Wert(weg.von)},
          {"riege_param", weg.riege ? Wert(*weg.riege) : Wert::keins()},
          {"filter_klasse", text_oder_none(weg.klasse)},
          {"filter_urkundentyp", text_oder_none(weg.urkundentyp)},
          {"zurueck_url", Wert(*zurueck)},
          {"zeige_messmethode", Wert(g->modus().wertungssystem == kadu_kern::Wertungssystem::wettkampf)},
          {"version", Wert(programmversion())},
      });
}

// Stores one value without rendering the page; the checks run in the order id, event, participant.
Antwort schueler_ergebnisse_autosave(Seite& seite) {
  const auto schueler_id = seite.id("schueler_id");
  if (!schueler_id) return seite_nicht_gefunden();
  // Die Veranstaltung zuerst: dieselbe id ist in einer anderen ein anderer Teilnehmer,
  // und ein 404 liesse die Seite den Wert vergessen.
  auto eingabe = autosave_eingabe(seite, AndereVeranstaltungText);
  // Holds the complete response, so it is passed on without seite.fehler.
  if (!eingabe) return std::move(eingabe.error());
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto schueler = kadu_daten::teilnehmer_laden(g->db, *schueler_id);
  if (!schueler) return seite.fehler(schueler.error());
  // Answers in the form used for autosave rather than with the page not found that the full page
  // returns.
  if (!*schueler) return fehlt_antwort(Fehlt::Teilnahme, TeilnehmerNichtGefundenText);
  // The input is moved in here and must not be used afterwards. The participant's id goes along as
  // the source of the value, where the Riege page passes its loaded Riege.
  return autosave_beantworten(seite, g->db,
                              {kadu_daten::VonTeilnehmerseite{*schueler_id}, std::move(*eingabe), g->modus(), seite.aenderungsquelle()});
}

}  // namespace

// The placeholder name in both paths has to match the one the handlers ask for with seite.id. Only
// the autosave route sets its own limit for the request body.
std::vector<Route> ergebnis_einzeln_routen() {
  return {
      {.endpunkt = "ergebnis_einzeln.schueler_ergebnisse",
       .regeln = {"/schueler/<int:schueler_id>/ergebnisse"},
       .methoden = {"GET", "POST"},
       .handler = schueler_ergebnisse},
      {.endpunkt = "ergebnis_einzeln.schueler_ergebnisse_autosave",
       .regeln = {"/schueler/<int:schueler_id>/ergebnisse/autosave"},
       .methoden = {"POST"},
       .koerpergrenze = AutosaveKoerpergrenze,
       .handler = schueler_ergebnisse_autosave},
  };
}

}  // namespace kadu_server::seiten
