/*
 * Carries rows of an import file, or rows corrected on the result page, into the schueler table.
 * Both entries first load the known identities, then turn their rows into a list while ergebnis
 * records counts and rejected rows, and finally hand the list to one shared step that inserts and
 * numbers in a single transaction. Nothing is written before that step, so errors up to then leave
 * the database as it was. The known identities are read a second time inside the transaction,
 * because the first reading holds no write lock.
 */
#include "kadu-daten/schueler_import/schueler_import.hpp"

#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/schueler_import/importdatei.hpp"
#include "kadu-kern/import/zellwert.hpp"
#include "kadu-kern/inklusion.hpp"
#include "plattform/text/text.hpp"

namespace kadu_daten {

namespace {

// The id comes from an expression inside the statement, not from a parameter. nummer starts at 0,
// which nummerierung_vorhanden treats as not numbered. The order of ?1 to ?7 has to match the
// binde calls in schueler_einfuegen.
std::string einfuegen_sql() {
  return "INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, behinderungsklasse, "
         "nur_zwei_disziplinen_moeglich, nummer) VALUES (" +
         neue_id_sql("schueler") + ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, 0)";
}

// Was eine korrigierte Zeile aus ihrer Zeile der Datei (oder von der Ergebnisseite)
// behaelt: das Formular korrigiert nur fuenf Felder, die Behinderungsklasse und der
// Vermerk divers duerfen dabei nicht verloren gehen. Geschlecht und Geburtsangabe, die
// die Korrektur leer laesst (ein Geschlecht ohne Auswahl, ein Jahr, das die Vorschau
// nicht vorbelegen konnte), bleiben die der Datei: so nennt der Grund weiter ihren Wert.
struct Dateiwerte {
  // Both callers fill this struct by position. geschlecht and geburt are both strings, so swapping
  // them would compile without complaint.
  kadu_kern::Zellwert behinderung;
  bool divers = false;
  std::string geschlecht;
  std::string geburt;
};

// Returns the Teilnehmer, or nothing after a rejection; in both cases the file's values are added
// to the outcome. texte is taken by value because blanks are filled in locally and the caller's
// form data must stay as entered.
std::optional<kadu_kern::ImportSchueler> korrektur_mit_dateiwerten(kadu_kern::ImportErgebnis& ergebnis,
                                                                   std::int64_t nummer,
                                                                   kadu_kern::Korrekturzeile texte,
                                                                   const Dateiwerte& datei, std::int64_t bezugsjahr) {
  // Trimmed for the test, so a field holding just spaces also falls back to the file. This has to
  // happen before korrekturzeile_uebernehmen judges the texts.
  if (textregeln::trimme(texte.geschlecht).empty()) texte.geschlecht = datei.geschlecht;
  if (textregeln::trimme(texte.geburtsdatum).empty()) texte.geburtsdatum = datei.geburt;
  // Read before it is known whether the row is accepted, since both branches below store the
  // class.
  const auto klasse = kadu_kern::behinderungsklasse_lesen(ergebnis, nummer, textregeln::trimme(texte.vorname),
                                                          textregeln::trimme(texte.nachname), datei.behinderung);
  auto schueler = kadu_kern::korrekturzeile_uebernehmen(ergebnis, nummer, texte, bezugsjahr);
  if (schueler) {
    schueler->behinderungsklasse = klasse;
    // The OR can add the mark but not remove it: a correction that yields divers = false keeps
    // true from the file.
    schueler->divers = schueler->divers || datei.divers;
  } else {
    // Relies on korrekturzeile_uebernehmen having just appended the rejected row whenever it
    // returns nothing. With an empty list back() would be undefined, and with another order the
    // values would go to the wrong row.
    auto& abgelehnt = ergebnis.fehlgeschlagene_zeilen.back();
    abgelehnt.behinderungsklasse = klasse;
    abgelehnt.divers = abgelehnt.divers || datei.divers;
  }
  return schueler;
}

// Einfuegen und Nummern in einer Transaktion: ein Absturz dazwischen liesse sonst die
// neuen Teilnehmer ohne Nummer stehen, und ein Fehler der Nummern meldete den
// Import als gescheitert, obwohl die Teilnehmer gespeichert sind.
Ergebnis<void> einfuegen_und_nummerieren(Verbindung& verbindung, const std::vector<kadu_kern::ImportSchueler>& liste,
                                         kadu_kern::ImportErgebnis& ergebnis) {
  // schueler_einfuegen asks for a transaction of its own and then joins this one, so a failure
  // while numbering also takes the inserts back. The counters in ergebnis are not rolled back; the
  // callers return the error and drop ergebnis.
  return in_transaktion(verbindung, [&]() -> Ergebnis<void> {
    if (auto eingefuegt = schueler_einfuegen(verbindung, liste, ergebnis); !eingefuegt) return eingefuegt;
    intern::halte_an(intern::Haltepunkt::ImportEingefuegt);
    return nummern_nachziehen(verbindung, ergebnis);
  });
}

}  // namespace

