/*
 * Carries a participant file through three POST steps: analysis with a preview, the import itself,
 * and the saving of rows corrected by hand. The analysis stores the upload under a fresh
 * identifier and puts that identifier into the session; the import finds the file again through
 * the session and the identifier sent back by the form, and discards both afterwards. The
 * correction step needs no file, because the form carries its rows. Outcomes travel as flash
 * messages to a section of the administration page, unless rejected rows remain, in which case a
 * result page is rendered directly.
 */
#include "kadu-server/seiten/schueler_import.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/schueler_import/schueler_import.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/serverfehler.hpp"
#include "kadu-server/sitzung.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

namespace fs = std::filesystem;
using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

constexpr std::string_view Verwaltung = "veranstaltungen.veranstaltung_verwalten";
constexpr std::string_view Abschnitt = "schueler-import-section";
// Shown when the lookup itself works but yields no path, for instance when the same preview is
// submitted a second time after its upload was discarded.
constexpr std::string_view DateiFehlt =
    "Die hochgeladene Datei wurde nicht (mehr) gefunden - bitte die Teilnehmerdatei erneut auswählen.";

// Jede Weiterleitung des Imports geht in seinen Abschnitt der Verwaltungsseite.
Antwort zum_abschnitt(const Seite& seite, std::optional<std::string> status = std::nullopt) {
  return seite.weiterleiten_zu(Verwaltung, {{"status", std::move(status)}, {"_anchor", std::string(Abschnitt)}});
}

// For problems the user can act on; the text is queued as a flash before the redirect. Faults of
// the storage go through interner_fehler instead.
Antwort importfehler_melden(const Seite& seite, std::string text) {
  seite.flash("import-fehler", std::move(text));
  return zum_abschnitt(seite);
}

// Ends the pending import: the session loses its identifier first, then the file goes. The result
// of unlink is ignored, so this step cannot change the answer the handler is about to give.
void import_verwerfen(const Seite& seite, const fs::path& pfad) {
  seite.sitzung().entfernen(sitzung::ImportKennung);
  ::unlink(pfad.c_str());  // was nicht geht, raeumt der naechste Upload nach sechs Stunden weg
}

// The year comes from the clock of the data store. The analysis, the import, the correction and
// the limits shown in the pages all take it from here, so that they judge birth years by the same
// clock.
std::int64_t bezugsjahr(const Seite& seite) { return kadu_daten::jahr_von(seite.zustand().datenablage.jetzt()); }

// The result has two layers, and callers must check both: an error means the lookup failed, an
// empty optional means there is no matching file. The analysis passes the session's own identifier
// in order to find its predecessor, the import passes the one from the form.
kadu_daten::ImportErgebnisOder<std::optional<fs::path>> gespeicherte_datei(const Seite& seite,
                                                                           std::optional<std::string> kennung) {
  return kadu_daten::importdatei_finden(seite.zustand().datenablage.datenordner,
                                        seite.sitzung().wert(sitzung::ImportKennung), kennung);
}

Wert texte(const std::vector<std::string>& liste) {
  Liste werte;
  for (const auto& text : liste) werte.emplace_back(text);
  return Wert(std::move(werte));
}

std::string behinderungsklasse_code(const std::optional<std::uint8_t>& klasse) {
  return klasse ? std::string(kadu_kern::Behinderungsklassen.at(*klasse)) : std::string();
}

// Vorbelegung der Korrektur aus der Zeile der Datei: vier Ziffern, wie sie dastehen,
// welches Jahr sie auch ergeben ("2103" bleibt zum Berichtigen stehen); sonst das Jahr
// auch aus einem vollen Geburtsdatum. Das Geschlecht, wie die Pruefung es liest
// ("weiblich" wie "w").
std::string jahr_vorbelegung(const kadu_kern::AbgelehnteZeile& z) {
  // " 2012 " is trimmed and returned as "2012". "03.05.2012" has ten characters, so the result
  // depends on z.geburtsjahr: its year if there is one, otherwise an empty text.
  const std::string_view roh = textregeln::trimme(z.geburtsdatum_roh);
  if (roh.size() == 4 && textregeln::lies_ascii_ziffern(roh)) return std::string(roh);
  return z.geburtsjahr ? std::to_string(*z.geburtsjahr) : std::string();
}

