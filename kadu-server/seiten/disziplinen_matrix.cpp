/*
 * Shows the discipline matrix of the active event and saves it. The GET handler reads the settings
 * and stored disciplines and builds one table for each sex. The POST handler stores the sprint
 * precision first, then reads the selection, writes it to the database and redirects to the GET
 * page, leaving its results as flash messages. Both take the scoring system from the event's
 * settings, so the form is read against the same columns that the page was drawn with.
 */
#include "kadu-server/seiten/disziplinen_matrix.hpp"

#include <nlohmann/json.hpp>

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/matrix/disziplinen_matrix.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-kern/disziplinen_matrix.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

using kadu_kern::Geschlecht;
using kadu_kern::Wertungssystem;
using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

// Used for the GET route and for the redirects after saving, so the two cannot drift apart.
constexpr std::string_view MatrixEndpunkt = "veranstaltungen.disziplinen_matrix";

// Enum values go to the template as text, and a missing kennwert becomes the none value, which the
// template can tell apart from an empty text.
Wert matrix_zeile_kontext(const kadu_kern::MatrixZeile& zeile) {
  Liste zellen;
  for (const auto& z : zeile.zellen) {
    zellen.push_back(Wert(Abbildung{{"config_key", Wert(z.config_key)},
                                    {"key_aktiv", Wert(z.key_aktiv)},
                                    {"spalte", Wert(z.spalte)},
                                    {"art", Wert(std::string(kadu_kern::text(z.art)))},
                                    {"checked", Wert(z.checked)}}));
  }
  return Wert(Abbildung{{"config_key", Wert(zeile.config_key)},
                        {"name", Wert(zeile.name)},
                        {"kennwert", zeile.kennwert ? Wert(*zeile.kennwert) : Wert::keins()},
                        {"kategorie", Wert(std::string(kadu_kern::text(zeile.kategorie)))},
                        {"kategorie_label", Wert(std::string(kadu_kern::kategorie_beschriftung(zeile.kategorie)))},
                        {"neue_gruppe", Wert(zeile.neue_gruppe)},
                        {"aktiv", Wert(zeile.aktiv)},
                        {"zellen", Wert(std::move(zellen))}});
}

// Called once for each sex with the same stored disciplines, so a page needs only one database
// read for both tables.
Wert tabelle(std::span<const kadu_daten::Disziplin> gespeichert, Wertungssystem wertungssystem, Geschlecht geschlecht) {
  Liste zeilen;
  auto matrix =
      kadu_kern::zeilen_zusammenfassen(kadu_kern::baue_disziplinmatrix(gespeichert, wertungssystem, geschlecht));
  // Has to run after the rows are merged and before they are converted below; later changes to the
  // matrix would no longer reach the page.
  kadu_kern::radiogruppen_eindeutig(matrix);
  for (const auto& zeile : matrix) zeilen.push_back(matrix_zeile_kontext(zeile));
  return Wert(std::move(zeilen));
}

// Die acht Einstellungen als Texte, wie der gemeinsame Kontext sie unter `veranstaltung` hat.
Wert einstellungswerte(const kadu_daten::VeranstaltungsEinstellungen& einstellungen) {
  Abbildung werte;
  // Held in a variable because items() only refers to the object: on a temporary, the loop could
  // run over a destroyed value.
  const auto json = kadu_daten::einstellungen_als_json(einstellungen);
  for (const auto& [schluessel, wert] : json.items()) {
    // get<std::string>() throws for any other JSON type, so a setting added to this JSON must also
    // be delivered as text.
    werte.setze(schluessel, Wert(wert.get<std::string>()));
  }
  return Wert(std::move(werte));
}

Antwort disziplinen_matrix(Seite& seite) {
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto gespeichert = kadu_daten::lade_disziplinen(**db, kadu_daten::DisziplinenNachId);
  if (!gespeichert) return seite.fehler(gespeichert.error());

  // A reference into the loaded event, so veranstaltung has to live until the page is rendered.
  const auto& einstellungen = (*veranstaltung)->einstellungen;
  const Wertungssystem wertungssystem = einstellungen.wertungssystem;
  Liste spalten;
  // Number and caption travel together: the caption depends on the scoring system as well as on
  // the number.
  for (const std::int64_t wert : kadu_kern::matrix_spalten(wertungssystem)) {
    spalten.push_back(Wert(Abbildung{{"wert", Wert(wert)},
                                     {"label", Wert(kadu_kern::spaltenbeschriftung(wertungssystem, wert))}}));
  }
  Abbildung matrix{{"wertungssystem", Wert(std::string(kadu_kern::text(wertungssystem)))},
                   {"spalten", Wert(std::move(spalten))},
                   {"zeilen_w", tabelle(*gespeichert, wertungssystem, Geschlecht::weiblich)},
                   {"zeilen_m", tabelle(*gespeichert, wertungssystem, Geschlecht::maennlich)}};
  return seite.rendere("disziplinen_matrix.html",
                       {{"werte", einstellungswerte(einstellungen)}, {"matrix", Wert(std::move(matrix))}});
}

