/*
 * Creates the tables of an event database, brings older ones up to the current version step by
 * step, and records the highest ids given out so that the id of a deleted row is not used again.
 * All lasting state is in the database: the catalogue shows what exists, user_version how far the
 * migration got, vergebene_ids the highest ids. migriere_schema first lets erstelle_schema add
 * what is absent, then runs the numbered steps. The steps return true when they count as a change,
 * and that decides whether their version is written.
 */
#include "kadu-daten/datenbank/schema.hpp"

#include "kadu-daten/grundlagen/json_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <vector>

namespace kadu_daten {

namespace {

// Das Layout im Katalog: "CREATE TABLE name (", jedes Element auf eigener Zeile
// mit Tabulator davor, getrennt durch Komma, Leerzeichen und Zeilenumbruch, am
// Ende Zeilenumbruch und ")".
std::string tabelle(std::string_view name, std::initializer_list<std::string_view> elemente) {
  std::string sql = "CREATE TABLE " + std::string(name) + " (";
  bool erstes = true;
  for (const std::string_view element : elemente) {
    sql += erstes ? "\n\t" : ", \n\t";
    sql += element;
    erstes = false;
  }
  return sql + "\n)";
}

struct Tabelle {
  std::string_view name;
  std::string create;
  std::string_view index;  // leer: kein eigener Index
};

// The array is built once and lives until the program ends, which lets erstelle_schema keep
// pointers into it. Its order is the order of creation, with a table after those its foreign keys
// name. teilnahme is listed without the column aenderung; ergaenze_aenderungsmarke adds it right
// after the table is created.
const std::array<Tabelle, 4>& tabellen() {
  static const std::array<Tabelle, 4> alle{{
      {"disziplin",
       tabelle("disziplin",
               {"id INTEGER NOT NULL", "config_key VARCHAR(120) NOT NULL", "name VARCHAR(120) NOT NULL",
                "kategorie VARCHAR(8) NOT NULL", "einheit VARCHAR(20) NOT NULL",
                "wertungsrichtung VARCHAR(19) NOT NULL", "kennwert VARCHAR(30)", "geschlecht VARCHAR(1) NOT NULL",
                "altersklasse_von INTEGER NOT NULL", "altersklasse_bis INTEGER NOT NULL", "PRIMARY KEY (id)",
                "CONSTRAINT uq_disziplin_config_key_geschlecht UNIQUE (config_key, geschlecht)"}),
       "CREATE INDEX ix_disziplin_config_key ON disziplin (config_key)"},
      {"schueler",
       tabelle("schueler",
               {"id INTEGER NOT NULL", "vorname VARCHAR(80) NOT NULL", "nachname VARCHAR(80) NOT NULL",
                "klasse VARCHAR(20) NOT NULL", "geschlecht VARCHAR(1) NOT NULL", "geburtsjahr INTEGER NOT NULL",
                "divers BOOLEAN NOT NULL", "behinderungsklasse VARCHAR(2)", "nur_zwei_disziplinen_moeglich BOOLEAN",
                "nummer INTEGER NOT NULL", "PRIMARY KEY (id)",
                "CONSTRAINT uq_schueler_identitaet UNIQUE (vorname, nachname, klasse, geburtsjahr)"}),
       "CREATE INDEX ix_schueler_nummer ON schueler (nummer)"},
      {"riege",
       tabelle("riege",
               {"id INTEGER NOT NULL", "disziplin_id INTEGER NOT NULL", "klasse VARCHAR(20) NOT NULL",
                "kriterien TEXT", "nummer INTEGER NOT NULL", "abgeschlossen BOOLEAN NOT NULL", "PRIMARY KEY (id)",
                "CONSTRAINT uq_riege_disziplin_klasse UNIQUE (disziplin_id, klasse)",
                "FOREIGN KEY(disziplin_id) REFERENCES disziplin (id)"}),
       "CREATE INDEX ix_riege_nummer ON riege (nummer)"},
      {"teilnahme",
       tabelle("teilnahme",
               {"id INTEGER NOT NULL", "schueler_id INTEGER NOT NULL", "riege_id INTEGER NOT NULL",
                "leistung FLOAT", "messmethode VARCHAR(12) DEFAULT 'MANUELL' NOT NULL", "ohne_sportprothese BOOLEAN",
                "punkte INTEGER", "platzpunkte INTEGER", "gesamtpunktzahl INTEGER", "erfasst_am DATETIME",
                "PRIMARY KEY (id)", "CONSTRAINT uq_teilnahme_schueler_riege UNIQUE (schueler_id, riege_id)",
                "FOREIGN KEY(schueler_id) REFERENCES schueler (id)",
                "FOREIGN KEY(riege_id) REFERENCES riege (id)"}),
       ""},
  }};
  return alle;
}

// The update in korrigiere_altersklassen matches config_key and alt together, so a bound that
// holds any other value is left as it is.
struct Alterskorrektur {
  std::string_view config_key;
  std::int64_t alt;
  std::int64_t neu;
};

// Untere Altersgrenzen, die aeltere Programmversionen falsch gespeichert haben;
// die neuen Werte sind die des eingebauten Regelwerks "wettkampf".
constexpr std::array<Alterskorrektur, 11> Alterskorrekturen{{
    {"sprint_50m_w_9_12", 9, 8},
    {"schlagballwurf_80g_w_9_11", 9, 8},
    {"weitsprung_w_9_99", 9, 8},
    {"hochsprung_w_9_99", 9, 8},
    {"ausdauer_800m_w_9_99", 9, 8},
    {"sprint_50m_m_9_12", 9, 8},
    {"schlagballwurf_80g_m_9_10", 9, 8},
    {"weitsprung_m_9_99", 9, 8},
    {"hochsprung_m_9_99", 9, 8},
    {"ausdauer_1000m_m_9_99", 9, 8},
    {"ballwurf_200g_w_12_99", 12, 14},
}};

Ergebnis<std::vector<std::string>> namen_aus_pragma(Verbindung& verbindung, const std::string& sql) {
  auto anweisung = verbindung.bereite_vor(sql);
  if (!anweisung) return fehler(std::move(anweisung.error()));
  std::vector<std::string> namen;
  while (true) {
    auto zeile = anweisung->schritt();
    if (!zeile) return fehler(std::move(zeile.error()));
    if (!*zeile) return namen;
    auto name = anweisung->text(1);
    if (!name) return fehler(std::move(name.error()));
    namen.push_back(std::move(*name));
  }
}

bool enthaelt(const std::vector<std::string>& namen, std::string_view name) {
  for (const auto& n : namen) {
    if (n == name) return true;
  }
  return false;
}

// Nur eine echte Aenderung zaehlt: wer eine Zeile unveraendert zurueckschreibt (das
// Formular mit allen Zeilen), laesst die Marke stehen. erfasst_am allein ist keine.
constexpr std::string_view AenderungsTrigger =
    "CREATE TRIGGER tr_teilnahme_aenderung AFTER UPDATE OF leistung, messmethode, ohne_sportprothese ON teilnahme\n"
    "WHEN OLD.leistung IS NOT NEW.leistung OR OLD.messmethode IS NOT NEW.messmethode\n"
    "  OR OLD.ohne_sportprothese IS NOT NEW.ohne_sportprothese\n"
    "BEGIN\n"
    "  UPDATE teilnahme SET aenderung = aenderung + 1 WHERE id = NEW.id;\n"
    "END";

// Die Tabellen, deren ids Seiten und Geraete nennen.
constexpr std::array<std::string_view, 3> IdTabellen{"schueler", "riege", "teilnahme"};

// Any name other than schueler or riege ends up at teilnahme. Callers must therefore pass names
// from IdTabellen only; bekannte_ids checks this for names it reads from the database.
std::int64_t& marke(VergebeneIds& ids, std::string_view tabelle) {
  if (tabelle == "schueler") return ids.schueler;
  if (tabelle == "riege") return ids.riege;
  return ids.teilnahme;
}

void hebe(std::int64_t& marke, std::int64_t id) { marke = std::max(marke, id); }

const std::string& vergebene_ids_create() {
  static const std::string sql =
      tabelle("vergebene_ids", {"tabelle VARCHAR(20) NOT NULL", "hoechste_id INTEGER NOT NULL", "PRIMARY KEY (tabelle)"});
  return sql;
}

// Auch ein Einfuegen mit eigener id (Rueckgaengig, ein anderer Schreiber) hebt die Marke.
std::string vergeben_trigger(std::string_view t) {
  // The trigger updates an existing row and never inserts one, so hebe_vergebene_ids has to put a
  // row for the table into vergebene_ids first. With a mark of 12, inserting id 15 raises it to
  // 15, while inserting id 7 leaves it at 12.
  const std::string name(t);
  return "CREATE TRIGGER tr_" + name + "_vergeben AFTER INSERT ON " + name +
         "\n"
         "BEGIN\n"
         "  UPDATE vergebene_ids SET hoechste_id = NEW.id WHERE tabelle = '" +
         name + "' AND hoechste_id < NEW.id;\n"
         "END";
}

Ergebnis<bool> im_katalog(Verbindung& verbindung, std::string_view typ, std::string_view name) {
  auto da = frage_ganzzahl(verbindung, "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2)",
                           {std::string(typ), std::string(name)});
  if (!da) return fehler(std::move(da.error()));
  return *da != 0;
}

// Eine Ganzzahl-id eines Schnappschusses; alles andere nennt keine.
void hebe_um_mitglied(std::int64_t& marke, const JsonWert& objekt, std::string_view name) {
  if (!objekt.is_object()) return;
  const auto wert = objekt.find(name);
  if (wert == objekt.end()) return;
  // The unsigned case comes first because is_number_integer is true for unsigned numbers too. A
  // value above the signed maximum is capped there, since a plain cast would make it negative and
  // hebe would then ignore it.
  if (wert->is_number_unsigned()) {
    const auto zahl = wert->get<std::uint64_t>();
    hebe(marke, zahl > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? std::numeric_limits<std::int64_t>::max()
                    : static_cast<std::int64_t>(zahl));
  } else if (wert->is_number_integer()) {
    hebe(marke, wert->get<std::int64_t>());
  }
}

// Eine Teilnahme-Zeile eines Schnappschusses nennt auch ihren Teilnehmer und ihre Riege.
void hebe_um_teilnahme(VergebeneIds& ids, const JsonWert& zeile) {
  hebe_um_mitglied(ids.teilnahme, zeile, "id");
  hebe_um_mitglied(ids.schueler, zeile, "schueler_id");
  hebe_um_mitglied(ids.riege, zeile, "riege_id");
}

// Die ids, die ein Schnappschuss des Verlaufs nennt, in den Formen, die seine Schreiber
// ablegen: Ergebnis ("teilnahme_id"), Teilnehmer ("schueler" und "teilnahmen"), Riegen
// ("riegen" und "teilnahmen") und die entfernte Teilnahme als eine Zeile.
void hebe_um_schnappschuss(VergebeneIds& ids, std::string_view art, const JsonWert& wert) {
  if (!wert.is_object()) return;
  hebe_um_mitglied(ids.teilnahme, wert, "teilnahme_id");
  if (const auto s = wert.find("schueler"); s != wert.end()) hebe_um_mitglied(ids.schueler, *s, "id");
  if (const auto t = wert.find("teilnahmen"); t != wert.end() && t->is_array()) {
    for (const JsonWert& zeile : *t) hebe_um_teilnahme(ids, zeile);
  }
  if (const auto r = wert.find("riegen"); r != wert.end() && r->is_array()) {
    for (const JsonWert& zeile : *r) hebe_um_mitglied(ids.riege, zeile, "id");
  }
  // For this kind the snapshot itself is the teilnahme row, so its top-level "id" counts. With
  // other kinds a top-level "id" is not read, as nothing says which table it belongs to.
  if (art == "teilnahme_entfernen") hebe_um_teilnahme(ids, wert);
}

// Ein Eintrag, der sich nicht lesen laesst, nennt nichts; er haelt die Migration nicht auf.
Ergebnis<void> hebe_um_verlauf(Verbindung& verbindung, VergebeneIds& ids) {
  auto da = im_katalog(verbindung, "table", "aenderungsverlauf");
  if (!da) return fehler(std::move(da.error()));
  if (!*da) return {};
  auto anweisung = verbindung.bereite_vor("SELECT art, davor, danach FROM aenderungsverlauf");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  while (true) {
    auto zeile = anweisung->schritt();
    if (!zeile) return fehler(std::move(zeile.error()));
    if (!*zeile) return {};
    // An art that is not text becomes an empty string. It then matches no special kind, but the
    // other members of the snapshot are still searched.
    const std::string art(anweisung->klasse(0) == Speicherklasse::Text ? anweisung->roh_text(0) : "");
    // Both columns are read because an id may stand in just one of them: a removed row, for
    // instance, has no place in the state after its removal.
    for (const int spalte : {1, 2}) {
      if (anweisung->klasse(spalte) != Speicherklasse::Text) continue;
      if (const auto wert = lies_json_text(anweisung->roh_text(spalte))) hebe_um_schnappschuss(ids, art, *wert);
    }
  }
}

}  // namespace

// Takes the larger value field by field and changes neither operand: {5, 2, 9} and {3, 4, 9} give
// {5, 4, 9}.
VergebeneIds VergebeneIds::hoechste(const VergebeneIds& andere) const {
  return {std::max(schueler, andere.schueler), std::max(riege, andere.riege), std::max(teilnahme, andere.teilnahme)};
}

// Returns an SQL expression to be placed inside a statement, not a statement of its own. A mark of
// 12 and a largest existing id of 9 give 13; with no mark and an empty table the result is 1.
// COALESCE is needed because SQLite's MAX with two arguments is NULL as soon as one of them is.
// The table vergebene_ids must exist, and the name goes into the text as it is, so it has to be a
// plain table name.
std::string neue_id_sql(std::string_view tabelle) {
  const std::string name(tabelle);
  return "MAX(COALESCE((SELECT hoechste_id FROM vergebene_ids WHERE tabelle = '" + name +
         "'), 0), COALESCE((SELECT MAX(id) FROM " + name + "), 0)) + 1";
}

// Takes the highest id per table from up to three sources: the stored marks, the largest id in the
// table, and the snapshots of the history. It only reads, and a table that does not exist adds
// nothing, so it also works on a database that has not been migrated.
Ergebnis<VergebeneIds> bekannte_ids(Verbindung& verbindung) {
  VergebeneIds ids;
  auto marken = im_katalog(verbindung, "table", "vergebene_ids");
  if (!marken) return fehler(std::move(marken.error()));
  if (*marken) {
    auto anweisung = verbindung.bereite_vor("SELECT tabelle, hoechste_id FROM vergebene_ids");
    if (!anweisung) return fehler(std::move(anweisung.error()));
    while (true) {
      auto zeile = anweisung->schritt();
      if (!zeile) return fehler(std::move(zeile.error()));
      if (!*zeile) break;
      auto name = anweisung->text(0);
      if (!name) return fehler(std::move(name.error()));
      auto hoechste = anweisung->ganzzahl(1);
      if (!hoechste) return fehler(std::move(hoechste.error()));
      // A row for some other table is skipped; without this check marke would count it towards
      // teilnahme.
      if (std::find(IdTabellen.begin(), IdTabellen.end(), *name) != IdTabellen.end()) hebe(marke(ids, *name), *hoechste);
    }
  }
  for (const std::string_view t : IdTabellen) {
    auto da = im_katalog(verbindung, "table", t);
    if (!da) return fehler(std::move(da.error()));
    if (!*da) continue;
    auto hoechste = frage_ganzzahl(verbindung, "SELECT COALESCE(MAX(id), 0) FROM " + std::string(t));
    if (!hoechste) return fehler(std::move(hoechste.error()));
    hebe(marke(ids, t), *hoechste);
  }
  // Ab der Migration hebt jedes Einfuegen die Marken: was der Verlauf nennt, war eine
  // Zeile und liegt darunter. Vorher kann er geloeschte Zeilen ueber allen heutigen nennen.
  auto version = schema_version(verbindung);
  if (!version) return fehler(std::move(version.error()));
  // Without the marks table the history is read even at the current version, because no earlier
  // insert can have left a mark. *marken still describes the state at the start of this method.
  if (!*marken || *version < AktuelleSchemaVersion) {
    if (auto verlauf = hebe_um_verlauf(verbindung, ids); !verlauf) return fehler(std::move(verlauf.error()));
  }
  return ids;
}

// Leaves one row for each name in IdTabellen, even where the table itself does not exist yet, so
// that the triggers find a row to update. A mark can only rise: if 12 is stored and 9 is passed,
// 12 stays. ergaenze_vergebene_ids calls this inside its own transaction, so in_transaktion has to
// work when nested.
Ergebnis<void> hebe_vergebene_ids(Verbindung& verbindung, const VergebeneIds& ids) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<void> {
    auto da = im_katalog(verbindung, "table", "vergebene_ids");
    if (!da) return fehler(std::move(da.error()));
    if (!*da) {
      if (auto angelegt = verbindung.fuehre_aus(vergebene_ids_create()); !angelegt) return angelegt;
    }
    // marke needs an object it can refer to for writing, hence the copy of the constant argument.
    VergebeneIds werte = ids;
    for (const std::string_view t : IdTabellen) {
      auto lauf = fuehre_sql_aus(verbindung,
                                 "INSERT INTO vergebene_ids (tabelle, hoechste_id) VALUES (?1, ?2) "
                                 "ON CONFLICT (tabelle) DO UPDATE SET hoechste_id = MAX(hoechste_id, excluded.hoechste_id)",
                                 {std::string(t), marke(werte, t)});
      if (!lauf) return fehler(std::move(lauf.error()));
    }
    return {};
  });
}