// An unrecognised entry gives an empty text, so no choice is made on the user's behalf.
std::string geschlecht_vorbelegung(std::string_view roh) {
  const auto geschlecht = kadu_kern::erkenne_geschlecht(roh).geschlecht;
  if (!geschlecht) return {};
  return *geschlecht == kadu_kern::Geschlecht::weiblich ? "w" : "m";
}

// Used by both the preview and the result page, so a changed key affects both. The raw texts of
// the file stand beside the values suggested for correction, which lets a page show what was read
// as well as what it proposes.
Wert abgelehnte_zeilen(const std::vector<kadu_kern::AbgelehnteZeile>& zeilen) {
  Liste werte;
  for (const auto& z : zeilen) {
    werte.emplace_back(Abbildung{{"zeile", Wert(z.zeile)},
                                 {"vorname", Wert(z.vorname)},
                                 {"nachname", Wert(z.nachname)},
                                 {"klasse", Wert(z.klasse)},
                                 {"geschlecht_roh", Wert(z.geschlecht_roh)},
                                 {"geburtsdatum_roh", Wert(z.geburtsdatum_roh)},
                                 {"grund", Wert(z.grund)},
                                 {"behinderungsklasse", Wert(behinderungsklasse_code(z.behinderungsklasse))},
                                 {"geburtsjahr_eingabe", Wert(jahr_vorbelegung(z))},
                                 {"geschlecht_wahl", Wert(geschlecht_vorbelegung(z.geschlecht_roh))},
                                 {"divers", Wert(z.divers)}});
  }
  return Wert(std::move(werte));
}

// Turns the analysis into nested lists and maps for the template. The keys are the interface to it
// and must be changed together with it.
Wert analyse_als_wert(const kadu_daten::ImportAnalyse& a) {
  Liste vorschlaege;
  // Each suggestion becomes a list of two entries, header first and field second, in the order in
  // which the analysis supplies them.
  for (const auto& [kopf, feld] : a.spalten_vorschlaege) vorschlaege.emplace_back(Liste{Wert(kopf), Wert(feld)});
  Liste mehrdeutige;
  for (const auto& m : a.mehrdeutige_spalten) {
    mehrdeutige.emplace_back(
        Abbildung{{"original", Wert(m.original)}, {"moegliche_zuordnungen", texte(m.moegliche_zuordnungen)}});
  }
  Liste unklare;
  // The row number goes along because the import assigns the chosen gender by number; name and
  // class tell the user which person is meant.
  for (const auto& u : a.unklare_geschlechter) {
    unklare.emplace_back(Abbildung{
        {"zeile", Wert(u.zeile)},
        {"wert", Wert(u.wert)},
        {"daten", Wert(Abbildung{{"vorname", Wert(u.vorname)}, {"nachname", Wert(u.nachname)}, {"klasse", Wert(u.klasse)}})}});
  }
  Liste fragezeichen;
  for (const auto& n : a.namen_mit_fragezeichen) {
    fragezeichen.emplace_back(Abbildung{{"zeile", Wert(n.zeile)},
                                        {"vorname", Wert(n.vorname)},
                                        {"nachname", Wert(n.nachname)},
                                        {"klasse", Wert(n.klasse)}});
  }
  // "blatt" is set to the none value when the analysis names no sheet, so the key exists in either
  // case.
  return Wert(Abbildung{{"spalten_vorschlaege", Wert(std::move(vorschlaege))},
                        {"mehrdeutige_spalten", Wert(std::move(mehrdeutige))},
                        {"unklare_geschlechter", Wert(std::move(unklare))},
                        {"fehlende_spalten", texte(a.fehlende_spalten)},
                        {"gesamt_zeilen", Wert(a.gesamt_zeilen)},
                        {"gueltige_zeilen", Wert(a.gueltige_zeilen)},
                        {"fehler", texte(a.fehler)},
                        {"problematische_zeilen", abgelehnte_zeilen(a.problematische_zeilen)},
                        {"namen_mit_fragezeichen", Wert(std::move(fragezeichen))},
                        {"kopfzeile", texte(a.kopfzeile)},
                        {"gesuchte_kopftexte", texte(a.gesuchte_kopftexte)},
                        {"kopfzeilen_hinweis", Wert(a.kopfzeilen_hinweis)},
                        {"blatt", a.blatt ? Wert(Abbildung{{"name", Wert(a.blatt->name)},
                                                           {"aktiv", Wert(a.blatt->aktiv)},
                                                           {"andere", texte(a.blatt->andere)}})
                                          : Wert::keins()}});
}

