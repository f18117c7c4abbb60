/*
 * Serves the participant pages: the list with search and jump by number, the forms for creating
 * and editing, deletion, removal of a single group assignment, and a JSON preview of matching
 * groups. Actions that change data check their input, then do everything inside one transaction,
 * including the history entry, and set the success message only after the commit. Returning early
 * from such a block drops the transaction uncommitted, which is how errors undo the work. Creating
 * and editing share the form parser, the conversion to stored data and the page that shows the
 * form, so a rejected input reappears as it was read. Ahead of the handlers stands the template
 * object with the descriptions of the disability classes.
 */
#include "kadu-server/seiten/schueler.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/erfassung/speichern.hpp"
#include "kadu-daten/riegen/riegenvorschau.hpp"
#include "kadu-daten/riegen/schueler_aktualisieren.hpp"
#include "kadu-daten/riegen/zuordnungen.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-daten/verlauf/verlauf_rueckgaengig.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/teilnehmerfelder.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"
#include "plattform/text/unicode.hpp"

namespace kadu_server::vorlagen {

namespace {

// Position is the only link to kadu_kern::Behinderungsklassen: entry i describes class i, so both
// tables have to be changed in the same order.
constexpr std::array<std::string_view, 12> Beschreibungen{
    "A1 - Leichtbehinderte",
    "A2 - Beinbehinderte, Gehbehinderte",
    "A3 - Beinbehinderte, Rollstuhlfahrer",
    "A4 - Einseitig Arm- und Beinbehinderte",
    "A5 - Beidseitig Arm- und Beinbehinderte",
    "A6 - Beidseitig Arm- und Beinbehinderte, Rollstuhlfahrer ohne Fremdantrieb",
    "B1 - Blind",
    "B2 - Sehbehindert",
    "C1 - Gehörlos",
    "C2 - Schwerhörig",
    "D - Förderschwerpunkt geistige Entwicklung",
    "E - Kleinwuchs",
};
// Catches a class added on one side only. It compares the lengths, so a swapped order would still
// compile.
static_assert(Beschreibungen.size() == kadu_kern::Behinderungsklassen.size());

}  // namespace

// Uses at(), so an index of 12 or more throws std::out_of_range instead of reading past the table.
std::string_view behinderungsklasse_beschreibung(std::uint8_t index) { return Beschreibungen.at(index); }

std::string_view BehinderungsklassenBeschreibungen::typname() const noexcept {
  return "kadu_server::vorlagen::BehinderungsklassenBeschreibungen";
}

// Imitates the items method of a dictionary: the result is a list of two-element lists, class
// first and description second, in table order, ready for a template loop with two variables.
schablone::Ergebnis<schablone::Wert> BehinderungsklassenBeschreibungen::methode(
    std::string_view name, const schablone::Argumente& argumente) const {
  // items mit Argumenten gibt es so wenig wie jede andere Methode.
  if (name != "items" || !argumente.positionelle().empty() || !argumente.benannte().empty()) {
    return Objekt::methode(name, argumente);
  }
  schablone::Liste paare;
  paare.reserve(Beschreibungen.size());
  for (std::size_t i = 0; i < Beschreibungen.size(); ++i) {
    // The class is wrapped in a map with the key "value", the same shape klassenwert gives the
    // selected class, so a template can compare the two.
    schablone::Abbildung klasse{{"value", schablone::Wert(kadu_kern::Behinderungsklassen[i])}};
    paare.push_back(
        schablone::Wert(schablone::Liste{schablone::Wert(std::move(klasse)), schablone::Wert(Beschreibungen[i])}));
  }
  return schablone::Wert(std::move(paare));
}

// Appends an empty pair of braces whatever the table holds; templates reach the content through
// items.
void BehinderungsklassenBeschreibungen::schreibe_text(std::string& ziel) const { ziel += "{}"; }

}  // namespace kadu_server::vorlagen