// Returns true if the marks table or at least one trigger had to be created. Marks that merely
// rise do not count as a change.
Ergebnis<bool> ergaenze_vergebene_ids(Verbindung& verbindung) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<bool> {
    auto da = im_katalog(verbindung, "table", "vergebene_ids");
    if (!da) return fehler(std::move(da.error()));
    bool ergaenzt = !*da;
    // The ids must be collected before hebe_vergebene_ids creates the table. Afterwards
    // bekannte_ids would find it and, at the current version, no longer read the history, so ids
    // of deleted rows named there would be lost.
    auto ids = bekannte_ids(verbindung);
    if (!ids) return fehler(std::move(ids.error()));
    if (auto gehoben = hebe_vergebene_ids(verbindung, *ids); !gehoben) return fehler(std::move(gehoben.error()));
    for (const std::string_view t : IdTabellen) {
      auto tabelle_da = im_katalog(verbindung, "table", t);
      if (!tabelle_da) return fehler(std::move(tabelle_da.error()));
      if (!*tabelle_da) continue;
      auto trigger_da = im_katalog(verbindung, "trigger", "tr_" + std::string(t) + "_vergeben");
      if (!trigger_da) return fehler(std::move(trigger_da.error()));
      if (*trigger_da) continue;
      if (auto angelegt = verbindung.fuehre_aus(vergeben_trigger(t)); !angelegt) return fehler(std::move(angelegt.error()));
      ergaenzt = true;
    }
    return ergaenzt;
  });
}

