/*
 * Serves the certificate pages: a filtered overview, the PDFs for a whole type or a single
 * participant, and a test print. The overview and the two certificate handlers evaluate results
 * from the database on each request and match them to participants by id. For a PDF, the result
 * lines are fetched for the chosen ids, turned into records and rendered together with the layout
 * and images of the active event. Where nobody qualifies, the handler redirects to the overview
 * with a warning. The route table at the end ties the handlers to their paths.
 */
#include "kadu-server/seiten/urkunden.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kadu-daten/auswertung/auswertung.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/ordner/roter_faden.hpp"
#include "kadu-daten/urkunden/bilder.hpp"
#include "kadu-daten/urkunden/layout.hpp"
#include "kadu-daten/urkunden/urkunden.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-pdf/probedruck.hpp"
#include "kadu-pdf/urkunden_pdf.hpp"
#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/antwort.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

// Key handed to zum_gemerkten_filter for the remembered filter of the overview.
constexpr std::string_view Seitenschluessel = "urkunden";
// Has to equal the endpoint of the first route in urkunden_routen, because the redirects in this
// file use it as their target.
constexpr std::string_view Uebersicht = "urkunden.urkunden_uebersicht";

// Nested under "schueler" in the classified and special-case lists; the incomplete list writes the
// same four fields flat, next to "fehlend".
Wert schuelerwert(const kadu_daten::Schueler& s) {
  return Wert(Abbildung{{"id", Wert(s.id)},
                        {"nachname", Wert(s.nachname)},
                        {"vorname", Wert(s.vorname)},
                        {"klasse", Wert(s.klasse)}});
}

// Der erste Wert des Namens im Suchteil, sonst der leere Text.
std::string erster_text(const Formularpaare& paare, std::string_view name) {
  // A missing parameter and an empty one become the same empty text, which the handlers treat as
  // no filter.
  const auto* wert = erster_wert(paare, name);
  return wert ? *wert : std::string();
}

// Jede Einstufung nach der id ihres Teilnehmers.
std::unordered_map<std::int64_t, const kadu_kern::Einstufung*> einstufungen_nach_id(
    const kadu_kern::Auswertung& auswertung) {
  std::unordered_map<std::int64_t, const kadu_kern::Einstufung*> nach_id;
  // The map holds pointers into auswertung.eingestuft, so the evaluation must outlive it and stay
  // unchanged. Should an id occur twice, try_emplace keeps the first entry.
  for (const auto& e : auswertung.eingestuft) nach_id.try_emplace(e.schueler_id, &e);
  return nach_id;
}

// Alle Klassentexte einmal, natuerlich sortiert, und ihre Klassenstufen aufsteigend.
std::pair<Liste, Liste> klassen_und_stufen(const std::vector<kadu_daten::Schueler>& schueler) {
  // Starts with one entry per participant, each with its sort key computed once, so that the sort
  // need not build keys while comparing. Classes 5a, 10a, 5b, 5a end up as the list 5a, 5b, 10a
  // with the grades 5, 10.
  std::vector<std::pair<kadu_kern::Sortierschluessel, std::string>> klassen;
  klassen.reserve(schueler.size());
  for (const auto& s : schueler) klassen.emplace_back(kadu_kern::natuerlicher_sortierschluessel(s.klasse), s.klasse);
  std::ranges::stable_sort(klassen, {}, &std::pair<kadu_kern::Sortierschluessel, std::string>::first);
  Liste alle;
  std::vector<std::uint32_t> stufen;
  for (std::size_t i = 0; i < klassen.size(); ++i) {
    // Compares the texts and not the keys, so two spellings that happened to share a key would
    // both stay in the list.
    if (i > 0 && klassen[i].second == klassen[i - 1].second) continue;
    // A class text without a recognisable grade still appears among the classes, it just adds no
    // grade.
    if (const auto stufe = kadu_kern::klassenstufe(klassen[i].second)) stufen.push_back(*stufe);
    alle.push_back(Wert(klassen[i].second));
  }
  // unique removes only neighbouring duplicates, so the grades must be sorted first: 5, 10, 5
  // becomes 5, 5, 10 and then 5, 10.
  std::ranges::sort(stufen);
  const auto [anfang, ende] = std::ranges::unique(stufen);
  stufen.erase(anfang, ende);
  Liste jahrgaenge;
  for (auto stufe : stufen) jahrgaenge.push_back(Wert(static_cast<std::int64_t>(stufe)));
  return {std::move(alle), std::move(jahrgaenge)};
}