// Die Vorschau; ein Fehler der Veranstaltung oder des Renderns als Text, denn dann
// wird der Upload verworfen statt einer Fehlerseite.
ServerErgebnis<Antwort> importanalyse_anzeigen(Seite& seite, const kadu_daten::ImportAnalyse& analyse,
                                               std::int64_t jahr, const std::string& kennung) {
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return std::unexpected(ServerFehler::daten(datenfehler_text(veranstaltung.error())));
  // The limits run against the ages: the oldest age gives the earliest permitted birth year, the
  // youngest age the latest.
  const Wert werte(Abbildung{{"analyse", analyse_als_wert(analyse)},
                             {"import_kennung", Wert(kennung)},
                             {"version", Wert(programmversion())},
                             {"geburtsjahr_von", Wert(jahr - kadu_kern::AeltestesAlter)},
                             {"geburtsjahr_bis", Wert(jahr - kadu_kern::JuengstesAlter)}});
  // Renders through the state and not through seite.rendere, which already yields a finished
  // answer. Here the error has to reach the caller, which must still remove the upload.
  auto html = seite.zustand().rendere(seite.kontext(), **veranstaltung, "schueler_import_interaktiv.html", werte);
  if (!html) return std::unexpected(ServerFehler::rendern(html.error().text()));
  return Antwort::html(std::move(*html));
}