void ohne_fortschritt(std::int64_t) {}

// Adds only the tables that are absent and leaves existing ones alone, even if they lack newer
// columns; those are the business of the migration steps. If the caller already has a transaction
// open, the work joins it and the caller decides about commit or rollback. Otherwise it opens its
// own.
Ergebnis<void> erstelle_schema(Verbindung& verbindung) {
  const auto fehlende = [&]() -> Ergebnis<std::vector<const Tabelle*>> {
    std::vector<const Tabelle*> fehlen;
    for (const Tabelle& t : tabellen()) {
      auto da = frage_ganzzahl(verbindung,
                               "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)",
                               {std::string(t.name)});
      if (!da) return fehler(std::move(da.error()));
      if (*da == 0) fehlen.push_back(&t);
    }
    return fehlen;
  };
  const auto lege_an = [&]() -> Ergebnis<void> {
    // Asked again inside the transaction, because another connection may have created the tables
    // since the first look. Creating one a second time would fail.
    auto fehlen = fehlende();
    if (!fehlen) return fehler(std::move(fehlen.error()));
    if (fehlen->empty()) return {};
    for (const Tabelle* t : *fehlen) {
      if (auto angelegt = verbindung.fuehre_aus(t->create); !angelegt) return angelegt;
      if (!t->index.empty()) {
        if (auto angelegt = verbindung.fuehre_aus(t->index); !angelegt) return angelegt;
      }
      // Wie nach der Migration: auch eine Tabelle, die "alle Daten loeschen" neu
      // anlegt, steht schon auf der aktuellen Version.
      if (t->name == "teilnahme") {
        if (auto marke = ergaenze_aenderungsmarke(verbindung); !marke) return fehler(std::move(marke.error()));
      }
    }
    // Neue Tabellen vergeben ihre ids ab den Marken, die die Datenbank schon kennt.
    if (auto vergeben = ergaenze_vergebene_ids(verbindung); !vergeben) return fehler(std::move(vergeben.error()));
    return {};
  };
  // Ganz oder gar nicht: ein abgebrochenes Anlegen (volle Platte, Stromausfall)
  // liesse sonst eine halbe Datenbank zurueck, die keine Pruefung mehr annimmt.
  if (verbindung.in_transaktion()) return lege_an();
  // This first look spares a complete database the transaction.
  auto fehlen = fehlende();
  if (!fehlen) return fehler(std::move(fehlen.error()));
  if (fehlen->empty()) return {};
  return in_transaktion(verbindung, lege_an);
}