// Der Klassenfilter, wie die Auswahl der Uebersicht ihn zeigt.
std::string klassenfilter_anzeige(const std::string& filter) {
  constexpr std::string_view Stufe = "jahrgang_";
  // "jahrgang_5" becomes "Jahrgangsstufe 5". The bare prefix has nothing after it and is returned
  // unchanged, as is a plain class such as "5a".
  if (filter.size() > Stufe.size() && filter.starts_with(Stufe)) return "Jahrgangsstufe " + filter.substr(Stufe.size());
  return filter;
}

Antwort urkunden_uebersicht(Seite& seite) {
  const auto paare = seite.suche();
  // Comes before the evaluation, so a redirect to the remembered filter costs no database work.
  if (auto gemerkt = seite.zum_gemerkten_filter(Seitenschluessel, Uebersicht, paare)) return std::move(*gemerkt);
  const std::string filter_klasse = erster_text(paare, "klasse");
  std::string filter_typ = erster_text(paare, "urkundentyp");
  // An unknown type is cleared and so means no filter; otherwise the classified list would be
  // empty, since no type could equal it.
  if (!kadu_kern::urkundentyp_aus_id(filter_typ)) filter_typ.clear();

  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto v = kadu_daten::werte_veranstaltung_aus(g->db, g->wertung());
  if (!v) return seite.fehler(v.error());

  // Die sortierte Teilnehmerliste bestimmt die Reihenfolge aller drei Listen.
  const auto einstufungen = einstufungen_nach_id(v->auswertung);
  // A set, because membership is asked once for each participant in the loop below.
  const std::unordered_set<std::int64_t> unvollstaendig_ids(v->auswertung.unvollstaendig.begin(),
                                                             v->auswertung.unvollstaendig.end());
  // Points into v->auswertung like einstufungen does; v lives until the handler returns.
  std::unordered_map<std::int64_t, const kadu_kern::Sonderfall*> sonderfaelle;
  for (const auto& f : v->auswertung.sonderfaelle) sonderfaelle.try_emplace(f.schueler_id, &f);

  Liste eingestuft;
  Liste sonderfall_liste;
  // Only collected here, because the missing parts are fetched afterwards in one call for all
  // these ids.
  std::vector<const kadu_daten::Schueler*> unvollstaendig;
  // The three checks are independent of each other, so a participant can appear in more than one
  // list.
  for (const auto& s : v->schueler) {
    const bool klasse_passt = kadu_daten::klassenfilter_passt(filter_klasse, s.klasse);
    if (const auto it = einstufungen.find(s.id); it != einstufungen.end() && klasse_passt) {
      const std::string typ(kadu_kern::id(it->second->urkundentyp));
      // The type filter applies to the classified list alone; incomplete participants have no type
      // to compare and are filtered by class only.
      if (filter_typ.empty() || typ == filter_typ) {
        eingestuft.push_back(Wert(Abbildung{{"schueler", schuelerwert(s)},
                                            {"gesamtpunkte", Wert(it->second->gesamt)},
                                            {"urkundentyp", Wert(typ)}}));
      }
    }
    if (klasse_passt && unvollstaendig_ids.contains(s.id)) unvollstaendig.push_back(&s);
    // Neither filter applies here, so open questions stay visible whatever class or type is
    // selected.
    if (const auto it = sonderfaelle.find(s.id); it != sonderfaelle.end()) {
      Liste hinweise;
      // A question without a group number passes an explicit none to the template instead of a
      // number such as 0.
      for (const auto& frage : it->second->fragen) {
        hinweise.push_back(Wert(Abbildung{
            {"text", Wert(frage.text)},
            {"riege_nummer", frage.riege_nummer ? Wert(*frage.riege_nummer) : Wert::keins()}}));
      }
      sonderfall_liste.push_back(
          Wert(Abbildung{{"schueler", schuelerwert(s)}, {"hinweise", Wert(std::move(hinweise))}}));
    }
  }

  std::vector<std::int64_t> ids;
  ids.reserve(unvollstaendig.size());
  for (const auto* s : unvollstaendig) ids.push_back(s->id);
  auto fehlend = kadu_daten::urkunden_uebersichtsdaten(g->db, g->modus().wertungssystem, ids);
  if (!fehlend) return seite.fehler(fehlend.error());
  Liste unvollstaendig_liste;
  for (const auto* s : unvollstaendig) {
    // A participant for whom the query returned nothing stays in the list, with an empty text for
    // the missing parts.
    const auto it = fehlend->find(s->id);
    unvollstaendig_liste.push_back(Wert(Abbildung{{"id", Wert(s->id)},
                                                  {"nachname", Wert(s->nachname)},
                                                  {"vorname", Wert(s->vorname)},
                                                  {"klasse", Wert(s->klasse)},
                                                  {"fehlend", Wert(it != fehlend->end() ? it->second : "")}}));
  }

  // Built from all participants and not from the filtered ones, otherwise the selection would
  // offer only the class already chosen.
  auto [alle_klassen, jahrgangsstufen] = klassen_und_stufen(v->schueler);
  const std::string wertungssystem(kadu_kern::text(g->veranstaltung.einstellungen.wertungssystem));
  return seite.rendere("urkunden.html", {
                                            {"eingestuft", Wert(std::move(eingestuft))},
                                            {"unvollstaendig", Wert(std::move(unvollstaendig_liste))},
                                            {"sonderfall_zu_pruefen", Wert(std::move(sonderfall_liste))},
                                            {"urkundentypen", urkundentypen_liste()},
                                            {"wertungssystem", Wert(wertungssystem)},
                                            {"alle_klassen", Wert(std::move(alle_klassen))},
                                            {"jahrgangsstufen", Wert(std::move(jahrgangsstufen))},
                                            {"filter_klasse", Wert(filter_klasse)},
                                            {"filter_urkundentyp", Wert(filter_typ)},
                                        });
}

