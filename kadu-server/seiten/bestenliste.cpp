/*
 * Builds the leaderboard page from a single evaluation of the whole event. The query is read into
 * a small set of options, the students are split into groups and, if asked for, further by gender,
 * and each resulting part gets its own lists. These are converted into template values, with the
 * display of a student shared between lists through a cache that lives for one request. A request
 * without a query may be redirected to the remembered filter before any of this work starts.
 */
#include "kadu-server/seiten/bestenliste.hpp"

#include <unordered_map>

#include "kadu-daten/auswertung/auswertung.hpp"
#include "kadu-kern/bestenliste.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

constexpr std::string_view Seitenschluessel = "bestenliste";
// Must stay equal to the endpoint name registered in bestenliste_routen, because the redirect to
// the remembered filter builds its URL from it.
constexpr std::string_view Endpunkt = "bestenliste.bestenliste_uebersicht";

struct Abfrage {
  kadu_kern::Gruppierung gruppierung = kadu_kern::Gruppierung::klasse;
  bool nach_geschlecht = false;
  bool top10 = false;
};

// Je Name zaehlt das erste Paar, genau verglichen; alles andere ist die Vorgabe.
Abfrage abfrage_lesen(const Formularpaare& paare) {
  Abfrage a;
  if (const auto* g = erster_wert(paare, "gruppierung")) {
    // An unknown grouping falls back to klasse instead of failing, so an old or mistyped link
    // still shows a page.
    a.gruppierung = kadu_kern::gruppierung_aus_text(*g).value_or(kadu_kern::Gruppierung::klasse);
  }
  const auto an = [&](std::string_view name) {
    const auto* wert = erster_wert(paare, name);
    // Only the exact text "1" switches an option on: "top10=1" does, while "top10=true", "top10="
    // and a missing parameter leave it off.
    return wert != nullptr && *wert == "1";
  };
  a.nach_geschlecht = an("nach_geschlecht");
  a.top10 = an("top10");
  return a;
}

// Die Anzeige eines Teilnehmers, einmal je Anfrage gebaut und dann geteilt.
class Teilnehmeranzeigen {
 public:
  // The returned reference stays valid while further students are added, since an unordered_map
  // does not move its elements when it grows. It ends with this object. The student's id alone is
  // the key, so a second call with the same id returns the first display even if other fields
  // differ.
  const Wert& von(const kadu_daten::Schueler& s) {
    // Inserts an empty value only for a new id and reports whether it did, so one lookup serves
    // both cases.
    const auto [it, neu] = anzeigen_.try_emplace(s.id);
    if (neu) {
      const Wert behinderung =
          s.behinderungsklasse && *s.behinderungsklasse < kadu_kern::Behinderungsklassen.size()
              ? Wert(Abbildung{{"value", Wert(kadu_kern::Behinderungsklassen[*s.behinderungsklasse])}})
              : Wert::keins();
      it->second = Wert(Abbildung{
          {"nachname", Wert(s.nachname)},
          {"vorname", Wert(s.vorname)},
          {"klasse", Wert(s.klasse)},
          {"geschlecht", Wert(Abbildung{{"value", Wert(kadu_kern::text(s.geschlecht))}})},
          {"divers", Wert(s.divers)},
          {"behinderungsklasse", behinderung},
      });
    }
    return it->second;
  }

 private:
  std::unordered_map<std::int64_t, Wert> anzeigen_;
};

