/*
 * Turns a plan of groups per discipline into rows of riege and teilnahme, renumbers the Riegen,
 * and can delete them all again. bilde_riegen drives it: it plans, loads a Riegenindex as working
 * copy, then finds or creates a Riege for each group and adds the missing members. Database and
 * index are written side by side, so later groups see what earlier ones added. Numbering comes
 * last and reads the rows afresh, ordering them by riegen_sortierschluessel. bilde_riegen and
 * loesche_riegen each run in one transaction; the helpers open none of their own and pass errors
 * up.
 */
#include "kadu-daten/riegen/riegenbildung.hpp"

#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/modell.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

namespace kadu_daten {

namespace {

// riegen_sortierschluessel cuts Riege::klasse at this text. A hyphen without a space on both sides
// does not separate.
constexpr std::string_view Trenner = " - ";
// Sorts behind any smaller year, so Riegen without a readable Jahrgang come after those with one.
constexpr std::int64_t OhneJahr = 9999;

// "Jahrgang 2014" ergibt 2014; alles andere zaehlt als ohne Jahr.
std::int64_t jahr_aus_teil(std::string_view teil) {
  constexpr std::string_view Anfang = "Jahrgang ";
  if (teil.size() < 9 || !teil.starts_with(Anfang)) return OhneJahr;
  // Das zweite Feld bei einzelnen Leerzeichen: zwischen dem ersten und dem zweiten.
  std::string_view rest = teil.substr(Anfang.size());
  // Without a further space find returns npos and substr takes the whole rest, so "Jahrgang 2014"
  // and "Jahrgang 2014 x" both give 2014.
  const std::string_view feld = rest.substr(0, rest.find(' '));
  return textregeln::lies_ganzzahl(feld).value_or(OhneJahr);
}

// Fixed order of the disciplines for class mode. Any other name gets 999 and comes after these
// four; several such names tie here, and the later key parts decide.
std::int64_t disziplinrang(std::string_view name) {
  if (name == "Sprint") return 0;
  if (name == "Weitsprung") return 1;
  if (name == "Ballwurf") return 2;
  if (name == "Schlagballwurf") return 3;
  return 999;
}

bool fuer_jungen(const Disziplin& d) { return d.geschlecht == kadu_kern::Geschlecht::maennlich; }

std::string ohne_teilnehmer_text(const Disziplin& d, kadu_kern::Wertungssystem wertungssystem) {
  const std::string bereich = wertungssystem == kadu_kern::Wertungssystem::wettbewerb
                                  ? kadu_kern::klassenangabe(d.altersklasse_von, d.altersklasse_bis)
                                  : kadu_kern::altersangabe(d.altersklasse_von, d.altersklasse_bis);
  return d.name + " (" + (fuer_jungen(d) ? "Jungen" : "Mädchen") + ", " + bereich + ")";
}

// Die erste Riege der Disziplin (aufsteigende id) mit genau diesem Schluessel.
template <typename Index>
auto finde_eintrag(Index& index, std::int64_t disziplin_id, std::string_view schluessel)
    -> decltype(&index.riegen_je_disziplin.begin()->second.front()) {
  // A template so that a const index yields a pointer to const and a mutable one an entry that can
  // be changed. The pointer goes into the vector of the discipline and may dangle once
  // lege_riege_an appends a Riege to that same discipline.
  const auto liste = index.riegen_je_disziplin.find(disziplin_id);
  if (liste == index.riegen_je_disziplin.end()) return nullptr;
  for (auto& e : liste->second) {
    if (e.klasse == schluessel) return &e;
  }
  return nullptr;
}

void haenge_hex4_an(std::string& ziel, unsigned einheit) {
  constexpr std::string_view Hex = "0123456789abcdef";
  ziel += "\\u";
  for (int stelle = 3; stelle >= 0; --stelle) ziel += Hex[(einheit >> (4 * stelle)) & 0xF];
}

// Alle Riegen nach ihrem Schluessel; geschrieben wird nur, wessen Nummer sich aendert.
// Gibt die Zahl der Riegen, die schon eine Nummer hatten und eine andere bekamen.
Ergebnis<std::int64_t> nummeriere_neu(Verbindung& verbindung, const Riegenkriterien& kriterien, bool klassenmodus) {
  auto disziplinen = lade_disziplinen(verbindung, DisziplinenNachId);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));