// Layout, Stempel, Unterschrift, Veranstalter, Datum und Jahr der aktiven
// Veranstaltung; ohne Veranstalter die feste Zeile.
kadu_daten::Ergebnis<kadu_pdf::UrkundenPdfEingabe> urkunden_pdf_eingabe(Seite& seite,
                                                                       std::optional<std::string> veranstalter) {
  // Fails only when the active event cannot be had; the error is moved on to the caller, which
  // turns it into an answer.
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return kadu_daten::fehler(std::move(veranstaltung.error()));
  const auto& ablage = seite.zustand().datenablage;
  const auto& pfade = (*veranstaltung)->pfade;
  // The default organiser replaces only an absent value; a text that is present but empty is kept
  // as it is.
  return kadu_pdf::UrkundenPdfEingabe{
      .layout = std::make_shared<const kadu_daten::JsonWert>(
          kadu_daten::lade_urkunden_layout((*veranstaltung)->pfade.urkunden_layout)),
      .veranstalter = veranstalter.value_or(std::string(kadu_daten::StandardVeranstalter)),
      .datum = kadu_daten::urkundendatum((*veranstaltung)->einstellungen, ablage),
      .jahr = kadu_daten::jahr_kurz((*veranstaltung)->wettkampfjahr),
      .schulstempel = kadu_daten::bild_laden(pfade, kadu_daten::Bildfeld::Schulstempel),
      .unterschrift = kadu_daten::bild_laden(pfade, kadu_daten::Bildfeld::Unterschrift),
  };
}

