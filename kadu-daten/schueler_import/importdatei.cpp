// Lesen einer gespeicherten Importdatei, fuer die Vorschau und fuer den Lauf: Kopf,
// Zuordnung, dann jede Datenzeile mit ihrer Nummer (die Kopfzeile ist Zeile 1).
#include "kadu-daten/schueler_import/importdatei.hpp"

#include <algorithm>

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-kern/import/csv_leser.hpp"
#include "kadu-kern/import/import_text.hpp"
#include "kadu-kern/import/xlsx_import.hpp"
#include "kadu-kern/import/zellwert.hpp"
#include "plattform/text/text.hpp"

namespace kadu_daten::importdatei {

namespace fs = std::filesystem;
using kadu_kern::Importfeld;
using kadu_kern::Zellwert;
namespace zelle = kadu_kern::zelle;

namespace {

// Keeps the order of the fields; an empty list gives an empty list, which callers read as "nothing
// missing".
std::vector<std::string> feldnamen(const std::vector<Importfeld>& felder) {
  std::vector<std::string> namen;
  for (const Importfeld feld : felder) namen.emplace_back(kadu_kern::text(feld));
  return namen;
}

// Die Zelle der ersten Zuordnung dieses Felds; nichts, wenn keine Spalte es hat.
std::optional<Zellwert> zelle_des_felds(const kadu_kern::Tabellenzeile& zeile,
                                        const kadu_kern::Spaltenvorschlaege& vorschlaege, Importfeld feld) {
  // The first match in the order of vorschlaege wins, even if its cell is blank; a later column
  // with the same field is not tried.
  for (const auto& [spalte, f] : vorschlaege) {
    if (f == feld) return zeile[spalte];
  }
  return std::nullopt;
}

// Turns one sheet row into an Importzeile by column index. The two purposes differ in how they
// fetch names, Geschlecht and birth details; nummer is passed through untouched, so both report
// the same row under the same number.
kadu_kern::Importzeile tabellenzeile_lesen(const kadu_kern::Tabellenzeile& zeile,
                                           const kadu_kern::Spaltenvorschlaege& vorschlaege, Zweck zweck,
                                           std::int64_t nummer) {
  kadu_kern::Importzeile z;
  z.zeile = nummer;
  if (zweck == Zweck::Analyse) {
    z.vorname = kadu_kern::feldtext_aus_zeile(zeile, vorschlaege, Importfeld::vorname);
    z.nachname = kadu_kern::feldtext_aus_zeile(zeile, vorschlaege, Importfeld::nachname);
    z.klasse = kadu_kern::feldtext_aus_zeile(zeile, vorschlaege, Importfeld::klasse);
    z.geschlecht = kadu_kern::zelle_nach_feld(zeile, vorschlaege, Importfeld::geschlecht);
    z.geburt = kadu_kern::zelle_nach_feld(zeile, vorschlaege, Importfeld::geburtsjahr);
    // The Geburtsjahr column has priority; the Geburtsdatum is consulted when the year cell is not
    // filled.
    if (!kadu_kern::zelle_ausgefuellt(z.geburt)) {
      z.geburt = kadu_kern::zelle_nach_feld(zeile, vorschlaege, Importfeld::geburtsdatum);
    }
  } else {
    // Collects one cell per field for the name lookups, which work on fields instead of columns.
    kadu_kern::Feldzeile nach_feld;
    for (const auto& [spalte, feld] : vorschlaege) {
      auto vorhanden = std::find_if(nach_feld.begin(), nach_feld.end(), [&](const auto& p) { return p.first == feld; });
      if (vorhanden != nach_feld.end()) {
        // If two columns carry the same field, the later one replaces the cell. With columns 0 and
        // 3 both mapped to vorname, the cell of column 3 remains. Geschlecht and birth details
        // below go through zelle_des_felds instead, where the first column counts.
        vorhanden->second = zeile[spalte];
      } else {
        nach_feld.emplace_back(feld, zeile[spalte]);
      }
    }
    z.vorname = kadu_kern::feldtext_aus_zellen(nach_feld, Importfeld::vorname);
    z.nachname = kadu_kern::feldtext_aus_zellen(nach_feld, Importfeld::nachname);
    z.klasse = kadu_kern::feldtext_aus_zellen(nach_feld, Importfeld::klasse);
    // Eine leere Zelle bleibt leer: "Geschlecht fehlt" wie in der Vorschau, nie "None".
    z.geschlecht = zelle_des_felds(zeile, vorschlaege, Importfeld::geschlecht).value_or(zelle::Text{});
    // A missing year column and a blank year cell lead to the same fallback, the Geburtsdatum; if
    // that column is missing too, the value is Leer.
    const auto jahr = zelle_des_felds(zeile, vorschlaege, Importfeld::geburtsjahr);
    if (jahr && kadu_kern::zelle_ausgefuellt(*jahr)) {
      z.geburt = *jahr;
    } else {
      z.geburt = zelle_des_felds(zeile, vorschlaege, Importfeld::geburtsdatum).value_or(zelle::Leer{});
    }
  }
  z.behinderung = zelle_des_felds(zeile, vorschlaege, Importfeld::behinderungsklasse).value_or(zelle::Leer{});
  return z;
}

// Counterpart of tabellenzeile_lesen for text files: the record is rekeyed from header texts to
// field texts first, then read by field. It needs no Zweck, because preview and run treat text
// records alike.
kadu_kern::Importzeile datensatz_lesen(const kadu_kern::Datensatz& satz, const kadu_kern::Spaltenzuordnung& zuordnung,
                                       std::int64_t nummer) {
  const kadu_kern::Datensatz nach_feld = kadu_kern::datensatz_umschluesseln(satz, zuordnung);
  // Three outcomes: nullptr when no column has the field, a pointer to an empty optional when the
  // column exists without a value, otherwise a pointer to the text. The pointer leads into
  // nach_feld and is valid only as long as that lives.
  auto wert_von = [&](Importfeld feld) -> const std::optional<std::string>* {
    for (const auto& [schluessel, wert] : nach_feld) {
      if (schluessel == kadu_kern::text(feld)) return &wert;
    }
    return nullptr;
  };
  kadu_kern::Importzeile z;
  z.zeile = nummer;
  z.vorname = kadu_kern::feldtext(nach_feld, Importfeld::vorname);
  z.nachname = kadu_kern::feldtext(nach_feld, Importfeld::nachname);
  z.klasse = kadu_kern::feldtext(nach_feld, Importfeld::klasse);
  // Keeps the cases apart: a column without a value becomes Leer, a missing column becomes an
  // empty Text.
  if (const auto* geschlecht = wert_von(Importfeld::geschlecht)) {
    z.geschlecht = *geschlecht ? Zellwert(zelle::Text{**geschlecht}) : Zellwert(zelle::Leer{});
  } else {
    z.geschlecht = zelle::Text{};
  }
  z.geburt = kadu_kern::geburtsangabe_waehlen(nach_feld);
  const auto* behinderung = wert_von(Importfeld::behinderungsklasse);
  // Here both kinds of absence collapse into Leer. The null test must come first, since the second
  // operand dereferences the pointer.
  z.behinderung = behinderung != nullptr && *behinderung ? Zellwert(zelle::Text{**behinderung}) : Zellwert(zelle::Leer{});
  return z;
}

}  // namespace

// kopf is complete before the first call of auf_zeile. Its lists are appended to and not cleared,
// so the caller passes a new Kopf. A Lesestand with a text arises before any row is delivered,
// whereas a CSV error can come after some rows; the caller then has to discard what its callback
// has collected.
ImportErgebnisOder<Lesestand> zeilen_lesen(std::string_view bytes, bool xlsx, Zweck zweck,
                                           const kadu_kern::Spaltenzuordnung& gewaehlt, Kopf& kopf,
                                           const Zeilenrueckruf& auf_zeile) {
  if (xlsx) {
    auto mappe = kadu_kern::lies_xlsx_blatt(bytes);
    if (!mappe) return Lesestand{"Datei nicht lesbar: " + mappe.error().text()};
    // Set ahead of the check for an empty table, so kopf names the sheet even when it has no data.
    // Moving andere leaves mappe->tabelle usable.
    kopf.blatt = Blattangabe{mappe->name, mappe->aktiv, std::move(mappe->andere)};
    kadu_kern::Tabelle& tabelle = mappe->tabelle;
    // Has to precede everything below: the column indexes in vorschlaege and the row numbers refer
    // to the normalised table.
    kadu_kern::tabelle_normalisieren(tabelle);
    if (tabelle.empty()) return Lesestand{"Keine Daten"};
    const kadu_kern::Tabellenzeile& kopfzeile = tabelle.front();
    const kadu_kern::Spaltenvorschlaege vorschlaege = kadu_kern::zuordnungen_vorschlagen(kopfzeile);
    for (const auto& [spalte, feld] : vorschlaege) {
      // A suggested column beyond the header cells has no text to show. It is left out of
      // kopf.vorschlaege, yet remains in the local vorschlaege that the rows are read with.
      if (spalte >= kopfzeile.laenge()) continue;
      std::string kopftext = kadu_kern::zelle_als_text(kopfzeile[spalte]);
      auto gleich = std::find_if(kopf.vorschlaege.begin(), kopf.vorschlaege.end(),
                                 [&](const auto& p) { return p.first == kopftext; });
      // The list shown is keyed by header text, so two columns with the same heading share one
      // entry and the later field replaces the earlier. Reading is unaffected, as it goes by
      // column index.
      if (gleich != kopf.vorschlaege.end()) {
        gleich->second = kadu_kern::text(feld);
      } else {
        kopf.vorschlaege.emplace_back(std::move(kopftext), kadu_kern::text(feld));
      }
    }
    kopf.fehlende = feldnamen(kadu_kern::fehlende_pflichtspalten(vorschlaege));
    kopf.quelle = kadu_kern::Importquelle::Tabelle;
    for (std::size_t spalte = 0; spalte < kopfzeile.laenge(); ++spalte) {
      std::string kopftext = kadu_kern::zelle_als_meldungstext(kopfzeile[spalte]);
      if (!kopftext.empty()) kopf.kopftexte.push_back(std::move(kopftext));
    }
    // Index 0 is the header, so tabelle[1] is reported as row 2. Blank rows are skipped but keep
    // their number: if row 3 is blank, row 4 is still 4. Corrections are looked up by this number,
    // so it must not depend on the purpose.
    for (std::size_t i = 1; i < tabelle.size(); ++i) {
      const auto& zeile = tabelle[i];
      if (kadu_kern::zeile_ohne_inhalt(zeile)) continue;
      auf_zeile(tabellenzeile_lesen(zeile, vorschlaege, zweck, static_cast<std::int64_t>(i) + 1));
    }
    return Lesestand{};
  }

  auto text = kadu_kern::erkenne_encoding(bytes);
  if (!text) {
    if (zweck == Zweck::Lauf) return std::unexpected(SchuelerImportFehler::lesen(text.error()));
    return Lesestand{"Encoding-Fehler: " + text.error().text()};
  }
  // A semicolon is assumed when no dialect is recognised. This must happen before the next line,
  // which moves the text into the reader.
  const char trenner = kadu_kern::erkenne_dialekt(*text).value_or(';');
  kadu_kern::CsvLeser leser = kadu_kern::lies_csv(std::move(*text), trenner);
  auto kopfzeile = leser.naechste_zeile();
  if (!kopfzeile) return std::unexpected(SchuelerImportFehler::lesen(kopfzeile.error()));
  // The error case is handled above; here an empty file and an empty first record both count as
  // having no header.
  if (!*kopfzeile || (*kopfzeile)->empty()) return Lesestand{"Keine Kopfzeile"};
  const kadu_kern::CsvZeile& kopftexte = **kopfzeile;

  // Headings without a known field are ignored. The first heading for a field gets it, a later one
  // goes to mehrdeutige: if two headings both mean klasse, the second is reported and not mapped.
  kadu_kern::Spaltenzuordnung zuordnung;
  for (const std::string& kopftext : kopftexte) {
    const auto feld = kadu_kern::spalte_zuordnen(kopftext);
    if (!feld) continue;
    const std::string feldtext(kadu_kern::text(*feld));
    if (std::any_of(zuordnung.begin(), zuordnung.end(), [&](const auto& p) { return p.second == feldtext; })) {
      kopf.mehrdeutige.push_back({kopftext, {feldtext}});
      continue;
    }
    zuordnung.emplace_back(kopftext, feldtext);
  }
  // Runs after the automatic mapping so that the choice from the form wins: an existing entry for
  // the heading is overwritten, an unmapped heading is added.
  for (const auto& [kopftext, feldtext] : gewaehlt) {
    auto gleich = std::find_if(zuordnung.begin(), zuordnung.end(), [&](const auto& p) { return p.first == kopftext; });
    if (gleich != zuordnung.end()) {
      gleich->second = feldtext;
    } else {
      zuordnung.emplace_back(kopftext, feldtext);
    }
  }
  kopf.vorschlaege = zuordnung;
  // Computed after the choice has been merged, so a column assigned by hand no longer counts as
  // missing.
  kopf.fehlende = feldnamen(kadu_kern::fehlende_pflichtspalten(zuordnung));
  // Blank headings are dropped from the display only; the reader below still receives the full
  // kopftexte, because values are matched to headings by position.
  for (const std::string& kopftext : kopftexte) {
    std::string getrimmt(textregeln::trimme(kopftext));
    if (!getrimmt.empty()) kopf.kopftexte.push_back(std::move(getrimmt));
  }

  // Counts delivered records. It starts at the header's 1 and is raised before use, so the first
  // record is number 2.
  std::int64_t nummer = 1;
  for (;;) {
    auto satz = kadu_kern::naechster_datensatz(leser, kopftexte);
    if (!satz) return std::unexpected(SchuelerImportFehler::lesen(satz.error()));
    if (!*satz) break;
    ++nummer;
    auf_zeile(datensatz_lesen(**satz, zuordnung, nummer));
  }
  return Lesestand{};
}

// Separates the causes: a DateiFehler keeps its system code as kind Datei, anything else is
// wrapped whole as kind Daten.
ImportErgebnisOder<std::string> datei_lesen(const fs::path& pfad) {
  auto bytes = lies_datei(pfad);
  if (!bytes) {
    const DatenFehler& fehler = bytes.error();
    const auto* datei = std::get_if<DateiFehler>(&fehler.variante());
    return std::unexpected(datei != nullptr ? SchuelerImportFehler::datei(datei->code)
                                            : SchuelerImportFehler::daten(fehler));
  }
  return std::move(*bytes);
}

}  // namespace kadu_daten::importdatei