// The order matters. Selection and file type are checked before anything is removed, so a wrong
// choice leaves an earlier pending upload usable. After that the predecessor is dropped, the new
// file written, its identifier stored in the session, and only then is the file analysed.
Antwort schueler_import_analyse(Seite& seite) {
  // Ein zu grosser oder unlesbarer Koerper zaehlt wie keine Datei.
  auto formular = seite.multipart("schueler_datei");
  // A browser sends a file field without a selection as a part with an empty file name, so that
  // counts as no file as well.
  if (!formular.vollstaendig || !formular.datei || formular.datei->dateiname.empty()) {
    return importfehler_melden(seite, "Bitte eine Teilnehmerdatei auswählen.");
  }
  const auto endung = kadu_daten::importendung(formular.datei->dateiname);
  if (!endung) return importfehler_melden(seite, "Erlaubt sind .csv, .xlsx und .xlsm.");

  auto ordner = kadu_daten::importordner(seite.zustand().datenablage.datenordner);
  if (!ordner) return interner_fehler(ordner.error().text(), fehlerfall_von(ordner.error()));
  kadu_daten::alte_importdateien_loeschen(*ordner, std::chrono::system_clock::now());

  // Read before the session entry is removed, since the lookup of the previous file depends on it.
  const auto vorherige_kennung = seite.sitzung().wert(sitzung::ImportKennung);
  auto vorherige = gespeicherte_datei(seite, vorherige_kennung);
  if (!vorherige) return interner_fehler(vorherige.error().text(), fehlerfall_von(vorherige.error()));
  // A session keeps one pending upload at most. The entry goes before the file, and every failure
  // from here until the new identifier is set leaves the session without a pending import.
  seite.sitzung().entfernen(sitzung::ImportKennung);
  if (*vorherige) ::unlink((*vorherige)->c_str());

  const auto kennung = kadu_daten::neue_importkennung();
  if (!kennung) {
    return importfehler_melden(seite,
                               "Das Betriebssystem liefert keine Zufallszahlen; der Import ist gerade nicht möglich. "
                               "Bitte den Rechner neu starten.");
  }
  // Only the recognised extension is taken over from the upload; the rest of the name is the new
  // identifier, so the user's file name plays no part in the path.
  const fs::path pfad = *ordner / (*kennung + std::string(*endung));
  if (auto geschrieben = kadu_daten::importdatei_schreiben(pfad, formular.datei->inhalt); !geschrieben) {
    return interner_fehler(geschrieben.error().text(), fehlerfall_von(geschrieben.error()));
  }
  // Set only once the file has been written. If writing fails, the session names no file at all.
  seite.sitzung().setzen(sitzung::ImportKennung, *kennung);

  const std::int64_t jahr = bezugsjahr(seite);
  auto analyse = kadu_daten::analysiere_importdatei(pfad, jahr);
  // An analysis error and an error while building the preview end up in the same result, so one
  // branch below discards the upload for both.
  auto antwort = analyse ? importanalyse_anzeigen(seite, *analyse, jahr, *kennung)
                         : ServerErgebnis<Antwort>(std::unexpect, ServerFehler::daten(analyse.error().text()));
  if (!antwort) {
    import_verwerfen(seite, pfad);
    return importfehler_melden(seite, "Fehler bei der Analyse: " + antwort.error().text());
  }
  return std::move(*antwort);
}

// ---------------------------------------------------------------- Import und Korrektur

// Die Paare mit dem jeweils ersten Vorkommen ihres Schluessels.
Formularpaare formular_erste_werte(const Formularpaare& paare) {
  Formularpaare erste;
  // The views point into the keys of the input, which stays unchanged while the set is in use. For
  // a=1, b=2, a=3 the result is a=1, b=2, in the original order.
  std::unordered_set<std::string_view> gesehen;
  for (const auto& paar : paare) {
    if (gesehen.insert(paar.first).second) erste.push_back(paar);
  }
  return erste;
}

// Die Zahl einer Korrekturzeile aus "zeile_<Ziffern>_vorname"; Ziffern jeder Schrift.
std::optional<std::int64_t> korrekturnummer(std::string_view schluessel) {
  constexpr std::string_view Anfang = "zeile_";
  constexpr std::string_view Ende = "_vorname";
  if (!schluessel.starts_with(Anfang) || !schluessel.ends_with(Ende)) return std::nullopt;
  // "zeile_vorname" passes both tests above because prefix and suffix share the underscore. It has
  // 13 characters against 6 + 8 = 14, and the subtraction below would wrap around.
  // "zeile__vorname" has exactly 14 and no digits, so it is refused too. "zeile_12_vorname" leaves
  // "12".
  if (schluessel.size() <= Anfang.size() + Ende.size()) return std::nullopt;
  const std::string_view ziffern = schluessel.substr(Anfang.size(), schluessel.size() - Anfang.size() - Ende.size());
  // naechstes_zeichen moves pos forward itself, hence no increment in the loop. Checking character
  // by character keeps out signs and spaces before the text is converted as a number.
  for (std::size_t pos = 0; pos < ziffern.size();) {
    if (!textregeln::ziffernwert(textregeln::naechstes_zeichen(ziffern, pos))) return std::nullopt;
  }
  return textregeln::lies_ganzzahl(ziffern);
}