namespace kadu_server::seiten {

namespace {

using kadu_daten::JsonWert;
using kadu_daten::Schueler;
using kadu_daten::Verbindung;
using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

constexpr std::string_view DoppeltText =
    "Ein Teilnehmer mit gleichem Vor- und Nachnamen, gleicher Klasse und gleichem Geburtsjahr existiert bereits.";
constexpr std::string_view AndererDoppeltText =
    "Ein anderer Teilnehmer mit gleichem Vor- und Nachnamen, gleicher Klasse und gleichem Geburtsjahr existiert "
    "bereits.";
constexpr std::string_view UngueltigeNummerText =
    "Bitte eine gültige Teilnehmernummer eingeben. Nummern werden erst nach der Riegenbildung vergeben.";
constexpr std::string_view Loeschwort = "schueler-loeschen";

// ---- Werte fuer Vorlagen ----

Wert geschlechtswert(std::optional<kadu_kern::Geschlecht> geschlecht) {
  // No value becomes the template's none, so nothing appears as selected. A present one is wrapped
  // under "value", as with the classes below.
  if (!geschlecht) return Wert::keins();
  return Wert(Abbildung{{"value", Wert(kadu_kern::text(*geschlecht))}});
}

Wert klassenwert(std::optional<std::uint8_t> index) {
  if (!index) return Wert::keins();
  // at() throws if a stored index lies outside the table, rather than showing the wrong class.
  return Wert(Abbildung{{"value", Wert(kadu_kern::Behinderungsklassen.at(*index))}});
}

// What matters is whether a value is present, not whether it is true: for the choice of two
// disciplines, false arrives as false and stays distinct from a question left unanswered.
template <typename T>
Wert oder_keins(const std::optional<T>& wert) {
  return wert ? Wert(*wert) : Wert::keins();
}

// An empty form, a rejected input and a stored participant all pass through here, so the template
// sees the same keys in each case.
Wert formularwerte(const Teilnehmerformular& f) {
  Liste fehler;
  for (const auto& text : f.fehler) fehler.push_back(Wert(text));
  return Wert(Abbildung{
      {"vorname", Wert(f.vorname)},
      {"nachname", Wert(f.nachname)},
      {"klasse", Wert(f.klasse)},
      {"geschlecht", geschlechtswert(f.geschlecht)},
      {"geburtsjahr", oder_keins(f.geburtsjahr)},
      {"divers", Wert(f.divers)},
      {"behinderungsklasse", klassenwert(f.behinderungsklasse)},
      {"nur_zwei_disziplinen_moeglich", oder_keins(f.nur_zwei_disziplinen_moeglich)},
      {"fehler", Wert(std::move(fehler))},
  });
}

// Brings a stored participant into the form type, so opening the edit page and showing a rejected
// edit again take the same way through zeige_bearbeiten. The error list starts empty.
Teilnehmerformular formularwerte_aus_schueler(const Schueler& s) {
  return {.vorname = s.vorname,
          .nachname = s.nachname,
          .klasse = s.klasse,
          .geschlecht = s.geschlecht,
          .divers = s.divers,
          .geburtsjahr = s.geburtsjahr,
          .behinderungsklasse = s.behinderungsklasse,
          .nur_zwei_disziplinen_moeglich = s.nur_zwei_disziplinen_moeglich,
          .fehler = {}};
}

// Name und Klasse des gespeicherten Teilnehmers, wie Formular und Loeschseite sie zeigen.
Wert schuelerkopf(const Schueler& s) {
  return Wert(Abbildung{
      {"id", Wert(s.id)}, {"vorname", Wert(s.vorname)}, {"nachname", Wert(s.nachname)}, {"klasse", Wert(s.klasse)}});
}

// "Nachname, Vorname (Klasse)": so nennen die Eintraege des Verlaufs einen Teilnehmer.
std::string verlaufsname(std::string_view nachname, std::string_view vorname, std::string_view klasse) {
  return std::string(nachname) + ", " + std::string(vorname) + " (" + std::string(klasse) + ")";
}

// One matching pair is enough, wherever it stands: "von=x&von=urkunden" gives true as well. The
// flag is handed to the page and decides where saving leads afterwards.
bool von_urkunden(const Formularpaare& suche) {
  return std::any_of(suche.begin(), suche.end(),
                     [](const auto& p) { return p.first == "von" && p.second == "urkunden"; });
}

// ---- Gemeinsames der Seiten ----

// Das Formular mit seinen Werten; die vorher gesetzten Flashes erscheinen darauf.
Antwort zeige_teilnehmerformular(Seite& seite, const Schueler* gespeichert, const Teilnehmerformular& werte,
                                 std::optional<Liste> teilnahmen, bool von_urkunden) {
  // Built on the first call and then shared by all requests. That works because the object is
  // const, and C++ initialises a local static once even when several threads arrive together.
  static const auto beschreibungen = std::make_shared<const vorlagen::BehinderungsklassenBeschreibungen>();
  Abbildung kontext{
      {"werte", formularwerte(werte)},
      {"behinderungsklasse_beschreibungen", Wert::objekt(beschreibungen)},
      {"von_urkunden", Wert(von_urkunden)},
      {"version", Wert(programmversion())},
  };
  // Creating passes nullptr, so the key is missing from the context and the template can tell a
  // new participant from a stored one.
  if (gespeichert != nullptr) kontext.setze("schueler", schuelerkopf(*gespeichert));
  if (teilnahmen) kontext.setze("teilnahmen", Wert(std::move(*teilnahmen)));
  return seite.rendere("schueler_form.html", std::move(kontext));
}

// Die Riegen-Zuordnungen fuer die Karte des Formulars, ganz oder gar nicht.
kadu_daten::Ergebnis<Liste> teilnahmen_des_teilnehmers(Seite& seite, Verbindung& db, const Schueler& schueler) {
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return std::unexpected(veranstaltung.error());
  auto jahr = seite.wettkampfjahr();
  if (!jahr) return std::unexpected(jahr.error());
  // Each assignment comes back with a flag saying whether it fits this participant in this
  // competition year and scoring system. The flag becomes "passt" in the entries below.
  auto zuordnungen =
      kadu_daten::pruefe_zuordnungen(db, schueler, *jahr, (*veranstaltung)->einstellungen.wertungssystem);
  if (!zuordnungen) return std::unexpected(zuordnungen.error());
  Liste eintraege;
  eintraege.reserve(zuordnungen->size());
  for (const auto& z : *zuordnungen) {
    const auto& leistung = z.teilnahme.teilnahme.leistung;
    Abbildung riege{{"nummer", Wert(z.teilnahme.riege.nummer)},
                    {"disziplin", Wert(Abbildung{{"name", Wert(z.teilnahme.disziplin.name)}})}};
    // NaN or infinity is passed on as none, so the page receives either a finite result or no
    // result.
    Abbildung teilnahme{{"id", Wert(z.teilnahme.teilnahme.id)},
                        {"leistung", leistung && std::isfinite(*leistung) ? Wert(*leistung) : Wert::keins()},
                        {"riege", Wert(std::move(riege))}};
    eintraege.push_back(Wert(Abbildung{{"teilnahme", Wert(std::move(teilnahme))}, {"passt", Wert(z.passt)}}));
  }
  return eintraege;
}

// Der Teilnehmer des Pfads; die Seite "Seite nicht gefunden" fuer eine unlesbare
// oder unbekannte id, die Fehlerseite fuer einen Fehler des Speichers.
std::expected<Schueler, Antwort> teilnehmer_nicht_gefunden(Seite& seite, Verbindung& db) {
  const auto id = seite.id("schueler_id");
  if (!id) return std::unexpected(seite_nicht_gefunden());
  auto schueler = kadu_daten::finde_schueler(db, *id);
  if (!schueler) return std::unexpected(seite.fehler(schueler.error()));
  // The outer result stands for the storage, the optional inside for the search: an empty one
  // means that no participant has this id, which is not a storage error.
  if (!*schueler) return std::unexpected(seite_nicht_gefunden());
  return std::move(**schueler);
}

// Der Eintrag gehoert in die Transaktion der Aenderung, die ihn braucht: so steht nach
// einem Absturz nie die Aenderung ohne ihn, und eine Antwort, deren Festschreiben
// scheitert, spricht fuer beide. Ein fehlgeschlagener Eintrag haelt die Aenderung nicht
// auf (zurueck bis vor ihn, eine Zeile auf stderr); nur wenn die Engine dabei die ganze
// Transaktion zurueckrollte (volle Platte, Ein-/Ausgabefehler), ist sein Fehler der der Aktion.
kadu_daten::Ergebnis<void> schreibe_verlaufseintrag(const Aenderungsquelle& quelle, Verbindung& db,
                                                    std::string_view art, std::string_view beschreibung,
                                                    const std::optional<JsonWert>& davor,
                                                    const std::optional<JsonWert>& danach) {
  // The caller must already hold the transaction. The savepoint marks the state right before the
  // entry, so a failure can be undone without losing the change made earlier.
  if (auto punkt = db.fuehre_aus("SAVEPOINT verlaufseintrag"); !punkt) return std::unexpected(punkt.error());
  auto eintrag =
      kadu_daten::protokolliere_aenderung(db, quelle.zeitpunkt, art, beschreibung, quelle.quelle, davor, danach);
  // RELEASE merges the entry into the surrounding transaction; it becomes permanent only with the
  // caller's commit.
  if (eintrag) return db.fuehre_aus("RELEASE verlaufseintrag");
  std::cerr << kadu_daten::VerlaufNichtGeschriebenText << eintrag.error().text() << "\n";
  // If the transaction is gone, so is the savepoint, and the change with it. Reporting success
  // here would lead the caller to announce something that was never stored.
  if (!db.in_transaktion()) return std::unexpected(eintrag.error());
  // ROLLBACK TO undoes the work but leaves the savepoint in place, hence the RELEASE after it.
  // Success is returned, so the caller goes on and commits without an entry.
  return db.fuehre_aus("ROLLBACK TO verlaufseintrag; RELEASE verlaufseintrag");
}

// Eine Aktion an einem Teilnehmer ist eine Transaktion: Aenderung, Riegen, Nummern und
// Verlauf gelten zusammen oder gar nicht. So sagt eine Antwort nie "nichts gespeichert",
// waehrend ein Teil schon steht, und scheitert erst das fsync danach, gilt alles.
kadu_daten::Ergebnis<kadu_daten::Transaktion> teilnehmeraktion(Verbindung& db) {
  return kadu_daten::Transaktion::beginne(db);
}
// Vor einer Seite, die wieder das Formular zeigt: nichts geschrieben, die Sperre frei.
void verwerfen(kadu_daten::Transaktion aktion) { (void)aktion; }

Antwort umleitung_schuelerliste(const Seite& seite) { return seite.weiterleiten_zu("schueler.schueler_uebersicht"); }

// Was an die Meldung des Anlegens kommt, jeweils mit einem Leerzeichen vorn (die
// Nummern vergibt das Nachfuehren selbst).
kadu_daten::Ergebnis<std::string> riegen_einsortier_hinweis(
    Verbindung& db, const std::optional<kadu_daten::Riegenbildungsergebnis>& nachgefuehrt) {
  // There are three outcomes: groups were brought up to date and the numbers are reported, groups
  // exist but their criteria are unclear, or there are no groups yet. The last two both arrive
  // without a value and are told apart below by loading the groups.
  if (nachgefuehrt) {
    std::string hinweis =
        " " + kadu_kern::anzahl_text(nachgefuehrt->neue_teilnahmen, "Riegen-Zuordnung", "Riegen-Zuordnungen") +
        " übernommen.";
    // The bracket appears only when groups were added. The sentence before it is always there,
    // even for zero assignments, whereas editing leaves it out in that case.
    if (nachgefuehrt->neue_riegen > 0) {
      hinweis += " (" + kadu_kern::anzahl_text(nachgefuehrt->neue_riegen, "neue Riege", "neue Riegen") +
                 " dafür angelegt.)";
    }
    if (const auto nummern = kadu_daten::riegennummern_hinweis(*nachgefuehrt)) hinweis += " " + *nummern;
    return hinweis;
  }
  auto riegen = kadu_daten::lade_riegen(db);
  if (!riegen) return std::unexpected(riegen.error());
  if (!riegen->empty()) {
    return std::string(
        " Die bisher für die Riegenbildung verwendeten Kriterien konnten nicht eindeutig ermittelt werden - bitte "
        "nach dem nächsten Klick auf \"Riegen bilden\" prüfen, ob dieser Teilnehmer korrekt einsortiert ist.");
  }
  return std::string(
      " Riegen sind noch nicht gebildet - der Teilnehmer wird bei der nächsten Riegenbildung automatisch "
      "berücksichtigt.");
}

// ---- Teilnehmerliste ----

namespace {

// Was die Suche der Liste in einer Zeile findet, gefaltet wie die Eingabe.
std::string suchtext(const Schueler& s) {
  // Number and birth year take part only when above zero. Number 12, class 5a and year 2014 give
  // "12 surname first name 5a 2014"; with number 0 and year 0 only the names and the class remain.
  // The whole text is folded at the end.
  std::string text = s.nummer > 0 ? std::to_string(s.nummer) + " " : std::string();
  text += s.nachname + " " + s.vorname + " " + s.klasse;
  if (s.geburtsjahr > 0) text += " " + std::to_string(s.geburtsjahr);
  return textregeln::suchform(text);
}

// Jedes Zeichen ausserhalb von ASCII, das in der Liste steht, in beiden Schreibungen
// mit seiner Faltung: das Skript faltet die Eingabe damit so wie der Server die Zeilen.
void zeichen_falten(std::string_view text, nlohmann::json& faltung) {
  // The loop has no step of its own: naechstes_zeichen moves pos past the character it reads, also
  // for the ASCII ones that are skipped. The bytes between anfang and pos are then exactly this
  // one character.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t anfang = pos;
    if (textregeln::naechstes_zeichen(text, pos) < 0x80) continue;
    const std::string zeichen(text.substr(anfang, pos - anfang));
    for (const std::string& form :
         {zeichen, textregeln::kleinschreibung(zeichen), textregeln::grossschreibung(zeichen)}) {
      // A change of case can turn one character into several, as ß becomes SS in Unicode's full
      // mapping. Such a form is no use as a key for a single character, so only forms that consist
      // of one character outside ASCII are entered.
      std::size_t ende = 0;
      textregeln::naechstes_zeichen(form, ende);
      // The cast is needed because char may be signed; bytes from 0x80 upwards would then be
      // negative and fail the comparison.
      const bool ein_zeichen = ende == form.size() && static_cast<unsigned char>(form.front()) >= 0x80;
      // A form already in the table is skipped. Its folding depends on the form alone, so the
      // first entry is as good as a later one.
      if (ein_zeichen && !faltung.contains(form)) faltung[form] = textregeln::suchform(form);
    }
  }
}

}  // namespace

Antwort schueler_uebersicht(Seite& seite) {
  const Formularpaare suche = seite.suche();
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  // All participants are loaded once; the jump by number searches the same rows that the list
  // shows afterwards.
  auto schueler = kadu_daten::lade_schueler(**db);
  if (!schueler) return seite.fehler(schueler.error());

  // Beim Nummernsprung zaehlt der letzte Wert von "nummer".
  std::optional<std::string> meldung;
  const auto nummernfeld =
      std::find_if(suche.rbegin(), suche.rend(), [](const auto& p) { return p.first == "nummer"; });
  if (nummernfeld != suche.rend()) {
    // Text that is not a whole number is ignored and the plain list appears. A 12 leads to the
    // results of participant 12 or, if there is none, to a message above the list.
    if (const auto nummer = textregeln::lies_ganzzahl(nummernfeld->second)) {
      // Zero must not reach the search: participants without an assigned number do not have one
      // above zero, so 0 could match one of them.
      if (*nummer <= 0) {
        meldung = std::string(UngueltigeNummerText);
      } else {
        const auto treffer =
            std::find_if(schueler->begin(), schueler->end(), [&](const Schueler& s) { return s.nummer == *nummer; });
        if (treffer != schueler->end()) {
          return seite.weiterleiten_zu("ergebnis_einzeln.schueler_ergebnisse",
                                       {{"schueler_id", std::to_string(treffer->id)}});
        }
        meldung = "Teilnehmer Nr. " + std::to_string(*nummer) + " wurde nicht gefunden.";
      }
    }
  }

  // Sorting waits until it is certain that the list is shown, since a successful jump has already
  // returned.
  schueler_einfuegesortierung(*schueler);
  Liste eintraege;
  eintraege.reserve(schueler->size());
  nlohmann::json faltung = nlohmann::json::object();
  for (const Schueler& s : *schueler) {
    // The three texts can be joined without separators because characters are looked at one by
    // one. Number and birth year are digits and need no folding.
    zeichen_falten(s.nachname + s.vorname + s.klasse, faltung);
    eintraege.push_back(Wert(Abbildung{
        {"suche", Wert(suchtext(s))},
        {"id", Wert(s.id)},
        {"nummer", Wert(s.nummer)},
        {"nachname", Wert(s.nachname)},
        {"vorname", Wert(s.vorname)},
        {"klasse", Wert(s.klasse)},
        {"geschlecht", geschlechtswert(s.geschlecht)},
        {"divers", Wert(s.divers)},
        {"geburtsjahr", Wert(s.geburtsjahr)},
    }));
  }
  // The folding table is written compactly with its characters unescaped. The replace handler
  // matters: by default dump throws on invalid UTF-8, so a single damaged name would cost the
  // whole list.
  Abbildung werte{{"schueler", Wert(std::move(eintraege))},
                  {"faltung", Wert(faltung.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))},
                  {"version", Wert(programmversion())}};
  // A failed jump does not suppress the list; the message is added to it.
  if (meldung) werte.setze("fehler", Wert(std::move(*meldung)));
  return seite.rendere("schueler.html", std::move(werte));
}