  // Holds pointers into disziplinen, as Platz does into riegen; neither vector may change before
  // the last UPDATE.
  std::unordered_map<std::int64_t, const Disziplin*> nach_id;
  for (const Disziplin& d : *disziplinen) nach_id.emplace(d.id, &d);

  struct Platz {
    Nummerierungsschluessel schluessel;
    const Riege* riege;
  };
  std::vector<Platz> plaetze;
  plaetze.reserve(riegen->size());
  for (const Riege& r : *riegen) {
    const auto d = nach_id.find(r.disziplin_id);
    if (d == nach_id.end()) continue;  // ohne Disziplin: behaelt ihre Nummer
    plaetze.push_back({riegen_sortierschluessel(r, *d->second, kriterien, klassenmodus), &r});
  }
  // Stabil: gleiche Schluessel bleiben nach aufsteigender id.
  std::stable_sort(plaetze.begin(), plaetze.end(),
                   [](const Platz& a, const Platz& b) { return a.schluessel < b.schluessel; });

  // Prepared at the first real change, so a run in which each number already fits writes nothing.
  std::optional<Anweisung> setzen;
  std::int64_t umnummeriert = 0;
  for (std::size_t i = 0; i < plaetze.size(); ++i) {
    // Numbers run without gaps from 1 in sort order. If the sorted Riegen carry 1, 0 and 2, the
    // first is skipped, the new one gets 2 and the last moves to 3; the result is 1, as only the
    // last had a number before.
    const auto nummer = static_cast<std::int64_t>(i + 1);
    if (plaetze[i].riege->nummer == nummer) continue;
    // Eine neue Riege hat noch keine Nummer (0) und kein gedrucktes Blatt.
    if (plaetze[i].riege->nummer != 0) ++umnummeriert;
    if (!setzen) {
      auto vorbereitet = verbindung.bereite_vor("UPDATE riege SET nummer = ?1 WHERE id = ?2");
      if (!vorbereitet) return fehler(std::move(vorbereitet.error()));
      setzen.emplace(std::move(*vorbereitet));
    }
    // The one statement serves all rows and must be reset before it is bound again.
    setzen->zuruecksetzen();
    if (auto lauf = setzen->binde(1, nummer).binde(2, plaetze[i].riege->id).ausfuehren(); !lauf) {
      return fehler(std::move(lauf.error()));
    }
  }
  return umnummeriert;
}

}  // namespace

std::optional<std::string> riegennummern_hinweis(const Riegenbildungsergebnis& ergebnis) {
  const std::int64_t n = ergebnis.umnummerierte_riegen;
  if (n <= 0) return std::nullopt;
  return kadu_kern::anzahl_text(n, "Riege hat", "Riegen haben") +
         " dadurch eine neue Nummer - bitte die Riegenblätter neu drucken.";
}

bool nur_klasse(const Riegenkriterien& kriterien) { return kriterien.size() == 1 && kriterien.front() == "klasse"; }

std::string kriterien_als_json(const Riegenkriterien& kriterien) {
  std::string text = "[";
  for (std::size_t i = 0; i < kriterien.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    const std::string_view wort = kriterien[i];
    std::size_t pos = 0;
    while (pos < wort.size()) {
      // Decodes a whole UTF-8 character and moves pos past it; the loop has no other step forward.
      // The continue in the cases below belongs to this while loop and skips the general output
      // after the switch.
      const char32_t zeichen = textregeln::naechstes_zeichen(wort, pos);
      switch (zeichen) {
        case U'"': text += "\\\""; continue;
        case U'\\': text += "\\\\"; continue;
        case U'\b': text += "\\b"; continue;
        case U'\t': text += "\\t"; continue;
        case U'\n': text += "\\n"; continue;
        case U'\f': text += "\\f"; continue;
        case U'\r': text += "\\r"; continue;
        default: break;
      }
      if (zeichen >= 32 && zeichen <= 126) {
        text += static_cast<char>(zeichen);
      } else if (zeichen > 0xFFFF) {
        // Four hex digits end at 0xFFFF, so JSON needs a surrogate pair above that. For U+1F600
        // the rest is 0xF600: its upper ten bits give d83d, its lower ten de00.
        const char32_t rest = zeichen - 0x10000;
        haenge_hex4_an(text, 0xD800 + (rest >> 10));
        haenge_hex4_an(text, 0xDC00 + (rest & 0x3FF));
      } else {
        haenge_hex4_an(text, zeichen);
      }
    }
    text += '"';
  }
  return text + "]";
}

