/*
 * Builds the result table of an event and writes it as CSV text or as a workbook. The table is the
 * shared middle step: its cells are empty, text or number, and both writers decide by that kind
 * how a cell is output. Discipline columns arise from the stored values, so their titles must all
 * be collected before columns get numbers and rows can be filled. The writers need no database and
 * rely on rows being as wide as the header.
 */
#include "kadu-daten/auswertung/ergebnisexport.hpp"

#include "kadu-kern/leistung.hpp"
#include "plattform/text/text.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace kadu_daten {

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";
constexpr std::string_view Zeilenende = "\r\n";

std::string_view urkundentext(kadu_kern::Urkundentyp typ) { return kadu_kern::anzeigename(typ); }

std::string_view geschlechtstext(const Schueler& s) {
  // Asked first, because a participant marked as divers still has a stored geschlecht that would
  // otherwise be shown.
  if (s.divers) return "divers";
  return s.geschlecht == kadu_kern::Geschlecht::maennlich ? "m" : "w";
}

}  // namespace

// The name Kugel with kennwert 3 kg and unit m becomes "Kugel 3 kg (m)". Disciplines with the same
// title share one column in the export.
std::string disziplin_spaltentitel(const Disziplin& disziplin) {
  std::string titel = disziplin.name;
  if (disziplin.kennwert && !disziplin.kennwert->empty()) titel += " " + *disziplin.kennwert;
  if (!disziplin.einheit.empty()) titel += " (" + disziplin.einheit + ")";
  return titel;
}

Ergebnis<ExportTabelle> export_tabelle(Verbindung& verbindung, const Wertungsgrundlage& grundlage) {
  auto v = werte_veranstaltung_aus(verbindung, grundlage);
  if (!v) return fehler(std::move(v.error()));
  const auto& disziplinen = v->daten.disziplinen;
  const auto& riegen = v->daten.riegen;
  const auto& teilnahmen = v->daten.teilnahmen;
  const auto& schueler = v->schueler;
  const auto& auswertung = v->auswertung;

  std::unordered_map<std::int64_t, std::string> titel_der_disziplin;
  for (const auto& d : disziplinen) titel_der_disziplin.emplace(d.id, disziplin_spaltentitel(d));
  // Points into the map above, which is complete by now; its entries do not move. A Riege whose
  // discipline is unknown gets no title, and its participations are left out below.
  std::unordered_map<std::int64_t, const std::string*> titel_der_riege;
  for (const auto& r : riegen) {
    const auto d = titel_der_disziplin.find(r.disziplin_id);
    if (d != titel_der_disziplin.end()) titel_der_riege.emplace(r.id, &d->second);
  }

  // Spalten nach den Bytes ihrer Titel; je (Teilnehmer, Titel) der Wert der
  // Teilnahme mit der kleinsten id (die Teilnahmen sind nach id geladen).
  std::map<std::string_view, std::size_t> spalten;
  std::vector<std::tuple<std::int64_t, const std::string*, double>> eintraege;
  for (const auto& t : teilnahmen) {
    // Only stored values create a column, so a discipline nobody has a value for does not appear.
    if (!t.leistung) continue;
    const auto titel = titel_der_riege.find(t.riege_id);
    if (titel == titel_der_riege.end()) continue;
    // The 0 is a placeholder; the real number can be given only when all titles are known, since a
    // later title may sort before this one.
    spalten.try_emplace(*titel->second, 0);
    eintraege.emplace_back(t.schueler_id, titel->second, *t.leistung);
  }
  ExportTabelle tabelle;
  tabelle.kopfzeile = {"Klasse", "Nachname", "Vorname", "Geschlecht", "Geburtsjahr"};
  for (auto& [titel, spalte] : spalten) {
    // The map runs in title order, and the five fixed columns come first. Two disciplines get
    // columns 5 and 6, and the three closing columns follow at 7 to 9.
    spalte = tabelle.kopfzeile.size();
    tabelle.kopfzeile.emplace_back(titel);
  }
  for (const char* titel : {"Gesamtpunkte", "Platz gesamt", "Urkunde"}) tabelle.kopfzeile.emplace_back(titel);

  std::map<std::pair<std::int64_t, std::size_t>, double> werte;
  for (const auto& [schueler_id, titel, leistung] : eintraege) {
    // try_emplace keeps the value already present, which is what lets the smallest id win.
    werte.try_emplace({schueler_id, spalten.at(*titel)}, leistung);
  }

  std::vector<std::int64_t> summen;
  summen.reserve(auswertung.eingestuft.size());
  for (const auto& e : auswertung.eingestuft) summen.push_back(e.gesamt);
  // The places run parallel to eingestuft, so one index reaches both the grading and its place.
  const auto plaetze = kadu_kern::gesamtplaetze(summen, grundlage.modus.wertungssystem);
  std::unordered_map<std::int64_t, std::size_t> einstufungen;
  for (std::size_t i = 0; i < auswertung.eingestuft.size(); ++i) {
    einstufungen.insert_or_assign(auswertung.eingestuft[i].schueler_id, i);
  }

  const std::size_t breite = tabelle.kopfzeile.size();
  tabelle.zeilen.reserve(schueler.size());
  for (const auto& s : schueler) {
    // Starting with empty cells gives each row the full width; whatever is not filled below stays
    // blank.
    std::vector<ExportZelle> zeile(breite, ExportLeer{});
    zeile[0] = ExportText{s.klasse};
    zeile[1] = ExportText{s.nachname};
    zeile[2] = ExportText{s.vorname};
    zeile[3] = ExportText{std::string(geschlechtstext(s))};
    zeile[4] = ExportZahl{static_cast<double>(s.geburtsjahr)};
    // The map is ordered by participant and then column, so the values of one participant lie next
    // to each other. The search starts at column 0, before any discipline column, and stops at the
    // next id.
    for (auto it = werte.lower_bound({s.id, 0}); it != werte.end() && it->first.first == s.id; ++it) {
      zeile[it->first.second] = ExportZahl{it->second};
    }
    if (const auto e = einstufungen.find(s.id); e != einstufungen.end()) {
      const auto& einstufung = auswertung.eingestuft[e->second];
      // Counted from the right because the number of disciplines varies: with two of them the
      // width is 10 and the sum lands in column 7. Participants who were not graded keep these
      // three cells blank.
      zeile[breite - 3] = ExportZahl{static_cast<double>(einstufung.gesamt)};
      zeile[breite - 2] = ExportZahl{static_cast<double>(plaetze[e->second])};
      zeile[breite - 1] = ExportText{std::string(urkundentext(einstufung.urkundentyp))};
    }
    tabelle.zeilen.push_back(std::move(zeile));
  }
  return tabelle;
}

