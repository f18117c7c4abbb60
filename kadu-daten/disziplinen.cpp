/*
 * Loads Disziplin values in two passes. intern::lies_alle first reads the rows of the given select
 * into DisziplinZeile, which keeps three enumerations as text beside a Disziplin that is still
 * incomplete. lade_disziplinen then translates those texts through kadu_kern and moves the
 * finished values out. An error in either pass ends the load, so a caller gets the whole list or a
 * DatenFehler.
 */
#include "kadu-daten/disziplinen.hpp"

#include "kadu-daten/intern/zeilen.hpp"

namespace kadu_daten {

namespace {

// Eine Zeile mit den Aufzaehlungen noch als Text.
struct DisziplinZeile {
  Disziplin disziplin;
  std::string kategorie;
  std::string wertungsrichtung;
  std::string geschlecht;

  struct Spalten {
    int id, config_key, name, kategorie, einheit, wertungsrichtung, kennwert, geschlecht, von, bis;
  };
  // The positions are all int and enter Spalten by order, so this list must run in step with the
  // field declaration. A swapped pair would still compile and read one column into another field.
  static Spalten finde(intern::Feldleser& f) {
    return {f.spalte("id"),         f.spalte("config_key"),       f.spalte("name"),     f.spalte("kategorie"),
            f.spalte("einheit"),    f.spalte("wertungsrichtung"), f.spalte("kennwert"), f.spalte("geschlecht"),
            f.spalte("altersklasse_von"), f.spalte("altersklasse_bis")};
  }
  static DisziplinZeile lies(intern::Feldleser& f, const Spalten& s) {
    DisziplinZeile z;
    z.disziplin.id = f.ganzzahl(s.id);
    z.disziplin.config_key = f.text(s.config_key);
    z.disziplin.name = f.text(s.name);
    z.kategorie = f.text(s.kategorie);
    z.disziplin.einheit = f.text(s.einheit);
    z.wertungsrichtung = f.text(s.wertungsrichtung);
    // kennwert may be NULL and is read with the variant for that; the other text columns use
    // text().
    z.disziplin.kennwert = f.text_oder_null(s.kennwert);
    z.geschlecht = f.text(s.geschlecht);
    z.disziplin.altersklasse_von = f.ganzzahl(s.von);
    z.disziplin.altersklasse_bis = f.ganzzahl(s.bis);
    return z;
  }
};

}  // namespace

Ergebnis<std::vector<Disziplin>> lade_disziplinen(Verbindung& verbindung, std::string_view select) {
  auto zeilen = intern::lies_alle<DisziplinZeile>(verbindung, select);
  if (!zeilen) return fehler(std::move(zeilen.error()));
  // Erst wenn alle Zeilen gelesen sind, die Texte der Aufzaehlungen.
  std::vector<Disziplin> disziplinen;
  disziplinen.reserve(zeilen->size());
  for (DisziplinZeile& z : *zeilen) {
    const auto kategorie = kadu_kern::kategorie_aus_text(z.kategorie);
    // One unknown text fails the whole load, and the disciplines already translated are dropped.
    // The error carries the column and the text.
    if (!kategorie) return fehler(DatenFehler::wert("disziplin.kategorie", z.kategorie));
    const auto richtung = kadu_kern::wertungsrichtung_aus_text(z.wertungsrichtung);
    if (!richtung) return fehler(DatenFehler::wert("disziplin.wertungsrichtung", z.wertungsrichtung));
    const auto geschlecht = kadu_kern::geschlecht_aus_text(z.geschlecht);
    if (!geschlecht) return fehler(DatenFehler::wert("disziplin.geschlecht", z.geschlecht));
    z.disziplin.kategorie = *kategorie;
    z.disziplin.wertungsrichtung = *richtung;
    z.disziplin.geschlecht = *geschlecht;
    disziplinen.push_back(std::move(z.disziplin));
  }
  return disziplinen;
}

}  // namespace kadu_daten