Ganzzahl128 klassenziffern(std::string_view text) {
  Ganzzahl128 zahl = 0;
  bool ziffer_gesehen = false;
  for (const char c : text) {
    // Characters between digits are skipped and do not end the number, so digits that stand apart
    // in the text join into one.
    if (c < '0' || c > '9') continue;
    ziffer_gesehen = true;
    // Up to 38 digits fit for certain. With more, the checked arithmetic notices an overflow and
    // gives up with 0 instead of sorting by a wrapped value.
    if (__builtin_mul_overflow(zahl, Ganzzahl128{10}, &zahl) ||
        __builtin_add_overflow(zahl, Ganzzahl128{c - '0'}, &zahl)) {
      return 0;
    }
  }
  return ziffer_gesehen ? zahl : 0;
}

Nummerierungsschluessel riegen_sortierschluessel(const Riege& riege, const Disziplin& disziplin,
                                                 const Riegenkriterien& kriterien, bool klassenmodus) {
  // Both modes build keys whose parts have the same type at the same position within one run, so
  // the comparison in nummeriere_neu sets number against number and text against text.
  const std::vector<std::string_view> teile = textregeln::teile_an(riege.klasse, Trenner);
  Nummerierungsschluessel schluessel;
  // Order here: class, discipline, boys before girls, Jahrgang. A Riege "7a" of boys in Sprint
  // gives ("7a", 0, "m", 9999); the year counts only if klasse has a third part.
  if (klassenmodus) {
    schluessel.emplace_back(std::string(teile.front()));
    schluessel.emplace_back(Ganzzahl128{disziplinrang(disziplin.name)});
    schluessel.emplace_back(std::string(fuer_jungen(disziplin) ? "m" : "w"));
    schluessel.emplace_back(Ganzzahl128{teile.size() >= 3 ? jahr_aus_teil(teile[2]) : OhneJahr});
    return schluessel;
  }

  // Part i of klasse belongs to criterion i. If one list is shorter, the surplus of the other is
  // ignored and the defaults stand.
  const std::size_t n = std::min(teile.size(), kriterien.size());
  std::string_view klassenteil;
  std::int64_t jahr = OhneJahr;
  // The parts are collected before the key is built, because "klasse_desc" uses the part of
  // "klasse" wherever the two words stand in the list.
  for (std::size_t i = 0; i < n; ++i) {
    if (kriterien[i] == "klasse") klassenteil = teile[i];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kriterien[i] == "altersklasse") jahr = jahr_aus_teil(teile[i]);
  }
  // The order of the criteria is the order of the key parts. With "altersklasse", "disziplin" the
  // Riege "Jahrgang 2014 - Sprint" in the discipline Sprint gives (2014, "Sprint"). A word not
  // handled here adds nothing.
  for (const std::string& wort : kriterien) {
    if (wort == "klasse") {
      schluessel.emplace_back(std::string(klassenteil));
    } else if (wort == "disziplin") {
      schluessel.emplace_back(disziplin.name);
    } else if (wort == "geschlecht") {
      schluessel.emplace_back(Ganzzahl128{fuer_jungen(disziplin) ? 0 : 1});
    } else if (wort == "klasse_desc") {
      // Negated, so that higher classes come first: "10b" gives -10 and stands before "9a" with
      // -9.
      schluessel.emplace_back(-klassenziffern(klassenteil));
    } else if (wort == "altersklasse") {
      schluessel.emplace_back(Ganzzahl128{jahr});
    }
  }
  return schluessel;
}