// ---- Anlegen ----

Antwort schueler_anlegen(Seite& seite) {
  if (!seite.ist_post()) return zeige_teilnehmerformular(seite, nullptr, Teilnehmerformular{}, std::nullopt, false);

  auto felder = seite.formular();
  // The error is already a finished response, so it is returned as it is and not turned into an
  // error page.
  if (!felder) return std::move(felder.error());
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  Teilnehmerformular formular = lies_teilnehmerformular(*felder);
  const auto daten = schueler_aus_formular(formular);
  // Captures by reference, so an error added to the form later, such as the duplicate found inside
  // the transaction, is shown too.
  auto abweisen = [&] {
    for (const auto& text : formular.fehler) seite.flash("error", text);
    return zeige_teilnehmerformular(seite, nullptr, formular, std::nullopt, false);
  };
  // Both tests are needed: an empty name leaves an error although daten exists, and daten must
  // hold a value before it is dereferenced below.
  if (!formular.fehler.empty() || !daten) return abweisen();

  // Event and competition year are fetched before the transaction starts, so a failure here has
  // nothing to undo.
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  auto jahr = seite.wettkampfjahr();
  if (!jahr) return seite.fehler(jahr.error());
  std::string meldung = "Teilnehmer " + daten->vorname + " " + daten->nachname + " angelegt.";
  {
    // The block limits the life of the transaction. Each error return inside it leaves nothing
    // stored, and the success message after it is set only once the commit has worked.
    auto aktion = teilnehmeraktion(**db);
    if (!aktion) return seite.fehler(aktion.error());
    // In der Transaktion geprueft: ein anderes Geraet kann ihn nicht mehr dazwischen anlegen.
    auto doppelt = kadu_daten::zaehle_gleiche_schueler(**db, *daten, std::nullopt);
    if (!doppelt) return seite.fehler(doppelt.error());
    std::optional<std::int64_t> id;
    if (!*doppelt) {
      auto angelegt = kadu_daten::lege_schueler_an(**db, *daten);
      if (!angelegt) return seite.fehler(angelegt.error());
      id = *angelegt;
    }
    // No id means that an identical participant was counted and nothing was inserted.
    if (!id) {
      formular.fehler.emplace_back(DoppeltText);
      // The transaction is given up before the form is rendered, so the lock is not held while the
      // page is being built.
      verwerfen(std::move(*aktion));
      return abweisen();
    }
    // Has to follow the insertion, because only then is the new participant among those to be
    // sorted into groups.
    auto nachgefuehrt = kadu_daten::riegen_nachfuehren(**db, *jahr, (*veranstaltung)->einstellungen.wertungssystem);
    if (!nachgefuehrt) return seite.fehler(nachgefuehrt.error());
    auto hinweis = riegen_einsortier_hinweis(**db, *nachgefuehrt);
    if (!hinweis) return seite.fehler(hinweis.error());
    meldung += *hinweis;

    // Taken after the groups were updated, so the history records the state that is about to be
    // committed.
    auto danach = kadu_daten::schnappschuss_schueler(**db, *id);
    if (!danach) return seite.fehler(danach.error());
    if (*danach) {
      // An empty "before" marks a creation; deletion does the reverse and leaves "after" empty.
      auto eintrag = schreibe_verlaufseintrag(seite.aenderungsquelle(), **db, "schueler_anlegen",
                                              verlaufsname(daten->nachname, daten->vorname, daten->klasse) +
                                                  " angelegt",
                                              std::nullopt, *danach);
      if (!eintrag) return seite.fehler(eintrag.error());
    }
    if (auto fest = aktion->commit(); !fest) return seite.fehler(fest.error());
  }
  seite.flash("success", std::move(meldung));
  return umleitung_schuelerliste(seite);
}