// The first name field alone decides that a row was submitted; its other fields are fetched later
// by number. The numbers come in the order of the form.
std::vector<std::int64_t> korrekturzeilen_finden(const Formularpaare& erste) {
  std::vector<std::int64_t> nummern;
  for (const auto& [schluessel, wert] : erste) {
    if (auto nummer = korrekturnummer(schluessel)) nummern.push_back(*nummer);
  }
  return nummern;
}

// The key is rebuilt from the number, for example 12 and "klasse" give "zeile_12_klasse". A
// missing field reads as empty, just like one left blank.
std::string korrekturfeld(const Formularpaare& paare, std::int64_t nummer, std::string_view feld) {
  const std::string* wert = erster_wert(paare, "zeile_" + std::to_string(nummer) + "_" + std::string(feld));
  return wert != nullptr ? *wert : std::string();
}

// The values are assigned by position and are all texts, so a swapped pair would compile without
// complaint and put values into the wrong fields.
kadu_kern::Korrekturzeile korrekturzeile_lesen(const Formularpaare& paare, std::int64_t nummer) {
  return {korrekturfeld(paare, nummer, "vorname"), korrekturfeld(paare, nummer, "nachname"),
          korrekturfeld(paare, nummer, "klasse"), korrekturfeld(paare, nummer, "geschlecht"),
          korrekturfeld(paare, nummer, "geburtsdatum")};
}

// Ein Text in der Schreibweise, in der die Meldung ihn zitiert: Apostrophe, ausser der
// Text enthaelt einen und kein doppeltes Anfuehrungszeichen; Steuerzeichen maskiert.
std::string zitiert(std::string_view text) {
  // A text with an apostrophe only is put in double quotes and needs no escape. If it contains
  // both kinds, apostrophes enclose it and those inside get a backslash.
  const bool doppelt = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char zeichen_anf = doppelt ? '"' : '\'';
  std::string aus(1, zeichen_anf);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = textregeln::naechstes_zeichen(text, pos);
    if (c == U'\t') {
      aus += "\\t";
    } else if (c == U'\n') {
      aus += "\\n";
    } else if (c == U'\r') {
      aus += "\\r";
    } else if (c == U'\\') {
      aus += "\\\\";
    } else if (c == static_cast<char32_t>(zeichen_anf)) {
      aus += '\\';
      aus += zeichen_anf;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // The characters reaching this branch are at most 0x9F, so two hex digits suffice: 0x1B
      // gives 1 for the upper half and b for the lower, written as \x1b.
      static constexpr char Hex[] = "0123456789abcdef";
      aus += "\\x";
      aus += Hex[(c >> 4) & 0xF];
      aus += Hex[c & 0xF];
    } else {
      textregeln::haenge_utf8_an(aus, c);
    }
  }
  aus += zeichen_anf;
  return aus;
}

void import_hinweise(const Seite& seite, const kadu_kern::ImportErgebnis& ergebnis, bool keine_abgelehnt) {
  // The category follows the page that comes next: without rejected rows both handlers redirect to
  // the import section, otherwise they render the result page themselves.
  const std::string_view kategorie = keine_abgelehnt ? "import-hinweis" : "info";
  if (ergebnis.neu_nummeriert > 0) {
    seite.flash(kategorie,
                kadu_kern::anzahl_text(static_cast<std::int64_t>(ergebnis.neu_nummeriert), "Teilnehmer wurde",
                                       "Teilnehmer wurden") +
                    " als Nachzügler an die bestehende Teilnehmernummerierung angehängt.");
  }
  if (!ergebnis.behinderungsklasse_unklar.empty()) {
    std::string text;
    // The messages are joined with single spaces into one flash.
    for (const auto& meldung : ergebnis.behinderungsklasse_unklar) {
      if (!text.empty()) text += ' ';
      text += meldung;
    }
    seite.flash(kategorie, std::move(text));
  }
}

