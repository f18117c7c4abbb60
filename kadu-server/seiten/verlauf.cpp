/*
 * Serves the change history: a GET lists the entries, one POST undoes a single entry and another
 * empties the history. The handlers share no state; each works through the Seite of its request
 * and returns at the first failed step, so later steps can rely on the earlier results. Both POST
 * handlers report their outcome as a flash message and redirect to the list, which is the only
 * page rendered here. Stored times go through zeitfelder, which checks the shape, and then
 * verlauf_zeitpunkt, which checks the ranges and formats.
 */
#include "kadu-server/seiten/verlauf.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "kadu-daten/erfassung/wertungen.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-daten/verlauf/verlauf_rueckgaengig.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"
#include "plattform/text/unicode.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Wert;

// Serves both as the endpoint name in verlauf_routen and as the target of the redirects, so the
// two cannot drift apart.
constexpr std::string_view Uebersicht = "verlauf.verlauf_uebersicht";
// Ohne Suche so viele neueste Zeilen, mit Suche so viele Treffer.
constexpr std::size_t AngezeigteEintraege = 300;

// An art without a label of its own still gets the general "Änderung", so its row stays in the
// list.
std::string_view art_text(std::string_view art) {
  if (art == "ergebnis") return "Ergebnis";
  if (art == "schueler_anlegen") return "Teilnehmer angelegt";
  if (art == "schueler_aendern") return "Teilnehmer geändert";
  if (art == "schueler_loeschen") return "Teilnehmer gelöscht";
  if (art == "teilnahme_entfernen") return "Riegen-Zuordnung entfernt";
  if (art == "riegen_loeschen") return "Riegen gelöscht";
  return "Änderung";
}

// Der Suchschluessel: ohne "%" und "_", voll klein geschrieben; leer heisst keine Suche.
std::string suchschluessel(std::string_view suche) {
  std::string ohne;
  // Removing single bytes cannot split an umlaut, because "%" and "_" are ASCII and never occur
  // inside a multi-byte UTF-8 character. "50%_A" becomes "50a"; "%_" becomes empty and therefore
  // counts as no search.
  for (const char zeichen : suche) {
    if (zeichen != '%' && zeichen != '_') ohne += zeichen;
  }
  return textregeln::kleinschreibung(ohne);
}

// Gives the template finished text for times and art. A missing rueckgaengig_am is passed as
// keins, so the template can tell it from a time.
Wert eintrag_als_wert(const kadu_daten::AenderungsEintrag& e) {
  return Wert(Abbildung{
      {"id", Wert(e.id)},
      {"zeitpunkt", Wert(verlauf_zeitpunkt(e.zeitpunkt))},
      {"art", Wert(art_text(e.art))},
      {"beschreibung", Wert(e.beschreibung)},
      {"quelle", Wert(e.quelle)},
      {"rueckgaengig_am", e.rueckgaengig_am ? Wert(verlauf_zeitpunkt(*e.rueckgaengig_am)) : Wert::keins()},
  });
}

Antwort verlauf_uebersicht(Seite& seite) {
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  const auto suchteil = seite.suche();
  // The pointer is null when the query has no "q"; that case is treated like an empty search.
  const std::string* q = erster_wert(suchteil, "q");
  const std::string suche(textregeln::trimme(q != nullptr ? std::string_view(*q) : std::string_view()));
  if (auto angelegt = kadu_daten::erstelle_aenderungsverlauf(**db); !angelegt) return seite.fehler(angelegt.error());

  const std::string schluessel = suchschluessel(suche);
  // Mit Suche alle Zeilen (der Verlauf haelt hoechstens 2000), gefiltert im Speicher.
  auto zeilen = kadu_daten::lade_aenderungen(
      **db, schluessel.empty() ? std::optional<std::int64_t>(AngezeigteEintraege) : std::nullopt);
  if (!zeilen) return seite.fehler(zeilen.error());
  // The limit of 300 is applied together with the filter here, not when loading: otherwise only
  // the newest 300 rows would be searched and a match in row 1500 would never appear.
  const auto eintraege = schluessel.empty()
                             ? std::move(*zeilen)
                             : kadu_daten::aenderungen_aufbereiten(std::move(*zeilen), schluessel, AngezeigteEintraege);
  // Counted separately because eintraege may be cut or filtered: with 900 stored rows and no
  // search the page lists 300, but gesamt is 900.
  auto gesamt = kadu_daten::zaehle_aenderungen(**db);
  if (!gesamt) return seite.fehler(gesamt.error());

  schablone::Liste liste;
  for (const auto& e : eintraege) liste.push_back(eintrag_als_wert(e));
  return seite.rendere("zusatz/verlauf.html", {
                                                  {"eintraege", Wert(std::move(liste))},
                                                  {"suche", Wert(suche)},
                                                  {"gesamt", Wert(*gesamt)},
                                                  {"max_eintraege", Wert(kadu_daten::VerlaufHoechstzahl)},
                                                  {"version", Wert(programmversion())},
                                              });
}