const Riegenindex::Riegenangabe* Riegenindex::riege_des_teilnehmers(std::int64_t disziplin_id,
                                                                     std::int64_t schueler_id) const {
  // Looks up with find throughout, so a query never adds empty entries to the index.
  const auto disziplin = riege_je_disziplin_und_schueler.find(disziplin_id);
  if (disziplin == riege_je_disziplin_und_schueler.end()) return nullptr;
  const auto riege = disziplin->second.find(schueler_id);
  if (riege == disziplin->second.end()) return nullptr;
  const auto angabe = riegen_nach_id.find(riege->second);
  return angabe != riegen_nach_id.end() ? &angabe->second : nullptr;
}

Ergebnis<Riegenindex> lade_riegenindex(Verbindung& verbindung) {
  auto riegen = lade_riegen(verbindung);
  if (!riegen) return fehler(std::move(riegen.error()));
  Riegenindex index;
  for (Riege& r : *riegen) {
    // Must come before the next line, which moves klasse out of r.
    index.riegen_nach_id[r.id] = {r.disziplin_id, r.klasse};
    index.riegen_je_disziplin[r.disziplin_id].push_back({std::move(r.klasse), r.id, std::move(r.kriterien)});
  }
  auto anweisung = verbindung.bereite_vor("SELECT riege_id, schueler_id FROM teilnahme ORDER BY id");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  while (true) {
    auto zeile = anweisung->schritt();
    if (!zeile) return fehler(std::move(zeile.error()));
    // No further row: the one successful way out of the loop.
    if (!*zeile) return index;
    auto riege_id = anweisung->ganzzahl(0);
    if (!riege_id) return fehler(std::move(riege_id.error()));
    auto schueler_id = anweisung->ganzzahl(1);
    if (!schueler_id) return fehler(std::move(schueler_id.error()));
    index.schueler_je_riege[*riege_id].push_back(*schueler_id);
    // Nach Teilnahme-id gelesen: die erste bleibt.
    if (const auto riege = index.riegen_nach_id.find(*riege_id); riege != index.riegen_nach_id.end()) {
      // try_emplace leaves an existing entry alone. If a participant has Teilnahme 5 in Riege 3
      // and Teilnahme 9 in Riege 4 of the same discipline, Riege 3 stays recorded.
      index.riege_je_disziplin_und_schueler[riege->second.disziplin_id].try_emplace(*schueler_id, *riege_id);
    }
  }
}

std::optional<std::int64_t> finde_riege(const Riegenindex& index, std::int64_t disziplin_id,
                                        std::string_view schluessel) {
  const auto* eintrag = finde_eintrag(index, disziplin_id, schluessel);
  if (eintrag == nullptr) return std::nullopt;
  // Returns the id by value, so the result outlives later changes to the index, unlike the pointer
  // from finde_eintrag.
  return eintrag->id;
}

Ergebnis<std::int64_t> lege_riege_an(Verbindung& verbindung, Riegenindex& index, std::int64_t disziplin_id,
                                     std::string_view schluessel, const std::optional<std::string>& kriterien) {
  // The number 0 means not yet numbered; nummeriere_neu replaces it and does not count such a
  // Riege as renumbered.
  auto anweisung = verbindung.bereite_vor("INSERT INTO riege (id, disziplin_id, klasse, kriterien, nummer, abgeschlossen) VALUES (" +
                                          neue_id_sql("riege") + ", ?1, ?2, ?3, 0, 0)");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  if (auto lauf = anweisung->binde(1, disziplin_id).binde(2, schluessel).binde(3, kriterien).ausfuehren(); !lauf) {
    return fehler(std::move(lauf.error()));
  }
  // Read directly after the INSERT, before another one changes it. The index follows only now, so
  // a failed INSERT leaves no entry in it.
  const std::int64_t id = verbindung.letzte_zeilen_id();
  index.riegen_je_disziplin[disziplin_id].push_back({std::string(schluessel), id, kriterien});
  index.riegen_nach_id[id] = {disziplin_id, std::string(schluessel)};
  return id;
}

