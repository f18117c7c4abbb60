/*
 * Works out which disciplines each pupil takes and splits the takers of a discipline into keyed
 * groups. plane_riegen sorts the pupils into the plan, filters and narrows the disciplines per
 * pupil, then groups the takers either by class text or through a criteria tree that is flattened
 * into joined keys. From the second step on pupils are passed as pointers into plan.schueler, so
 * that vector must not change once it is filled. Takers are collected in name order and the
 * grouping keeps arrival order, so the members of a group are sorted by name without another sort.
 */
#include "kadu-daten/riegen/riegenplanung.hpp"

#include "kadu-kern/riegenregeln.hpp"
#include "kadu-kern/sortierung.hpp"

#include <algorithm>
#include <unordered_map>

namespace kadu_daten {

namespace {

__extension__ using Ganz128 = __int128;

std::string dezimal(Ganz128 zahl) {
  // The loop below produces no digits for zero, so zero needs its own answer.
  if (zahl == 0) return "0";
  const bool negativ = zahl < 0;
  std::string ziffern;
  while (zahl != 0) {
    const int rest = static_cast<int>(zahl % 10);
    // The remainder takes the sign of the number: -27 % 10 is -7, and -rest gives the digit 7.
    // Working on the negative number avoids negating it, which would overflow for the smallest
    // 128-bit value.
    ziffern.push_back(static_cast<char>('0' + (negativ ? -rest : rest)));
    zahl /= 10;
  }
  // The digits are collected from the last to the first, so the sign goes at the end too: "72-"
  // becomes "-27" when reversed.
  if (negativ) ziffern.push_back('-');
  std::reverse(ziffern.begin(), ziffern.end());
  return ziffern;
}

// Der Schluesselteil eines Teilnehmers fuer ein Kriterienwort.
std::string schluesselteil(std::string_view wort, const Schueler& s, std::int64_t jahr) {
  if (wort == "klasse") return s.klasse.empty() ? "Unbekannt" : s.klasse;
  if (wort == "disziplin") return "Alle";
  if (wort == "geschlecht") return s.geschlecht == kadu_kern::Geschlecht::maennlich ? "m" : "w";
  if (wort == "altersklasse") {
    // Ohne Geburtsjahr zaehlt das Wettkampfjahr minus 10; in 128 Bit, damit auch
    // ein extremes Wettkampfjahr nicht ueberlaeuft.
    const Ganz128 jahrgang = s.geburtsjahr != 0 ? Ganz128{s.geburtsjahr} : Ganz128{jahr} - 10;
    // A pupil without a birth year in the competition year 2025 gets "Jahrgang 2015" and so shares
    // a group with those really born in 2015.
    return "Jahrgang " + dezimal(jahrgang);
  }
  // An unrecognised word such as "klasse_desc" gives all pupils the same part. It splits nothing
  // but keeps its place, so key parts and criteria words still match by position.
  return "Unbekannt";
}

// The defaulted comparison goes through the fields in declaration order, so reordering them would
// change the sort order of the plan.
struct Namensfolge {
  kadu_kern::Vergleichstext nachname;
  kadu_kern::Vergleichstext vorname;
  std::int64_t id;
  auto operator<=>(const Namensfolge&) const = default;
};

// Die Disziplinen, die ein Teilnehmer aus den passenden nimmt (je Kategorie die
// mit dem engsten Bereich, Ballwurf statt Kugelstoss mit 12 und 13).
void waehle_je_kategorie(const std::vector<const Disziplin*>& passend, std::optional<std::int64_t> alter,
                         kadu_kern::Wertungssystem wertungssystem, std::vector<const Disziplin*>& genommen) {
  // Categories are handled in the order in which they first appear among the matching disciplines,
  // which makes the result repeatable for the same input.
  std::vector<kadu_kern::Kategorie> reihenfolge;
  for (const Disziplin* d : passend) {
    if (std::find(reihenfolge.begin(), reihenfolge.end(), d->kategorie) == reihenfolge.end()) {
      reihenfolge.push_back(d->kategorie);
    }
  }
  // Without a known age the special rule for 12 and 13 stays off.
  const bool ballwurf_alter =
      wertungssystem == kadu_kern::Wertungssystem::wettkampf && alter && (*alter == 12 || *alter == 13);
  for (const kadu_kern::Kategorie kategorie : reihenfolge) {
    std::vector<const Disziplin*> gruppe;
    for (const Disziplin* d : passend) {
      if (d->kategorie == kategorie) gruppe.push_back(d);
    }
    // The "Kugel" disciplines give way only if the same category also offers one with 200g or 80g;
    // otherwise they stay available.
    if (ballwurf_alter && std::any_of(gruppe.begin(), gruppe.end(), [](const Disziplin* d) {
          return d->kennwert && (*d->kennwert == "200g" || *d->kennwert == "80g");
        })) {
      std::erase_if(gruppe, [](const Disziplin* d) { return d->name.starts_with("Kugel"); });
    }
    // The removal above can empty the group, and max_element would then return the end iterator,
    // which must not be dereferenced.
    if (gruppe.empty()) continue;
    // The highest lower bound counts as the narrowest range: if 10–13 and 12–15 both fit, von is
    // 12 and the first one drops out. All disciplines with that same lower bound stay, so a pupil
    // can take several in one category.
    const std::int64_t von =
        (*std::max_element(gruppe.begin(), gruppe.end(), [](const Disziplin* a, const Disziplin* b) {
          return a->altersklasse_von < b->altersklasse_von;
        }))->altersklasse_von;
    std::erase_if(gruppe, [&](const Disziplin* d) { return d->altersklasse_von != von; });
    // Endurance alone is narrowed further by the lowest upper bound: of 12–13 and 12–15 the first
    // remains. If both bounds are equal, even here more than one is taken.
    if (gruppe.size() >= 2 && kategorie == kadu_kern::Kategorie::ausdauer) {
      const std::int64_t bis =
          (*std::min_element(gruppe.begin(), gruppe.end(), [](const Disziplin* a, const Disziplin* b) {
            return a->altersklasse_bis < b->altersklasse_bis;
          }))->altersklasse_bis;
      std::erase_if(gruppe, [&](const Disziplin* d) { return d->altersklasse_bis != bis; });
    }
    genommen.insert(genommen.end(), gruppe.begin(), gruppe.end());
  }
}

// Reiner Klassenmodus: eine Gruppe je Klassentext (auch leer), natuerlich geordnet.
std::vector<std::pair<std::string, std::vector<const Schueler*>>> gruppen_nach_klasse(
    const std::vector<const Schueler*>& mitglieder) {
  std::vector<std::pair<std::string, std::vector<const Schueler*>>> gruppen;
  // The views refer to the class texts of the pupils, not to the copies in gruppen, whose strings
  // can move when that vector grows.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const Schueler* s : mitglieder) {
    // The current size is the index the new group will get, so the lookup has to come before the
    // append. For a class already present try_emplace changes nothing and returns the stored
    // index.
    const auto [platz, neu] = index.try_emplace(s->klasse, gruppen.size());
    if (neu) gruppen.push_back({s->klasse, {}});
    gruppen[platz->second].second.push_back(s);
  }
  std::vector<std::pair<kadu_kern::Sortierschluessel, std::size_t>> folge;
  folge.reserve(gruppen.size());
  for (std::size_t i = 0; i < gruppen.size(); ++i) {
    folge.emplace_back(kadu_kern::natuerlicher_sortierschluessel(gruppen[i].first), i);
  }
  // Gleiche Schluessel behalten ihre Reihenfolge: der Index entscheidet.
  std::sort(folge.begin(), folge.end());
  std::vector<std::pair<std::string, std::vector<const Schueler*>>> geordnet;
  geordnet.reserve(gruppen.size());
  for (const auto& [schluessel, i] : folge) geordnet.push_back(std::move(gruppen[i]));
  return geordnet;
}

// The separator must stay the same as in riegen_gruppenschluessel and in the splitting of the
// sheets, because stored keys are compared and taken apart as text.
std::string verbinde(const std::vector<std::string>& teile) {
  if (teile.empty()) return "Unbekannt";
  std::string text = teile.front();
  for (std::size_t i = 1; i < teile.size(); ++i) text += " - " + teile[i];
  return text;
}

// The recursion shares one path: a node adds its part before descending and removes it afterwards,
// so the path is unchanged on return. A leaf copies it. A node "5a" with the leaves "m" and "w"
// yields the paths 5a, m and 5a, w.
void flache_ab(const std::vector<Gruppenknoten>& knoten, std::vector<std::string>& pfad,
               std::vector<Riegengruppe>& ziel) {
  for (const Gruppenknoten& k : knoten) {
    pfad.push_back(k.schluessel);
    if (const auto* mitglieder = k.mitglieder()) {
      ziel.push_back({pfad, *mitglieder});
    } else {
      // The variant has just two alternatives, so kinder() cannot be null once mitglieder() was.
      flache_ab(*k.kinder(), pfad, ziel);
    }
    pfad.pop_back();
  }
}

}  // namespace