std::string csv_zelle(std::string_view text) {
  std::string feld;
  if (!text.empty() && std::string_view("+-=@\t\r").find(text.front()) != std::string_view::npos) feld = "'";
  feld += text;
  // Checked after the apostrophe was added, so that it ends up inside the quotes: =A;1 becomes
  // "'=A;1".
  if (feld.find_first_of("\n\r\";") == std::string::npos) return feld;
  std::string gequotet = "\"";
  for (const char c : feld) {
    // A quote inside a quoted field is doubled, otherwise it would end the field: a"b becomes
    // "a""b".
    if (c == '"') gequotet += '"';
    gequotet += c;
  }
  gequotet += '"';
  return gequotet;
}

std::string csv_text(const ExportTabelle& tabelle) {
  std::string text(Bom);
  for (std::size_t i = 0; i < tabelle.kopfzeile.size(); ++i) {
    if (i > 0) text += ';';
    text += csv_zelle(tabelle.kopfzeile[i]);
  }
  text += Zeilenende;
  for (const auto& zeile : tabelle.zeilen) {
    for (std::size_t i = 0; i < zeile.size(); ++i) {
      if (i > 0) text += ';';
      // An empty cell matches neither branch and writes nothing, but its separator is already
      // there, so later columns stay in place.
      if (const auto* t = std::get_if<ExportText>(&zeile[i])) {
        text += csv_zelle(t->text);
      } else if (const auto* z = std::get_if<ExportZahl>(&zeile[i])) {
        // Numbers bypass csv_zelle, which would put an apostrophe before a negative value. The
        // decimal comma does not clash with the semicolon between fields.
        text += kadu_kern::zahl_mit_komma(z->zahl);
      }
    }
    text += Zeilenende;
  }
  return text;
}

double spaltenbreite(std::string_view titel) {
  // Klasse has 6 characters and gets the minimum of 12, Gesamtpunkte has 12 and gets 15.
  return static_cast<double>(std::max<std::size_t>(12, textregeln::anzahl_zeichen(titel) + 3));
}

xlsx_schreiber::Ergebnis<std::string> xlsx_bytes(const ExportTabelle& tabelle,
                                                 const std::filesystem::path& temp_ordner) {
  auto mappe = xlsx_schreiber::Arbeitsmappe::anlegen(temp_ordner, "Ergebnisse");
  if (!mappe) return std::unexpected(mappe.error());
  auto fett = mappe->fettes_format();
  if (!fett) return std::unexpected(fett.error());
  for (std::size_t c = 0; c < tabelle.kopfzeile.size(); ++c) {
    if (auto ok = mappe->text(0, c, tabelle.kopfzeile[c], *fett); !ok) return std::unexpected(ok.error());
    if (auto ok = mappe->spaltenbreite(c, spaltenbreite(tabelle.kopfzeile[c])); !ok) return std::unexpected(ok.error());
  }
  for (std::size_t i = 0; i < tabelle.zeilen.size(); ++i) {
    const auto& zeile = tabelle.zeilen[i];
    for (std::size_t c = 0; c < zeile.size(); ++c) {
      // Starts out as success, so an empty cell is skipped without ending the export.
      xlsx_schreiber::Ergebnis<void> ok;
      if (const auto* t = std::get_if<ExportText>(&zeile[c])) {
        // Row 0 belongs to the header, so data row i is written one row lower.
        ok = mappe->text(i + 1, c, t->text);
      } else if (const auto* z = std::get_if<ExportZahl>(&zeile[c])) {
        ok = mappe->zahl(i + 1, c, z->zahl);
      }
      if (!ok) return std::unexpected(ok.error());
    }
  }
  // Without this case an empty header would make the unsigned subtraction wrap to a huge column
  // number.
  const std::size_t letzte_spalte = tabelle.kopfzeile.empty() ? 0 : tabelle.kopfzeile.size() - 1;
  // The last row is the number of data rows, since the header takes row 0: three rows give the
  // range 0 to 3.
  if (auto ok = mappe->autofilter(0, 0, tabelle.zeilen.size(), letzte_spalte); !ok) return std::unexpected(ok.error());
  if (auto ok = mappe->fixieren(1, 0); !ok) return std::unexpected(ok.error());
  return std::move(*mappe).abschliessen();
}

}  // namespace kadu_daten