// The marks in vergebene_ids are not deleted: if the mark for schueler was 40, neue_id_sql gives
// 41 for the emptied table, so an old id does not come to mean a new person. user_version stays as
// well. erstelle_schema sees the open transaction and joins it, so a failure while creating also
// undoes the deletion. aenderungsverlauf is not among the tables it creates again.
Ergebnis<void> loesche_alle_daten(Verbindung& verbindung) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<void> {
    // Zuerst die Tabellen, die auf andere verweisen.
    for (const std::string_view name : {"teilnahme", "riege", "schueler", "disziplin", "aenderungsverlauf"}) {
      // With foreign keys switched on, dropping a table deletes its rows first, which fails while
      // rows elsewhere still refer to them. That is why the order of the names matters.
      if (auto weg = verbindung.fuehre_aus("DROP TABLE IF EXISTS " + std::string(name)); !weg) return weg;
    }
    return erstelle_schema(verbindung);
  });
}

Ergebnis<std::int64_t> schema_version(Verbindung& verbindung) {
  return frage_ganzzahl(verbindung, "PRAGMA user_version");
}

Ergebnis<void> setze_schema_version(Verbindung& verbindung, std::int64_t version) {
  return verbindung.fuehre_aus("PRAGMA user_version = " + std::to_string(version));
}