// The count comes from the caller because it is the number of members in the group, not the length
// of a list. Without a gender split, geschlecht is the none value. Each entry's student pointer is
// dereferenced unchecked, so it must not be null.
Wert gruppenwert(std::string gruppe, const Wert& geschlecht, std::size_t anzahl, const kadu_kern::Bestenlistengruppe& l,
                 Teilnehmeranzeigen& anzeigen) {
  Liste gesamt;
  gesamt.reserve(l.gesamt.size());
  for (const auto& e : l.gesamt) {
    gesamt.push_back(Wert(Abbildung{{"rang", Wert(e.rang)},
                                    {"schueler", anzeigen.von(*e.schueler)},
                                    {"gesamtpunkte", Wert(e.gesamtpunkte)}}));
  }
  Liste urkunden;
  urkunden.reserve(l.urkundenliste.size());
  for (const auto& e : l.urkundenliste) {
    urkunden.push_back(Wert(Abbildung{{"rang", Wert(e.rang)},
                                      {"schueler", anzeigen.von(*e.schueler)},
                                      {"gesamtpunkte", Wert(e.gesamtpunkte)},
                                      {"urkundentyp", Wert(kadu_kern::id(e.urkundentyp))}}));
  }
  Liste disziplinen;
  disziplinen.reserve(l.je_disziplin.size());
  for (const auto& d : l.je_disziplin) {
    Liste eintraege;
    eintraege.reserve(d.eintraege.size());
    for (const auto& e : d.eintraege) {
      eintraege.push_back(Wert(Abbildung{{"rang", Wert(e.rang)},
                                         {"schueler", anzeigen.von(*e.schueler)},
                                         {"leistung", e.leistung ? Wert(*e.leistung) : Wert::keins()},
                                         {"leistung_text", Wert(e.leistung_text)}}));
    }
    disziplinen.push_back(Wert(Abbildung{{"disziplin_name", Wert(d.disziplin_name)},
                                         {"einheit", Wert(d.einheit)},
                                         {"eintraege", Wert(std::move(eintraege))}}));
  }
  return Wert(Abbildung{
      {"gruppe", Wert(std::move(gruppe))},
      {"geschlecht_anzeige", geschlecht},
      {"anzahl_schueler", Wert(anzahl)},
      {"gesamt", Wert(std::move(gesamt))},
      {"urkundenliste", Wert(std::move(urkunden))},
      {"je_disziplin", Wert(std::move(disziplinen))},
  });
}

Antwort bestenliste_uebersicht(Seite& seite) {
  const auto paare = seite.suche();
  // Comes before the evaluation, so a redirect costs neither a database connection nor the
  // calculation.
  if (auto gemerkt = seite.zum_gemerkten_filter(Seitenschluessel, Endpunkt, paare)) return std::move(*gemerkt);
  const Abfrage abfrage = abfrage_lesen(paare);

  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto v = kadu_daten::werte_veranstaltung_aus(g->db, g->wertung());
  if (!v) return seite.fehler(v.error());
  // Built once and shared by both branches below; grouping changes who is listed together, not the
  // evaluation underneath.
  const auto kontext = kadu_kern::bestenlistenkontext(v->daten, v->auswertung, g->modus().wertungssystem);

  // Stands outside the loop so that it serves all groups: a student in the overall list, the
  // certificate list and three disciplines is built once and used five times.
  Teilnehmeranzeigen anzeigen;
  Liste gruppen;
  for (const auto& gruppe : kadu_kern::bilde_gruppen(v->schueler, abfrage.gruppierung)) {
    const std::string name = kadu_kern::gruppenname(gruppe.schluessel, abfrage.gruppierung);
    if (abfrage.nach_geschlecht) {
      // Each part yields its own entry under the same group name: two parts give two entries that
      // differ in geschlecht_anzeige. The lists are formed from that part's members alone, so
      // top10 applies to each part separately.
      for (const auto& teil : kadu_kern::geschlechtergruppen(gruppe.mitglieder)) {
        const auto listen = kadu_kern::bestenliste_gruppe(teil.mitglieder, kontext, abfrage.top10);
        gruppen.push_back(gruppenwert(name, Wert(teil.anzeige), teil.mitglieder.size(), listen, anzeigen));
      }
    } else {
      const auto listen = kadu_kern::bestenliste_gruppe(gruppe.mitglieder, kontext, abfrage.top10);
      gruppen.push_back(gruppenwert(name, Wert::keins(), gruppe.mitglieder.size(), listen, anzeigen));
    }
  }

  Abbildung gruppierungen;
  for (const auto& [schluessel, beschriftung] : kadu_kern::gruppierungs_optionen()) {
    gruppierungen.setze(std::string(schluessel), Wert(beschriftung));
  }
  // The template gets the options as understood, not the raw query: for "gruppierung=xyz" it
  // receives the text of klasse, matching the groups shown.
  return seite.rendere("bestenliste.html", {
                                               {"gruppen", Wert(std::move(gruppen))},
                                               {"gruppierung", Wert(kadu_kern::text(abfrage.gruppierung))},
                                               {"gruppierungen", Wert(std::move(gruppierungen))},
                                               {"nach_geschlecht", Wert(abfrage.nach_geschlecht)},
                                               {"top10", Wert(abfrage.top10)},
                                           });
}

}  // namespace

// The handler has internal linkage, so other source files reach it through this table and not by
// name.
std::vector<Route> bestenliste_routen() {
  return {
      {.endpunkt = "bestenliste.bestenliste_uebersicht",
       .regeln = {"/bestenliste"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = bestenliste_uebersicht},
  };
}

}  // namespace kadu_server::seiten
