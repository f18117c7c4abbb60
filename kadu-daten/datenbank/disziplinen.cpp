/*
 * Turns rows of the table disziplin into Disziplin objects through one fixed mapping from column
 * to member. Three columns hold text that kadu_kern converters turn into values on the way.
 * lade_disziplinen passes the caller's query and parameters on to intern::lade_tabelle with this
 * mapping and then adjusts the loaded objects.
 */
#include "kadu-daten/datenbank/disziplinen.hpp"

#include "kadu-daten/intern/zeilen.hpp"
#include "kadu-kern/disziplinen_matrix.hpp"

namespace kadu_daten {

namespace {

const auto DisziplinTabelle = intern::tabelle<Disziplin>(
    "disziplin",
    intern::spalte("id", &Disziplin::id),
    intern::spalte("config_key", &Disziplin::config_key),
    intern::spalte("name", &Disziplin::name),
    intern::spalte("kategorie", &Disziplin::kategorie, kadu_kern::kategorie_aus_text),
    intern::spalte("einheit", &Disziplin::einheit),
    intern::spalte("wertungsrichtung", &Disziplin::wertungsrichtung, kadu_kern::wertungsrichtung_aus_text),
    intern::spalte("kennwert", &Disziplin::kennwert),
    intern::spalte("geschlecht", &Disziplin::geschlecht, kadu_kern::geschlecht_aus_text),
    intern::spalte("altersklasse_von", &Disziplin::altersklasse_von),
    intern::spalte("altersklasse_bis", &Disziplin::altersklasse_bis));

}  // namespace

Ergebnis<std::vector<Disziplin>> lade_disziplinen(Verbindung& verbindung, std::string_view select,
                                                  std::span<const SqlWert> parameter) {
  auto disziplinen = intern::lade_tabelle(verbindung, select, DisziplinTabelle, parameter);
  // Aeltere Staende speicherten einen Bereich, der erst in der Spalte "20+" beginnt,
  // von 99 bis 99; gemeint war ab 20 Jahren.
  if (disziplinen) {
    // Just the loaded objects change, the stored row keeps its value: 99 to 99 in the table is
    // returned as 20 to 99. A query that sorts by altersklasse_von has therefore already placed
    // the row by 99.
    for (Disziplin& d : *disziplinen) {
      if (d.altersklasse_von == kadu_kern::SpalteZwanzigPlus) d.altersklasse_von = kadu_kern::AlterZwanzigPlus;
    }
  }
  return disziplinen;
}

}  // namespace kadu_daten
