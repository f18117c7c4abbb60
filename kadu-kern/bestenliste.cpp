/*
 * Splits participants into groups and ranks each group in an overall list, a certificate list and
 * one list per discipline. bestenlistenkontext first indexes the event's tables by id;
 * bilde_gruppen and geschlechtergruppen produce member lists of the kind bestenliste_gruppe takes
 * together with that context. Records are passed on as pointers into the caller's data, so that
 * data must stay alive and unmoved while groups, context or finished lists are in use. Sorting is
 * stable throughout, so ties keep the order in which members were given.
 */
#include "kadu-kern/bestenliste.hpp"

#include "kadu-kern/erfassung.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/leistung.hpp"
#include "kadu-kern/punkte.hpp"
#include "kadu-kern/sortierung.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace kadu_kern {

namespace {

// A narrow no-break space, so that a number and its unit are not torn apart at a line end.
constexpr std::string_view SchmalesLeerzeichen = "\u202F";
constexpr std::size_t Bestenzahl = 10;

// Ab der elften Stelle bleibt nur, wer mit der zehnten gleichauf ist.
template <class T, class Gleich>
void auf_die_besten_kuerzen(std::vector<T>& liste, Gleich gleich) {
  if (liste.size() <= Bestenzahl) return;
  // The list must already be sorted, because the loop stops at the first entry that differs from
  // the tenth. If places 10, 11 and 12 are tied in a list of 14, twelve entries stay.
  std::size_t ende = Bestenzahl;
  while (ende < liste.size() && gleich(liste[ende], liste[Bestenzahl - 1])) ++ende;
  liste.erase(liste.begin() + static_cast<std::ptrdiff_t>(ende), liste.end());
}

// Echt besser; NaN steht hinten, damit der Vergleich eine strenge schwache Ordnung
// bleibt (aus der Datenbank kommt ohnehin keins, NULL ist kein Wert).
bool besser_als(double a, double b, bool kleiner_ist_besser) {
  // True only when a is a number and b is not. Two NaN values count as equal, and a plain
  // comparison would make NaN equal to every number, which std::sort and its relatives do not
  // allow.
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return kleiner_ist_besser ? a < b : a > b;
}

std::string anzeigename(const Disziplin& d) {
  // An empty Kennwert adds nothing here, so no trailing space appears in the name.
  if (d.kennwert && !d.kennwert->empty()) return d.name + " " + *d.kennwert;
  return d.name;
}

// Der Wert, nach dem eine Leistung eingeordnet wird.
double rangwert(const Schueler& s, const Disziplin& d, double leistung, Wertungssystem wertungssystem) {
  // Only wettkampf with a disability class is adjusted. Each later step that finds no group or no
  // factor also falls back to the recorded value, so a participant is never dropped for lack of a
  // factor.
  if (wertungssystem == Wertungssystem::wettbewerb || !s.behinderungsklasse) return leistung;
  const Wertungsdisziplin sicht{d.kennwert, d.name, d.kategorie,
                                           d.geschlecht == Geschlecht::maennlich};
  const auto gruppe = inklusionsgruppe(sicht);
  if (!gruppe) return leistung;
  // The discipline's own sex went into the group lookup above, while the factor depends on the
  // participant's sex. With a factor of 1.1, a recorded 4.0 would be ranked as 4.4.
  const auto faktor = inklusionsfaktor(*gruppe, s.geschlecht == Geschlecht::maennlich,
                                                  *s.behinderungsklasse);
  return faktor ? leistung * *faktor : leistung;
}

// One recorded performance with its owner and discipline, none of them owned here. The teilnahme
// must have a leistung, since disziplinliste dereferences it unchecked; bestenliste_gruppe skips
// those without one. wert serves only for sorting and is never displayed.
struct Tripel {
  const Schueler* schueler;
  const Teilnahme* teilnahme;
  const Disziplin* disziplin;
  double wert = 0;
};

// Performances that share a name and Kennwert. erste is the discipline met first and must not be
// null: it sets the direction, unit and display format for the whole list, even if further
// disciplines with other ids fall into it.
struct Sammelliste {
  const Disziplin* erste = nullptr;
  std::vector<Tripel> tripel;
};

Disziplinliste disziplinliste(Sammelliste sammlung, Wertungssystem system, bool top10) {
  const Disziplin& erste = *sammlung.erste;
  const bool kleiner_ist_besser = erste.wertungsrichtung == Wertungsrichtung::kleiner_ist_besser;
  auto& tripel = sammlung.tripel;
  std::stable_sort(tripel.begin(), tripel.end(),
                   [&](const Tripel& a, const Tripel& b) { return besser_als(a.wert, b.wert, kleiner_ist_besser); });
  if (top10) {
    auf_die_besten_kuerzen(tripel, [](const Tripel& a, const Tripel& b) {
      return *a.teilnahme->leistung == *b.teilnahme->leistung;
    });
  }

  // May be null when the rule set has no matching discipline; the text below then uses the plain
  // number and the unit stored with the discipline.
  const DisziplinKonfiguration* konfiguration = konfiguration_der_disziplin(system, erste);
  Disziplinliste liste{anzeigename(erste), erste.einheit, {}};
  liste.eintraege.reserve(tripel.size());
  for (std::size_t i = 0; i < tripel.size(); ++i) {
    const double leistung = *tripel[i].teilnahme->leistung;
    std::string text;
    if (konfiguration != nullptr) {
      text = formatiere_leistung(leistung, *konfiguration);
      // Without a display unit the space is left out as well.
      if (!konfiguration->anzeige_einheit.empty()) {
        text += SchmalesLeerzeichen;
        text += konfiguration->anzeige_einheit;
      }
    } else {
      text = zahl_mit_komma(leistung);
      text += SchmalesLeerzeichen;
      text += liste.einheit;
    }
    // A value that is not finite is withheld as a number, yet the entry keeps its position and its
    // text.
    liste.eintraege.push_back({static_cast<std::int64_t>(i + 1), tripel[i].schueler,
                               std::isfinite(leistung) ? std::optional<double>(leistung) : std::nullopt,
                               std::move(text)});
  }
  return liste;
}

}  // namespace

