/*
 * Turns rows of the table riege into Riege objects through one fixed mapping from column to
 * member. The overload without a query asks for the whole table in id order and hands over to the
 * other one, so both share the mapping.
 */
#include "kadu-daten/datenbank/riegen.hpp"

#include "kadu-daten/intern/zeilen.hpp"

namespace kadu_daten {

namespace {

const auto RiegeTabelle = intern::tabelle<Riege>(
    "riege",
    intern::spalte("id", &Riege::id),
    intern::spalte("disziplin_id", &Riege::disziplin_id),
    intern::spalte("klasse", &Riege::klasse),
    intern::spalte("kriterien", &Riege::kriterien),
    intern::spalte("nummer", &Riege::nummer),
    intern::spalte("abgeschlossen", &Riege::abgeschlossen));

}  // namespace

Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung) {
  return lade_riegen(verbindung, "SELECT * FROM riege ORDER BY id", {});
}

Ergebnis<std::vector<Riege>> lade_riegen(Verbindung& verbindung, std::string_view select,
                                         std::span<const SqlWert> parameter) {
  return intern::lade_tabelle(verbindung, select, RiegeTabelle, parameter);
}

}  // namespace kadu_daten