Ergebnis<kadu_kern::Identitaeten> bekannte_identitaeten(Verbindung& verbindung) {
  auto schueler = lade_schueler(verbindung);
  if (!schueler) return std::unexpected(std::move(schueler.error()));
  kadu_kern::Identitaeten identitaeten;
  identitaeten.reserve(schueler->size());
  for (auto& s : *schueler) {
    // These four values must be the ones kadu_kern::identitaet uses, or the lookup in
    // schueler_einfuegen would miss. Geschlecht and Behinderungsklasse are not part of them. The
    // strings can be moved because the loaded list is discarded.
    identitaeten.insert({std::move(s.vorname), std::move(s.nachname), std::move(s.klasse), s.geburtsjahr});
  }
  return identitaeten;
}

Ergebnis<void> schueler_einfuegen(Verbindung& verbindung, const std::vector<kadu_kern::ImportSchueler>& liste,
                                  kadu_kern::ImportErgebnis& ergebnis) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<void> {
    // Unter der Schreibsperre gelesen: ein gleichzeitiger Import derselben Liste hat
    // seine Teilnehmer dann schon gespeichert, und sie kommen nicht ein zweites Mal.
    auto jetzt_bekannt = bekannte_identitaeten(verbindung);
    if (!jetzt_bekannt) return std::unexpected(std::move(jetzt_bekannt.error()));
    auto anweisung = verbindung.bereite_vor(einfuegen_sql());
    if (!anweisung) return std::unexpected(std::move(anweisung.error()));
    for (const auto& s : liste) {
      // Compares with what was stored when the transaction began; rows inserted by this loop are
      // not added to the set. Duplicates within liste must therefore be sorted out by the caller.
      if (jetzt_bekannt->contains(kadu_kern::identitaet(s))) {
        // Expects that each entry of liste was already counted as importiert. With three entries,
        // one of them stored meanwhile, importiert goes from 3 to 2 and uebersprungen from 0 to 1.
        --ergebnis.importiert;
        ++ergebnis.uebersprungen;
        continue;
      }
      anweisung->binde(1, s.vorname).binde(2, s.nachname).binde(3, s.klasse);
      // The column knows two letters here: whatever is not weiblich is stored as "M". divers is
      // kept separately in parameter 6.
      anweisung->binde(4, s.geschlecht == kadu_kern::Geschlecht::weiblich ? "W" : "M");
      anweisung->binde(5, s.geburtsjahr).binde(6, s.divers ? 1 : 0);
      // The optional holds an index into Behinderungsklassen, and the code found there is what
      // gets stored. NULL is bound explicitly because SQLite keeps bound values across a reset, so
      // the class of the previous row would otherwise carry over.
      if (s.behinderungsklasse) {
        anweisung->binde(7, kadu_kern::Behinderungsklassen.at(*s.behinderungsklasse));
      } else {
        anweisung->binde(7, SqlNull{});
      }
      if (auto lauf = anweisung->ausfuehren(); !lauf) return lauf;
      // The statement is prepared once for the whole list; SQLite refuses new bindings on a
      // statement that has run and was not reset.
      anweisung->zuruecksetzen();
    }
    return {};
  });
}

Ergebnis<bool> nummerierung_vorhanden(Verbindung& verbindung) {
  auto vorhanden = frage_ganzzahl(verbindung, "SELECT EXISTS(SELECT 1 FROM schueler WHERE nummer > 0)");
  if (!vorhanden) return std::unexpected(std::move(vorhanden.error()));
  return *vorhanden != 0;
}

Ergebnis<void> nummern_nachziehen(Verbindung& verbindung, kadu_kern::ImportErgebnis& ergebnis) {
  auto vorhanden = nummerierung_vorhanden(verbindung);
  if (!vorhanden) return std::unexpected(std::move(vorhanden.error()));
  // Without any number so far the new rows stay at 0 and neu_nummeriert is left untouched.
  if (!*vorhanden) return {};
  auto nummeriert = vergebe_nummern(verbindung);
  if (!nummeriert) return std::unexpected(std::move(nummeriert.error()));
  ergebnis.neu_nummeriert = static_cast<std::uint64_t>(*nummeriert);
  return {};
}