// ---- Bearbeiten ----

Antwort zeige_bearbeiten(Seite& seite, Verbindung& db, const Schueler& schueler, const Teilnehmerformular& werte,
                         bool von_urkunden) {
  // The assignments are checked against the stored participant, not the rejected input: with 5b
  // typed over a stored 5a, the form shows 5b while the flags still apply to 5a.
  auto teilnahmen = teilnahmen_des_teilnehmers(seite, db, schueler);
  if (!teilnahmen) return seite.fehler(teilnahmen.error());
  return zeige_teilnehmerformular(seite, &schueler, werte, std::move(*teilnahmen), von_urkunden);
}

// Die Zeile des Teilnehmers in einem Schnappschuss; ein fehlendes Mitglied zaehlt als null.
JsonWert schuelerzeile(const JsonWert& schnappschuss) {
  const auto it = schnappschuss.find("schueler");
  return it != schnappschuss.end() ? *it : JsonWert();
}

// Saves an edit in a fixed order: look for duplicates, take the old state, update, bring the
// groups up to date, take the new state, record, commit. Input errors and duplicates lead back to
// the form with the typed values.
Antwort speichere_bearbeitung(Seite& seite, Verbindung& db, const Schueler& schueler, const Formularpaare& felder,
                              bool urkunden) {
  Teilnehmerformular formular = lies_teilnehmerformular(felder);
  const auto daten = schueler_aus_formular(formular);
  auto abweisen = [&] {
    for (const auto& text : formular.fehler) seite.flash("error", text);
    return zeige_bearbeiten(seite, db, schueler, formular, urkunden);
  };
  if (!formular.fehler.empty() || !daten) return abweisen();

  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  const kadu_kern::Wertungssystem wertungssystem = (*veranstaltung)->einstellungen.wertungssystem;
  auto jahr = seite.wettkampfjahr();
  if (!jahr) return seite.fehler(jahr.error());
  std::string meldung = "Teilnehmer " + daten->vorname + " " + daten->nachname + " aktualisiert.";
  {
    auto aktion = teilnehmeraktion(db);
    if (!aktion) return seite.fehler(aktion.error());
    // The participant's own id is left out of the count, otherwise saving without a change of name
    // would collide with itself.
    auto doppelt = kadu_daten::zaehle_gleiche_schueler(db, *daten, schueler.id);
    if (!doppelt) return seite.fehler(doppelt.error());
    // Must come before the update, since the old state can no longer be read afterwards.
    auto davor = kadu_daten::schnappschuss_schueler(db, schueler.id);
    if (!davor) return seite.fehler(davor.error());
    // With a duplicate the update is skipped and a zero stands in for its result. The explicit
    // type gives both branches of the conditional the same type.
    auto entfernt = *doppelt ? kadu_daten::Ergebnis<std::int64_t>(std::int64_t{0})
                             : kadu_daten::aktualisiere_schueler(db, schueler.id, *daten, *jahr, wertungssystem);
    // A duplicate can show up in two ways: in the count above, or as the error with which the
    // update itself refuses. Both give the same message on the form; other errors go to the error
    // page.
    if (*doppelt || (!entfernt && kadu_daten::ist_doppelter_schueler(entfernt.error()))) {
      formular.fehler.emplace_back(AndererDoppeltText);
      verwerfen(std::move(*aktion));
      return abweisen();
    }
    if (!entfernt) return seite.fehler(entfernt.error());

    // Runs after the update, which has already removed outdated assignments, so the participant is
    // sorted by the new data.
    auto nachgefuehrt = kadu_daten::riegen_nachfuehren(db, *jahr, wertungssystem);
    if (!nachgefuehrt) return seite.fehler(nachgefuehrt.error());
    // Without a value nothing is said about groups here, whereas creating a participant explains
    // why.
    if (*nachgefuehrt) {
      if ((*nachgefuehrt)->neue_teilnahmen > 0) {
        meldung += " " +
                   kadu_kern::anzahl_text((*nachgefuehrt)->neue_teilnahmen, "neue Riegen-Zuordnung",
                                          "neue Riegen-Zuordnungen") +
                   " übernommen.";
      }
      if (const auto nummern = kadu_daten::riegennummern_hinweis(**nachgefuehrt)) meldung += " " + *nummern;
    }
    // Counts the assignments the update dropped; by the wording of the message these are outdated
    // ones without a recorded result.
    if (*entfernt > 0) {
      meldung += " " +
                 kadu_kern::anzahl_text(*entfernt, "veraltete, noch nicht erfasste Riegen-Zuordnung",
                                        "veraltete, noch nicht erfasste Riegen-Zuordnungen") +
                 " entfernt.";
    }
    auto danach = kadu_daten::schnappschuss_schueler(db, schueler.id);
    if (!danach) return seite.fehler(danach.error());
    // Only the participant's own row decides. Moving from 5a to 5b gives an entry; saving
    // identical data gives none, even if the groups gained an assignment, and the commit follows
    // either way.
    if (*davor && *danach && !kadu_daten::json_gleich(schuelerzeile(**davor), schuelerzeile(**danach))) {
      auto eintrag = schreibe_verlaufseintrag(seite.aenderungsquelle(), db, "schueler_aendern",
                                              verlaufsname(daten->nachname, daten->vorname, daten->klasse) +
                                                  " geändert",
                                              *davor, *danach);
      if (!eintrag) return seite.fehler(eintrag.error());
    }
    if (auto fest = aktion->commit(); !fest) return seite.fehler(fest.error());
  }
  seite.flash("success", std::move(meldung));
  // Whoever came from the certificates returns there, everyone else to the list.
  if (urkunden) return seite.weiterleiten_zu("urkunden.urkunden_uebersicht");
  return umleitung_schuelerliste(seite);
}

