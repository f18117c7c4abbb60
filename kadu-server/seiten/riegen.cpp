/*
 * Forms the groups of an event, deletes them all and renders their sheets for printing. A GET on
 * the forming route shows the form; a POST collects the criteria, runs bilde_riegen and turns its
 * result into a series of flashes. Forming and deleting usually end in a redirect to the groups
 * card of the management page, where those flashes appear, while errors of the storage medium get
 * a page of their own. Deleting first needs a confirmation and a backup. The print view only reads
 * and reshapes the loaded sheets into template values.
 */
#include "kadu-server/seiten/riegen.hpp"

#include <nlohmann/json.hpp>

#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/erfassung/speichern.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/riegen/riegenbildung.hpp"
#include "kadu-daten/riegen/riegenblaetter.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/disziplinen_matrix.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/seitendaten.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

// Eine Bildung gibt niemandem eine zweite Teilnahme in einer Disziplin; wer nach
// anderen Kriterien einteilen will, faengt neu an.
constexpr std::string_view NeuEinteilenText =
    "Um nach den neuen Kriterien neu einzuteilen, zuerst alle Riegen löschen.";

constexpr std::string_view KeineDisziplinenText =
    "Bitte zuerst über die Disziplinen-Matrix mindestens eine Disziplin anlegen, bevor Riegen gebildet werden können.";

// Die Riegen-Karte der Verwaltungsseite: "/veranstaltung#riegen-section".
Antwort umleitung_riegen_abschnitt(const Seite& seite) {
  return seite.weiterleiten_zu("veranstaltungen.veranstaltung_verwalten", {{"_anchor", "riegen-section"}});
}

// Ohne Disziplin gibt es nichts zu bilden: Flash und zurueck zur Riegen-Karte.
std::optional<Antwort> ohne_disziplinen(Seite& seite, kadu_daten::Verbindung& db) {
  // An empty result means the caller may go on. Otherwise the caller returns the answer as it is,
  // be it the error page for a failed count or the redirect with its flash.
  auto anzahl = kadu_daten::frage_ganzzahl(db, "SELECT COUNT(*) FROM disziplin");
  if (!anzahl) return seite.fehler(anzahl.error());
  if (*anzahl >= 1) return std::nullopt;
  seite.flash("error", std::string(KeineDisziplinenText));
  return umleitung_riegen_abschnitt(seite);
}

Antwort riegen_bilden_formular(Seite& seite, kadu_daten::Verbindung& db) {
  // The same check runs again on POST, because the disciplines may have been removed while the
  // form was open. The move takes the answer out of the optional instead of copying it.
  if (auto umleitung = ohne_disziplinen(seite, db)) return std::move(*umleitung);
  auto jahr = seite.wettkampfjahr();
  if (!jahr) return seite.fehler(jahr.error());
  return seite.rendere("riegen_bilden.html", {{"wettkampfjahr", Wert(*jahr)}, {"version", Wert(programmversion())}});
}

