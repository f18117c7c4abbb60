/*
 * Turns the stored participations of a list of pupils into the texts of their certificates. Both
 * database entry points start with laden, which reads three tables and joins them in memory.
 * urkundendaten then sends each pupil's rows through zeilen_bilden and relevante_zeilen, while
 * urkunden_uebersichtsdaten reduces them to TeilnahmeStand values for fehlend_text. The remaining
 * functions format units, dates and years or match a class filter, and need no database. Nothing
 * is kept between calls.
 */
#include "kadu-daten/urkunden/urkunden.hpp"

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-kern/sortierung.hpp"
#include "kadu-kern/leistung.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "plattform/text/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>
#include <utility>

namespace kadu_daten {

namespace {

using kadu_kern::Kategorie;

// Shared by einheit_schuetzen and leistung_mit_einheit, so a value and a discipline name show the
// same gap before their unit.
constexpr std::string_view SchmalesLeerzeichen = "\u202F";

std::string_view bereichsname(Kategorie k) {
  switch (k) {
    case Kategorie::sprint: return "Sprint";
    case Kategorie::sprung: return "Sprung";
    case Kategorie::wurf: return "Wurf/Stoß";
    case Kategorie::ausdauer: return "Ausdauer";
  }
  // Reached only if k holds none of the four values above. The switch has no default, so a
  // compiler can point out a newly added Kategorie here.
  return {};
}

// ASCII digits only. The start value 0 of vorher in einheit_schuetzen is therefore not a digit,
// and a leading letter or space gets no special treatment.
bool ist_ziffer(char32_t c) { return c >= U'0' && c <= U'9'; }
bool ist_buchstabe(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
  // U+00AA is the first alphabetic character after ASCII, so the ICU lookup is spared for
  // everything below it.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Eine Teilnahme mit ihrer Riege und deren Disziplin, beide vorhanden.
struct Behaltene {
  // The three pointers own nothing. They point into the vectors of the Geladen that holds this
  // entry and are valid only as long as those vectors are neither changed nor destroyed.
  const Teilnahme* teilnahme;
  const Riege* riege;
  const Disziplin* disziplin;
};

// Drei Abfragen, dann die Teilnahmen der gesuchten Teilnehmer in id-Reihenfolge,
// ohne die, deren Riege oder Disziplin fehlt.
struct Geladen {
  // These vectors must stay as they are while je_schueler is in use, since its entries point into
  // them. Moving a Geladen keeps the elements in place; a copy would still point into the
  // original.
  std::vector<Disziplin> disziplinen;
  std::vector<Riege> riegen;
  std::vector<Teilnahme> teilnahmen;
  std::unordered_map<std::int64_t, std::vector<Behaltene>> je_schueler;
};

// Stops at the first query that fails and passes its error on, so a caller never gets a partly
// filled result.
Ergebnis<Geladen> laden(Verbindung& verbindung, std::span<const std::int64_t> schueler_ids) {
  Geladen g;
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  g.disziplinen = std::move(*disziplinen);
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));
  g.riegen = std::move(*riegen);
  auto teilnahmen = lade_teilnahmen(verbindung);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  g.teilnahmen = std::move(*teilnahmen);

  // Built only once the vectors are complete, because a vector that grows may move its elements
  // and leave these pointers dangling.
  std::unordered_map<std::int64_t, const Disziplin*> disziplin_nach_id;
  for (const auto& d : g.disziplinen) disziplin_nach_id.emplace(d.id, &d);
  std::unordered_map<std::int64_t, const Riege*> riege_nach_id;
  for (const auto& r : g.riegen) riege_nach_id.emplace(r.id, &r);
  const std::unordered_set<std::int64_t> gesucht(schueler_ids.begin(), schueler_ids.end());