std::string_view text(Gruppierung gruppierung) {
  switch (gruppierung) {
    case Gruppierung::klasse: return "klasse";
    case Gruppierung::klassenstufe: return "klassenstufe";
    case Gruppierung::geburtsjahr: return "geburtsjahr";
  }
  return "klasse";
}

std::optional<Gruppierung> gruppierung_aus_text(std::string_view text) {
  for (const auto g : {Gruppierung::klasse, Gruppierung::klassenstufe, Gruppierung::geburtsjahr}) {
    // Qualified because the parameter text hides the function of that name. Comparing against its
    // output keeps reading and writing of the keys in step.
    if (kadu_kern::text(g) == text) return g;
  }
  return std::nullopt;
}

std::array<std::pair<std::string_view, std::string_view>, 3> gruppierungs_optionen() {
  // The first element of each pair must match what text() returns, or gruppierung_aus_text will
  // not recognise the choice.
  return {{{"klasse", "Klasse"}, {"klassenstufe", "Klassenstufe"}, {"geburtsjahr", "Geburtsjahrgang"}}};
}

std::vector<Teilnehmergruppe> bilde_gruppen(std::span<const Schueler> schueler, Gruppierung gruppierung) {
  std::vector<Teilnehmergruppe> gruppen;
  // Maps each key to its position in gruppen, so members are added without a search through the
  // groups.
  std::map<Gruppenschluessel, std::size_t> index;
  for (const auto& s : schueler) {
    Gruppenschluessel schluessel;
    if (gruppierung == Gruppierung::klasse) {
      schluessel = s.klasse;
    } else if (gruppierung == Gruppierung::geburtsjahr) {
      schluessel = s.geburtsjahr;
    } else if (const auto stufe = klassenstufe(s.klasse)) {
      schluessel = std::int64_t{*stufe};
    } else {
      schluessel = OhneKlassenstufe{};
    }
    // The key is copied into the index, which leaves schluessel intact for the move into the new
    // group. gruppen.size() is the position that the group is about to take.
    const auto [it, neu] = index.try_emplace(schluessel, gruppen.size());
    if (neu) gruppen.push_back({std::move(schluessel), {}});
    gruppen[it->second].mitglieder.push_back(&s);
  }

  // Zahlen aufsteigend, Texte natuerlich, die ohne Klassenstufe am Ende; die
  // Schluessel einmal je Gruppe.
  std::vector<std::pair<std::variant<std::int64_t, Sortierschluessel, OhneKlassenstufe>, std::size_t>> folge;
  folge.reserve(gruppen.size());
  for (std::size_t i = 0; i < gruppen.size(); ++i) {
    if (const auto* zahl = std::get_if<std::int64_t>(&gruppen[i].schluessel)) {
      folge.emplace_back(*zahl, i);
    } else if (const auto* text = std::get_if<std::string>(&gruppen[i].schluessel)) {
      folge.emplace_back(natuerlicher_sortierschluessel(*text), i);
    } else {
      folge.emplace_back(OhneKlassenstufe{}, i);
    }
  }
  // A variant compares by the position of its alternative first and by value second, so
  // OhneKlassenstufe comes last because it is listed last. Stufen 7, none and 5 become 5, 7, none.
  std::stable_sort(folge.begin(), folge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Teilnehmergruppe> sortiert;
  sortiert.reserve(gruppen.size());
  // Each index occurs once in folge, so no group is moved from twice.
  for (const auto& [schluessel, i] : folge) sortiert.push_back(std::move(gruppen[i]));
  return sortiert;
}

std::string gruppenname(const Gruppenschluessel& schluessel, Gruppierung gruppierung) {
  if (const auto* t = std::get_if<std::string>(&schluessel)) return *t;
  if (std::holds_alternative<OhneKlassenstufe>(schluessel)) return "Ohne Klassenstufe";
  // Text and OhneKlassenstufe are ruled out above, so std::get finds a number and cannot throw.
  const std::string zahl = std::to_string(std::get<std::int64_t>(schluessel));
  return (gruppierung == Gruppierung::geburtsjahr ? "Jahrgang " : "Klassenstufe ") + zahl;
}

std::vector<Geschlechtergruppe> geschlechtergruppen(std::span<const Schueler* const> mitglieder) {
  std::vector<Geschlechtergruppe> gruppen;
  // The order of this list is the order of the result.
  for (const auto& [geschlecht, anzeige] : {std::pair{Geschlecht::weiblich, std::string_view("weiblich")},
                                            std::pair{Geschlecht::maennlich, std::string_view("männlich")}}) {
    Geschlechtergruppe g{anzeige, {}};
    for (const Schueler* s : mitglieder) {
      if (s->geschlecht == geschlecht) g.mitglieder.push_back(s);
    }
    if (!g.mitglieder.empty()) gruppen.push_back(std::move(g));
  }
  return gruppen;
}

Bestenlistenkontext bestenlistenkontext(const Veranstaltungsdaten& daten, const Auswertung& auswertung,
                                        Wertungssystem wertungssystem) {
  std::unordered_map<std::int64_t, const Disziplin*> disziplinen;
  disziplinen.reserve(daten.disziplinen.size());
  // If an id occurs twice, emplace keeps the first entry; the same holds for the squads below.
  for (const auto& d : daten.disziplinen) disziplinen.emplace(d.id, &d);
  std::unordered_map<std::int64_t, std::int64_t> disziplin_der_riege;
  disziplin_der_riege.reserve(daten.riegen.size());
  for (const auto& r : daten.riegen) disziplin_der_riege.emplace(r.id, r.disziplin_id);

  Bestenlistenkontext kontext;
  kontext.wertungssystem = wertungssystem;
  for (const auto& t : daten.teilnahmen) {
    kontext.teilnahmen_je_schueler[t.schueler_id].push_back(&t);
    const auto r = disziplin_der_riege.find(t.riege_id);
    // The participation stays listed under its participant, but without a discipline entry
    // bestenliste_gruppe passes over it.
    if (r == disziplin_der_riege.end()) continue;
    const auto d = disziplinen.find(r->second);
    if (d != disziplinen.end()) kontext.disziplin_je_teilnahme.emplace(t.id, d->second);
  }
  for (const auto& e : auswertung.eingestuft) {
    // Unlike the emplace calls above, the last entry for a participant wins here.
    kontext.einstufung_je_schueler.insert_or_assign(e.schueler_id, Bestenlisteneinstufung{e.gesamt, e.urkundentyp});
  }
  return kontext;
}

Bestenlistengruppe bestenliste_gruppe(std::span<const Schueler* const> mitglieder,
                                      const Bestenlistenkontext& kontext, bool top10) {
  Bestenlistengruppe gruppe;

  // Gesamtliste und Urkundenliste: dieselbe stabile Ordnung nach Summe; die
  // Urkundenliste nach geteiltem Rang stabil umsortiert ergaebe wieder genau sie.
  struct Eingestuft {
    const Schueler* schueler;
    Bestenlisteneinstufung einstufung;
  };
  std::vector<Eingestuft> eingestuft;
  for (const Schueler* s : mitglieder) {
    const auto it = kontext.einstufung_je_schueler.find(s->id);
    // Members without an Einstufung are missing from the overall and certificate lists but can
    // still appear in the discipline lists.
    if (it != kontext.einstufung_je_schueler.end()) eingestuft.push_back({s, it->second});
  }
  std::stable_sort(eingestuft.begin(), eingestuft.end(), [&](const Eingestuft& a, const Eingestuft& b) {
    // In wettbewerb the total is a sum of places, so the smaller one is better; in wettkampf it is
    // points.
    return kontext.wertungssystem == Wertungssystem::wettbewerb ? a.einstufung.gesamt < b.einstufung.gesamt
                                                                : a.einstufung.gesamt > b.einstufung.gesamt;
  });
  gruppe.urkundenliste.reserve(eingestuft.size());
  for (std::size_t i = 0; i < eingestuft.size(); ++i) {
    const bool gleichauf = i > 0 && eingestuft[i].einstufung.gesamt == eingestuft[i - 1].einstufung.gesamt;
    // Totals of 30, 25, 25, 20 give ranks 1, 2, 2, 4: a tie repeats the previous rank, and the
    // next different total takes its position again. back() is valid because gleichauf requires i
    // > 0.
    const std::int64_t rang = gleichauf ? gruppe.urkundenliste.back().rang : static_cast<std::int64_t>(i + 1);
    gruppe.urkundenliste.push_back(
        {rang, eingestuft[i].schueler, eingestuft[i].einstufung.gesamt, eingestuft[i].einstufung.urkundentyp});
  }
  // Must follow the loop above, since shortening eingestuft earlier would also cut the certificate
  // list.
  if (top10) {
    auf_die_besten_kuerzen(eingestuft, [](const Eingestuft& a, const Eingestuft& b) {
      return a.einstufung.gesamt == b.einstufung.gesamt;
    });
  }
  gruppe.gesamt.reserve(eingestuft.size());
  for (std::size_t i = 0; i < eingestuft.size(); ++i) {
    gruppe.gesamt.push_back({static_cast<std::int64_t>(i + 1), eingestuft[i].schueler, eingestuft[i].einstufung.gesamt});
  }

  // Disziplinlisten je (Name, Kennwert) Byte fuer Byte, in der Reihenfolge ihres
  // ersten Eintrags gesammelt.
  std::vector<Sammelliste> sammlungen;
  // The keys are views of the strings inside the disciplines and copy nothing. A missing Kennwert
  // and an empty one are different keys and lead to separate lists.
  std::map<std::pair<std::string_view, std::optional<std::string_view>>, std::size_t> index;
  for (const Schueler* s : mitglieder) {
    const auto teilnahmen = kontext.teilnahmen_je_schueler.find(s->id);
    if (teilnahmen == kontext.teilnahmen_je_schueler.end()) continue;
    for (const Teilnahme* t : teilnahmen->second) {
      if (!t->leistung) continue;
      const auto d = kontext.disziplin_je_teilnahme.find(t->id);
      if (d == kontext.disziplin_je_teilnahme.end()) continue;
      const Disziplin& disziplin = *d->second;
      const std::optional<std::string_view> kennwert =
          disziplin.kennwert ? std::optional<std::string_view>(*disziplin.kennwert) : std::nullopt;
      const auto [it, neu] = index.try_emplace({disziplin.name, kennwert}, sammlungen.size());
      if (neu) sammlungen.push_back({&disziplin, {}});
      sammlungen[it->second].tripel.push_back(
          {s, t, &disziplin, rangwert(*s, disziplin, *t->leistung, kontext.wertungssystem)});
    }
  }
  gruppe.je_disziplin.reserve(sammlungen.size());
  for (auto& sammlung : sammlungen) {
    gruppe.je_disziplin.push_back(disziplinliste(std::move(sammlung), kontext.wertungssystem, top10));
  }
  // Compares names byte by byte, so capitals sort before small letters and umlauts after both.
  // Lists with the same displayed name stay in the order they were collected.
  std::stable_sort(gruppe.je_disziplin.begin(), gruppe.je_disziplin.end(),
                   [](const Disziplinliste& a, const Disziplinliste& b) { return a.disziplin_name < b.disziplin_name; });
  return gruppe;
}

}  // namespace kadu_kern