// Was Bearbeiten und Loeschen zuerst lesen: das Formular eines Posts (die Abweisung
// des Rahmens geht vor), die Datenbank und den Teilnehmer des Pfads.
struct Teilnehmeranfrage {
  std::optional<Formularpaare> felder;  // nur bei POST
  // Borrowed from the page, not owned. It is set in every request that lies_teilnehmeranfrage
  // returns successfully.
  Verbindung* db = nullptr;
  // A copy of the state before the action, so the name is still available for messages after the
  // row has been deleted.
  Schueler schueler;
};

// Failures come back as finished responses that the caller only passes on. Callers tell GET from
// POST by whether felder holds a value.
std::expected<Teilnehmeranfrage, Antwort> lies_teilnehmeranfrage(Seite& seite) {
  Teilnehmeranfrage anfrage;
  if (seite.ist_post()) {
    auto gelesen = seite.formular();
    if (!gelesen) return std::unexpected(std::move(gelesen.error()));
    anfrage.felder = std::move(*gelesen);
  }
  auto db = seite.datenbank();
  if (!db) return std::unexpected(seite.fehler(db.error()));
  anfrage.db = *db;
  auto schueler = teilnehmer_nicht_gefunden(seite, **db);
  if (!schueler) return std::unexpected(std::move(schueler.error()));
  anfrage.schueler = std::move(*schueler);
  return anfrage;
}