Ergebnis<std::int64_t> lege_teilnahme_an(Verbindung& verbindung, Riegenindex& index, std::int64_t riege_id,
                                         std::span<const Schueler* const> mitglieder) {
  // Creates an empty list for a new Riege. The reference holds through the loop, since nothing
  // else is inserted into this map.
  std::vector<std::int64_t>& vorhanden = index.schueler_je_riege[riege_id];
  // A snapshot taken before the loop and not extended: mitglieder must name each participant at
  // most once. It covers this Riege only; whether someone already stands elsewhere in the
  // discipline is checked by bilde_riegen beforehand.
  const std::unordered_set<std::int64_t> schon_da(vorhanden.begin(), vorhanden.end());
  std::optional<Anweisung> einfuegen;
  std::int64_t anzahl = 0;
  for (const Schueler* s : mitglieder) {
    if (schon_da.contains(s->id)) continue;
    if (!einfuegen) {
      auto vorbereitet = verbindung.bereite_vor("INSERT INTO teilnahme (id, schueler_id, riege_id, messmethode) VALUES (" +
                                                neue_id_sql("teilnahme") + ", ?1, ?2, 'MANUELL')");
      if (!vorbereitet) return fehler(std::move(vorbereitet.error()));
      einfuegen.emplace(std::move(*vorbereitet));
    }
    einfuegen->zuruecksetzen();
    if (auto lauf = einfuegen->binde(1, s->id).binde(2, riege_id).ausfuehren(); !lauf) {
      return fehler(std::move(lauf.error()));
    }
    vorhanden.push_back(s->id);
    if (const auto riege = index.riegen_nach_id.find(riege_id); riege != index.riegen_nach_id.end()) {
      // Keeps riege_des_teilnehmers current, so a later group of the same discipline in this run
      // does not take the participant a second time.
      index.riege_je_disziplin_und_schueler[riege->second.disziplin_id].try_emplace(s->id, riege_id);
    }
    ++anzahl;
  }
  return anzahl;
}

Ergebnis<Riegenbildungsergebnis> bilde_riegen(Verbindung& verbindung, const Riegenkriterien& kriterien,
                                              std::int64_t jahr, kadu_kern::Wertungssystem wertungssystem) {
  const bool klassenmodus = nur_klasse(kriterien);
  return in_transaktion(verbindung, [&]() -> Ergebnis<Riegenbildungsergebnis> {
    auto plan = plane_riegen(verbindung, kriterien, jahr, wertungssystem, klassenmodus);
    if (!plan) return fehler(std::move(plan.error()));
    auto index = lade_riegenindex(verbindung);
    if (!index) return fehler(std::move(index.error()));
    const std::string kriterientext = kriterien_als_json(kriterien);
    // In class mode the column stays NULL, and existing Riegen get nothing added below either.
    const std::optional<std::string> neue_kriterien =
        klassenmodus ? std::nullopt : std::optional<std::string>(kriterientext);

    Riegenbildungsergebnis ergebnis;
    // A set across all disciplines: whoever keeps a Riege in three of them counts once.
    std::unordered_set<std::int64_t> behalten;
    std::optional<Anweisung> nachtragen;
    for (const Disziplinplan& dp : plan->disziplinen) {
      if (dp.gruppen.empty()) {
        ergebnis.disziplinen_ohne_teilnehmer.push_back(ohne_teilnehmer_text(dp.disziplin, wertungssystem));
        continue;
      }
      for (const auto& [schluessel, mitglieder] : dp.gruppen) {
        Riegenindex::Eintrag* gefunden = finde_eintrag(*index, dp.disziplin.id, schluessel);
        std::unordered_set<std::int64_t> schon_in_ihr;
        if (gefunden != nullptr) {
          const auto& da = index->schueler_je_riege[gefunden->id];
          schon_in_ihr.insert(da.begin(), da.end());
        }
        // Wer in der Disziplin schon steht, bleibt, wo er ist.
        std::vector<const Schueler*> neue;
        // Three cases. Already in the found Riege: nothing to do. In no Riege of the discipline:
        // new. In another one: stays there and is counted. Someone who moved from 7a to 7b after
        // joining the Sprint Riege of 7a thus remains in it, and 7b does not get them.
        for (const Schueler* s : mitglieder) {
          if (schon_in_ihr.contains(s->id)) continue;
          if (index->riege_des_teilnehmers(dp.disziplin.id, s->id) == nullptr) {
            neue.push_back(s);
          } else {
            behalten.insert(s->id);
          }
        }
        // Eine Riege, in die niemand kaeme, entsteht nicht.
        if (gefunden == nullptr && neue.empty()) continue;
        std::int64_t riege_id = 0;
        if (Riegenindex::Eintrag* eintrag = gefunden) {
          riege_id = eintrag->id;
          // Riegen aus der Zeit vor gespeicherten Kriterien bekommen sie nachgetragen.
          if (!klassenmodus && !eintrag->kriterien) {
            if (!nachtragen) {
              auto vorbereitet = verbindung.bereite_vor("UPDATE riege SET kriterien = ?1 WHERE id = ?2");
              if (!vorbereitet) return fehler(std::move(vorbereitet.error()));
              nachtragen.emplace(std::move(*vorbereitet));
            }
            nachtragen->zuruecksetzen();
            if (auto lauf = nachtragen->binde(1, kriterientext).binde(2, riege_id).ausfuehren(); !lauf) {
              return fehler(std::move(lauf.error()));
            }
            // Keeps the working copy equal to the row just written. gefunden is still valid here,
            // because this branch appends no Riege.
            eintrag->kriterien = kriterientext;
          }
        } else {
          auto neu = lege_riege_an(verbindung, *index, dp.disziplin.id, schluessel, neue_kriterien);
          if (!neu) return fehler(std::move(neu.error()));
          riege_id = *neu;
          ++ergebnis.neue_riegen;
        }
        // Also called with an empty list when the Riege exists; it then adds nothing and returns
        // 0.
        auto angelegt = lege_teilnahme_an(verbindung, *index, riege_id, neue);
        if (!angelegt) return fehler(std::move(angelegt.error()));
        ergebnis.neue_teilnahmen += *angelegt;
      }
    }
    ergebnis.behaltene_teilnehmer = static_cast<std::int64_t>(behalten.size());
    intern::halte_an(intern::Haltepunkt::RiegenGebildet);
    // Has to follow the loop, because it loads the Riegen from the database again and must find
    // the new ones there. It covers all Riegen, not just those of this plan.
    auto nummern = nummeriere_neu(verbindung, kriterien, klassenmodus);
    if (!nummern) return fehler(std::move(nummern.error()));
    ergebnis.umnummerierte_riegen = *nummern;
    auto nummeriert = vergebe_nummern(verbindung);
    if (!nummeriert) return fehler(std::move(nummeriert.error()));
    ergebnis.nummerierte_teilnehmer = *nummeriert;
    return ergebnis;
  });
}