// Das PDF als Download; ein Fehler des Zeichnens endet auf der Fehlerseite.
Antwort pdf_antwort(const kadu_pdf::PdfErgebnis<std::string>& pdf, std::string_view dateiname) {
  // The diagnosis goes on a second line of the error text, and only if there is one, so the text
  // never ends in a bare line break.
  if (!pdf) {
    std::string text = "PDF: " + pdf.error().text();
    if (const std::string diagnose = pdf.error().diagnose(); !diagnose.empty()) text += "\n" + diagnose;
    return interner_fehler(std::move(text));
  }
  return download_antwort(*pdf, "application/pdf", dateiname);
}

// For file names: "5 a" becomes "5_a". Other characters stay as they are.
std::string leerzeichen_ersetzen(std::string text) {
  std::ranges::replace(text, ' ', '_');
  return text;
}

// The type comes as its id text, by value, so that it can be moved into the record.
kadu_pdf::UrkundenDatensatz datensatz(std::string typ, const kadu_daten::Schueler& s, std::int64_t punkte,
                                      const std::unordered_map<std::int64_t, kadu_daten::Leistungszeilen>& zeilen) {
  kadu_pdf::UrkundenDatensatz d{.typ = std::move(typ),
                                .vorname = s.vorname,
                                .nachname = s.nachname,
                                .klasse = s.klasse,
                                .leistungen = {},
                                .alle_leistungen = {},
                                .punkte = punkte};
  // Without an entry both lists stay empty and the record is still built, so the participant is
  // not dropped from the print.
  if (const auto it = zeilen.find(s.id); it != zeilen.end()) {
    d.leistungen = it->second.relevant;
    d.alle_leistungen = it->second.alle;
  }
  return d;
}

// Ohne eine Urkunde dieses Typs sagt die Uebersicht es, und ihr Filter bleibt, wie
// die Knoepfe ihn mitgeben; ohne Suchteil nimmt sie den gemerkten.
Antwort niemand_zu_drucken(Seite& seite, kadu_kern::Urkundentyp typ, const Formularpaare& paare) {
  // The appended "n" forms the plural, as in Urkunde and Urkunden, so a display name has to end
  // accordingly.
  std::string text = "Keine Teilnehmer für " + std::string(kadu_kern::anzeigename(typ)) + "n eingestuft";
  if (const std::string klasse = erster_text(paare, "klasse"); !klasse.empty()) {
    text += " (Auswahl: " + klassenfilter_anzeige(klasse) + ")";
  }
  seite.flash("warnung", text + ".");
  if (paare.empty()) return seite.weiterleiten_zu(Uebersicht);
  // Both filters are passed on explicitly, a missing one as empty text. The type is the one from
  // the query, not the one whose print was asked for.
  return seite.weiterleiten_zu(Uebersicht,
                               {{"klasse", erster_text(paare, "klasse")}, {"urkundentyp", erster_text(paare, "urkundentyp")}});
}