// Recalculation is handed over as a callback, so mache_rueckgaengig determines for which ids
// berechne_wertungen runs, using the modus read here. An error in ausgang leads to the error page,
// whereas a status other than Erledigt is an ordinary outcome whose meldung is shown on the list.
Antwort verlauf_rueckgaengig(Seite& seite) {
  const auto id = seite.id("eintrag_id");
  if (!id) return seite_nicht_gefunden();
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  const auto modus = g->modus();

  const kadu_daten::RueckgaengigAnfrage anfrage{
      .eintrag_id = *id,
      .zeitpunkt = seite.aenderungsquelle().zeitpunkt,
      .vom_hauptrechner = seite.ist_hauptrechner(),
  };
  auto ausgang = kadu_daten::mache_rueckgaengig(
      g->db, g->veranstaltung, anfrage,
      [&modus](auto& v, const auto& ids) { return kadu_daten::berechne_wertungen(v, modus, ids); });
  if (!ausgang) return seite.fehler(ausgang.error());
  const bool erledigt = ausgang->status == kadu_daten::RueckgaengigStatus::Erledigt;
  seite.flash(erledigt ? "success" : "error", std::move(ausgang->meldung));
  return seite.weiterleiten_zu(Uebersicht);
}

Antwort verlauf_leeren(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  const std::string* bestaetigung = erster_wert(*formular, "bestaetigung");
  // The confirmation is compared exactly and before the database is requested, so a missing or
  // different value changes nothing. Who may call this is settled earlier by the route's zugang.
  if (bestaetigung == nullptr || *bestaetigung != "verlauf-leeren") {
    seite.flash("error", "Bitte das Leeren des Verlaufs bestätigen.");
    return seite.weiterleiten_zu(Uebersicht);
  }
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  if (auto geleert = kadu_daten::leere_aenderungsverlauf(**db); !geleert) return seite.fehler(geleert.error());
  seite.flash("success",
              "Der Änderungsverlauf wurde geleert. Bisherige Änderungen lassen sich nicht mehr rückgängig machen.");
  return seite.weiterleiten_zu(Uebersicht);
}

// Die sechs Zahlen einer Zeit "%Y-%m-%d %H:%M:%S", wie strptime sie liest: das Jahr
// vierstellig, sonst ein oder zwei Ziffern, das Leerzeichen als Folge von Leerraum.
std::optional<std::array<int, 6>> zeitfelder(std::string_view text) {
  // Trenner[i - 1] stands before field i; field 0 has no separator, hence the i > 0 tests below.
  constexpr char Trenner[] = {'-', '-', ' ', ':', ':'};
  std::array<int, 6> felder{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < felder.size(); ++i) {
    if (i > 0 && Trenner[i - 1] == ' ') {
      const std::size_t vorher = pos;
      while (pos < text.size() && textregeln::ist_ascii_leerraum(text[pos])) ++pos;
      if (pos == vorher) return std::nullopt;
    } else if (i > 0) {
      if (pos >= text.size() || text[pos] != Trenner[i - 1]) return std::nullopt;
      ++pos;
    }
    const std::size_t mindestens = i == 0 ? 4 : 1;
    const std::size_t hoechstens = i == 0 ? 4 : 2;
    std::size_t ziffern = 0;
    int wert = 0;
    // Reads greedily up to the maximum, so "2024-5-3 9:7:5" gives 2024, 5, 3, 9, 7, 5. With
    // "2024-123-01" the month takes 12 and the leftover 3 then fails as a separator. Four digits
    // at most also keep wert far from overflowing.
    while (ziffern < hoechstens && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      wert = wert * 10 + (text[pos++] - '0');
      ++ziffern;
    }
    if (ziffern < mindestens) return std::nullopt;
    felder[i] = wert;
  }
  // Anything after the seconds, such as a fraction or a trailing space, rejects the whole text.
  if (pos != text.size()) return std::nullopt;
  return felder;
}

}  // namespace

std::string verlauf_zeitpunkt(std::string_view text) {
  const auto felder = zeitfelder(text);
  if (!felder) return std::string(text);
  const auto [jahr, monat, tag, stunde, minute, sekunde] = *felder;
  const std::chrono::year_month_day datum{std::chrono::year(jahr), std::chrono::month(static_cast<unsigned>(monat)),
                                          std::chrono::day(static_cast<unsigned>(tag))};
  // zeitfelder only guarantees digits in the right places; ranges are checked here. "2024-5-3
  // 9:07:05" becomes "03.05.2024, 09:07:05", while "2023-02-29 10:00:00" comes back unchanged
  // because that day does not exist. A second of 60 is also left as it is.
  if (!datum.ok() || stunde > 23 || minute > 59 || sekunde > 59) return std::string(text);
  char aus[80];
  std::snprintf(aus, sizeof aus, "%02d.%02d.%04d, %02d:%02d:%02d", tag, monat, jahr, stunde, minute, sekunde);
  return aus;
}

// The two changing routes list only POST, so opening their address with GET ends in the router's
// 405 and never reaches the handler.
std::vector<Route> verlauf_routen() {
  return {
      {.endpunkt = std::string(Uebersicht),
       .regeln = {"/verlauf"},
       .methoden = {"GET"},
       .handler = verlauf_uebersicht},
      // Jedes Geraet darf ein Ergebnis zuruecknehmen; alles andere prueft das
      // Rueckgaengigmachen selbst und antwortet mit eigenem Text.
      {.endpunkt = "verlauf.verlauf_rueckgaengig",
       .regeln = {"/verlauf/<int:eintrag_id>/rueckgaengig"},
       .methoden = {"POST"},
       .handler = verlauf_rueckgaengig},
      {.endpunkt = "verlauf.verlauf_leeren",
       .regeln = {"/verlauf/leeren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = verlauf_leeren},
  };
}

}  // namespace kadu_server::seiten