std::vector<Gruppenknoten> gruppiere_nach_kriterien(std::span<const Schueler* const> schueler,
                                                    std::span<const std::string> kriterien, std::int64_t jahr) {
  if (kriterien.empty()) {
    return {Gruppenknoten{"default", std::vector<const Schueler*>(schueler.begin(), schueler.end())}};
  }
  // The vector keeps the order of first appearance, which an unordered map would lose; the map
  // only finds the position.
  std::vector<std::pair<std::string, std::vector<const Schueler*>>> gruppen;
  std::unordered_map<std::string, std::size_t> index;
  for (const Schueler* s : schueler) {
    std::string teil = schluesselteil(kriterien.front(), *s, jahr);
    // try_emplace copies the key from the named variable, so teil is still intact and can be moved
    // into the new group.
    const auto [platz, neu] = index.try_emplace(teil, gruppen.size());
    if (neu) gruppen.emplace_back(std::move(teil), std::vector<const Schueler*>{});
    gruppen[platz->second].second.push_back(s);
  }
  std::vector<Gruppenknoten> knoten;
  knoten.reserve(gruppen.size());
  for (auto& [teil, mitglieder] : gruppen) {
    if (kriterien.size() == 1) {
      knoten.push_back({std::move(teil), std::move(mitglieder)});
    } else {
      // Each level drops the first criterion, so the recursion ends at the branch for one
      // remaining word. The "default" leaf arises only when the outermost call has no criteria.
      knoten.push_back({std::move(teil), gruppiere_nach_kriterien(mitglieder, kriterien.subspan(1), jahr)});
    }
  }
  return knoten;
}