// Counts the whole database and not just this run, so it must be called after the import. It only
// adds messages: if the database cannot be opened it returns silently, and the import stands.
void import_statistik(Seite& seite, const kadu_kern::ImportErgebnis& ergebnis) {
  auto db = seite.datenbank();
  if (!db) return;
  auto zaehle = [&](std::string_view sql) { return kadu_daten::frage_ganzzahl(**db, sql); };
  // A failed count is treated as 0 for participants and classes. The count of disciplines stays
  // optional, and its failure is treated below like an empty table.
  const std::int64_t teilnehmer = zaehle("SELECT COUNT(*) FROM schueler").value_or(0);
  const std::int64_t klassen = zaehle("SELECT COUNT(DISTINCT klasse) FROM schueler").value_or(0);
  const auto disziplinen = zaehle("SELECT COUNT(*) FROM disziplin");
  if (ergebnis.importiert == 0 && ergebnis.uebersprungen > 0) {
    seite.flash("import-hinweis", "Es gab nichts Neues: Alle Zeilen waren bereits vorhanden.");
  }
  seite.flash("import-hinweis", "Insgesamt " + std::string(kadu_kern::nach_anzahl(teilnehmer, "ist", "sind")) +
                                    " jetzt " + kadu_kern::anzahl_text(teilnehmer, "Teilnehmer", "Teilnehmer") +
                                    " in " + kadu_kern::anzahl_text(klassen, "Klasse", "Klassen") + " angelegt.");
  // Names the next step: disciplines while there are none, otherwise the groups. With no
  // participants there is no next step to offer.
  if (teilnehmer > 0) seite.flash("import-weiter", !disziplinen || *disziplinen == 0 ? "disziplinen" : "riegen");
}

Antwort importergebnis_anzeigen(Seite& seite, const kadu_kern::ImportErgebnis& e, bool korrektur) {
  const std::int64_t jahr = bezugsjahr(seite);
  Abbildung werte{{"ergebnis", Wert(Abbildung{{"importiert", Wert(e.importiert)},
                                              {"uebersprungen", Wert(e.uebersprungen)},
                                              {"fehler", texte(e.fehler)},
                                              {"neu_nummeriert", Wert(e.neu_nummeriert)},
                                              {"fehlgeschlagene_zeilen", abgelehnte_zeilen(e.fehlgeschlagene_zeilen)},
                                              {"behinderungsklasse_unklar", texte(e.behinderungsklasse_unklar)}})},
                  {"version", Wert(programmversion())},
                  {"geburtsjahr_von", Wert(jahr - kadu_kern::AeltestesAlter)},
                  {"geburtsjahr_bis", Wert(jahr - kadu_kern::JuengstesAlter)}};
  // Set only after a correction; after the first import the key is absent, not false.
  if (korrektur) werte.setze("wurde_korrigiert", Wert(true));
  return seite.rendere("schueler_import_ergebnis.html", std::move(werte));
}