Ergebnis<std::vector<std::string>> spaltenliste(Verbindung& verbindung, std::string_view tabelle) {
  return namen_aus_pragma(verbindung, "PRAGMA table_info(" + std::string(tabelle) + ")");
}

Ergebnis<std::vector<std::string>> indexliste(Verbindung& verbindung, std::string_view tabelle) {
  return namen_aus_pragma(verbindung, "PRAGMA index_list(" + std::string(tabelle) + ")");
}

// Returns false without touching the table if the column is already there, which makes a repeated
// migration step harmless. typ may carry constraints too. SQLite adds a NOT NULL column only with
// a default that is not NULL, so such callers must include one.
Ergebnis<bool> ergaenze_spalte(Verbindung& verbindung, std::string_view tabelle, std::string_view spalte,
                               std::string_view typ) {
  auto spalten = spaltenliste(verbindung, tabelle);
  if (!spalten) return fehler(std::move(spalten.error()));
  if (enthaelt(*spalten, spalte)) return false;
  auto ergaenzt = verbindung.fuehre_aus("ALTER TABLE " + std::string(tabelle) + " ADD COLUMN " + std::string(spalte) +
                                        " " + std::string(typ));
  if (!ergaenzt) return fehler(std::move(ergaenzt.error()));
  return true;
}