// Die Meldungen einer Bildung in ihrer Reihenfolge: das Ergebnis zuerst, dann
// die Nummerierung, die Hinweise und zuletzt die Warnung.
void riegenbildung_melden(Seite& seite, kadu_daten::Verbindung& db, const kadu_daten::Riegenbildungsergebnis& ergebnis,
                          kadu_kern::Wertungssystem wertungssystem) {
  const auto& ohne = ergebnis.disziplinen_ohne_teilnehmer;
  // Two new groups, 15 new participations and one empty discipline give "Riegen gebildet: 2 neue
  // Riegen, 15 neue Teilnahmen. 1 Disziplin ohne Teilnehmer." The empty disciplines are only
  // counted here; their names follow in a separate flash.
  std::string meldung = "Riegen gebildet: " + kadu_kern::anzahl_text(ergebnis.neue_riegen, "neue Riege", "neue Riegen") +
                        ", " + kadu_kern::anzahl_text(ergebnis.neue_teilnahmen, "neue Teilnahme", "neue Teilnahmen") +
                        ".";
  if (!ohne.empty()) {
    meldung += " " + kadu_kern::anzahl_text(static_cast<std::int64_t>(ohne.size()), "Disziplin", "Disziplinen") +
               " ohne Teilnehmer.";
  }
  seite.flash("riegen-ergebnis", std::move(meldung));

  // Eine Zahl, die sich nicht lesen laesst, zaehlt als 0.
  const auto zahl = [&db](std::string_view sql) { return kadu_daten::frage_ganzzahl(db, sql).value_or(0); };
  // These counts describe the whole database after the run, whereas ergebnis covers only what this
  // run added.
  const std::int64_t riegen = zahl("SELECT COUNT(*) FROM riege");
  const std::int64_t schueler = zahl("SELECT COUNT(*) FROM schueler");
  // Counts pupils without a single participation. NOT IN relies on schueler_id never being NULL:
  // one NULL in the inner list would make the count 0.
  const std::int64_t ohne_riege =
      zahl("SELECT COUNT(*) FROM schueler WHERE id NOT IN (SELECT schueler_id FROM teilnahme)");

  // The third condition keeps this message from contradicting the final warning: with nothing new
  // but 3 pupils left over, only the warning appears.
  if (ergebnis.neue_riegen == 0 && ergebnis.neue_teilnahmen == 0 && ohne_riege == 0) {
    seite.flash("riegen-hinweis", "Es gab nichts Neues zu bilden: Alle Teilnehmer sind bereits eingeteilt.");
  }
  seite.flash("riegen-hinweis", "Insgesamt gibt es jetzt " + kadu_kern::anzahl_text(riegen, "Riege", "Riegen") +
                                    " mit " + kadu_kern::anzahl_text(schueler, "Teilnehmer", "Teilnehmern") + ".");
  if (auto nummern = kadu_daten::riegennummern_hinweis(ergebnis)) seite.flash("riegen-hinweis-warnung", std::move(*nummern));
  // Pupils already placed stay where they are even if the new criteria would put them elsewhere,
  // so the message names the way to a full regrouping.
  if (const std::int64_t behalten = ergebnis.behaltene_teilnehmer; behalten > 0) {
    seite.flash("riegen-hinweis-warnung",
                kadu_kern::anzahl_text(behalten, "Teilnehmer behält seine bisherige Riege",
                                       "Teilnehmer behalten ihre bisherige Riege") +
                    ", obwohl die Gruppe nach diesen Kriterien jetzt eine andere ist. " + std::string(NeuEinteilenText));
  }
  if (const std::int64_t nummeriert = ergebnis.nummerierte_teilnehmer; nummeriert > 0) {
    seite.flash("riegen-hinweis", kadu_kern::anzahl_text(nummeriert, "Teilnehmer wurde", "Teilnehmer wurden") +
                                      " nummeriert (Teilnehmernummer, sortiert nach Klasse, Nachname, Vorname).");
  }
  if (!ohne.empty()) {
    std::string liste;
    // The separator goes before each entry but the first, so two texts A and B become "A; B".
    for (const auto& text : ohne) liste += (liste.empty() ? "" : "; ") + text;
    seite.flash("riegen-hinweis", "Ohne Teilnehmer: " + liste + ".");
  }
  // Welche Alter eine ganze Kategorie nicht haben, sagt die Zahl oben nicht.
  if (auto disziplinen = kadu_daten::lade_disziplinen(db, kadu_daten::DisziplinenNachId)) {
    for (auto& luecke : kadu_kern::matrix_luecken(*disziplinen, wertungssystem)) {
      seite.flash("riegen-hinweis-warnung", std::move(luecke));
    }
  }
  // Comes last so that it stands below the other messages.
  if (ohne_riege > 0) {
    seite.flash("riegen-hinweis-warnung",
                "Achtung: " + kadu_kern::anzahl_text(ohne_riege, "Teilnehmer ist", "Teilnehmer sind") +
                    " keiner Riege zugeordnet. Das kann an fehlenden Angaben (z. B. Klasse, "
                    "Geschlecht oder Geburtsjahr) liegen. Bitte unter \"Teilnehmer\" prüfen.");
  }
}