Antwort schueler_bearbeiten(Seite& seite) {
  // Read from the query for GET and POST alike, so the form's target address has to carry the
  // marker along for the return to work.
  const bool urkunden = von_urkunden(seite.suche());
  auto a = lies_teilnehmeranfrage(seite);
  if (!a) return std::move(a.error());
  if (a->felder) return speichere_bearbeitung(seite, *a->db, a->schueler, *a->felder, urkunden);
  return zeige_bearbeiten(seite, *a->db, a->schueler, formularwerte_aus_schueler(a->schueler), urkunden);
}

// ---- Loeschen ----

Antwort schueler_loeschen(Seite& seite) {
  // GET shows what would be lost, POST deletes after the confirmation word. Both first need the
  // participant to exist.
  auto a = lies_teilnehmeranfrage(seite);
  if (!a) return std::move(a.error());
  Verbindung& db = *a->db;
  const Schueler& schueler = a->schueler;

  if (!a->felder) {
    auto teilnahmen = kadu_daten::teilnahmen_des_schuelers(db, schueler.id);
    if (!teilnahmen) return seite.fehler(teilnahmen.error());
    // Any stored result counts, even a non-finite one that the edit form passes on as none,
    // because deleting removes it as well.
    const auto ergebnisse = std::count_if(teilnahmen->begin(), teilnahmen->end(),
                                          [](const auto& t) { return t.teilnahme.leistung.has_value(); });
    return seite.rendere("schueler_loeschen.html", {{"schueler", schuelerkopf(schueler)},
                                                    {"anzahl_ergebnisse", Wert(static_cast<std::int64_t>(ergebnisse))},
                                                    {"version", Wert(programmversion())}});
  }

  // Das Wort genau so, wie es das Formular schickt: ohne Trimmen.
  const std::string* bestaetigung = erster_wert(*a->felder, "bestaetigung");
  // The null test has to come first, as a missing field has no text to compare. Without the exact
  // word the user lands on the confirmation page again and nothing has been opened or changed.
  if (bestaetigung == nullptr || *bestaetigung != Loeschwort) {
    seite.flash("error", "Bitte das Löschen bestätigen.");
    return seite.weiterleiten_zu("schueler.schueler_loeschen", {{"schueler_id", std::to_string(schueler.id)}});
  }
  {
    auto aktion = teilnehmeraktion(db);
    if (!aktion) return seite.fehler(aktion.error());
    // The snapshot is the only source for the history entry, since the row no longer exists after
    // the deletion.
    auto davor = kadu_daten::schnappschuss_schueler(db, schueler.id);
    if (!davor) return seite.fehler(davor.error());
    if (auto geloescht = kadu_daten::loesche_schueler(db, schueler.id); !geloescht) {
      return seite.fehler(geloescht.error());
    }
    // Without a snapshot the deletion still goes through, just without an entry.
    if (*davor) {
      auto eintrag = schreibe_verlaufseintrag(seite.aenderungsquelle(), db, "schueler_loeschen",
                                              verlaufsname(schueler.nachname, schueler.vorname, schueler.klasse) +
                                                  " gelöscht",
                                              *davor, std::nullopt);
      if (!eintrag) return seite.fehler(eintrag.error());
    }
    if (auto fest = aktion->commit(); !fest) return seite.fehler(fest.error());
  }
  seite.flash("success", "Teilnehmer " + schueler.vorname + " " + schueler.nachname + " gelöscht.");
  return umleitung_schuelerliste(seite);
}

// The transaction starts before the first read, so the ownership check, the snapshot and the
// removal all see the same state. A return before the commit leaves the assignment in place.
Antwort schueler_teilnahme_entfernen(Seite& seite) {
  const auto schueler_id = seite.id("schueler_id");
  const auto teilnahme_id = seite.id("teilnahme_id");
  if (!schueler_id || !teilnahme_id) return seite_nicht_gefunden();
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto aktion = teilnehmeraktion(**db);
  if (!aktion) return seite.fehler(aktion.error());

  auto davor = kadu_daten::teilnahme_als_json(**db, *teilnahme_id);
  if (!davor) return seite.fehler(davor.error());
  auto schueler = kadu_daten::finde_schueler(**db, *schueler_id);
  if (!schueler) return seite.fehler(schueler.error());
  // An unknown participant gives an empty name here; the search for the assignment below decides
  // whether the request goes on.
  const std::string name =
      *schueler ? verlaufsname((*schueler)->nachname, (*schueler)->vorname, (*schueler)->klasse) : std::string();
  auto teilnahmen = kadu_daten::lade_teilnahmen(**db);
  if (!teilnahmen) return seite.fehler(teilnahmen.error());
  // Nur eine Teilnahme dieses Teilnehmers: die id allein koennte einem anderen gehoeren.
  const auto teilnahme = std::find_if(teilnahmen->begin(), teilnahmen->end(), [&](const auto& t) {
    // If assignment 9 belongs to participant 6, a path with participant 5 and assignment 9 finds
    // nothing and ends as "not found".
    return t.id == *teilnahme_id && t.schueler_id == *schueler_id;
  });
  if (teilnahme == teilnahmen->end()) return seite_nicht_gefunden();
  // Remembered before the removal, because the final message has to say whether a result was lost
  // too.
  const bool hatte_ergebnis = teilnahme->leistung.has_value();

  if (auto entfernt = kadu_daten::entferne_teilnahme(**db, *teilnahme_id); !entfernt) {
    return seite.fehler(entfernt.error());
  }
  if (*davor) {
    // The assignment is already gone, so its group is taken from the snapshot. If the group or its
    // discipline cannot be determined, the name stays empty in the entry and the removal
    // continues.
    const auto riege_id = kadu_daten::ganzzahl_mitglied(**davor, "riege_id").value_or(0);
    const std::string disziplin = kadu_daten::disziplinname_der_riege(**db, riege_id).value_or(std::string());
    auto eintrag = schreibe_verlaufseintrag(seite.aenderungsquelle(), **db, "teilnahme_entfernen",
                                            name + ": Riegen-Zuordnung " + disziplin + " entfernt", *davor,
                                            std::nullopt);
    if (!eintrag) return seite.fehler(eintrag.error());
  }
  if (auto fest = aktion->commit(); !fest) return seite.fehler(fest.error());
  std::string meldung = "Riegen-Zuordnung entfernt.";
  if (hatte_ergebnis) meldung += " Das darin erfasste Ergebnis wurde damit ebenfalls gelöscht.";
  seite.flash("success", std::move(meldung));
  return seite.weiterleiten_zu("schueler.schueler_bearbeiten", {{"schueler_id", std::to_string(*schueler_id)}});
}

