/*
 * Builds the printable sheets: four tables are read in full, joined in memory through id maps, and
 * turned into one sheet per group with its discipline, a one-line description and sorted members.
 * The description splits the stored group key and lines its parts up by position with the stored
 * criteria words. All four reads come before the joining, so a failed read returns its error and
 * no partial list. The maps hold pointers into the loaded vectors, so those vectors must keep
 * their elements in place until the sheets are finished.
 */
#include "kadu-daten/riegen/riegenblaetter.hpp"

#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/sortierung.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace kadu_daten {

namespace {

constexpr std::string_view Teiltrenner = " - ";
constexpr std::string_view Unbekannt = "Unbekannt";

// Ein leerer Schluessel hat keine Teile.
std::vector<std::string_view> gruppenteile(std::string_view schluessel) {
  if (schluessel.empty()) return {};
  return textregeln::teile_an(schluessel, Teiltrenner);
}

// Die Kriterien als Woerter, wenn sie ein JSON-Array aus Texten sind; sonst nichts.
std::optional<std::vector<std::string>> kriterienwoerter(const std::optional<std::string>& kriterien) {
  if (!kriterien || kriterien->empty()) return std::nullopt;
  const auto json = lies_json_text(*kriterien);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<std::string> woerter;
  for (const auto& wort : *json) {
    // One entry that is not a text rejects the whole list. Skipping just that entry would shift
    // the later words against the key parts, which are matched by index.
    if (!wort.is_string()) return std::nullopt;
    woerter.push_back(wort.get<std::string>());
  }
  return woerter;
}

std::string klassenteil(const std::vector<std::string_view>& teile,
                        const std::optional<std::vector<std::string>>& woerter) {
  // Without readable criteria the class is assumed to come first: the key "5a - m" gives "5a", and
  // an empty key gives "Unbekannt".
  if (!woerter) return std::string(teile.empty() ? Unbekannt : teile.front());
  // Nur die Stelle von "klasse" zaehlt, die hoechste, die beide Listen haben.
  for (std::size_t i = std::min(teile.size(), woerter->size()); i-- > 0;) {
    // With the words geschlecht, klasse and the key "m - 5a" the loop starts at index 1 and
    // returns "5a". The condition tests i before lowering it, so the unsigned index runs down to 0
    // without wrapping inside the body.
    if ((*woerter)[i] == "klasse") return std::string(teile[i].empty() ? Unbekannt : teile[i]);
  }
  return std::string(Unbekannt);
}

// Die Teile des Schluessels, die sonst nirgends in der Beschreibung stehen: ohne
// sie lesen sich zwei Riegen einer Disziplin, die sich nur im Jahrgang
// unterscheiden, gleich. "disziplin" ("Alle") und "geschlecht" zeigen Name und
// Geschlecht der Disziplin schon, ein unbekanntes Kriterium gibt jeder Riege
// dasselbe "Unbekannt". Ohne lesbare Kriterien ist der erste Teil die Klasse;
// von den uebrigen fallen nur die Werte weg, die "disziplin" und "geschlecht"
// geben.
std::vector<std::string_view> weitere_teile(const std::vector<std::string_view>& teile,
                                            const std::optional<std::vector<std::string>>& woerter) {
  std::vector<std::string_view> weitere;
  const auto aufnehmen = [&weitere](std::string_view teil) {
    // Empty parts and repeats are dropped while the order of first appearance stays, so the
    // description does not show the same addition twice.
    if (!teil.empty() && std::find(weitere.begin(), weitere.end(), teil) == weitere.end()) weitere.push_back(teil);
  };
  if (!woerter) {
    for (std::size_t i = 1; i < teile.size(); ++i) {
      if (teile[i] != "Alle" && teile[i] != "m" && teile[i] != "w") aufnehmen(teile[i]);
    }
    return weitere;
  }
  // The shorter list sets the bound, because key and criteria are stored separately and may differ
  // in length.
  for (std::size_t i = 0; i < std::min(teile.size(), woerter->size()); ++i) {
    if ((*woerter)[i] == "altersklasse") aufnehmen(teile[i]);
  }
  return weitere;
}

// The sort keys are computed once per member and sorted in place of the members, which saves
// folding the names again at each comparison. The index at the end of the tuple leads back to the
// member and also settles full ties in favour of the earlier one.
void sortiere_mitglieder(std::vector<Schueler>& mitglieder) {
  using Schluessel = std::tuple<kadu_kern::Vergleichstext, kadu_kern::Vergleichstext, std::int64_t, std::size_t>;
  std::vector<Schluessel> schluessel;
  schluessel.reserve(mitglieder.size());
  for (std::size_t i = 0; i < mitglieder.size(); ++i) {
    schluessel.emplace_back(kadu_kern::vergleichstext(mitglieder[i].nachname),
                            kadu_kern::vergleichstext(mitglieder[i].vorname), mitglieder[i].id, i);
  }
  std::sort(schluessel.begin(), schluessel.end());
  std::vector<Schueler> sortiert;
  sortiert.reserve(mitglieder.size());
  // Each index occurs once in the keys, so no member is moved from twice.
  for (const auto& s : schluessel) sortiert.push_back(std::move(mitglieder[std::get<3>(s)]));
  mitglieder = std::move(sortiert);
}

}  // namespace

