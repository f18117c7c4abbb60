/*
 * Keeps the change log of an event in its own table and builds the JSON snapshots stored with the
 * entries. The public functions on the log first call erstelle_aenderungsverlauf, since the table
 * may not exist yet. The snapshot functions read rows through zeile_als_json, which turns the rows
 * of a query into JSON objects; protokolliere_aenderung stores such snapshots as text and trims
 * old entries. Listing, filtering, counting and clearing work on the entries themselves. A failed
 * database call ends the function with its error.
 */
#include "kadu-daten/verlauf/verlauf.hpp"

#include "kadu-daten/intern/zeilen.hpp"
#include "plattform/text/text.hpp"
#include "plattform/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kadu_daten {

namespace {

// Das Layout dieses Textes steht so im Katalog aelterer Datenbanken.
constexpr std::string_view VerlaufAnlegen =
    "CREATE TABLE IF NOT EXISTS aenderungsverlauf (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            zeitpunkt TEXT NOT NULL,\n"
    "            art TEXT NOT NULL,\n"
    "            beschreibung TEXT NOT NULL,\n"
    "            quelle TEXT NOT NULL,\n"
    "            davor TEXT,\n"
    "            danach TEXT,\n"
    "            rueckgaengig_am TEXT\n"
    "        )";

// Follows the storage class of the single value, not the declared column type, since SQLite can
// hold different classes in one column.
JsonWert spaltenwert(const Anweisung& anweisung, int spalte) {
  switch (anweisung.klasse(spalte)) {
    case Speicherklasse::Ganzzahl: return anweisung.roh_ganzzahl(spalte);
    case Speicherklasse::Gleitkomma: {
      const double zahl = anweisung.roh_gleitkomma(spalte);
      // JSON has no notation for NaN or infinity, so both become null.
      return std::isfinite(zahl) ? JsonWert(zahl) : JsonWert();
    }
    // The JSON library rejects text that is not valid UTF-8 when it writes it out by default, so
    // broken bytes are replaced here, before the snapshot is stored.
    case Speicherklasse::Text: return textregeln::utf8_ersetzt(anweisung.roh_text(spalte));
    case Speicherklasse::Blob:
    // A Blob ends as null just like a real NULL, so a snapshot cannot tell the two apart.
    case Speicherklasse::Null: break;
  }
  return nullptr;
}

// Keeps "no snapshot" as SQL NULL. When an entry is undone, that NULL is read back as a missing
// snapshot.
SqlWert als_text_oder_null(const std::optional<JsonWert>& wert) {
  if (!wert) return SqlNull{};
  return json_kompakt(*wert);
}

// Starts from an explicit array, so a query without rows gives [] and not null.
Ergebnis<JsonWert> als_array(Verbindung& verbindung, std::string_view sql, std::initializer_list<SqlWert> parameter) {
  auto zeilen = zeile_als_json(verbindung, sql, parameter);
  if (!zeilen) return fehler(std::move(zeilen.error()));
  JsonWert array = JsonWert::array();
  for (JsonWert& zeile : *zeilen) array.push_back(std::move(zeile));
  return array;
}

}  // namespace

// May be called any number of times: an existing table and its entries stay untouched.
Ergebnis<void> erstelle_aenderungsverlauf(Verbindung& verbindung) { return verbindung.fuehre_aus(VerlaufAnlegen); }