// Alle Urkunden eines Typs, auf Wunsch einer Klasse oder Klassenstufe. Nur der
// Druck der ganzen Veranstaltung wird vermerkt, und erst, wenn das PDF steht.
Antwort urkunden_pdf_typ(Seite& seite) {
  const auto typ_wert = kadu_kern::urkundentyp_aus_id(seite.parameter("typ"));
  // An unknown type in the path ends here as not found, before the database is touched.
  if (!typ_wert) return seite_nicht_gefunden();
  const std::string typ(kadu_kern::id(*typ_wert));
  const auto paare = seite.suche();
  const std::string filter = erster_text(paare, "klasse");

  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto v = kadu_daten::werte_veranstaltung_aus(g->db, g->wertung());
  if (!v) return seite.fehler(v.error());

  const auto einstufungen = einstufungen_nach_id(v->auswertung);
  // Keeps the order of v->schueler, and the records below are built in the same order. The
  // pointers are valid as long as v is.
  std::vector<std::pair<const kadu_daten::Schueler*, std::int64_t>> zeilen;
  for (const auto& s : v->schueler) {
    const auto it = einstufungen.find(s.id);
    if (it == einstufungen.end() || it->second->urkundentyp != *typ_wert) continue;
    if (kadu_daten::klassenfilter_passt(filter, s.klasse)) zeilen.emplace_back(&s, it->second->gesamt);
  }
  // The rendering below therefore always gets at least one record.
  if (zeilen.empty()) return niemand_zu_drucken(seite, *typ_wert, paare);

  std::vector<std::int64_t> ids;
  ids.reserve(zeilen.size());
  for (const auto& [s, punkte] : zeilen) ids.push_back(s->id);
  // One query for all chosen ids; datensatz then picks each participant's lines by id.
  auto leistungen = kadu_daten::urkundendaten(g->db, g->modus().wertungssystem, ids);
  if (!leistungen) return seite.fehler(leistungen.error());
  std::vector<kadu_pdf::UrkundenDatensatz> datensaetze;
  datensaetze.reserve(zeilen.size());
  for (const auto& [s, punkte] : zeilen) datensaetze.push_back(datensatz(typ, *s, punkte, *leistungen));

  auto eingabe = urkunden_pdf_eingabe(seite, g->veranstaltung.einstellungen.veranstalter);
  if (!eingabe) return seite.fehler(eingabe.error());
  const auto pdf = kadu_pdf::rendere_urkunden(*eingabe, datensaetze);
  // An empty "klasse" parameter counts as the whole event just like a missing one, while
  // ?klasse=5a prints without leaving a mark.
  if (pdf && filter.empty()) {
    if (auto gemerkt = kadu_daten::merke_urkunden_gedruckt(seite.zustand().datenablage, g->veranstaltung, typ);
        !gemerkt) {
      // If the mark cannot be stored, the finished PDF is not delivered and the error page appears
      // instead.
      return seite.fehler(gemerkt.error());
    }
  }
  // A failed rendering also arrives here and is turned into the error page. With the filter
  // "jahrgang_5" the name ends in "_jahrgang_5.pdf", without a filter directly after the type.
  return pdf_antwort(pdf, "urkunden_" + typ + (filter.empty() ? "" : "_" + leerzeichen_ersetzen(filter)) + ".pdf");
}

// Die Urkunde eines Teilnehmers; wer keine bekommt, landet mit einer Warnung auf der Uebersicht.
Antwort urkunden_pdf_einzeln(Seite& seite) {
  const auto schueler_id = seite.id("schueler_id");
  if (!schueler_id) return seite_nicht_gefunden();
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto schueler = kadu_daten::finde_schueler(g->db, *schueler_id);
  if (!schueler) return seite.fehler(schueler.error());
  // Two levels: the outer result says whether the query worked, the inner one whether the
  // participant exists. Only the second case is a not found.
  if (!*schueler) return seite_nicht_gefunden();
  // The evaluation takes a list, so the participant is put into one of length one; front() below
  // relies on that.
  const std::vector<kadu_daten::Schueler> einer{**schueler};
  auto auswertung = kadu_daten::auswertung_berechnen(g->db, g->wertung(), einer);
  if (!auswertung) return seite.fehler(auswertung.error());
  if (auswertung->eingestuft.empty()) {
    seite.flash("warnung", "Keine Urkunde für " + einer.front().vorname + " " + einer.front().nachname +
                               ": noch nicht eingestuft.");
    // Without parameters, so the overview falls back to its remembered filter.
    return seite.weiterleiten_zu(Uebersicht);
  }

  // A reference into auswertung, which must not be changed or moved until the record is built. The
  // emptiness check above makes front() valid.
  const auto& einstufung = auswertung->eingestuft.front();
  const std::int64_t ids[] = {einer.front().id};
  auto leistungen = kadu_daten::urkundendaten(g->db, g->modus().wertungssystem, ids);
  if (!leistungen) return seite.fehler(leistungen.error());
  const auto d = datensatz(std::string(kadu_kern::id(einstufung.urkundentyp)), einer.front(), einstufung.gesamt,
                           *leistungen);

  auto eingabe = urkunden_pdf_eingabe(seite, g->veranstaltung.einstellungen.veranstalter);
  if (!eingabe) return seite.fehler(eingabe.error());
  // No print mark is set for a single certificate. Spaces are replaced in the finished name, so
  // Anna Lena Berg gives "urkunde_Berg_Anna_Lena.pdf".
  return pdf_antwort(kadu_pdf::rendere_eine_urkunde(*eingabe, d),
                     leerzeichen_ersetzen("urkunde_" + d.nachname + "_" + d.vorname + ".pdf"));
}