void sortiere_riegen_nach_nummer(std::vector<Riege>& riegen) {
  std::stable_sort(riegen.begin(), riegen.end(), [](const Riege& a, const Riege& b) {
    return std::tie(a.nummer, a.id) < std::tie(b.nummer, b.id);
  });
}

std::string riegen_beschreibung(const Disziplin& disziplin, std::string_view gruppenschluessel,
                                const std::optional<std::string>& kriterien, kadu_kern::Wertungssystem wertungssystem) {
  std::string text = disziplin.name;
  const auto teil = [&text](std::string_view t) {
    text += " | ";
    text += t;
  };
  if (disziplin.kennwert && !disziplin.kennwert->empty()) teil(*disziplin.kennwert);
  // The bounds are the same two fields in both systems; the scoring system decides whether they
  // are worded as school classes or as ages.
  teil(wertungssystem == kadu_kern::Wertungssystem::wettbewerb
           ? kadu_kern::klassenangabe(disziplin.altersklasse_von, disziplin.altersklasse_bis)
           : kadu_kern::altersangabe(disziplin.altersklasse_von, disziplin.altersklasse_bis));
  teil(disziplin.geschlecht == kadu_kern::Geschlecht::maennlich ? "Jungen" : "Mädchen");
  const auto teile = gruppenteile(gruppenschluessel);
  const auto woerter = kriterienwoerter(kriterien);
  teil("Klasse " + klassenteil(teile, woerter));
  // For the key "5a - Alle - Jahrgang 2015" with klasse, disziplin, altersklasse the text ends in
  // "Klasse 5a | Jahrgang 2015"; "Alle" is left out.
  for (const auto weiterer : weitere_teile(teile, woerter)) teil(weiterer);
  return text;
}

Ergebnis<std::vector<Riegenblatt>> lade_riegenblaetter(Verbindung& verbindung,
                                                       kadu_kern::Wertungssystem wertungssystem) {
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  auto schueler = lade_schueler(verbindung);
  if (!schueler) return fehler(std::move(schueler.error()));
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));
  auto teilnahmen = lade_teilnahmen(verbindung);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));

  std::unordered_map<std::int64_t, const Disziplin*> disziplin_nach_id;
  for (const auto& d : *disziplinen) disziplin_nach_id.emplace(d.id, &d);
  std::unordered_map<std::int64_t, const Schueler*> schueler_nach_id;
  for (const auto& s : *schueler) schueler_nach_id.emplace(s.id, &s);
  std::unordered_map<std::int64_t, std::vector<Schueler>> mitglieder_je_riege;
  for (const auto& t : *teilnahmen) {
    const auto s = schueler_nach_id.find(t.schueler_id);
    // The pupil is copied, not moved, because the same pupil can take part in several groups.
    if (s != schueler_nach_id.end()) mitglieder_je_riege[t.riege_id].push_back(*s->second);
  }

  // The sheets are appended in this order and not sorted again later.
  sortiere_riegen_nach_nummer(*riegen);
  std::vector<Riegenblatt> blaetter;
  for (auto& riege : *riegen) {
    const auto d = disziplin_nach_id.find(riege.disziplin_id);
    if (d == disziplin_nach_id.end()) continue;
    // The group is moved out here, so everything after this line has to read it through
    // blatt.riege. The discipline is copied, since several groups can belong to it.
    Riegenblatt blatt{.riege = std::move(riege), .disziplin = *d->second};
    blatt.beschreibung =
        riegen_beschreibung(blatt.disziplin, blatt.riege.klasse, blatt.riege.kriterien, wertungssystem);
    // A group without participants still gets a sheet, with an empty member list. Moving the list
    // out of the map relies on group ids being unique.
    if (auto m = mitglieder_je_riege.find(blatt.riege.id); m != mitglieder_je_riege.end()) {
      blatt.mitglieder = std::move(m->second);
      sortiere_mitglieder(blatt.mitglieder);
    }
    blaetter.push_back(std::move(blatt));
  }
  return blaetter;
}

}  // namespace kadu_daten