// "Disziplinen gespeichert: 3 angelegt, 1 entfernt." oder "Keine Änderungen.".
std::string zusammenfassung(const kadu_daten::Matrixergebnis& ergebnis) {
  // A count of zero adds no part. With 0 created, 2 updated and 0 removed the text is "Disziplinen
  // gespeichert: 2 aktualisiert."; with three zeros the list stays empty.
  std::vector<std::string> teile;
  if (ergebnis.angelegt > 0) teile.push_back(std::to_string(ergebnis.angelegt) + " angelegt");
  if (ergebnis.aktualisiert > 0) teile.push_back(std::to_string(ergebnis.aktualisiert) + " aktualisiert");
  if (ergebnis.entfernt > 0) teile.push_back(std::to_string(ergebnis.entfernt) + " entfernt");
  if (teile.empty()) return "Keine Änderungen.";
  return "Disziplinen gespeichert: " + textregeln::verbinde(teile, ", ") + ".";
}

// Saves in two separate steps, precision and matrix, and finishes with a redirect, so reloading
// the page afterwards does not send the form again.
Antwort disziplinen_matrix_speichern(Seite& seite) {
  auto formular = seite.formular();
  // The error is already a finished response here, unlike the errors below, which seite.fehler
  // first turns into one.
  if (!formular) return formular.error();
  auto v = seite.veranstaltung();
  if (!v) return seite.fehler(v.error());

  // Die Messgenauigkeit gilt auch dann, wenn die Matrix unten abgewiesen wird.
  if (const std::string* genauigkeit = erster_wert(*formular, "sprint_messgenauigkeit");
      genauigkeit != nullptr && (*genauigkeit == "zehntel" || *genauigkeit == "hundertstel")) {
    // Only the two exact texts get this far; a missing or different value leaves the stored
    // precision as it is. The array holds a single pair, so no other setting is passed along.
    const kadu_daten::Formularwert paar[] = {{"sprint_messgenauigkeit", *genauigkeit}};
    if (auto gespeichert = kadu_daten::speichere_einstellungen((*v)->pfade, paar); !gespeichert) {
      return seite.fehler(gespeichert.error());
    }
  }
  const Wertungssystem wertungssystem = (*v)->einstellungen.wertungssystem;
  const auto spalten = kadu_kern::matrix_spalten(wertungssystem);

  auto gelesen = kadu_kern::lies_matrixauswahl(*formular, wertungssystem, spalten);
  // One error rejects the whole matrix before the database is opened. Two errors A and B appear as
  // the single message "Fehler: A; B".
  if (!gelesen.fehler.empty()) {
    seite.flash("error", "Fehler: " + textregeln::verbinde(gelesen.fehler, "; "));
    for (auto& text : gelesen.nicht_uebernommen) seite.flash("warnung", std::move(text));
    return seite.weiterleiten_zu(MatrixEndpunkt);
  }
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto ergebnis = kadu_daten::speichere_disziplinmatrix(**db, wertungssystem, gelesen.auswahl);
  if (!ergebnis) return seite.fehler(ergebnis.error());

  // Ohne eingeschaltete Zeile bietet die Veranstaltung nichts an: kein Erfolg, sondern
  // was zu tun ist. Entfernt wurde trotzdem, was abgewaehlt ist; das sagt die Zusammenfassung.
  const bool nichts_gewaehlt = gelesen.auswahl.empty();
  // An empty selection that removed 2 disciplines still reports "2 entfernt" and then the warning
  // below. An empty selection that changed nothing gets only the warning, while a filled one that
  // changed nothing reports "Keine Änderungen.".
  if (!nichts_gewaehlt || ergebnis->angelegt + ergebnis->aktualisiert + ergebnis->entfernt > 0) {
    seite.flash("success", zusammenfassung(*ergebnis));
  }
  // Moves the texts out of the list; the same loop above belongs to the branch that has already
  // returned.
  for (auto& text : gelesen.nicht_uebernommen) seite.flash("warnung", std::move(text));
  if (nichts_gewaehlt) {
    seite.flash("warnung",
                "Keine Disziplin ausgewählt: bitte die Zeilen der Disziplinen einschalten, die angeboten werden.");
  }
  // Can appear next to the success message: the other changes are stored even when some
  // disciplines had to stay.
  if (!ergebnis->nicht_entfernt.empty()) {
    seite.flash("error", "Nicht entfernt, da bereits Riegen existieren: " + textregeln::verbinde(ergebnis->nicht_entfernt, ", ") +
                             ". Bitte zuerst die zugehörigen Riegen löschen.");
  }
  // Gespeichert ist; gewarnt wird, wo einem Alter eine ganze Kategorie fehlt.
  auto disziplinen = kadu_daten::lade_disziplinen(**db, kadu_daten::DisziplinenNachId);
  if (!disziplinen) return seite.fehler(disziplinen.error());
  // Judged by the disciplines just reloaded, not by the submitted selection, so those that could
  // not be removed count as well.
  for (auto& luecke : kadu_kern::matrix_luecken(*disziplinen, wertungssystem)) seite.flash("warnung", std::move(luecke));
  return seite.weiterleiten_zu(MatrixEndpunkt);
}

}  // namespace

// Viewing and saving have separate paths; only the saving route carries the NurHauptrechner
// restriction.
std::vector<Route> disziplinen_matrix_routen() {
  return {
      {.endpunkt = std::string(MatrixEndpunkt),
       .regeln = {"/veranstaltung/disziplinen/matrix"},
       .methoden = {"GET"},
       .handler = disziplinen_matrix},
      {.endpunkt = "veranstaltungen.disziplinen_matrix_speichern",
       .regeln = {"/veranstaltung/disziplinen/matrix/speichern"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = disziplinen_matrix_speichern},
  };
}

}  // namespace kadu_server::seiten