Ergebnis<std::int64_t> protokolliere_aenderung(Verbindung& verbindung, std::string_view zeitpunkt,
                                               std::string_view art, std::string_view beschreibung,
                                               std::string_view quelle, const std::optional<JsonWert>& davor,
                                               const std::optional<JsonWert>& danach) {
  // Has to come before the INSERT is prepared, because SQLite checks table names when it compiles
  // a statement.
  if (auto angelegt = erstelle_aenderungsverlauf(verbindung); !angelegt) return fehler(std::move(angelegt.error()));
  auto einfuegen = verbindung.bereite_vor(
      "INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle, davor, danach) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!einfuegen) return fehler(std::move(einfuegen.error()));
  // The positions follow the column list of the INSERT; a new column needs its place in both.
  auto lauf = einfuegen->binde(1, zeitpunkt)
                  .binde(2, art)
                  .binde(3, beschreibung)
                  .binde(4, quelle)
                  .binde(5, als_text_oder_null(davor))
                  .binde(6, als_text_oder_null(danach))
                  .ausfuehren();
  if (!lauf) return fehler(std::move(lauf.error()));
  // Must be read before anything else is inserted on this connection, which would replace the
  // value.
  const std::int64_t id = verbindung.letzte_zeilen_id();
  // Nach jedem Eintrag, auch wenn noch nichts herausfaellt.
  auto geloescht = fuehre_sql_aus(verbindung, "DELETE FROM aenderungsverlauf WHERE id <= ?1",
                                  {SqlWert{id - VerlaufHoechstzahl}});
  if (!geloescht) return fehler(std::move(geloescht.error()));
  return id;
}

Ergebnis<std::vector<JsonWert>> zeile_als_json(Verbindung& verbindung, std::string_view sql,
                                               std::span<const SqlWert> parameter) {
  // Runs any statement without knowing its columns; names and values are taken from the result
  // itself. Parameters are bound by position.
  auto anweisung = verbindung.bereite_vor(sql);
  if (!anweisung) return fehler(std::move(anweisung.error()));
  anweisung->binde_alle(parameter);
  const int spalten = anweisung->spaltenzahl();
  std::vector<JsonWert> zeilen;
  while (true) {
    auto da = anweisung->schritt();
    if (!da) return fehler(std::move(da.error()));
    // A step without a row is the normal end. A query that finds nothing therefore gives an empty
    // list and no error.
    if (!*da) return zeilen;
    JsonWert zeile = JsonWert::object();
    // Bei gleichen Spaltennamen gewinnt der spaetere Wert, der Platz bleibt der erste.
    for (int i = 0; i < spalten; ++i) zeile[std::string(anweisung->spaltenname(i))] = spaltenwert(*anweisung, i);
    zeilen.push_back(std::move(zeile));
  }
}

Ergebnis<std::vector<JsonWert>> zeile_als_json(Verbindung& verbindung, std::string_view sql,
                                               std::initializer_list<SqlWert> parameter) {
  // An initializer_list is wrapped as a span without copying. Its elements live until the end of
  // the caller's full expression, which covers this call.
  return zeile_als_json(verbindung, sql, std::span<const SqlWert>(parameter.begin(), parameter.size()));
}

Ergebnis<std::optional<JsonWert>> schnappschuss_schueler(Verbindung& verbindung, std::int64_t schueler_id) {
  // Takes all columns, so a column added to the table later is part of the snapshot without a
  // change here. Undoing a deletion writes the members back under the same names.
  auto schueler = zeile_als_json(verbindung, "SELECT * FROM schueler WHERE id = ?1", {SqlWert{schueler_id}});
  if (!schueler) return fehler(std::move(schueler.error()));
  // An empty optional inside a successful result means "no such pupil"; a database error is
  // reported separately.
  if (schueler->empty()) return std::optional<JsonWert>();
  auto teilnahmen =
      als_array(verbindung, "SELECT * FROM teilnahme WHERE schueler_id = ?1 ORDER BY id", {SqlWert{schueler_id}});
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  JsonWert schnappschuss = JsonWert::object();
  schnappschuss["schueler"] = std::move(schueler->front());
  schnappschuss["teilnahmen"] = std::move(*teilnahmen);
  return std::optional<JsonWert>(std::move(schnappschuss));
}

Ergebnis<std::optional<JsonWert>> schnappschuss_teilnahme(Verbindung& verbindung, std::int64_t teilnahme_id) {
  // Names the id teilnahme_id and leaves out the points, unlike the full rows of the other
  // snapshots. rueckgaengig_ergebnis looks for exactly these member names.
  auto zeilen = zeile_als_json(
      verbindung,
      "SELECT id AS teilnahme_id, leistung, messmethode, ohne_sportprothese, erfasst_am, schueler_id, riege_id "
      "FROM teilnahme WHERE id = ?1",
      {SqlWert{teilnahme_id}});
  if (!zeilen) return fehler(std::move(zeilen.error()));
  if (zeilen->empty()) return std::optional<JsonWert>();
  return std::optional<JsonWert>(std::move(zeilen->front()));
}

Ergebnis<JsonWert> schnappschuss_riegen(Verbindung& verbindung) {
  // Both lists are ordered by id, so the same data always gives the same snapshot.
  auto riegen = als_array(verbindung, "SELECT * FROM riege ORDER BY id", {});
  if (!riegen) return fehler(std::move(riegen.error()));
  auto teilnahmen = als_array(verbindung, "SELECT * FROM teilnahme ORDER BY id", {});
  if (!teilnahmen) return fehler(std::move(teilnahmen.error()));
  JsonWert schnappschuss = JsonWert::object();
  schnappschuss["riegen"] = std::move(*riegen);
  schnappschuss["teilnahmen"] = std::move(*teilnahmen);
  return schnappschuss;
}

Ergebnis<std::vector<AenderungsEintrag>> lade_aenderungen(Verbindung& verbindung, std::optional<std::int64_t> grenze) {
  if (auto angelegt = erstelle_aenderungsverlauf(verbindung); !angelegt) return fehler(std::move(angelegt.error()));
  auto anweisung = verbindung.bereite_vor(
      "SELECT id, zeitpunkt, art, beschreibung, quelle, rueckgaengig_am FROM aenderungsverlauf "
      "ORDER BY id DESC LIMIT ?1");
  // The LIMIT parameter is bound in any case, so one statement serves both the limited and the
  // unlimited list.
  if (!anweisung) return fehler(std::move(anweisung.error()));
  // -1 liest die Engine als "ohne Grenze".
  anweisung->binde(1, grenze.value_or(-1));
  std::vector<AenderungsEintrag> eintraege;
  while (true) {
    auto da = anweisung->schritt();
    if (!da) return fehler(std::move(da.error()));
    if (!*da) return eintraege;
    intern::Feldleser f(*anweisung);
    // The column numbers follow the SELECT list and the values fill the fields of
    // AenderungsEintrag in their declared order. All three orders must change together.
    AenderungsEintrag eintrag{f.ganzzahl(0), f.text(1), f.text(2), f.text(3), f.text(4), f.text_oder_null(5)};
    // Checked once after all six reads; an entry with an unreadable field ends the whole listing
    // with that error.
    if (f.fehler()) return fehler(*f.fehler());
    eintraege.push_back(std::move(eintrag));
  }
}

// Takes the list by value so that matches can be moved out of it. The search is a plain substring
// test on the lowercased description: "kugel" finds "Kugelstoß geändert", and an empty search text
// matches every entry.
std::vector<AenderungsEintrag> aenderungen_aufbereiten(std::vector<AenderungsEintrag> eintraege,
                                                       std::string_view suchtext, std::size_t hoechstens) {
  std::vector<AenderungsEintrag> treffer;
  for (AenderungsEintrag& eintrag : eintraege) {
    // Tested before each entry, so a limit of 0 gives an empty list and the rest is not searched
    // once the limit is reached.
    if (treffer.size() >= hoechstens) break;
    if (textregeln::kleinschreibung(eintrag.beschreibung).find(suchtext) != std::string::npos) {
      treffer.push_back(std::move(eintrag));
    }
  }
  return treffer;
}

Ergebnis<std::int64_t> zaehle_aenderungen(Verbindung& verbindung) {
  if (auto angelegt = erstelle_aenderungsverlauf(verbindung); !angelegt) return fehler(std::move(angelegt.error()));
  return frage_ganzzahl(verbindung, "SELECT COUNT(*) FROM aenderungsverlauf");
}

Ergebnis<void> leere_aenderungsverlauf(Verbindung& verbindung) {
  if (auto angelegt = erstelle_aenderungsverlauf(verbindung); !angelegt) return angelegt;
  // Removes the rows but keeps the table, and with it the id counter.
  return verbindung.fuehre_aus("DELETE FROM aenderungsverlauf");
}

}  // namespace kadu_daten