Ergebnis<std::int64_t> loesche_riegen(Verbindung& verbindung, const Aenderungsquelle& quelle) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<std::int64_t> {
    auto anzahl = frage_ganzzahl(verbindung, "SELECT COUNT(*) FROM riege");
    if (!anzahl) return anzahl;
    // Der Schnappschuss in derselben Transaktion: er haelt genau, was geloescht wird.
    std::optional<JsonWert> davor;
    // With no Riegen davor stays empty. The deletes still run, but no entry is written to the
    // Verlauf and the result is 0.
    if (*anzahl > 0) {
      auto schnappschuss = schnappschuss_riegen(verbindung);
      if (!schnappschuss) return fehler(std::move(schnappschuss.error()));
      davor = std::move(*schnappschuss);
    }
    // The Teilnahmen go first, as they refer to the Riegen by riege_id.
    for (const std::string_view sql : {"DELETE FROM teilnahme", "DELETE FROM riege"}) {
      if (auto lauf = fuehre_sql_aus(verbindung, sql); !lauf) return fehler(std::move(lauf.error()));
    }
    if (!davor) return anzahl;
    intern::halte_an(intern::Haltepunkt::RiegenGeloescht);
    // The snapshot is the state before, nullopt the state after. If writing the entry fails, the
    // error leaves the transaction and the deletion does not stand.
    auto eintrag = protokolliere_aenderung(verbindung, quelle.zeitpunkt, "riegen_loeschen",
                                           "Alle Riegen gelöscht (" + std::to_string(*anzahl) + ")", quelle.quelle,
                                           davor, std::nullopt);
    if (!eintrag) return fehler(std::move(eintrag.error()));
    return anzahl;
  });
}

}  // namespace kadu_daten