// Opens its own transaction with BEGIN IMMEDIATE, which SQLite refuses inside another one. The
// caller must not have one open while the column is still to be added.
Ergebnis<bool> ergaenze_nummer(Verbindung& verbindung) {
  auto spalten = spaltenliste(verbindung, "schueler");
  if (!spalten) return fehler(std::move(spalten.error()));
  if (enthaelt(*spalten, "nummer")) return false;
  // Nummern nach Klasse, Nachname, Vorname und id in der Bytefolge der Engine.
  auto lauf = verbindung.fuehre_aus(
      "BEGIN IMMEDIATE;"
      "ALTER TABLE schueler ADD COLUMN nummer INTEGER NOT NULL DEFAULT 0;"
      "UPDATE schueler SET nummer = reihe.nr FROM "
      "(SELECT id, ROW_NUMBER() OVER (ORDER BY klasse, nachname, vorname, id) AS nr FROM schueler) AS reihe "
      "WHERE reihe.id = schueler.id;"
      "COMMIT;");
  if (!lauf) {
    rolle_zurueck(verbindung);
    return fehler(std::move(lauf.error()));
  }
  return true;
}

// Returns true even if no row matched, so the version of this step is written whenever it
// succeeds. For ballwurf_200g_w_12_99 a stored 12 becomes 14, and a second run finds no 12 any
// more. An interrupted run can thus simply be repeated.
Ergebnis<bool> korrigiere_altersklassen(Verbindung& verbindung) {
  auto anweisung =
      verbindung.bereite_vor("UPDATE disziplin SET altersklasse_von = ?1 WHERE config_key = ?2 AND altersklasse_von = ?3");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  for (const Alterskorrektur& k : Alterskorrekturen) {
    // SQLite does not accept new bindings on a statement that has run until it is reset. On the
    // first pass this has no effect.
    anweisung->zuruecksetzen();
    if (auto lauf = anweisung->binde(1, k.neu).binde(2, k.config_key).binde(3, k.alt).ausfuehren(); !lauf) {
      return fehler(std::move(lauf.error()));
    }
  }
  return true;
}