  for (const auto& t : g.teilnahmen) {
    // Filtering happens here and not in SQL, which keeps the number of queries the same for one
    // pupil or a thousand. Repeated ids in the request collapse in the set.
    if (!gesucht.contains(t.schueler_id)) continue;
    const auto r = riege_nach_id.find(t.riege_id);
    if (r == riege_nach_id.end()) continue;
    const auto d = disziplin_nach_id.find(r->second->disziplin_id);
    if (d == disziplin_nach_id.end()) continue;
    // The key is created only at this point, so a pupil whose participations were all skipped has
    // no entry at all.
    g.je_schueler[t.schueler_id].push_back({&t, r->second, d->second});
  }
  return g;
}

// text is what gets printed; the other fields serve only sorting and the choice in
// relevante_zeilen.
struct Zeile {
  std::string anzeigename;
  std::int64_t punkte = 0;  // fehlende Punkte zaehlen 0
  std::string text;
  Kategorie kategorie{};
  double leistung = 0;
  bool kleiner_ist_besser = false;
};

// A name "Kugel" with the kennwert "3 kg" gives "Kugel 3 kg", where the gap inside "3 kg" becomes
// U+202F and the one after the name stays an ordinary space.
std::string anzeigename(const Disziplin& d) {
  if (d.kennwert && !d.kennwert->empty()) return d.name + " " + einheit_schuetzen(*d.kennwert);
  return d.name;
}

std::vector<Zeile> zeilen_bilden(const std::vector<Behaltene>& teilnahmen, kadu_kern::Wertungssystem wertungssystem) {
  const auto& regelwerk = kadu_kern::regelwerk_fuer(wertungssystem);
  std::vector<Zeile> zeilen;
  for (const auto& b : teilnahmen) {
    // Only a measured value makes a line. A participation that has points but no leistung is left
    // out.
    if (!b.teilnahme->leistung) continue;
    const double wert = *b.teilnahme->leistung;
    // A null result means the rule set does not know this config_key. The line is still built, but
    // the number then appears without a unit.
    const auto* konfiguration = regelwerk.finde_disziplin(b.disziplin->config_key);
    Zeile z{.anzeigename = anzeigename(*b.disziplin),
            .punkte = b.teilnahme->punkte.value_or(0),
            .text = {},
            .kategorie = b.disziplin->kategorie,
            .leistung = wert,
            .kleiner_ist_besser = b.disziplin->wertungsrichtung == kadu_kern::Wertungsrichtung::kleiner_ist_besser};
    z.text = z.anzeigename + ": " +
             (konfiguration ? leistung_mit_einheit(*konfiguration, wert) : kadu_kern::zahl_mit_komma(wert));
    zeilen.push_back(std::move(z));
  }
  // Stable, so two lines with the same category and display name keep the id order they came in
  // with.
  std::stable_sort(zeilen.begin(), zeilen.end(), [](const Zeile& a, const Zeile& b) {
    if (a.kategorie != b.kategorie) return a.kategorie < b.kategorie;
    return a.anzeigename < b.anzeigename;
  });
  return zeilen;
}

// Die Indizes der relevanten Zeilen, aufsteigend (also in Zeilenreihenfolge).
std::vector<std::size_t> relevante_zeilen(const std::vector<Zeile>& zeilen, kadu_kern::Wertungssystem wertungssystem) {
  // Je Kategorie die beste Zeile; die fruehere bleibt bei Gleichstand.
  std::vector<std::size_t> auswahl;
  // First step: at most one index per category, in the order of Kategorien. A category without
  // lines adds nothing.
  for (const auto k : kadu_kern::Kategorien) {
    std::optional<std::size_t> beste;
    for (std::size_t i = 0; i < zeilen.size(); ++i) {
      if (zeilen[i].kategorie != k) continue;
      if (!beste) {
        beste = i;
        continue;
      }
      const Zeile& z = zeilen[i];
      const Zeile& b = zeilen[*beste];
      // Wettbewerb compares the measured values in the direction of the discipline, so 7.9 beats
      // 8.1 where smaller is better. Otherwise points decide. Both comparisons are strict, which
      // keeps the earlier line on a tie.
      const bool besser = wertungssystem == kadu_kern::Wertungssystem::wettbewerb
                              ? (z.kleiner_ist_besser ? z.leistung < b.leistung : z.leistung > b.leistung)
                              : z.punkte > b.punkte;
      if (besser) beste = i;
    }
    if (beste) auswahl.push_back(*beste);
  }
  // Wettkampf wants three lines. Category bests of 900, 700, 800 and 600 points are sorted to 900,
  // 800, 700, 600, and the 600 is dropped.
  if (wertungssystem == kadu_kern::Wertungssystem::wettkampf) {
    const auto nach_punkten = [&](std::size_t a, std::size_t b) { return zeilen[a].punkte > zeilen[b].punkte; };
    std::stable_sort(auswahl.begin(), auswahl.end(), nach_punkten);
    if (auswahl.size() > 3) auswahl.resize(3);
    // With fewer than three categories the best remaining lines fill up. Sprint lines of 500 and
    // 450 and one Sprung line of 400 give first 500 and 400, then 450. With fewer than three lines
    // in total, all are relevant.
    if (auswahl.size() < 3) {
      std::vector<std::size_t> uebrige;
      for (std::size_t i = 0; i < zeilen.size(); ++i) {
        if (std::find(auswahl.begin(), auswahl.end(), i) == auswahl.end()) uebrige.push_back(i);
      }
      std::stable_sort(uebrige.begin(), uebrige.end(), nach_punkten);
      for (std::size_t i = 0; i < uebrige.size() && auswahl.size() < 3; ++i) auswahl.push_back(uebrige[i]);
    }
  }
  // The steps above leave the indices ordered by category or points; sorting them restores the
  // line order the caller relies on.
  std::sort(auswahl.begin(), auswahl.end());
  return auswahl;
}

}  // namespace