// The file is read anew, so the preview hands over just choices and row numbers. Errors of the
// database are wrapped as kind Daten, while an unreadable workbook is reported inside ergebnis.
ImportErgebnisOder<kadu_kern::ImportErgebnis> importiere_schueler(Verbindung& verbindung,
                                                                  const std::filesystem::path& pfad,
                                                                  const ImportVorgaben& vorgaben,
                                                                  std::int64_t bezugsjahr) {
  const bool xlsx = ist_xlsx_datei(pfad);
  kadu_kern::ImportErgebnis ergebnis;
  auto bytes = importdatei::datei_lesen(pfad);
  if (!bytes) {
    if (!xlsx) return std::unexpected(std::move(bytes.error()));
    ergebnis.fehler.push_back("Datei nicht lesbar: " + bytes.error().text());
    return ergebnis;
  }
  auto bekannte = bekannte_identitaeten(verbindung);
  if (!bekannte) return std::unexpected(SchuelerImportFehler::daten(std::move(bekannte.error())));

  std::vector<kadu_kern::ImportSchueler> liste;
  importdatei::Kopf kopf;
  auto stand = importdatei::zeilen_lesen(
      *bytes, xlsx, importdatei::Zweck::Lauf, vorgaben.spalten, kopf, [&](const kadu_kern::Importzeile& z) {
        std::optional<kadu_kern::ImportSchueler> schueler;
        // The key is the row number from the preview, which works because both readings number
        // alike. A corrected row bypasses zeilen_klassifizieren, so the choice in
        // vorgaben.geschlechter does not apply to it.
        if (const auto korrektur = vorgaben.korrekturen.find(z.zeile); korrektur != vorgaben.korrekturen.end()) {
          const Dateiwerte datei{
              z.behinderung, kadu_kern::erkenne_geschlecht(kadu_kern::zelle_als_eingabetext(z.geschlecht)).divers,
              kadu_kern::zelle_als_meldungstext(z.geschlecht), kadu_kern::zelle_als_meldungstext(z.geburt)};
          schueler = korrektur_mit_dateiwerten(ergebnis, z.zeile, korrektur->second, datei, bezugsjahr);
        } else {
          schueler = kadu_kern::zeilen_klassifizieren(ergebnis, z, vorgaben.geschlechter, bezugsjahr);
        }
        if (schueler) kadu_kern::importliste_bilden(ergebnis, liste, *bekannte, std::move(*schueler));
      });
  // Rows may already be in liste when a CSV error occurs; returning here drops them before
  // anything is written.
  if (!stand) return std::unexpected(std::move(stand.error()));
  // No return here: such a text arises before the first row, so liste is empty and the step below
  // inserts nothing.
  if (stand->fehler) ergebnis.fehler.push_back(std::move(*stand->fehler));

  if (auto fertig = einfuegen_und_nummerieren(verbindung, liste, ergebnis); !fertig) {
    return std::unexpected(SchuelerImportFehler::daten(std::move(fertig.error())));
  }
  return ergebnis;
}

// Works without the file: what importiere_schueler takes from the cells comes from the form here.
// Rejected rows are collected in ergebnis and do not stop the others, but a database error
// discards the whole batch.
ImportErgebnisOder<kadu_kern::ImportErgebnis> korrekturen_speichern(Verbindung& verbindung,
                                                                    const std::vector<Korrekturformularzeile>& zeilen,
                                                                    std::int64_t bezugsjahr) {
  auto bekannte = bekannte_identitaeten(verbindung);
  if (!bekannte) return std::unexpected(SchuelerImportFehler::daten(std::move(bekannte.error())));
  kadu_kern::ImportErgebnis ergebnis;
  std::vector<kadu_kern::ImportSchueler> liste;
  for (const auto& zeile : zeilen) {
    // The class is wrapped as a text cell so that it takes the same path as a cell of the file,
    // even when it is empty.
    auto schueler = korrektur_mit_dateiwerten(ergebnis, zeile.zeile, zeile.texte,
                                              {kadu_kern::zelle::Text{zeile.behinderungsklasse}, zeile.divers,
                                               zeile.geschlecht_datei, zeile.geburt_datei},
                                              bezugsjahr);
    if (schueler) kadu_kern::importliste_bilden(ergebnis, liste, *bekannte, std::move(*schueler));
  }
  if (auto fertig = einfuegen_und_nummerieren(verbindung, liste, ergebnis); !fertig) {
    return std::unexpected(SchuelerImportFehler::daten(std::move(fertig.error())));
  }
  return ergebnis;
}

}  // namespace kadu_daten