std::vector<Riegengruppe> gruppen_abflachen(const std::vector<Gruppenknoten>& knoten) {
  std::vector<Riegengruppe> ziel;
  std::vector<std::string> pfad;
  flache_ab(knoten, pfad, ziel);
  return ziel;
}

Ergebnis<Riegenplan> plane_riegen(Verbindung& verbindung, const Riegenkriterien& kriterien, std::int64_t jahr,
                                  kadu_kern::Wertungssystem wertungssystem, bool nur_klasse) {
  Riegenplan plan;
  auto schueler = lade_schueler(verbindung);
  if (!schueler) return fehler(std::move(schueler.error()));
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));

  // Nach Nachname, Vorname, id; jeder Schluessel einmal je Teilnehmer.
  {
    std::vector<std::pair<Namensfolge, std::size_t>> folge;
    folge.reserve(schueler->size());
    for (std::size_t i = 0; i < schueler->size(); ++i) {
      const Schueler& s = (*schueler)[i];
      folge.push_back({{kadu_kern::vergleichstext(s.nachname), kadu_kern::vergleichstext(s.vorname), s.id}, i});
    }
    std::sort(folge.begin(), folge.end());
    plan.schueler.reserve(schueler->size());
    // Pointers to pupils are taken only after this loop, when the vector has its final content.
    for (const auto& [schluessel, i] : folge) plan.schueler.push_back(std::move((*schueler)[i]));
  }

  std::unordered_map<std::int64_t, std::vector<const Schueler*>> mitglieder;
  std::vector<const Disziplin*> passend;
  std::vector<const Disziplin*> genommen;
  for (const Schueler& s : plan.schueler) {
    passend.clear();
    genommen.clear();
    for (const Disziplin& d : *disziplinen) {
      if (kadu_kern::disziplin_passt(d, s, jahr, wertungssystem)) passend.push_back(&d);
    }
    waehle_je_kategorie(passend, kadu_kern::alter_im_jahr(jahr, s.geburtsjahr), wertungssystem, genommen);
    // The takers are stored under the discipline id, not its address, because the disciplines are
    // moved into the plan further down.
    for (const Disziplin* d : genommen) mitglieder[d->id].push_back(&s);
  }

  plan.disziplinen.reserve(disziplinen->size());
  for (Disziplin& d : *disziplinen) {
    Disziplinplan dp{std::move(d), {}};
    // d has been moved from, so the id is read from its new home.
    const auto treffer = mitglieder.find(dp.disziplin.id);
    if (treffer != mitglieder.end()) {
      if (nur_klasse) {
        dp.gruppen = gruppen_nach_klasse(treffer->second);
      } else {
        for (Riegengruppe& g : gruppen_abflachen(gruppiere_nach_kriterien(treffer->second, kriterien, jahr))) {
          dp.gruppen.emplace_back(verbinde(g.schluesselteile), std::move(g.mitglieder));
        }
      }
    }
    plan.disziplinen.push_back(std::move(dp));
  }
  // Returning the plan moves its vectors and leaves the pupils where they are in memory, so the
  // member pointers stay valid.
  return plan;
}

}  // namespace kadu_daten