// Needs the column schueler.nummer, so it has to come after ergaenze_nummer in the migration. If
// just one index exists, IF NOT EXISTS skips it and the other is created.
Ergebnis<bool> ergaenze_indizes(Verbindung& verbindung) {
  auto schueler = indexliste(verbindung, "schueler");
  if (!schueler) return fehler(std::move(schueler.error()));
  auto riege = indexliste(verbindung, "riege");
  if (!riege) return fehler(std::move(riege.error()));
  if (enthaelt(*schueler, "ix_schueler_nummer") && enthaelt(*riege, "ix_riege_nummer")) return false;
  auto lauf = verbindung.fuehre_aus(
      "CREATE INDEX IF NOT EXISTS ix_schueler_nummer ON schueler (nummer);"
      "CREATE INDEX IF NOT EXISTS ix_riege_nummer ON riege (nummer);");
  if (!lauf) return fehler(std::move(lauf.error()));
  return true;
}

// Returns true if the column or the trigger was new. The column comes first because the trigger
// body counts it up. In the migration this follows the steps that add ohne_sportprothese and
// messmethode, which the trigger compares.
Ergebnis<bool> ergaenze_aenderungsmarke(Verbindung& verbindung) {
  auto spalte = ergaenze_spalte(verbindung, "teilnahme", "aenderung", "INTEGER NOT NULL DEFAULT 0");
  if (!spalte) return fehler(std::move(spalte.error()));
  auto da = frage_ganzzahl(verbindung,
                           "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?1)",
                           {std::string("tr_teilnahme_aenderung")});
  if (!da) return fehler(std::move(da.error()));
  if (*da != 0) return *spalte;
  // IS NOT also compares NULL, so a first result in an empty leistung counts as a change. The
  // trigger's own update sets only aenderung, which is not in its column list, so it does not fire
  // itself again.
  if (auto angelegt = verbindung.fuehre_aus(AenderungsTrigger); !angelegt) return fehler(std::move(angelegt.error()));
  return true;
}

