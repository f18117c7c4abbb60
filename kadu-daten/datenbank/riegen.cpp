#include "kadu-daten/datenbank/riegen.hpp"

#include "kadu-daten/intern/zeilen.hpp"

namespace kadu_daten {

namespace {

struct RiegeZeile {
  using Satz = Riege;
  struct Texte {};

  struct Spalten {
    int id, disziplin_id, klasse, kriterien, nummer, abgeschlossen;
  };
  static Spalten finde(intern::Feldleser& f) {
    return {f.spalte("id"),        f.spalte("disziplin_id"), f.spalte("klasse"),
            f.spalte("kriterien"), f.spalte("nummer"),       f.spalte("abgeschlossen")};
  }
  static void lies(intern::Feldleser& f, const Spalten& s, Riege& z, Texte&) {
    z.id = f.ganzzahl(s.id);
    z.disziplin_id = f.ganzzahl(s.disziplin_id);
    z.klasse = f.text(s.klasse);
    z.kriterien = f.text_oder_null(s.kriterien);
    z.nummer = f.ganzzahl(s.nummer);
    z.abgeschlossen = f.wahrheitswert(s.abgeschlossen);
  }
};

}  // namespace

Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung) {
  return lade_riegen(verbindung, "SELECT * FROM riege ORDER BY id", {});
}

Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung, std::string_view select,
                                         std::span<const SqlWert> parameter) {
  auto zeilen = intern::lies_alle<RiegeZeile>(verbindung, select, parameter);
  if (!zeilen) return fehler(std::move(zeilen.error()));
  return std::move(zeilen->saetze);
}

}  // namespace kadu_daten