Ergebnis<std::unordered_map<std::int64_t, Leistungszeilen>> urkundendaten(Verbindung& verbindung,
                                                                          kadu_kern::Wertungssystem wertungssystem,
                                                                          std::span<const std::int64_t> schueler_ids) {
  auto geladen = laden(verbindung, schueler_ids);
  if (!geladen) return fehler(std::move(geladen.error()));
  std::unordered_map<std::int64_t, Leistungszeilen> ergebnis;
  for (const auto& [id, teilnahmen] : geladen->je_schueler) {
    const auto zeilen = zeilen_bilden(teilnahmen, wertungssystem);
    // A pupil who has participations but no measured value gets no entry in the result.
    if (zeilen.empty()) continue;
    Leistungszeilen l;
    for (const auto& z : zeilen) l.alle.push_back(z.text);
    // The indices refer to this very vector, so zeilen must not be reordered between the choice
    // and this loop.
    for (const std::size_t i : relevante_zeilen(zeilen, wertungssystem)) l.relevant.push_back(zeilen[i].text);
    ergebnis.emplace(id, std::move(l));
  }
  return ergebnis;
}

Ergebnis<std::unordered_map<std::int64_t, std::string>> urkunden_uebersichtsdaten(
    Verbindung& verbindung, kadu_kern::Wertungssystem wertungssystem, std::span<const std::int64_t> schueler_ids) {
  auto geladen = laden(verbindung, schueler_ids);
  if (!geladen) return fehler(std::move(geladen.error()));
  std::unordered_map<std::int64_t, std::string> ergebnis;
  // Walks the requested ids and not the loaded ones, so a pupil without a usable participation
  // also gets a text: staende stays empty and fehlend_text reports that everything is missing.
  for (const std::int64_t id : schueler_ids) {
    std::vector<TeilnahmeStand> staende;
    if (const auto it = geladen->je_schueler.find(id); it != geladen->je_schueler.end()) {
      for (const auto& b : it->second) {
        staende.push_back({.disziplin_name = b.disziplin->name,
                           .kategorie = b.disziplin->kategorie,
                           .hat_wert = wertungssystem == kadu_kern::Wertungssystem::wettbewerb
                                           ? b.teilnahme->leistung.has_value()
                                           : b.teilnahme->punkte.has_value(),
                           .riege_abgeschlossen = b.riege->abgeschlossen});
      }
    }
    // An id that appears twice in the list is worked out twice and overwritten with the same text.
    ergebnis.insert_or_assign(id, fehlend_text(wertungssystem, staende));
  }
  return ergebnis;
}

std::string fehlend_text(kadu_kern::Wertungssystem wertungssystem, std::span<const TeilnahmeStand> teilnahmen) {
  // Also true for an empty list, since none_of holds when there is nothing to test.
  if (std::none_of(teilnahmen.begin(), teilnahmen.end(), [](const auto& t) { return t.hat_wert; })) {
    return "Alle Daten fehlen";
  }
  std::vector<const TeilnahmeStand*> disziplinen;
  std::vector<Kategorie> bereiche;
  if (wertungssystem == kadu_kern::Wertungssystem::wettbewerb) {
    // Wettbewerb asks for one result per category. One value, or one closed Riege, settles the
    // whole category: with a value for 100 m, an open 50 m of the same category is not listed.
    for (const auto k : kadu_kern::Kategorien) {
      bool vorhanden = false;
      bool erledigt = false;
      for (const auto& t : teilnahmen) {
        if (t.kategorie != k) continue;
        vorhanden = true;
        erledigt = erledigt || t.hat_wert || t.riege_abgeschlossen;
      }
      // No participation in this category, so there is no discipline to name and the category
      // itself is reported.
      if (!vorhanden) {
        bereiche.push_back(k);
      } else if (!erledigt) {
        for (const auto& t : teilnahmen) {
          if (t.kategorie == k) disziplinen.push_back(&t);
        }
      }
    }
  } else {
    // Indexed by the numeric value of the category, so those values must run from 0 without gaps
    // up to the size of Kategorien. Here a closed Riege does not excuse a missing value.
    bool abgedeckt[std::size(kadu_kern::Kategorien)] = {};
    for (const auto& t : teilnahmen) {
      abgedeckt[static_cast<std::size_t>(t.kategorie)] = true;
      if (!t.hat_wert) disziplinen.push_back(&t);
    }
    // Uncovered categories are named only while at most two are covered. With Sprint and Wurf
    // covered the others are listed; with a third one covered none is.
    if (std::count(std::begin(abgedeckt), std::end(abgedeckt), true) <= 2) {
      for (const auto k : kadu_kern::Kategorien) {
        if (!abgedeckt[static_cast<std::size_t>(k)]) bereiche.push_back(k);
      }
    }
  }
  std::stable_sort(disziplinen.begin(), disziplinen.end(), [](const auto* a, const auto* b) {
    if (a->kategorie != b->kategorie) return a->kategorie < b->kategorie;
    return a->disziplin_name < b->disziplin_name;
  });
  // unique removes only neighbours, so this needs the sort above, which uses the same two keys. It
  // compares what the pointers refer to: two participations in disciplines of the same name and
  // category appear once.
  disziplinen.erase(std::unique(disziplinen.begin(), disziplinen.end(),
                                [](const auto* a, const auto* b) {
                                  return a->kategorie == b->kategorie && a->disziplin_name == b->disziplin_name;
                                }),
                    disziplinen.end());
  // Stays empty when nothing is missing.
  std::string text;
  const auto anhaengen = [&text](std::string_view teil) {
    if (!text.empty()) text += ", ";
    text += teil;
  };
  for (const auto* d : disziplinen) anhaengen(d->disziplin_name);
  for (const auto k : bereiche) anhaengen("Bereich " + std::string(bereichsname(k)));
  return text;
}

