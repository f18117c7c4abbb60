#include "kadu-daten/datenbank/disziplinen.hpp"

#include "kadu-daten/intern/zeilen.hpp"

namespace kadu_daten {

namespace {

// Eine Zeile mit den Aufzaehlungen noch als Text.
struct DisziplinZeile {
  using Satz = Disziplin;
  struct Texte {
    std::string kategorie;
    std::string wertungsrichtung;
    std::string geschlecht;
  };

  struct Spalten {
    int id, config_key, name, kategorie, einheit, wertungsrichtung, kennwert, geschlecht, von, bis;
  };
  static Spalten finde(intern::Feldleser& f) {
    return {f.spalte("id"),         f.spalte("config_key"),       f.spalte("name"),     f.spalte("kategorie"),
            f.spalte("einheit"),    f.spalte("wertungsrichtung"), f.spalte("kennwert"), f.spalte("geschlecht"),
            f.spalte("altersklasse_von"), f.spalte("altersklasse_bis")};
  }
  static void lies(intern::Feldleser& f, const Spalten& s, Disziplin& z, Texte& t) {
    z.id = f.ganzzahl(s.id);
    z.config_key = f.text(s.config_key);
    z.name = f.text(s.name);
    t.kategorie = f.text(s.kategorie);
    z.einheit = f.text(s.einheit);
    t.wertungsrichtung = f.text(s.wertungsrichtung);
    z.kennwert = f.text_oder_null(s.kennwert);
    t.geschlecht = f.text(s.geschlecht);
    z.altersklasse_von = f.ganzzahl(s.von);
    z.altersklasse_bis = f.ganzzahl(s.bis);
  }
};

}  // namespace

Ergebnis<std::vector<Disziplin>> lade_disziplinen(Verbindung& verbindung, std::string_view select,
                                                  std::span<const SqlWert> parameter) {
  auto zeilen = intern::lies_alle<DisziplinZeile>(verbindung, select, parameter);
  if (!zeilen) return fehler(std::move(zeilen.error()));
  // Erst wenn alle Zeilen gelesen sind, die Texte der Aufzaehlungen.
  for (std::size_t i = 0; i < zeilen->saetze.size(); ++i) {
    const DisziplinZeile::Texte& t = zeilen->texte[i];
    Disziplin& d = zeilen->saetze[i];
    const auto kategorie = kadu_kern::kategorie_aus_text(t.kategorie);
    if (!kategorie) return fehler(DatenFehler::wert("disziplin.kategorie", t.kategorie));
    const auto richtung = kadu_kern::wertungsrichtung_aus_text(t.wertungsrichtung);
    if (!richtung) return fehler(DatenFehler::wert("disziplin.wertungsrichtung", t.wertungsrichtung));
    const auto geschlecht = kadu_kern::geschlecht_aus_text(t.geschlecht);
    if (!geschlecht) return fehler(DatenFehler::wert("disziplin.geschlecht", t.geschlecht));
    d.kategorie = *kategorie;
    d.wertungsrichtung = *richtung;
    d.geschlecht = *geschlecht;
  }
  return std::move(zeilen->saetze);
}

}  // namespace kadu_daten
