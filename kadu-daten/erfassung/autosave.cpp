/*
 * Saves one edited field in two stages and loads the data of the entry pages. autosave_vorbereiten
 * finds the teilnahme, parses the input and collects the ids to recalculate, all before the
 * transaction. autosave_festschreiben takes that AutosaveVorhaben, opens the transaction, reads
 * the row again, compares, writes, recalculates and builds the answer from the stored result. What
 * the first stage found may be outdated by then, so the second checks riege and teilnahme anew.
 * Refusals travel as ErfassungsFehler; the loading functions report a missing row as an empty
 * optional instead.
 */
#include "kadu-daten/erfassung/autosave.hpp"

#include "kadu-daten/erfassung/abfragen.hpp"
#include "kadu-daten/erfassung/konfiguration.hpp"
#include "kadu-daten/erfassung/wertungen.hpp"
#include "kadu-kern/erfassung.hpp"
#include "kadu-kern/leistung_lesen.hpp"
#include "kadu-kern/sortierung.hpp"
#include "plattform/text/text.hpp"

#include <algorithm>
#include <array>
#include <tuple>

namespace kadu_daten {

namespace {

using Abgelehnt = std::unexpected<ErfassungsFehler>;

// These helpers return the bare std::unexpected, which converts to any std::expected with this
// error type. The same return statement thus works for a Ziel, an AutosaveVorhaben and an
// AutosaveAntwort.
Abgelehnt abgelehnt(ErfassungsFehlerArt art) { return Abgelehnt(ErfassungsFehler::mit_art(art)); }
Abgelehnt nicht_gefunden() { return abgelehnt(ErfassungsFehlerArt::TeilnahmeFehlt); }
Abgelehnt interner_fehler(const DatenFehler& fehler) { return Abgelehnt(ErfassungsFehler::intern(fehler)); }
Abgelehnt speichern(const DatenFehler& fehler) { return Abgelehnt(ErfassungsFehler::speichern(fehler)); }

// Die Teilnahme, die gespeichert wird, mit ihrer Riege und Disziplin.
struct Ziel {
  Teilnahme teilnahme;
  Riege riege;
  Disziplin disziplin;
};

// Die gesendete id, wo die Seite eine sendet; sonst gilt jede.
SqlWert gesendet_oder_jede(const std::optional<std::int64_t>& id) {
  // NULL switches the condition off in "?3 IS NULL OR t.schueler_id = ?3"; a sent id must match.
  return id ? SqlWert{*id} : SqlWert{SqlNull{}};
}

// Both overloads dereference eingabe.teilnahme_id unchecked; autosave_vorbereiten rejects a
// request without it before calling them.
std::expected<Ziel, ErfassungsFehler> finde_ziel(Verbindung& verbindung, const VonTeilnehmerseite& seite,
                                                 const AutosaveEingabe& eingabe) {
  const std::int64_t teilnahme_id = *eingabe.teilnahme_id;
  // Eine Seite eines Teilnehmers, dessen id inzwischen ein anderer traegt, speichert nichts.
  if (eingabe.schueler_id && *eingabe.schueler_id != seite.schueler_id) return nicht_gefunden();
  const std::array<SqlWert, 2> ids{SqlWert{teilnahme_id}, SqlWert{seite.schueler_id}};
  // The owner is part of the condition, so a teilnahme of someone else looks the same as a missing
  // one.
  auto teilnahmen = lade_teilnahmen(verbindung, "SELECT * FROM teilnahme WHERE id = ?1 AND schueler_id = ?2", ids);
  if (!teilnahmen) return interner_fehler(teilnahmen.error());
  if (teilnahmen->empty()) return nicht_gefunden();
  const Teilnahme& teilnahme = teilnahmen->front();
  // Riege und Disziplin, die sich nicht lesen lassen, zaehlen wie fehlende.
  const std::array riege_id{teilnahme.riege_id};
  auto riegen = riegen_mit_ids(verbindung, riege_id);
  if (!riegen || riegen->empty()) return nicht_gefunden();
  const std::array disziplin_id{riegen->front().disziplin_id};
  auto disziplinen = disziplinen_mit_ids(verbindung, disziplin_id);
  if (!disziplinen || disziplinen->empty()) return nicht_gefunden();
  return Ziel{teilnahme, riegen->front(), disziplinen->front()};
}

// Eine Teilnahme der Riege, deren Teilnehmer es gibt: eine Abfrage statt der ganzen Riege.
std::expected<Ziel, ErfassungsFehler> finde_ziel(Verbindung& verbindung, const VonRiegenseite& seite,
                                                 const AutosaveEingabe& eingabe) {
  const std::array<SqlWert, 3> ids{SqlWert{*eingabe.teilnahme_id}, SqlWert{seite.riege.riege.id},
                                   gesendet_oder_jede(eingabe.schueler_id)};
  // Riege and disziplin come from the page's already loaded data and are not queried here;
  // autosave_festschreiben checks later that the riege still exists. EXISTS drops a teilnahme
  // whose schueler row is gone.
  auto teilnahmen = lade_teilnahmen(verbindung,
                                    "SELECT * FROM teilnahme t WHERE t.id = ?1 AND t.riege_id = ?2 AND "
                                    "(?3 IS NULL OR t.schueler_id = ?3) AND "
                                    "EXISTS (SELECT 1 FROM schueler s WHERE s.id = t.schueler_id)",
                                    ids);
  if (!teilnahmen) return interner_fehler(teilnahmen.error());
  if (teilnahmen->empty()) return nicht_gefunden();
  return Ziel{std::move(teilnahmen->front()), seite.riege.riege, seite.riege.disziplin};
}

// Die Teilnahmen, deren Wertungen nachgerechnet werden: die ganze Riege. Vor der
// Schreibsperre gelesen, denn die Zugehoerigkeit zur Riege aendert kein Speichern:
// eine inzwischen entfernte Teilnahme uebergeht das Nachrechnen, eine neue hat noch
// keinen Wert; die Plaetze des Wettbewerbs liest es ohnehin frisch.
Ergebnis<std::vector<std::int64_t>> ids_der_riege(Verbindung& verbindung, const Riege& riege) {
  std::vector<std::int64_t> ids;
  const std::array riege_id{riege.id};
  auto teilnahmen = teilnahmen_der_riegen(verbindung, riege_id);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  for (const Teilnahme& t : *teilnahmen) ids.push_back(t.id);
  return ids;
}

// Die Teilnahme, wie sie jetzt gespeichert ist, solange sie noch demselben Teilnehmer
// in derselben Riege gehoert; sonst nichts.
Ergebnis<std::optional<Teilnahme>> frisch_lesen(Verbindung& verbindung, const Teilnahme& teilnahme) {
  // All three ids are compared because an id can be given out again after a deletion. With the id
  // alone, a value could land on a different participant. An error means the read failed, an empty
  // optional that the row is gone.
  const std::array<SqlWert, 3> ids{SqlWert{teilnahme.id}, SqlWert{teilnahme.riege_id},
                                   SqlWert{teilnahme.schueler_id}};
  auto zeilen = lade_teilnahmen(verbindung, "SELECT * FROM teilnahme WHERE id = ?1 AND riege_id = ?2 AND schueler_id = ?3",
                                ids);
  if (!zeilen) return fehler(std::move(zeilen.error()));
  if (zeilen->empty()) return std::optional<Teilnahme>();
  return std::optional<Teilnahme>(std::move(zeilen->front()));
}

// Die Nummer, die die Riege jetzt traegt, solange es sie mit ihrer Disziplin gibt.
Ergebnis<std::optional<std::int64_t>> nummer_der_riege(Verbindung& verbindung, const Riege& riege) {
  // The discipline is compared too, so a riege that reuses the id for another discipline counts as
  // gone.
  const std::array<SqlWert, 2> werte{SqlWert{riege.id}, SqlWert{riege.disziplin_id}};
  auto zeilen = lade_riegen(verbindung, "SELECT * FROM riege WHERE id = ?1 AND disziplin_id = ?2", werte);
  if (!zeilen) return fehler(std::move(zeilen.error()));
  if (zeilen->empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(zeilen->front().nummer);
}

}  // namespace

std::string ErfassungsFehler::diagnose() const {
  // Indexed by the numeric value of art, so the names must stand in the order of
  // ErfassungsFehlerArt. A new kind needs its name at the same position and a larger array size.
  static constexpr std::array<std::string_view, 7> Namen{"MessmethodeUnbekannt", "WertAbgelehnt", "TeilnahmeFehlt",
                                                          "RiegeFehlt",           "FremderWert",   "Speichern",
                                                          "Intern"};
  std::string text = std::string(Namen[static_cast<std::size_t>(art)]);
  if (art == ErfassungsFehlerArt::WertAbgelehnt) text += "(" + textregeln::als_literal(grund) + ")";
  // With mark 5 this gives "FremderWert(", the quoted value, ", 5, ", the text of the messmethode
  // and ")".
  if (art == ErfassungsFehlerArt::FremderWert) {
    text += "(" + textregeln::als_literal(gespeichert) + ", " + std::to_string(aenderung) + ", " +
            std::string(kadu_kern::text(messmethode)) + ")";
  }
  if (ursache) text += "(" + ursache->vollstaendig() + ")";
  return text;
}

std::optional<kadu_kern::Messmethode> messmethode_aus_anfrage(std::string_view text) {
  if (text == "manuell") return kadu_kern::Messmethode::manuell;
  if (text == "elektronisch") return kadu_kern::Messmethode::elektronisch;
  return std::nullopt;
}

Ergebnis<std::optional<RiegeMitDisziplin>> riege_laden(Verbindung& verbindung, const Riegenwahl& wahl) {
  const std::array<SqlWert, 1> wert{SqlWert{wahl.wert}};
  // An id names at most one riege, but several may carry the same number; ORDER BY id LIMIT 1
  // makes that choice repeatable.
  auto riegen = lade_riegen(verbindung,
                            wahl.nach == Riegenwahl::Nach::Id ? "SELECT * FROM riege WHERE id = ?1"
                                                              : "SELECT * FROM riege WHERE nummer = ?1 ORDER BY id LIMIT 1",
                            wert);
  if (!riegen) return fehler(std::move(riegen.error()));
  if (riegen->empty()) return std::optional<RiegeMitDisziplin>();
  // Compared after the choice: if the chosen riege has another discipline, the result is empty and
  // no other riege with the same number is tried.
  if (wahl.disziplin_id && riegen->front().disziplin_id != *wahl.disziplin_id) return std::optional<RiegeMitDisziplin>();
  const std::array disziplin_id{riegen->front().disziplin_id};
  auto disziplinen = disziplinen_mit_ids(verbindung, disziplin_id);
  if (!disziplinen) return fehler(std::move(disziplinen.error()));
  if (disziplinen->empty()) return std::optional<RiegeMitDisziplin>();
  return std::optional<RiegeMitDisziplin>(RiegeMitDisziplin{std::move(riegen->front()), std::move(disziplinen->front())});
}

Ergebnis<std::optional<Riegendaten>> riegendaten_laden(Verbindung& verbindung, const Riegenwahl& wahl) {
  auto geladen = riege_laden(verbindung, wahl);
  if (!geladen) return fehler(std::move(geladen.error()));
  if (!*geladen) return std::optional<Riegendaten>();
  // A reference into geladen, not a copy. Its id is needed for the query below, and the riege is
  // moved out only when daten is built.
  Riege& riege = (*geladen)->riege;

  const std::array riege_id{riege.id};
  auto teilnahmen = teilnahmen_der_riegen(verbindung, riege_id);
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  std::vector<std::int64_t> schueler_ids;
  for (const Teilnahme& t : *teilnahmen) schueler_ids.push_back(t.schueler_id);
  auto schueler = schueler_mit_ids(verbindung, schueler_ids);
  if (!schueler) return fehler(std::move(schueler.error()));

  using Schluessel = std::tuple<kadu_kern::Vergleichstext, kadu_kern::Vergleichstext, std::int64_t>;
  // The sort key is built once per entry, so the names are not folded again in each comparison.
  // The id at the end separates participants with equal names.
  std::vector<std::pair<Schluessel, TeilnahmeMitSchueler>> sortiert;
  for (Teilnahme& t : *teilnahmen) {
    const auto teilnehmer = std::find_if(schueler->begin(), schueler->end(),
                                         [&](const Schueler& s) { return s.id == t.schueler_id; });
    // A teilnahme without its schueler row is left out instead of failing the whole page.
    if (teilnehmer == schueler->end()) continue;
    // The teilnahme is moved but the schueler is copied, because a second teilnahme may refer to
    // the same one.
    sortiert.emplace_back(Schluessel{kadu_kern::vergleichstext(teilnehmer->nachname),
                                     kadu_kern::vergleichstext(teilnehmer->vorname), teilnehmer->id},
                          TeilnahmeMitSchueler{std::move(t), *teilnehmer});
  }
  // Keys are equal only when the same schueler appears twice; the stable sort then keeps those
  // entries in the order of their teilnahme id, as the query delivered them.
  std::stable_sort(sortiert.begin(), sortiert.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  Riegendaten daten{std::move(riege), std::move((*geladen)->disziplin), {}};
  daten.eintraege.reserve(sortiert.size());
  for (auto& [schluessel, eintrag] : sortiert) daten.eintraege.push_back(std::move(eintrag));
  return std::optional<Riegendaten>(std::move(daten));
}

Ergebnis<std::optional<Schueler>> teilnehmer_laden(Verbindung& verbindung, std::int64_t schueler_id) {
  const std::array id{schueler_id};
  auto schueler = schueler_mit_ids(verbindung, id);
  if (!schueler) return fehler(std::move(schueler.error()));
  if (schueler->empty()) return std::optional<Schueler>();
  return std::optional<Schueler>(std::move(schueler->front()));
}

// The order of checks decides which refusal a request with several problems gets: first the
// missing teilnahme, then the messmethode, then the value. The ids for recalculation come last, so
// a refused value costs no query for them.
std::expected<AutosaveVorhaben, ErfassungsFehler> autosave_vorbereiten(Verbindung& verbindung,
                                                                       const AutosaveAuftrag& auftrag) {
  const AutosaveEingabe& eingabe = auftrag.eingabe;
  if (!eingabe.teilnahme_id) return nicht_gefunden();

  const auto* teilnehmerseite = std::get_if<VonTeilnehmerseite>(&auftrag.seite);
  auto ziel = teilnehmerseite != nullptr ? finde_ziel(verbindung, *teilnehmerseite, eingabe)
                                         : finde_ziel(verbindung, std::get<VonRiegenseite>(auftrag.seite), eingabe);
  if (!ziel) return Abgelehnt(std::move(ziel.error()));
  const kadu_kern::Wertungsmodus& modus = auftrag.modus;

  // Im Wettbewerb zaehlt die Zeitnahme nicht und wird nicht einmal geprueft.
  std::optional<kadu_kern::Messmethode> methode;
  // Outside wettkampf methode stays empty, so even an unknown text passes without a refusal and
  // changes nothing.
  if (eingabe.messmethode && modus.wertungssystem == kadu_kern::Wertungssystem::wettkampf) {
    methode = messmethode_aus_anfrage(*eingabe.messmethode);
    if (!methode) return abgelehnt(ErfassungsFehlerArt::MessmethodeUnbekannt);
  }

  // Die Regel der Disziplin, einmal gesucht; ein Fehler zaehlt erst, wo sie gebraucht wird.
  const auto konfiguration = disziplin_konfiguration(modus.wertungssystem, ziel->disziplin);
  using Regel = Ergebnis<kadu_kern::Erfassungsregel>;
  // Must be built before ziel->disziplin is moved into vorhaben below. A missing configuration is
  // stored as an error in regel and does not end the call here: a change of messmethode alone, or
  // a value cleared on the participant page, gets past this stage without the rule.
  Regel regel = konfiguration ? Regel(std::in_place, **konfiguration, ziel->disziplin.kategorie, modus)
                              : fehler(konfiguration.error());
  AutosaveVorhaben vorhaben{
      .teilnahme = std::move(ziel->teilnahme),
      .riege = std::move(ziel->riege),
      .disziplin = std::move(ziel->disziplin),
      .modus = modus,
      .quelle = auftrag.quelle,
      .feld = {.wert = std::nullopt, .messmethode = methode, .bisher = eingabe.bisher, .aenderung = eingabe.aenderung},
      .geleert = false,
      .von_riegenseite = teilnehmerseite == nullptr,
      .nachrechnen = {},
      .regel = std::move(regel),
  };

  // Without a sent value feld.wert stays empty, and the request can change at most the
  // messmethode.
  if (eingabe.wert) {
    // Die Teilnehmerseite leert ohne Blick ins Regelwerk; die Riegenseite sucht es immer.
    const std::string_view getrimmt = kadu_kern::trimme_eingabe(*eingabe.wert);
    if (teilnehmerseite != nullptr && getrimmt.empty()) {
      vorhaben.geleert = true;
      // emplace() marks the value as given, with default content. This differs from an unset
      // feld.wert: autosave_festschreiben then also renews erfasst_am.
      vorhaben.feld.wert.emplace();
    } else {
      if (!vorhaben.regel) return interner_fehler(vorhaben.regel.error());
      // The text is read under the sent messmethode, or under the one stored with the teilnahme if
      // none was sent. On the group page an empty text also comes through here, so the rule
      // decides about it.
      auto getippt = vorhaben.regel->lies(getrimmt, methode.value_or(vorhaben.teilnahme.messmethode));
      if (!getippt) return Abgelehnt(ErfassungsFehler::wert_abgelehnt(getippt.error()));
      vorhaben.feld.wert = *getippt;
    }
  }

  // The list covers the whole riege, including the edited teilnahme. A failed read here is
  // reported as Speichern, not as Intern.
  auto ids = ids_der_riege(verbindung, vorhaben.riege);
  if (!ids) return speichern(ids.error());
  vorhaben.nachrechnen = std::move(*ids);
  return vorhaben;
}

std::expected<AutosaveAntwort, ErfassungsFehler> autosave_festschreiben(Verbindung& verbindung,
                                                                        const Datenablage& ablage,
                                                                        const AutosaveVorhaben& vorhaben) {
  // Ab hier eine Transaktion: gelesen wird unter der Schreibsperre, geschrieben nur, was
  // die Anfrage aendert, und alles, was daraus folgt, vor dem einen Festschreiben.
  auto transaktion = Transaktion::beginne(verbindung);
  if (!transaktion) return speichern(transaktion.error());
  // Die Riege, wie sie jetzt ist: inzwischen neu nummeriert, oder ganz weg.
  std::optional<std::int64_t> riege_nummer;
  // Checked before the teilnahme, so that a page whose riege is gone gets RiegeFehlt; in the other
  // order, a teilnahme deleted along with it would answer TeilnahmeFehlt. From the participant
  // page riege_nummer stays empty.
  if (vorhaben.von_riegenseite) {
    auto nummer = nummer_der_riege(verbindung, vorhaben.riege);
    if (!nummer) return speichern(nummer.error());
    if (!*nummer) return abgelehnt(ErfassungsFehlerArt::RiegeFehlt);
    riege_nummer = **nummer;
  }
  // The row from the preparation may have been changed since by another device. Comparing against
  // that copy would miss the change and overwrite it.
  auto frisch = frisch_lesen(verbindung, vorhaben.teilnahme);
  if (!frisch) return speichern(frisch.error());
  // Inzwischen geloescht (Riegen geloescht, Zuordnung entfernt): nichts steht gespeichert.
  if (!*frisch) return nicht_gefunden();
  const Teilnahme& gelesen = **frisch;
  // The stored rule error counts only now, so a teilnahme that has vanished is reported ahead of
  // an unreadable rule.
  if (!vorhaben.regel) return interner_fehler(vorhaben.regel.error());
  const kadu_kern::Erfassungsregel& regel = *vorhaben.regel;
  const kadu_kern::Feldeingabe& feld = vorhaben.feld;

  // Gerundet und gegen den gespeicherten Wert gehalten; ein fremder Wert speichert nichts.
  auto uebernahme = regel.uebernimm({gelesen.leistung, gelesen.messmethode, gelesen.aenderung}, feld);
  // This return comes before the first write. It hands over the fresh row and the riege number, so
  // the page can show what is stored now.
  if (uebernahme.fremder_wert) {
    return Abgelehnt(
        ErfassungsFehler::fremder_wert(std::move(*uebernahme.fremder_wert), gelesen, riege_nummer));
  }
  // Die Arbeitskopie ist die gespeicherte Zeile; ohne_sportprothese bleibt immer.
  Teilnahme arbeit = gelesen;
  arbeit.leistung = uebernahme.neu.leistung;
  arbeit.messmethode = uebernahme.neu.messmethode;
  // A change of messmethode alone keeps the old time, even if the value is rounded anew by it.
  if (feld.wert) arbeit.erfasst_am = erfasst_am_jetzt(*feld.wert, ablage);

  // Gets the row before and after the change, so gelesen must stay untouched and the edits go into
  // the copy arbeit.
  auto gespeichert = leistung_speichern(verbindung, gelesen, arbeit, vorhaben.quelle);
  if (!gespeichert) return speichern(gespeichert.error());
  // Clears the old result before the recalculation, which thus has the last word on both columns.
  if (vorhaben.geleert) {
    auto zurueck = fuehre_sql_aus(verbindung, "UPDATE teilnahme SET punkte = NULL, platzpunkte = NULL WHERE id = ?1",
                                  {SqlWert{arbeit.id}});
    if (!zurueck) return speichern(zurueck.error());
  }
  // Uses the ids gathered before the transaction; the values themselves are worked out inside it,
  // so changed points are committed together with the entry.
  if (auto berechnet = berechne_wertungen(verbindung, vorhaben.modus, vorhaben.nachrechnen); !berechnet) {
    return speichern(berechnet.error());
  }

  // Die Antwort aus dem, was gleich festgeschrieben wird.
  auto neu = frisch_lesen(verbindung, vorhaben.teilnahme);
  if (!neu) return speichern(neu.error());
  if (!*neu) return nicht_gefunden();
  auto anzeige = regel.anzeige({(*neu)->leistung, (*neu)->messmethode});
  // For punkte, the presence of a value decides, not its size: a stored 0 is returned as 0, and
  // platzpunkte steps in only when punkte is NULL. If both are NULL, the answer has no points.
  AutosaveAntwort antwort{
      .formatiert = std::move(anzeige.formatiert),
      .punkte = (*neu)->punkte ? (*neu)->punkte : (*neu)->platzpunkte,
      .eingabemaske = std::move(anzeige.eingabemaske),
      .aenderung = (*neu)->aenderung,
      .riege_nummer = riege_nummer,
      .messmethode = (*neu)->messmethode,
  };
  // The answer is complete before this point, so no read can fail after the data is committed. If
  // the commit itself fails, the answer is discarded and the caller gets Speichern.
  if (auto fest = transaktion->commit(); !fest) return speichern(fest.error());
  return antwort;
}

}  // namespace kadu_daten