// Walks the text character by character and looks only at a digit and what follows it. Any letter
// counts, not just known units, so "4 x 100 m" gets the narrow space after the 4 as well as after
// the 100.
std::string einheit_schuetzen(std::string_view text) {
  std::string aus;
  aus.reserve(text.size() + 8);
  char32_t vorher = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // naechstes_zeichen moves pos forward, so the start is kept in order to copy the character's
    // own bytes unchanged.
    const std::size_t anfang = pos;
    const char32_t c = textregeln::naechstes_zeichen(text, pos);
    if (ist_buchstabe(c) && ist_ziffer(vorher)) {
      aus += SchmalesLeerzeichen;
    } else if (c == U' ' && ist_ziffer(vorher)) {
      // Looks ahead with a copy of the position; the letter itself is read again and copied in the
      // next round.
      std::size_t danach = pos;
      if (danach < text.size() && ist_buchstabe(textregeln::naechstes_zeichen(text, danach))) {
        aus += SchmalesLeerzeichen;
        // Remembering the space and not the digit keeps the following letter from adding a second
        // narrow space.
        vorher = c;
        continue;
      }
    }
    aus.append(text.substr(anfang, pos - anfang));
    vorher = c;
  }
  return aus;
}

std::string leistung_mit_einheit(const kadu_kern::DisziplinKonfiguration& konfiguration, double wert) {
  std::string text = kadu_kern::formatiere_leistung(wert, konfiguration);
  if (!konfiguration.anzeige_einheit.empty()) {
    text += SchmalesLeerzeichen;
    text += konfiguration.anzeige_einheit;
  }
  return text;
}

std::string urkundendatum(const VeranstaltungsEinstellungen& einstellungen, const Datenablage& ablage) {
  if (auto datum = lies_datum(einstellungen.datum)) {
    // local_days takes the calendar day as local midnight, so no time zone conversion can shift it
    // to a neighbouring day.
    return zeit_text(LokaleZeit(std::chrono::local_days(*datum)), "%d.%m.%Y");
  }
  return zeit_text(ablage.jetzt(), "%d.%m.%Y");
}

std::string jahr_kurz(std::int64_t jahr) {
  const std::string text = std::to_string(jahr);
  // The length test comes first because the size is unsigned: for "7" the subtraction would wrap
  // and substr would throw. For "2025" it cuts at position 2.
  return text.size() <= 2 ? text : text.substr(text.size() - 2);
}

bool klassenfilter_passt(std::string_view filter, std::string_view klasse) {
  constexpr std::string_view Jahrgang = "jahrgang_";
  if (filter.empty()) return true;
  // At least one character must follow the prefix; the bare "jahrgang_" goes to the exact
  // comparison below.
  if (filter.size() > Jahrgang.size() && filter.starts_with(Jahrgang)) {
    const auto zahl = textregeln::lies_ganzzahl(filter.substr(Jahrgang.size()));
    const auto stufe = kadu_kern::klassenstufe(klasse);
    // Both numbers must exist. A filter whose rest is not a number, or a class without a level,
    // matches nothing.
    return zahl && stufe && *zahl == static_cast<std::int64_t>(*stufe);
  }
  return filter == klasse;
}

}  // namespace kadu_daten