// ---- Riegenvorschau ----

// Kuerzeste Ziffern mit Punkt oder Exponent; der Exponent ohne "+" und ohne fuehrende Nullen.
std::string gleitkomma_als_text(double zahl) {
  // 64 characters are ample: the shortest scientific form of a double needs at most 24, as in
  // -1.7976931348623157e+308.
  char puffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same number. The
  // exponent has a sign and at least two digits, for example "1e+16" or "1.5e-05".
  const auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, zahl, std::chars_format::scientific);
  const std::string_view roh(puffer, static_cast<std::size_t>(ende - puffer));
  const std::size_t e = roh.find('e');
  std::string_view exponent_text = roh.substr(e + 1);
  // from_chars accepts a minus but not a plus, so the plus has to be cut off first. Reading the
  // exponent as a number also drops its leading zeros.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // Exponents from -4 to 15 are left to gleitkomma_text. Outside that range the text is put
  // together here: 1e16 gives "1e16" and 0.000015 gives "1.5e-5".
  if (zahl != 0 && (exponent >= 16 || exponent < -4)) {
    return std::string(roh.substr(0, e)) + "e" + std::to_string(exponent);
  }
  return kadu_daten::gleitkomma_text(zahl);
}

nlohmann::json vorschau_treffer_als_json(const std::vector<kadu_daten::Vorschautreffer>& treffer) {
  nlohmann::json liste = nlohmann::json::array();
  for (const auto& t : treffer) {
    // A list of pairs that each begin with a string becomes a JSON object. The group number is
    // null for a group that would be new, even if one is present, and also when it is missing.
    liste.push_back({{"disziplin_name", t.disziplin_name},
                     {"neu", t.neu},
                     {"riege_nummer", t.neu || !t.riege_nummer ? nlohmann::json() : nlohmann::json(*t.riege_nummer)}});
  }
  return liste;
}

Antwort sende_json_ok(const nlohmann::json& wert) { return json_antwort(200, wert); }

// The first argument is JSON so that it can take three values: null for incomplete input, false
// for no groups, true for existing ones. For incomplete input kriterien_unklar is left out
// entirely, otherwise it is true or false.
nlohmann::json vorschau_antwort(const nlohmann::json& riegen_gebildet, std::optional<bool> kriterien_unklar,
                                nlohmann::json treffer = nlohmann::json::array()) {
  nlohmann::json antwort{{"riegen_gebildet", riegen_gebildet}, {"treffer", std::move(treffer)}};
  if (kriterien_unklar) antwort["kriterien_unklar"] = *kriterien_unklar;
  return antwort;
}

// Liest nur: nichts wird gespeichert, Sitzung und Flashes bleiben unberuehrt.
Antwort schueler_riegen_vorschau(Seite& seite) {
  // Wie bei Formularen: ein Koerper ueber der Grenze wird nicht gelesen.
  if (seite.anfrage().koerper_zu_gross()) return Antwort::text("Die Anfrage ist zu groß.", 413);
  // Starts as an empty object: a different content type, broken JSON or an array all act like
  // missing fields and end in the answer for incomplete input, not in an error.
  JsonWert koerper = JsonWert::object();
  if (ist_json_inhaltstyp(seite.anfrage().kopf("content-type"))) {
    if (auto gelesen = kadu_daten::lies_json_text(seite.anfrage().koerper()); gelesen && gelesen->is_object()) {
      koerper = std::move(*gelesen);
    }
  }
  // Goes through json_wert_als_text, so a birth year may arrive as a number or as text. A missing
  // member becomes empty text.
  auto feld = [&](std::string_view name) -> std::string {
    const auto it = koerper.find(std::string(name));
    return json_wert_als_text(it != koerper.end() ? &*it : nullptr);
  };
  const std::string geschlecht = feld("geschlecht");
  const std::string klasse(textregeln::trimme(feld("klasse")));
  const std::string jahr_text(textregeln::trimme(feld("geburtsjahr")));
  const auto geburtsjahr = textregeln::lies_ganzzahl(jahr_text);
  // Incomplete input is answered with status 200 and null before the database is opened. Gender is
  // compared untrimmed, as in the form; class and year are trimmed.
  if ((geschlecht != "w" && geschlecht != "m") || klasse.empty() || !geburtsjahr || *geburtsjahr == 0) {
    return sende_json_ok(vorschau_antwort(nullptr, std::nullopt));
  }

  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto riegen = kadu_daten::lade_riegen(**db);
  if (!riegen) return seite.fehler(riegen.error());
  // Without groups there is nothing to match, so the answer is given before event and year are
  // needed.
  if (riegen->empty()) return sende_json_ok(vorschau_antwort(false, false));
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  auto jahr = seite.wettkampfjahr();
  if (!jahr) return seite.fehler(jahr.error());
  // The comparison yields the flag for male; false can only mean "w" here, as other values have
  // been turned away above.
  auto treffer = kadu_daten::riegen_vorschau(**db, geschlecht == "m", klasse, *geburtsjahr, *jahr,
                                             (*veranstaltung)->einstellungen.wertungssystem);
  if (!treffer) return seite.fehler(treffer.error());
  // The call worked but has no list: groups exist, yet their criteria could not be determined. An
  // empty list, by contrast, means clear criteria without a match.
  if (!*treffer) return sende_json_ok(vorschau_antwort(true, true));
  return sende_json_ok(vorschau_antwort(true, false, vorschau_treffer_als_json(**treffer)));
}

}  // namespace

// ---- Formular und Vorschau lesen ----