// Everything that can fail beforehand, from the form to the event settings, is checked before
// bilde_riegen, so an early return leaves the groups unchanged.
Antwort riegen_bilden_starten(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  auto verbindung = seite.datenbank();
  if (!verbindung) return seite.fehler(verbindung.error());
  // db refers to what verbindung holds, so verbindung must stay in scope until the messages are
  // done.
  kadu_daten::Verbindung& db = **verbindung;
  if (auto umleitung = ohne_disziplinen(seite, db)) return std::move(*umleitung);
  auto jahr = seite.wettkampfjahr();
  if (!jahr) return seite.fehler(jahr.error());
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  // One value for the filter, the forming and the gap check, so all three work by the same scoring
  // system.
  const kadu_kern::Wertungssystem wertungssystem = (*veranstaltung)->einstellungen.wertungssystem;

  // Die Woerter, wie sie im Koerper stehen, auch doppelte; ungeprueft fuer die Bildung.
  kadu_daten::Riegenkriterien kriterien;
  for (const auto& [name, wert] : *formular) {
    if (name == "kriterien") kriterien.push_back(wert);
  }
  // Under this scoring system "altersklasse" is no criterion. std::erase removes every copy:
  // altersklasse, klasse, altersklasse leaves just klasse.
  if (wertungssystem == kadu_kern::Wertungssystem::wettbewerb) {
    std::erase(kriterien, "altersklasse");
  }
  // Must follow the filter above: a form that ticked only "altersklasse" under wettbewerb is empty
  // by now and ends here, instead of reaching bilde_riegen without criteria.
  if (kriterien.empty()) {
    seite.flash("riegen-fehler", "Bitte mindestens ein Kriterium auswählen.");
    return umleitung_riegen_abschnitt(seite);
  }

  // The criteria go in unchecked, so an unknown word has to be dealt with by the forming itself;
  // an error it returns is shown as a flash below.
  auto ergebnis = kadu_daten::bilde_riegen(db, kriterien, *jahr, wertungssystem);
  if (!ergebnis) {
    // "Fehler bei der Riegenbildung" hiesse, es sei nichts gebildet; ob das stimmt, sagt
    // bei einem Fehler des Datentraegers nur die Seite seines Falls.
    if (betrifft_datentraeger(ergebnis.error())) return seite.fehler(ergebnis.error());
    seite.flash("riegen-fehler", "Fehler bei der Riegenbildung: " + ergebnis.error().text());
  } else {
    riegenbildung_melden(seite, db, *ergebnis, wertungssystem);
  }
  return umleitung_riegen_abschnitt(seite);
}

// The route accepts GET and POST, and this is where they part. The POST branch opens the database
// itself, after reading the form.
Antwort riegen_bilden(Seite& seite) {
  if (seite.ist_post()) return riegen_bilden_starten(seite);
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  return riegen_bilden_formular(seite, **db);
}

