/*
 * Fetches the rows for a set of ids, matched by their own id or by the riege or disziplin they
 * belong to. id_liste packs the ids into one JSON text bound as ?1, and the matching lade_
 * function runs the select. Its result, error included, goes to the caller unchanged.
 */
#include "kadu-daten/erfassung/abfragen.hpp"

#include <array>
#include <string>

namespace kadu_daten {

namespace {

// For {3, 7} the text becomes "[3,7]". An empty span gives "[]", for which json_each yields no
// rows, so the queries find nothing and need no special case. Integers need no escaping in JSON.
std::array<SqlWert, 1> id_liste(std::span<const std::int64_t> ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  return {SqlWert{text + "]"}};
}

}  // namespace

// IN tests membership, so a repeated id still brings its row once and an unknown id brings none.
// The result can be shorter than ids and must not be matched to it by position.
Ergebnis<std::vector<Teilnahme>> teilnahmen_mit_ids(Verbindung& verbindung, std::span<const std::int64_t> ids) {
  return lade_teilnahmen(verbindung, "SELECT * FROM teilnahme WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
                         id_liste(ids));
}

// Ordered by the id of the teilnahme, so with several riegen their rows can come mixed rather than
// grouped.
Ergebnis<std::vector<Teilnahme>> teilnahmen_der_riegen(Verbindung& verbindung,
                                                       std::span<const std::int64_t> riege_ids) {
  return lade_teilnahmen(verbindung,
                         "SELECT * FROM teilnahme WHERE riege_id IN (SELECT value FROM json_each(?1)) ORDER BY id",
                         id_liste(riege_ids));
}

Ergebnis<std::vector<Riege>> riegen_mit_ids(Verbindung& verbindung, std::span<const std::int64_t> ids) {
  return lade_riegen(verbindung, "SELECT * FROM riege WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
                     id_liste(ids));
}

Ergebnis<std::vector<Riege>> riegen_der_disziplinen(Verbindung& verbindung,
                                                    std::span<const std::int64_t> disziplin_ids) {
  return lade_riegen(verbindung,
                     "SELECT * FROM riege WHERE disziplin_id IN (SELECT value FROM json_each(?1)) ORDER BY id",
                     id_liste(disziplin_ids));
}

Ergebnis<std::vector<Schueler>> schueler_mit_ids(Verbindung& verbindung, std::span<const std::int64_t> ids) {
  return lade_schueler(verbindung, "SELECT * FROM schueler WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
                       id_liste(ids));
}

Ergebnis<std::vector<Disziplin>> disziplinen_mit_ids(Verbindung& verbindung, std::span<const std::int64_t> ids) {
  return lade_disziplinen(verbindung,
                          "SELECT * FROM disziplin WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
                          id_liste(ids));
}

}  // namespace kadu_daten