Teilnehmerformular lies_teilnehmerformular(const Formularpaare& felder) {
  // Collects all errors instead of stopping at the first, and keeps the readable values next to
  // them so that the form can be shown again filled in.
  Teilnehmerformular f;
  // Geschlecht und die Wahl zu zwei Disziplinen so, wie gesendet: ohne Trimmen.
  if (const std::string* geschlecht = erster_wert(felder, "geschlecht")) {
    // Anything other than "w" or "m" leaves the field empty and is reported further down as a
    // missing choice.
    if (*geschlecht == "w") f.geschlecht = kadu_kern::Geschlecht::weiblich;
    if (*geschlecht == "m") f.geschlecht = kadu_kern::Geschlecht::maennlich;
  }
  f.behinderungsklasse = kadu_kern::behinderungsklasse_index(formularfeld(felder, "behinderungsklasse"));
  // The choice of two disciplines counts only together with a valid disability class. A "ja"
  // without a class is dropped, and with a class anything except "ja" and "nein" stays unanswered.
  if (f.behinderungsklasse) {
    if (const std::string* zwei = erster_wert(felder, "nur_zwei_disziplinen_moeglich")) {
      if (*zwei == "ja") f.nur_zwei_disziplinen_moeglich = true;
      if (*zwei == "nein") f.nur_zwei_disziplinen_moeglich = false;
    }
  }
  f.vorname = formularfeld(felder, "vorname");
  f.nachname = formularfeld(felder, "nachname");
  f.klasse = formularfeld(felder, "klasse");
  const std::string* divers = erster_wert(felder, "divers");
  // Browsers send "on" for a ticked checkbox without a value of its own and nothing at all for an
  // unticked one, so a missing field means no.
  f.divers = divers != nullptr && *divers == "on";

  // The tuples hold references into f, so the three texts must be filled in before. The order of
  // the rows is also the order of the messages, followed by gender and birth year.
  const std::tuple<kadu_kern::Namensfeld, const std::string&, std::string_view> namen[] = {
      {kadu_kern::Namensfeld::vorname, f.vorname, "Bitte einen Vornamen eingeben."},
      {kadu_kern::Namensfeld::nachname, f.nachname, "Bitte einen Nachnamen eingeben."},
      {kadu_kern::Namensfeld::klasse, f.klasse, "Bitte eine Klasse eingeben."},
  };
  for (const auto& [feld, wert, fehlt] : namen) {
    // The check returns a reason or nothing; the text for a missing entry is handed in so that
    // each field has its own wording.
    if (auto grund = kadu_kern::namensfeld_pruefen(feld, wert, fehlt)) f.fehler.push_back(std::move(*grund));
  }
  if (!f.geschlecht) f.fehler.emplace_back("Bitte ein Geschlecht auswählen.");
  const std::string jahr = formularfeld(felder, "geburtsjahr");
  if (jahr.empty()) {
    f.fehler.emplace_back("Bitte ein Geburtsjahr eingeben.");
  } else {
    // "2014" becomes the number 2014. "abc" leaves the field empty besides adding the error, so
    // the form comes back without the typed text.
    f.geburtsjahr = textregeln::lies_ganzzahl(jahr);
    if (!f.geburtsjahr) f.fehler.emplace_back("Das Geburtsjahr muss eine Zahl sein.");
  }
  return f;
}

// Gender and birth year are the only fields that stored data cannot leave open, so they alone
// decide whether there is a result. It may exist although the form has errors, which is why
// callers check the error list too.
std::optional<kadu_daten::Schuelerdaten> schueler_aus_formular(const Teilnehmerformular& f) {
  if (!f.geschlecht || !f.geburtsjahr) return std::nullopt;
  return kadu_daten::Schuelerdaten{.vorname = f.vorname,
                                   .nachname = f.nachname,
                                   .klasse = f.klasse,
                                   .geschlecht = *f.geschlecht,
                                   .geburtsjahr = *f.geburtsjahr,
                                   .divers = f.divers,
                                   .behinderungsklasse = f.behinderungsklasse,
                                   .nur_zwei_disziplinen_moeglich = f.nur_zwei_disziplinen_moeglich};
}

// No value gives empty text. Floating-point numbers and integers too large for 64 signed bits are
// written by gleitkomma_als_text, the rest by json_als_text.
std::string json_wert_als_text(const kadu_daten::JsonWert* wert) {
  if (wert == nullptr) return {};
  if (wert->is_number_float()) return gleitkomma_als_text(wert->get<double>());
  // The parser stores non-negative integers as unsigned, so the limit is tested on that type.
  // 9223372036854775808 is one above it and becomes "9.223372036854776e18".
  if (wert->is_number_unsigned() && wert->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return gleitkomma_als_text(static_cast<double>(wert->get<std::uint64_t>()));
  }
  return kadu_daten::json_als_text(*wert);
}

// The int placeholders keep "/schueler/neu" apart from the paths with an id. Removing an
// assignment and the preview accept POST only; the list is marked as heavy work, and the preview
// sets a body limit of its own.
std::vector<Route> schueler_routen() {
  return {
      {.endpunkt = "schueler.schueler_uebersicht",
       .regeln = {"/schueler"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = schueler_uebersicht},
      {.endpunkt = "schueler.schueler_anlegen",
       .regeln = {"/schueler/neu"},
       .methoden = {"GET", "POST"},
       .handler = schueler_anlegen},
      {.endpunkt = "schueler.schueler_bearbeiten",
       .regeln = {"/schueler/<int:schueler_id>/bearbeiten"},
       .methoden = {"GET", "POST"},
       .handler = schueler_bearbeiten},
      {.endpunkt = "schueler.schueler_loeschen",
       .regeln = {"/schueler/<int:schueler_id>/loeschen"},
       .methoden = {"GET", "POST"},
       .handler = schueler_loeschen},
      {.endpunkt = "schueler.schueler_teilnahme_entfernen",
       .regeln = {"/schueler/<int:schueler_id>/teilnahme/<int:teilnahme_id>/entfernen"},
       .methoden = {"POST"},
       .handler = schueler_teilnahme_entfernen},
      {.endpunkt = "schueler.schueler_riegen_vorschau",
       .regeln = {"/schueler/riegen-vorschau"},
       .methoden = {"POST"},
       .koerpergrenze = VorschauKoerpergrenze,
       .handler = schueler_riegen_vorschau},
  };
}

}  // namespace kadu_server::seiten