Antwort riegen_loeschen(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return formular.error();
  // A missing field gives a null pointer, so that is tested before the comparison. Only the exact
  // word counts as confirmation.
  const std::string* bestaetigung = erster_wert(*formular, "bestaetigung");
  if (bestaetigung == nullptr || *bestaetigung != "riegen-loeschen") {
    seite.flash("error", "Bitte das Löschen der Riegen bestätigen.");
    return umleitung_riegen_abschnitt(seite);
  }
  // The backup has to come before the deletion, since afterwards the groups would no longer be in
  // it. If it does not succeed, nothing is deleted.
  if (!vor_aktion_sichern(seite, kadu_daten::AnlassRiegenLoeschen)) return umleitung_riegen_abschnitt(seite);

  // Shared by opening and deleting: an error of the storage medium gets its own page, any other
  // becomes a flash on the groups card.
  const auto gescheitert = [&seite](const kadu_daten::DatenFehler& fehler) {
    if (betrifft_datentraeger(fehler)) return seite.fehler(fehler);
    seite.flash("riegen-fehler", "Fehler beim Löschen: " + fehler.text());
    return umleitung_riegen_abschnitt(seite);
  };
  auto db = seite.datenbank();
  if (!db) return gescheitert(db.error());
  // Loeschen und Verlaufseintrag gelten nur zusammen.
  auto geloescht = kadu_daten::loesche_riegen(**db, seite.aenderungsquelle());
  if (!geloescht) return gescheitert(geloescht.error());
  seite.flash("riegen-ergebnis", kadu_kern::anzahl_text(*geloescht, "Riege", "Riegen") + " gelöscht.");
  // Reached only after a successful deletion, so a failed one keeps the marker. If the event
  // cannot be loaded, the step is skipped without a message, because the deletion already stands.
  if (auto v = seite.veranstaltung()) testdaten_markierung_entfernen((*v)->pfade);
  return umleitung_riegen_abschnitt(seite);
}

// Builds the nesting the template reads: each member is wrapped as teilnahmen[i].schueler,
// although the sheet holds the members as a flat list. The keys are a contract with riegen.html,
// so renaming one here means changing the template too. The order of the members is kept.
Wert riegenblatt_kontext(const kadu_daten::Riegenblatt& blatt) {
  Liste teilnahmen;
  for (const auto& s : blatt.mitglieder) {
    teilnahmen.push_back(Wert(Abbildung{{"schueler", Wert(Abbildung{{"id", Wert(s.id)},
                                                                    {"nummer", Wert(s.nummer)},
                                                                    {"nachname", Wert(s.nachname)},
                                                                    {"vorname", Wert(s.vorname)},
                                                                    {"klasse", Wert(s.klasse)}})}}));
  }
  // The extra level lets the template reach the text as disziplin.kategorie.value.
  const Wert kategorie(Abbildung{{"value", Wert(kadu_kern::text(blatt.disziplin.kategorie))}});
  return Wert(Abbildung{{"nummer", Wert(blatt.riege.nummer)},
                        {"druck_beschreibung", Wert(blatt.beschreibung)},
                        {"disziplin", Wert(Abbildung{{"kategorie", kategorie}})},
                        {"teilnahmen", Wert(std::move(teilnahmen))}});
}

// The scoring system is passed along when the sheets are loaded, so the event is needed before the
// database. Without groups the page is still rendered, with an empty list.
Antwort riegen_druckansicht(Seite& seite) {
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto blaetter = kadu_daten::lade_riegenblaetter(**db, (*veranstaltung)->einstellungen.wertungssystem);
  if (!blaetter) return seite.fehler(blaetter.error());
  Liste riegen;
  for (const auto& blatt : *blaetter) riegen.push_back(riegenblatt_kontext(blatt));
  return seite.rendere("riegen.html", {{"riegen", Wert(std::move(riegen))}, {"version", Wert(programmversion())}});
}

}  // namespace

// Forming has one route for both methods, and riegen_bilden tells them apart. Deleting takes POST
// only, so merely following a link cannot trigger it. The print view sets no zugang and so keeps
// the default of Route, but it is marked as schwer because it loads every sheet at once.
std::vector<Route> riegen_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_riegen_bilden",
       .regeln = {"/veranstaltung/riegen-bilden"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechner,
       .handler = riegen_bilden},
      {.endpunkt = "veranstaltungen.veranstaltung_riegen_loeschen",
       .regeln = {"/veranstaltung/riegen-loeschen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = riegen_loeschen},
      {.endpunkt = "riegen.riegen_druckansicht",
       .regeln = {"/riegen"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = riegen_druckansicht},
  };
}

}  // namespace kadu_server::seiten