// Reads the choices made in the preview, runs the import and discards the upload before any
// outcome is reported. Only the exits up to the file lookup leave the upload in place.
Antwort schueler_import_durchfuehren(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return std::move(formular.error());
  const std::string* kennung = erster_wert(*formular, "import_kennung");
  auto gefunden = gespeicherte_datei(seite, kennung != nullptr ? std::optional(*kennung) : std::nullopt);
  if (!gefunden) return interner_fehler(gefunden.error().text(), fehlerfall_von(gefunden.error()));
  if (!*gefunden) return importfehler_melden(seite, std::string(DateiFehlt));
  const fs::path pfad = **gefunden;
  const std::int64_t jahr = bezugsjahr(seite);

  // Reduced to first occurrences, so a repeated field cannot overwrite an earlier choice in the
  // assignments below.
  const Formularpaare paare = formular_erste_werte(*formular);
  kadu_daten::ImportVorgaben vorgaben;
  std::optional<std::string> fehler;
  // Kept beside fehler for faults of the storage medium. Both are set then, and stoerung is
  // evaluated first, so the user gets the page for that fault instead of the general import
  // message.
  struct Stoerung {
    std::string text;
    Fehlerfall fall;
  };
  std::optional<Stoerung> stoerung;
  // The 7 characters of "spalte_" are cut off, the rest is the column header: "spalte_Name"
  // assigns the header "Name". An empty choice leaves the column out of the settings.
  for (const auto& [schluessel, wert] : paare) {
    if (schluessel.starts_with("spalte_") && !wert.empty()) vorgaben.spalten.emplace_back(schluessel.substr(7), wert);
  }
  // After the 11 characters of "geschlecht_" comes the row number: "geschlecht_12" with "w" sets
  // row 12 to "w". Values other than "m" and "w" are passed over, but a suffix that is no number
  // stops the import before the database is opened.
  for (const auto& [schluessel, wert] : paare) {
    if (!schluessel.starts_with("geschlecht_")) continue;
    const std::string_view rest = std::string_view(schluessel).substr(11);
    const auto nummer = textregeln::lies_ganzzahl(rest);
    if (!nummer) {
      fehler = "invalid literal for int() with base 10: " + zitiert(rest);
      break;
    }
    if (wert == "m" || wert == "w") vorgaben.geschlechter[*nummer] = wert;
  }
  std::optional<kadu_kern::ImportErgebnis> ergebnis;
  if (!fehler) {
    // Corrections entered in the preview are handed over by row number along with the other
    // settings.
    for (const std::int64_t nummer : korrekturzeilen_finden(paare)) {
      vorgaben.korrekturen[nummer] = korrekturzeile_lesen(paare, nummer);
    }
    auto db = seite.datenbank();
    if (!db) {
      if (betrifft_datentraeger(db.error())) stoerung = Stoerung{db.error().vollstaendig(), fehlerfall_von(db.error())};
      fehler = datenfehler_text(db.error());
    } else if (auto lauf = kadu_daten::importiere_schueler(**db, pfad, vorgaben, jahr); !lauf) {
      if (betrifft_datentraeger(lauf.error())) {
        stoerung = Stoerung{lauf.error().diagnose() + "\n" + lauf.error().text(), fehlerfall_von(lauf.error())};
      }
      fehler = lauf.error().text();
    } else {
      ergebnis = std::move(*lauf);
    }
  }
  // Ein Upload wird hoechstens einmal importiert, gleich mit welchem Ausgang.
  import_verwerfen(seite, pfad);
  // "Fehler beim Import" hiesse, es sei nichts importiert; bei einem Fehler des
  // Datentraegers sagt die Seite seines Falls, was gilt.
  if (stoerung) return interner_fehler(std::move(stoerung->text), stoerung->fall);
  if (fehler) return importfehler_melden(seite, "Fehler beim Import: " + *fehler);

  // There is a result at this point, because each path that produces none sets fehler and has
  // already returned.
  const kadu_kern::ImportErgebnis& e = *ergebnis;
  const bool keine_abgelehnt = e.fehlgeschlagene_zeilen.empty();
  import_hinweise(seite, e, keine_abgelehnt);
  for (const auto& text : e.fehler) seite.flash("import-fehler", text);
  // Rejected rows exist only in this result, so the page is rendered at once; a redirect would
  // lose them.
  if (!keine_abgelehnt) return importergebnis_anzeigen(seite, e, false);
  // If the import reported errors, the totals and the hint to the next step are left out, and the
  // error messages queued above stand without them.
  if (e.fehler.empty()) {
    seite.flash("import-ergebnis", std::to_string(e.importiert) + " Teilnehmer importiert, " +
                                       std::to_string(e.uebersprungen) + " übersprungen.");
    import_statistik(seite, e);
  }
  return zum_abschnitt(seite, "Import abgeschlossen.");
}