// Die Zeile der Beispiele aus dem Zufall des Betriebssystems; ohne ihn die erste.
std::uint64_t zufaellige_beispielzeile() {
  auto bytes = kadu_daten::zufallsbytes(sizeof(std::uint32_t));
  std::uint32_t zahl = 0;
  // Copied only if exactly four bytes came; otherwise the number stays 0 and the remainder below
  // is 0 too, the first row.
  if (bytes && bytes->size() == sizeof zahl) std::memcpy(&zahl, bytes->data(), sizeof zahl);
  // The remainder keeps the row between 0 and Beispielanzahl - 1, whatever the random number is.
  return zahl % kadu_pdf::Beispielanzahl;
}

// Der Probedruck mit mm-Raster; das Datum ist immer das heutige.
Antwort probedruck(Seite& seite) {
  const auto typ = kadu_kern::urkundentyp_aus_id(seite.parameter("typ"));
  if (!typ) return seite_nicht_gefunden();
  bool mit_beispiel = false;
  // One pair beispieldaten=1 is enough, even after beispieldaten=0, unlike erster_text, which
  // looks only at the first value.
  for (const auto& [name, wert] : seite.suche()) mit_beispiel = mit_beispiel || (name == "beispieldaten" && wert == "1");

  // Without an organiser the fixed default line is printed, even if the event has set its own.
  auto eingabe = urkunden_pdf_eingabe(seite, std::nullopt);
  if (!eingabe) return seite.fehler(eingabe.error());
  // Replaces the event's certificate date that urkunden_pdf_eingabe has just filled in, so it must
  // come after that call.
  eingabe->datum = kadu_daten::zeit_text(seite.zustand().datenablage.jetzt(), "%d.%m.%Y");
  const std::string id(kadu_kern::id(*typ));
  // Without sample data the row is a plain 0 and no random bytes are drawn.
  const auto pdf = kadu_pdf::rendere_vorschau(id, *eingabe, mit_beispiel, mit_beispiel ? zufaellige_beispielzeile() : 0);
  return pdf_antwort(pdf, "probedruck_" + id + "_mm-raster" + (mit_beispiel ? "_mit-beispieldaten" : "") + ".pdf");
}

}  // namespace

// Alle Seiten stehen jedem Geraet offen; nur der Druckvermerk wird geschrieben.
std::vector<Route> urkunden_routen() {
  // The placeholder names in the rules must match what the handlers ask for: "typ" through
  // parameter() and "schueler_id" through id(). Renaming one side alone would break the lookup.
  return {
      {.endpunkt = "urkunden.urkunden_uebersicht",
       .regeln = {"/urkunden"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = urkunden_uebersicht},
      {.endpunkt = "urkunden.urkunden_pdf_typ",
       .regeln = {"/urkunden/pdf/typ/<typ>"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = urkunden_pdf_typ},
      {.endpunkt = "urkunden.urkunden_pdf_einzeln",
       .regeln = {"/urkunden/pdf/schueler/<int:schueler_id>"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = urkunden_pdf_einzeln},
      {.endpunkt = "urkunden.urkunden_probedruck",
       .regeln = {"/urkunden/probedruck/<typ>"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = probedruck},
  };
}

}  // namespace kadu_server::seiten
