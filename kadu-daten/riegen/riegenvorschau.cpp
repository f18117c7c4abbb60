/*
 * Recovers the criteria of the last grouping from the stored groups and uses them to predict or
 * repeat that grouping. Preview and repetition both start with letzte_riegenkriterien: they pass
 * its error on, and an empty result makes them return empty as well. The preview then derives the
 * group key for the form values and looks for a stored group with the same key in each suitable
 * discipline, without writing. Keys are compared as plain text, so riegen_gruppenschluessel uses
 * the same grouping function as the planning.
 */
#include "kadu-daten/riegen/riegenvorschau.hpp"

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-kern/riegenregeln.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/datenbank/riegen.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kadu_daten {

namespace {

// Nothing means unreadable here; an empty array is readable and gives an empty list.
std::optional<Riegenkriterien> lies_kriterientext(std::string_view text) {
  const auto wert = lies_json_text(text);
  if (!wert || !wert->is_array()) return std::nullopt;
  Riegenkriterien kriterien;
  for (const JsonWert& wort : *wert) {
    if (!wort.is_string()) return std::nullopt;
    kriterien.push_back(wort.get<std::string>());
  }
  return kriterien;
}

}  // namespace

Ergebnis<std::optional<Riegenkriterien>> letzte_riegenkriterien(Verbindung& verbindung) {
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));
  if (riegen->empty()) return std::optional<Riegenkriterien>();
  // The highest id stands for the newest group. The empty case has returned above, so there is an
  // element to dereference.
  const Riege& neueste = *std::max_element(riegen->begin(), riegen->end(),
                                           [](const Riege& a, const Riege& b) { return a.id < b.id; });
  if (neueste.kriterien && !neueste.kriterien->empty()) {
    auto kriterien = lies_kriterientext(*neueste.kriterien);
    // An unreadable text is reported as an error and does not fall through to the guess below,
    // which is meant for groups without stored criteria.
    if (!kriterien) return fehler(DatenFehler::wert("riege.kriterien", *neueste.kriterien));
    return kriterien;
  }
  // Ohne gespeicherte Kriterien: reine Klassen als Schluessel heissen "klasse".
  const bool zusammengesetzt = std::any_of(riegen->begin(), riegen->end(), [](const Riege& r) {
    return r.klasse.find(" - ") != std::string::npos;
  });
  // A key such as "5a - m" shows that several criteria were used but not reliably which words, so
  // nothing is guessed from it.
  if (zusammengesetzt) return std::optional<Riegenkriterien>();
  return std::optional<Riegenkriterien>(Riegenkriterien{"klasse"});
}

std::string riegen_gruppenschluessel(const Schueler& schueler, const Riegenkriterien& kriterien, std::int64_t jahr) {
  // Der reine Klassenmodus schluesselt nach dem Klassentext, wie er steht, auch
  // leer: so wie die Bildung, sonst passte ein Teilnehmer ohne Klasse nie zu
  // seiner Riege, und jede Aenderung naehme ihm die Teilnahmen.
  if (nur_klasse(kriterien)) return schueler.klasse;
  // With a single pupil the tree has one node per level, so following the first node down to the
  // leaf collects the complete key.
  const Schueler* allein[] = {&schueler};
  std::vector<Gruppenknoten> ebene = gruppiere_nach_kriterien(allein, kriterien, jahr);
  std::string schluessel;
  bool erstes = true;
  while (!ebene.empty()) {
    // The node is moved out before ebene is overwritten with its children. Assigning them directly
    // from an element of ebene would destroy their owner during the assignment.
    Gruppenknoten knoten = std::move(ebene.front());
    // For class 5a, male, with klasse and geschlecht the key grows from "5a" to "5a - m"; the flag
    // keeps the separator away from the front.
    schluessel += erstes ? knoten.schluessel : " - " + knoten.schluessel;
    erstes = false;
    if (knoten.mitglieder()) break;
    ebene = std::move(std::get<0>(knoten.inhalt));
  }
  return erstes ? "Unbekannt" : schluessel;
}

Ergebnis<std::optional<std::vector<Vorschautreffer>>> riegen_vorschau(Verbindung& verbindung, bool maennlich,
                                                                     std::string_view klasse,
                                                                     std::int64_t geburtsjahr, std::int64_t jahr,
                                                                     kadu_kern::Wertungssystem wertungssystem) {
  using Vorschau = std::optional<std::vector<Vorschautreffer>>;
  auto kriterien = letzte_riegenkriterien(verbindung);
  if (!kriterien) return fehler(std::move(kriterien.error()));
  if (!*kriterien) return Vorschau();

  // Class, sex and birth year are all that the key parts are built from, so the pupil needs no id
  // or name here.
  Schueler vorlaeufig;
  vorlaeufig.klasse = std::string(klasse);
  vorlaeufig.geschlecht = maennlich ? kadu_kern::Geschlecht::maennlich : kadu_kern::Geschlecht::weiblich;
  vorlaeufig.geburtsjahr = geburtsjahr;
  const std::string schluessel = riegen_gruppenschluessel(vorlaeufig, **kriterien, jahr);

  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));

  // The value depends on the form and the year, not on a discipline, so one calculation serves the
  // whole loop.
  const std::optional<std::int64_t> wert = kadu_kern::bereichswert(klasse, geburtsjahr, jahr, wertungssystem);
  std::vector<Vorschautreffer> treffer;
  for (const Disziplin& d : *disziplinen) {
    if (d.geschlecht != vorlaeufig.geschlecht || !kadu_kern::im_bereich(wert, d)) continue;
    Vorschautreffer eintrag;
    eintrag.disziplin_name = d.kennwert && !d.kennwert->empty() ? d.name + " " + *d.kennwert : d.name;
    // lade_riegen liefert nach aufsteigender id: die erste passende zaehlt.
    const auto riege = std::find_if(riegen->begin(), riegen->end(), [&](const Riege& r) {
      // Both conditions are needed, because groups of different disciplines can carry the same
      // key.
      return r.disziplin_id == d.id && r.klasse == schluessel;
    });
    if (riege != riegen->end()) {
      eintrag.riege_nummer = riege->nummer;
    } else {
      // An entry has either a group number or this flag, not both.
      eintrag.neu = true;
    }
    treffer.push_back(std::move(eintrag));
  }
  return Vorschau(std::move(treffer));
}

Ergebnis<std::optional<Riegenbildungsergebnis>> riegen_nachfuehren(Verbindung& verbindung, std::int64_t jahr,
                                                                   kadu_kern::Wertungssystem wertungssystem) {
  using Nachgefuehrt = std::optional<Riegenbildungsergebnis>;
  auto kriterien = letzte_riegenkriterien(verbindung);
  if (!kriterien) return fehler(std::move(kriterien.error()));
  if (!*kriterien) return Nachgefuehrt();
  // The year comes from the caller and not from the last grouping, so age-dependent choices and
  // keys can turn out differently even with the same criteria.
  auto ergebnis = bilde_riegen(verbindung, **kriterien, jahr, wertungssystem);
  if (!ergebnis) return fehler(std::move(ergebnis.error()));
  return Nachgefuehrt(std::move(*ergebnis));
}

}  // namespace kadu_daten