// A database that is too new is reported as a successful result with Art::ZuNeu, not as an error,
// so the caller has to look at the kind. In each outcome the result carries the version found
// before the steps.
Ergebnis<MigrationsErgebnis> migriere_schema(Verbindung& verbindung, const VorMigration& vor_migration) {
  using Art = MigrationsErgebnis::Art;
  if (auto angelegt = erstelle_schema(verbindung); !angelegt) return fehler(std::move(angelegt.error()));
  auto gelesen = schema_version(verbindung);
  if (!gelesen) return fehler(std::move(gelesen.error()));
  const std::int64_t frueher = *gelesen;
  if (frueher > AktuelleSchemaVersion) return MigrationsErgebnis{Art::ZuNeu, frueher};
  if (frueher == AktuelleSchemaVersion) return MigrationsErgebnis{Art::Aktuell, frueher};

  // Eine Frage, die scheitert, zaehlt wie eine Datenbank ohne Teilnehmer.
  if (auto mit_teilnehmern = frage_ganzzahl(verbindung, "SELECT EXISTS (SELECT 1 FROM schueler)");
      mit_teilnehmern && *mit_teilnehmern != 0 && vor_migration) {
    // Called before the first step, when existing tables still have their old columns and values.
    // Tables that were absent have already been added by erstelle_schema. An empty function is
    // skipped.
    vor_migration(frueher);
  }

  using Schritt = std::function<Ergebnis<bool>()>;
  // The position is the version: entry 0 leads to version 1, entry 9 to version 10. New steps
  // therefore go at the end, and existing ones must not be moved. AktuelleSchemaVersion must not
  // exceed the length of the array, as the loop does not check the index. A step may run again if
  // the program stops before its version is written, so it has to cope with work already done.
  const std::array<Schritt, 10> schritte{
      [&] { return ergaenze_spalte(verbindung, "schueler", "behinderungsklasse", "VARCHAR"); },
      [&] { return ergaenze_spalte(verbindung, "schueler", "nur_zwei_disziplinen_moeglich", "BOOLEAN"); },
      [&] { return ergaenze_nummer(verbindung); },
      [&] { return ergaenze_spalte(verbindung, "riege", "kriterien", "TEXT"); },
      [&] { return ergaenze_spalte(verbindung, "teilnahme", "ohne_sportprothese", "BOOLEAN"); },
      [&] { return ergaenze_spalte(verbindung, "teilnahme", "messmethode", "VARCHAR NOT NULL DEFAULT 'MANUELL'"); },
      [&] { return korrigiere_altersklassen(verbindung); },
      [&] { return ergaenze_indizes(verbindung); },
      [&] { return ergaenze_aenderungsmarke(verbindung); },
      [&] { return ergaenze_vergebene_ids(verbindung); },
  };
  // With version 6 the loop starts at 7 and runs schritte[6], korrigiere_altersklassen. A negative
  // version is treated as 0, which keeps the index from going below zero.
  for (std::int64_t nummer = std::max<std::int64_t>(frueher, 0) + 1; nummer <= AktuelleSchemaVersion; ++nummer) {
    auto geaendert = schritte[static_cast<std::size_t>(nummer - 1)]();
    if (!geaendert) return fehler(std::move(geaendert.error()));
    // Ein Schritt ohne Aenderung schreibt keine Version; die naechste Migration
    // setzt nach der letzten geschriebenen fort.
    if (*geaendert) {
      if (auto gesetzt = setze_schema_version(verbindung, nummer); !gesetzt) return fehler(std::move(gesetzt.error()));
    }
  }
  // Covers trailing steps that changed nothing. In a newly created database only step 7 reports a
  // change, so the loop leaves version 7 behind and this line sets the current one.
  if (auto gesetzt = setze_schema_version(verbindung, AktuelleSchemaVersion); !gesetzt) {
    return fehler(std::move(gesetzt.error()));
  }
  return MigrationsErgebnis{Art::Migriert, frueher};
}

}  // namespace kadu_daten
