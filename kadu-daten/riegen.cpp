/*
 * Reads the whole riege table into Riege values, in ascending id. RiegeZeile gives
 * intern::lies_alle the column positions and the conversion of one row, and lade_riegen then moves
 * each Riege out of that wrapper.
 */
#include "kadu-daten/riegen.hpp"

#include "kadu-daten/intern/zeilen.hpp"

namespace kadu_daten {

namespace {

struct RiegeZeile {
  Riege riege;

  struct Spalten {
    int id, disziplin_id, klasse, kriterien, nummer, abgeschlossen;
  };
  static Spalten finde(intern::Feldleser& f) {
    return {f.spalte("id"),        f.spalte("disziplin_id"), f.spalte("klasse"),
            f.spalte("kriterien"), f.spalte("nummer"),       f.spalte("abgeschlossen")};
  }
  static RiegeZeile lies(intern::Feldleser& f, const Spalten& s) {
    RiegeZeile z;
    z.riege.id = f.ganzzahl(s.id);
    z.riege.disziplin_id = f.ganzzahl(s.disziplin_id);
    z.riege.klasse = f.text(s.klasse);
    z.riege.kriterien = f.text_oder_null(s.kriterien);
    z.riege.nummer = f.ganzzahl(s.nummer);
    z.riege.abgeschlossen = f.wahrheitswert(s.abgeschlossen);
    return z;
  }
};

}  // namespace

Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung) {
  // Callers rely on the ascending id: the Bildung takes the first match in a discipline and lets
  // this order decide between equal sort keys.
  auto zeilen = intern::lies_alle<RiegeZeile>(verbindung, "SELECT * FROM riege ORDER BY id");
  if (!zeilen) return fehler(std::move(zeilen.error()));
  std::vector<Riege> riegen;
  riegen.reserve(zeilen->size());
  for (RiegeZeile& z : *zeilen) riegen.push_back(std::move(z.riege));
  return riegen;
}

}  // namespace kadu_daten