// Works on the submitted rows alone, since the upload was discarded by the import. Rows that fail
// again are shown once more, so this step can be repeated until none is left.
Antwort schueler_import_zeilen_korrigieren(Seite& seite) {
  auto formular = seite.formular();
  if (!formular) return std::move(formular.error());
  const Formularpaare paare = formular_erste_werte(*formular);
  std::vector<std::int64_t> nummern = korrekturzeilen_finden(paare);
  if (nummern.empty()) return importfehler_melden(seite, "Keine Zeilen zum Speichern übermittelt.");
  // Rows are saved by ascending number whatever the order of the form: 12, 3 becomes 3, 12.
  std::stable_sort(nummern.begin(), nummern.end());
  std::vector<kadu_daten::Korrekturformularzeile> zeilen;
  for (const std::int64_t nummer : nummern) {
    zeilen.push_back({nummer, korrekturzeile_lesen(paare, nummer), korrekturfeld(paare, nummer, "behinderungsklasse"),
                      korrekturfeld(paare, nummer, "divers") == "1", korrekturfeld(paare, nummer, "geschlecht_datei"),
                      korrekturfeld(paare, nummer, "geburtsdatum_datei")});
  }
  auto db = seite.datenbank();
  if (!db) return seite.fehler(db.error());
  auto gespeichert = kadu_daten::korrekturen_speichern(**db, zeilen, bezugsjahr(seite));
  if (!gespeichert) return interner_fehler(gespeichert.error().text(), fehlerfall_von(gespeichert.error()));
  const kadu_kern::ImportErgebnis& e = *gespeichert;
  const bool keine_abgelehnt = e.fehlgeschlagene_zeilen.empty();
  import_hinweise(seite, e, keine_abgelehnt);
  if (keine_abgelehnt) {
    // With 3 imported and 1 skipped the text ends in ", 1 bereits vorhanden."; with none skipped
    // it ends in a full stop.
    seite.flash("import-ergebnis",
                kadu_kern::anzahl_text(static_cast<std::int64_t>(e.importiert), "Zeile", "Zeilen") +
                    " erfolgreich gespeichert" +
                    (e.uebersprungen == 0 ? std::string(".")
                                          : ", " + std::to_string(e.uebersprungen) + " bereits vorhanden."));
    import_statistik(seite, e);
    return zum_abschnitt(seite, "Korrektur abgeschlossen.");
  }
  // The message counts as an error only if not a single row was saved; partial success is
  // information.
  seite.flash(e.importiert > 0 ? "info" : "error",
              kadu_kern::anzahl_text(static_cast<std::int64_t>(e.importiert), "Zeile", "Zeilen") + " gespeichert, " +
                                                       std::to_string(e.fehlgeschlagene_zeilen.size()) +
                                                       " weiterhin fehlerhaft.");
  return importergebnis_anzeigen(seite, e, true);
}

}  // namespace

// All three accept only POST and share the same access rule. Only the analysis sets its own body
// limit, because it receives the file; the other two take ordinary form fields. The designated
// initialisers must keep the order in which Route declares its members.
std::vector<Route> schueler_import_routen() {
  return {
      {.endpunkt = "veranstaltungen.schueler_import_analyse",
       .regeln = {"/veranstaltung/schueler-import/analyse"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .koerpergrenze = UploadKoerpergrenze,
       .handler = schueler_import_analyse},
      {.endpunkt = "veranstaltungen.schueler_import_durchfuehren",
       .regeln = {"/veranstaltung/schueler-import/importieren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = schueler_import_durchfuehren},
      {.endpunkt = "veranstaltungen.schueler_import_zeilen_korrigieren",
       .regeln = {"/veranstaltung/schueler-import/zeilen-korrigieren"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = schueler_import_zeilen_korrigieren},
  };
}

}  // namespace kadu_server::seiten
