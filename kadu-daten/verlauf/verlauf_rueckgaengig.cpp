/*
 * Takes back a logged change by comparing its stored snapshots with the present data and writing
 * the old state back. mache_rueckgaengig opens one transaction, reads the entry, lets nach_art
 * choose the function for its kind, marks the entry, recalculates the affected Riegen and commits.
 * The functions for the kinds neither commit nor roll back: they return Erledigt with the
 * follow-up work, Abgelehnt with a message, or a database error. Some may already have written
 * rows when they refuse, so they must run inside a transaction that is dropped on refusal.
 */
#include "kadu-daten/verlauf/verlauf_rueckgaengig.hpp"

#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/riegen/riegenvorschau.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/modell.hpp"

#include <nlohmann/json.hpp>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kadu_daten {

namespace {

// Upper limit for turning an unsigned JSON number into the signed 64-bit integer that SQLite
// stores.
constexpr std::int64_t GroessteGanzzahl = std::numeric_limits<std::int64_t>::max();

// Das Mitglied eines Objekts; nichts, wenn es fehlt oder der Wert kein Objekt ist.
const JsonWert* mitglied(const JsonWert& wert, std::string_view name) {
  // The pointer returned below leads into wert itself, so it is valid only while wert lives and is
  // not changed.
  if (!wert.is_object()) return nullptr;
  const auto treffer = wert.find(name);
  return treffer != wert.end() ? &*treffer : nullptr;
}

// Ein fehlendes Mitglied zaehlt beim Vergleich einzelner Mitglieder als null.
const JsonWert& mitglied_oder_null(const JsonWert& wert, std::string_view name) {
  // Static, so the reference outlives the call. If the member exists, the reference points into
  // wert, which must then be kept alive by the caller.
  static const JsonWert null;
  const JsonWert* gefunden = mitglied(wert, name);
  return gefunden != nullptr ? *gefunden : null;
}

// Der Leser legt nicht negative Ganzzahlen ohne Vorzeichen ab, negative mit:
// verglichen wird der Wert, nicht die Ablage.
bool ganzzahlen_gleich(const JsonWert& a, const JsonWert& b) {
  // The two forms do meet: a 5 read from stored text is unsigned, while the same 5 fresh from a
  // column is signed, since spaltenwert delivers signed integers.
  const bool a_ohne = a.is_number_unsigned();
  const bool b_ohne = b.is_number_unsigned();
  if (a_ohne == b_ohne) {
    return a_ohne ? a.get<std::uint64_t>() == b.get<std::uint64_t>() : a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  const std::int64_t mit = (a_ohne ? b : a).get<std::int64_t>();
  const std::uint64_t ohne = (a_ohne ? a : b).get<std::uint64_t>();
  // The sign is tested before the cast, because -1 would otherwise become 18446744073709551615 and
  // equal that unsigned number.
  return mit >= 0 && static_cast<std::uint64_t>(mit) == ohne;
}

std::optional<double> als_zahl(const JsonWert* wert) {
  // Integers count too, so a result stored as 12 and one stored as 12.0 give the same number.
  // Texts and truth values do not.
  if (wert == nullptr || !wert->is_number()) return std::nullopt;
  return wert->get<double>();
}

// Ein JSON-Wert als Parameter von fuege_zeile_ein.
SqlWert als_parameter(const JsonWert& wert) {
  switch (wert.type()) {
    // SQLite has no truth type of its own, so true and false are stored as 1 and 0.
    case JsonWert::value_t::boolean: return std::int64_t{wert.get<bool>() ? 1 : 0};
    case JsonWert::value_t::number_integer: return wert.get<std::int64_t>();
    case JsonWert::value_t::number_unsigned: {
      const std::uint64_t zahl = wert.get<std::uint64_t>();
      // Larger values do not fit into a signed integer. They are passed as floating point, which
      // may round them, and not wrapped to a negative number.
      if (zahl <= static_cast<std::uint64_t>(GroessteGanzzahl)) return static_cast<std::int64_t>(zahl);
      return static_cast<double>(zahl);
    }
    case JsonWert::value_t::number_float: return wert.get<double>();
    case JsonWert::value_t::string: return wert.get<std::string>();
    case JsonWert::value_t::array:
    case JsonWert::value_t::object: return json_kompakt(wert);
    // Covers null above all; such a column is written explicitly as NULL and does not take its
    // default.
    default: return SqlNull{};
  }
}

// Column names cannot be bound as parameters, so they become part of the SQL text. Only ASCII
// letters, digits and underscore pass, and an empty name is refused.
bool ist_spaltenname(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool erlaubt = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!erlaubt) return false;
  }
  return true;
}

template <typename T>
SqlWert oder_null(const std::optional<T>& wert) {
  // Lets an UPDATE write NULL for a member that was missing from the snapshot or had another type.
  if (!wert) return SqlNull{};
  return *wert;
}

RueckgaengigErgebnis abgelehnt(std::string_view meldung) {
  return {RueckgaengigErgebnis::Abgelehnt{std::string(meldung)}};
}

// neu_zu_berechnen holds the ids of Riegen, not of participations. nachfuehren asks
// mache_rueckgaengig to let the Riegen follow the changed pupil data as well.
RueckgaengigErgebnis erledigt(std::string meldung, std::vector<std::int64_t> neu_zu_berechnen, bool nachfuehren) {
  return {RueckgaengigErgebnis::Erledigt{std::move(meldung), std::move(neu_zu_berechnen), nachfuehren}};
}

RueckgaengigErgebnis unvollstaendig() { return abgelehnt(UnvollstaendigText); }

// Die Teilnahmen eines geloeschten Teilnehmers, deren ids oder Zuordnungen inzwischen
// andere tragen (eine Bildung von vor den vergebenen ids konnte ids neu geben).
constexpr std::string_view ZuordnungenVergebenText =
    "Seitdem wurden die Riegen neu gebildet, und die alten Riegen-Zuordnungen dieses Teilnehmers gehören inzwischen "
    "anderen. Lege ihn bei Bedarf neu an.";

constexpr std::string_view NeuerGeaendertText =
    "Danach wurde dies noch einmal geändert. Mache zuerst die neuere Änderung rückgängig (oder korrigiere den Wert "
    "von Hand).";

// Die Schritte einer Operation nach allen Pruefungen, der Reihe nach.
struct Einfuegung {
  // Neither field owns its data. zeile points into a snapshot or a local copy that must stay alive
  // and unmoved until fuege_ein has run.
  std::string_view tabelle;
  const JsonWert* zeile;
};

// Eine Teilnahme eines Schnappschusses: id und Riege.
struct Zuordnung {
  // An id alone does not identify a participation, since ids can be given out again; only the pair
  // counts as the same one.
  std::int64_t id;
  std::int64_t riege_id;
  bool operator==(const Zuordnung&) const = default;
};

// Rows without a whole number for id or riege_id are skipped, so the list can be shorter than the
// array.
std::vector<Zuordnung> zuordnungen(const JsonWert& teilnahmen) {
  std::vector<Zuordnung> liste;
  if (!teilnahmen.is_array()) return liste;
  for (const JsonWert& t : teilnahmen) {
    const auto id = ganzzahl_mitglied(t, "id");
    const auto riege_id = ganzzahl_mitglied(t, "riege_id");
    if (id && riege_id) liste.push_back({*id, *riege_id});
  }
  return liste;
}

// Eine Zeile kommt nicht zurueck, weil seitdem an ihrer Stelle Neues entstand: ihre id
// oder ihre Zuordnung ist vergeben, oder etwas, worauf sie verweist, fehlt.
constexpr std::string_view ZeilenVergebenText =
    "Seitdem wurde an derselben Stelle Neues angelegt (zum Beispiel die Riegen neu gebildet); die alten Zeilen "
    "können nicht zurückkommen. Lege sie bei Bedarf von Hand neu an.";

bool verletzt_bedingung(const DatenFehler& grund) {
  const auto* engine = std::get_if<SqliteFehler>(&grund.variante());
  // Jede verletzte Bedingung, gleich welcher erweiterte Code.
  return engine != nullptr && (engine->code & 0xff) == SQLITE_CONSTRAINT;
}

// Fuegt ein; stoesst die Zeile auf eine Bedingung, false statt eines Fehlers: die Art
// lehnt dann ab, und der Aufrufer rollt alles zurueck. Nie die Fehlerseite dafuer.
Ergebnis<bool> einfuegen(Verbindung& verbindung, std::string_view tabelle, const JsonWert& zeile) {
  auto lauf = fuege_zeile_ein(verbindung, tabelle, zeile);
  if (lauf) return true;
  if (verletzt_bedingung(lauf.error())) return false;
  return fehler(std::move(lauf.error()));
}

// Inserts in list order, so a row must come after the rows it refers to: the pupil or the Riege
// first, then the participation.
Ergebnis<bool> fuege_ein(Verbindung& verbindung, const std::vector<Einfuegung>& einfuegungen) {
  for (const Einfuegung& e : einfuegungen) {
    auto lauf = einfuegen(verbindung, e.tabelle, *e.zeile);
    // Stops at the first error or refusal. Rows inserted before it remain until the caller's
    // transaction rolls back.
    if (!lauf || !*lauf) return lauf;
  }
  return true;
}

}  // namespace

// ---- JSON ----

bool json_gleich(const JsonWert& a, const JsonWert& b) {
  // is_number_integer is true for signed and unsigned numbers alike, so mixed storage lands in
  // ganzzahlen_gleich.
  if (a.is_number_integer() && b.is_number_integer()) return ganzzahlen_gleich(a, b);
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  // What is left here is an integer against a float or against something that is no number. So 1
  // and 1.0 count as different.
  if (a.is_number() || b.is_number()) return false;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case JsonWert::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_gleich(a[i], b[i])) return false;
      }
      return true;
    }
    // The order of members does not matter. Equal sizes, and every member of a found in b,
    // together mean that b has none extra.
    case JsonWert::value_t::object: {
      if (a.size() != b.size()) return false;
      for (const auto& [name, wert] : a.items()) {
        const auto treffer = b.find(name);
        if (treffer == b.end() || !json_gleich(wert, *treffer)) return false;
      }
      return true;
    }
    default: return a == b;  // null, Wahrheitswert, Text
  }
}

std::optional<std::int64_t> ganzzahl_mitglied(const JsonWert& wert, std::string_view name) {
  const JsonWert* m = mitglied(wert, name);
  if (m == nullptr) return std::nullopt;
  // Must come before the test for integers, which is also true for unsigned numbers.
  // 9223372036854775808 gives no result here and would otherwise turn negative.
  if (m->is_number_unsigned()) {
    const std::uint64_t zahl = m->get<std::uint64_t>();
    if (zahl > static_cast<std::uint64_t>(GroessteGanzzahl)) return std::nullopt;
    return static_cast<std::int64_t>(zahl);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  // A float is refused even when it is whole: 3.0 is not accepted as an id.
  return std::nullopt;
}

std::optional<std::string> text_mitglied(const JsonWert& wert, std::string_view name) {
  const JsonWert* m = mitglied(wert, name);
  // Null, a number and a missing member look the same to the caller, so oder_null writes NULL for
  // each of them.
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Leaves out "nummer", which a pupil can receive later without anybody editing the pupil. Works on
// copies because erase changes the object, and two values that are not both objects are never
// equal.
bool gleiche_schuelerdaten(const JsonWert& a, const JsonWert& b) {
  if (!a.is_object() || !b.is_object()) return false;
  JsonWert ohne_a = a;
  JsonWert ohne_b = b;
  ohne_a.erase("nummer");
  ohne_b.erase("nummer");
  return json_gleich(ohne_a, ohne_b);
}

std::vector<std::int64_t> ids_der_zeilen(const JsonWert& wert) {
  std::vector<std::int64_t> ids;
  if (!wert.is_array()) return ids;
  // Keeps the order of the rows and skips those without a usable id.
  for (const JsonWert& zeile : wert) {
    if (const auto id = ganzzahl_mitglied(zeile, "id")) ids.push_back(*id);
  }
  return ids;
}

// ---- Datenbank ----

Ergebnis<bool> zeile_existiert(Verbindung& verbindung, std::string_view sql, std::span<const SqlWert> parameter) {
  // EXISTS always gives exactly one row with 0 or 1, so "not found" needs no special case. sql
  // must be a bare SELECT without a closing semicolon, since it is placed inside the brackets.
  auto wert = frage_ganzzahl(verbindung, "SELECT EXISTS (" + std::string(sql) + ")", parameter);
  if (!wert) return fehler(std::move(wert.error()));
  return *wert != 0;
}

Ergebnis<bool> zeile_existiert(Verbindung& verbindung, std::string_view sql, std::initializer_list<SqlWert> parameter) {
  return zeile_existiert(verbindung, sql, std::span<const SqlWert>(parameter.begin(), parameter.size()));
}

Ergebnis<void> fuege_zeile_ein(Verbindung& verbindung, std::string_view tabelle, const JsonWert& zeile) {
  // A value that is no object inserts nothing and still counts as success.
  if (!zeile.is_object()) return {};
  std::string spalten;
  std::string platzhalter;
  std::vector<SqlWert> werte;
  for (const auto& [name, wert] : zeile.items()) {
    // Nur schlichte Namen: sie stehen ungequotet in der Anweisung.
    if (!ist_spaltenname(name)) continue;
    // The number of values decides about the comma, not the position in the object, since skipped
    // names would leave gaps. {"id": 7, "klasse": "5a"} becomes (id, klasse) VALUES (?1, ?2).
    if (!werte.empty()) {
      spalten += ", ";
      platzhalter += ", ";
    }
    spalten += name;
    werte.push_back(als_parameter(wert));
    // The value is added first, so the size is already the number of its placeholder.
    platzhalter += "?" + std::to_string(werte.size());
  }
  // The table name goes into the statement unchanged; the callers here pass fixed names. Columns
  // missing from the object get their defaults.
  const std::string sql = "INSERT INTO " + std::string(tabelle) + " (" + spalten + ") VALUES (" + platzhalter + ")";
  auto lauf = fuehre_sql_aus(verbindung, sql, std::span<const SqlWert>(werte));
  if (!lauf) return fehler(std::move(lauf.error()));
  return {};
}

Ergebnis<std::int64_t> riege_der_teilnahme(Verbindung& verbindung, std::int64_t teilnahme_id) {
  return frage_ganzzahl(verbindung, "SELECT riege_id FROM teilnahme WHERE id = ?1", {SqlWert{teilnahme_id}});
}

Ergebnis<std::int64_t> hoechste_nummer(Verbindung& verbindung) {
  // COALESCE turns the NULL of an empty table into 0, so the next number after it is 1.
  return frage_ganzzahl(verbindung, "SELECT COALESCE(MAX(nummer), 0) FROM schueler");
}

const std::string& RueckgaengigErgebnis::meldung() const {
  // Works for both outcomes because each has a member meldung. The reference points into this
  // result and ends with it.
  return std::visit([](const auto& a) -> const std::string& { return a.meldung; }, ausgang);
}

// ---- Die sechs Arten ----

Ergebnis<RueckgaengigErgebnis> rueckgaengig_ergebnis(Verbindung& verbindung, const std::optional<JsonWert>& davor,
                                                     const std::optional<JsonWert>& danach) {
  // Both sides are needed: davor holds what is written back, danach shows whether the present row
  // is still the one this entry left behind.
  if (!davor || !danach || !davor->is_object()) return unvollstaendig();
  const auto teilnahme_id = ganzzahl_mitglied(*davor, "teilnahme_id");
  if (!teilnahme_id) return unvollstaendig();

  constexpr std::string_view Weg = "Die Teilnahme gibt es nicht mehr (Teilnehmer oder Riege wurden gelöscht).";
  // The present row is read through the same function that defines the stored layout, so the
  // members can be compared by name.
  auto jetzt = schnappschuss_teilnahme(verbindung, *teilnahme_id);
  if (!jetzt) return fehler(std::move(jetzt.error()));
  if (!*jetzt) return abgelehnt(Weg);
  const JsonWert& heute = **jetzt;
  // Die Engine vergibt die id einer geloeschten letzten Zeile neu: gehoert die Zeile
  // nicht mehr dem Teilnehmer und der Riege des Eintrags, ist es eine andere Teilnahme.
  // (Aeltere Eintraege halten beides nicht fest; bei ihnen bleibt nur die id.)
  for (const JsonWert* seite : {&*davor, &*danach}) {
    for (const std::string_view name : {"schueler_id", "riege_id"}) {
      const auto damals = ganzzahl_mitglied(*seite, name);
      // A side that does not record the member is not tested. If it does, a different value means
      // the id now belongs to another participation.
      if (damals && ganzzahl_mitglied(heute, name) != damals) return abgelehnt(Weg);
    }
  }

  const auto leistung_heute = als_zahl(mitglied(heute, "leistung"));
  const auto leistung_danach = als_zahl(mitglied(*danach, "leistung"));
  // Two numbers may differ by less than 1e-9, which absorbs rounding from calculation and storage.
  // Two missing results are equal, while one present and one missing are not.
  const bool leistung_gleich = leistung_heute && leistung_danach
                                   ? std::fabs(*leistung_heute - *leistung_danach) < 1e-9
                                   : leistung_heute.has_value() == leistung_danach.has_value();
  // Here a missing member equals null, so an entry that lacks messmethode still fits a row where
  // it is NULL.
  const bool messmethode_gleich =
      json_gleich(mitglied_oder_null(heute, "messmethode"), mitglied_oder_null(*danach, "messmethode"));
  const bool prothese_gleich = ganzzahl_mitglied(heute, "ohne_sportprothese").value_or(0) ==
                               ganzzahl_mitglied(*danach, "ohne_sportprothese").value_or(0);
  if (!leistung_gleich || !messmethode_gleich || !prothese_gleich) return abgelehnt(NeuerGeaendertText);

  // Read from the database and not from the snapshot, because older entries may not contain
  // riege_id.
  auto riege = riege_der_teilnahme(verbindung, *teilnahme_id);
  if (!riege) return fehler(std::move(riege.error()));

  const auto leistung = als_zahl(mitglied(*davor, "leistung"));
  // Writes only the four columns the snapshot covers. A member that is missing or has an
  // unexpected type sets its column to NULL.
  auto zurueck = fuehre_sql_aus(
      verbindung,
      "UPDATE teilnahme SET leistung = ?1, messmethode = ?2, ohne_sportprothese = ?3, erfasst_am = ?4 WHERE id = ?5",
      {oder_null(leistung), oder_null(text_mitglied(*davor, "messmethode")),
       oder_null(ganzzahl_mitglied(*davor, "ohne_sportprothese")), oder_null(text_mitglied(*davor, "erfasst_am")),
       SqlWert{*teilnahme_id}});
  if (!zurueck) return fehler(std::move(zurueck.error()));
  // Ohne Leistung gibt es auch keine Punkte; eine zurueckgeholte Leistung behaelt
  // ihre Punkte bis zur Neuberechnung. Auch ein Wert, der keine Zahl ist, wird NULL.
  if (!leistung) {
    auto geleert = fuehre_sql_aus(verbindung, "UPDATE teilnahme SET punkte = NULL, platzpunkte = NULL WHERE id = ?1",
                                  {SqlWert{*teilnahme_id}});
    if (!geleert) return fehler(std::move(geleert.error()));
  }
  // The Riege is handed on so that its points and places are calculated again from the restored
  // result. The Riegen themselves stay as they are, hence false.
  return erledigt("Ergebnis zurückgesetzt.", {*riege}, false);
}

Ergebnis<RueckgaengigErgebnis> rueckgaengig_schueler_anlegen(Verbindung& verbindung,
                                                             const std::optional<JsonWert>& danach) {
  // Undoing a creation means deleting, so only the state after the creation is needed.
  if (!danach) return unvollstaendig();
  const JsonWert* schueler = mitglied(*danach, "schueler");
  if (schueler == nullptr || !schueler->is_object()) return unvollstaendig();
  const auto id = ganzzahl_mitglied(*schueler, "id");
  if (!id) return unvollstaendig();

  // Reads the pupil as of now; the following checks refuse if deleting would lose anything entered
  // since the creation.
  auto jetzt = schnappschuss_schueler(verbindung, *id);
  if (!jetzt) return fehler(std::move(jetzt.error()));
  if (!*jetzt) return abgelehnt("Dieser Teilnehmer wurde schon gelöscht.");
  // Eine inzwischen vergebene Nummer allein haelt nicht auf.
  if (!gleiche_schuelerdaten(mitglied_oder_null(**jetzt, "schueler"), *schueler)) {
    return abgelehnt("Die Daten dieses Teilnehmers wurden danach geändert. Lösche ihn bei Bedarf von Hand.");
  }
  // One measured result is enough to refuse, because the deletion below removes all participations
  // of the pupil.
  auto mit_ergebnis = zeile_existiert(
      verbindung, "SELECT 1 FROM teilnahme WHERE schueler_id = ?1 AND leistung IS NOT NULL", {SqlWert{*id}});
  if (!mit_ergebnis) return fehler(std::move(mit_ergebnis.error()));
  if (*mit_ergebnis) {
    return abgelehnt("Für diesen Teilnehmer sind inzwischen Ergebnisse erfasst. Lösche ihn bei Bedarf von Hand.");
  }

  // Participations go first, as they refer to the pupil through schueler_id.
  for (const std::string_view sql :
       {"DELETE FROM teilnahme WHERE schueler_id = ?1", "DELETE FROM schueler WHERE id = ?1"}) {
    if (auto lauf = fuehre_sql_aus(verbindung, sql, {SqlWert{*id}}); !lauf) return fehler(std::move(lauf.error()));
  }
  // No Riege needs a new calculation: the participations just removed carried no result.
  return erledigt("Teilnehmer wieder entfernt.", {}, false);
}

Ergebnis<RueckgaengigErgebnis> rueckgaengig_schueler_aendern(Verbindung& verbindung,
                                                             const std::optional<JsonWert>& davor,
                                                             const std::optional<JsonWert>& danach) {
  // Works in three steps: reset the pupil's own columns, remove the participations the change had
  // added, then bring back those it had removed.
  if (!davor || !danach) return unvollstaendig();
  const JsonWert* alt = mitglied(*davor, "schueler");
  if (alt == nullptr || !alt->is_object()) return unvollstaendig();
  const auto id = ganzzahl_mitglied(*alt, "id");
  if (!id) return unvollstaendig();

  auto jetzt = schnappschuss_schueler(verbindung, *id);
  if (!jetzt) return fehler(std::move(jetzt.error()));
  if (!*jetzt) return abgelehnt("Dieser Teilnehmer wurde inzwischen gelöscht.");
  // Compares only the pupil's data. Participations may differ by now and are handled one by one
  // below.
  if (!gleiche_schuelerdaten(mitglied_oder_null(**jetzt, "schueler"), mitglied_oder_null(*danach, "schueler"))) {
    return abgelehnt(NeuerGeaendertText);
  }

  // "nummer" is not among the columns, so a number given out since then is kept.
  auto zurueck = fuehre_sql_aus(
      verbindung,
      "UPDATE schueler SET vorname = ?1, nachname = ?2, klasse = ?3, geschlecht = ?4, geburtsjahr = ?5, divers = ?6, "
      "behinderungsklasse = ?7, nur_zwei_disziplinen_moeglich = ?8 WHERE id = ?9",
      {oder_null(text_mitglied(*alt, "vorname")), oder_null(text_mitglied(*alt, "nachname")),
       oder_null(text_mitglied(*alt, "klasse")), oder_null(text_mitglied(*alt, "geschlecht")),
       oder_null(ganzzahl_mitglied(*alt, "geburtsjahr")), oder_null(ganzzahl_mitglied(*alt, "divers")),
       oder_null(text_mitglied(*alt, "behinderungsklasse")),
       oder_null(ganzzahl_mitglied(*alt, "nur_zwei_disziplinen_moeglich")), SqlWert{*id}});
  if (!zurueck) {
    // Most likely the old name, class and birth year now belong to somebody else; this becomes a
    // refusal with an explanation and not a database error.
    if (verletzt_bedingung(zurueck.error())) {
      return abgelehnt(
          "Es gibt inzwischen einen anderen Teilnehmer mit diesen Daten (gleicher Name, Klasse und Geburtsjahr).");
    }
    return fehler(std::move(zurueck.error()));
  }

  // Dieselbe Teilnahme heisst: dieselbe id in derselben Riege (ids kehren wieder).
  const std::vector<Zuordnung> vorher = zuordnungen(mitglied_oder_null(*davor, "teilnahmen"));
  // With (10, Riege 1) before and (11, Riege 2) after the change, the first loop removes 11 from
  // Riege 2 and the second puts 10 back into Riege 1.
  const std::vector<Zuordnung> nachher = zuordnungen(mitglied_oder_null(*danach, "teilnahmen"));
  std::vector<std::int64_t> riegen;

  // Was die Aenderung (mit dem Nachfuehren) hinzufuegte, geht wieder, solange es
  // kein Ergebnis traegt; die Bildung allein nimmt nie etwas weg, der Teilnehmer
  // stuende sonst in den Riegen beider Klassen.
  for (const Zuordnung& neu : nachher) {
    // In both lists, so the change did not touch it.
    if (std::find(vorher.begin(), vorher.end(), neu) != vorher.end()) continue;
    // The conditions stand in the statement itself. If the id has a new owner or a result has been
    // recorded, no row matches and nothing is deleted.
    auto entfernt = fuehre_sql_aus(
        verbindung, "DELETE FROM teilnahme WHERE id = ?1 AND schueler_id = ?2 AND riege_id = ?3 AND leistung IS NULL",
        {SqlWert{neu.id}, SqlWert{*id}, SqlWert{neu.riege_id}});
    if (!entfernt) return fehler(std::move(entfernt.error()));
    // The result is used as the number of deleted rows; a Riege is recalculated only if it really
    // lost somebody.
    if (*entfernt > 0) riegen.push_back(neu.riege_id);
  }

  // Was die Aenderung entfernte, kommt zurueck, wo seine Riege noch steht und weder
  // seine id noch seine Zuordnung inzwischen vergeben ist.
  const JsonWert& alte_teilnahmen = mitglied_oder_null(*davor, "teilnahmen");
  if (alte_teilnahmen.is_array()) {
    for (const JsonWert& teilnahme : alte_teilnahmen) {
      if (!teilnahme.is_object()) continue;
      const auto t_id = ganzzahl_mitglied(teilnahme, "id");
      const auto riege_id = ganzzahl_mitglied(teilnahme, "riege_id");
      if (!t_id || !riege_id) continue;
      // Was still there after the change, so if it is missing today, something later removed it
      // and this undo leaves it alone.
      if (std::find(nachher.begin(), nachher.end(), Zuordnung{*t_id, *riege_id}) != nachher.end()) continue;
      auto riege_da = zeile_existiert(verbindung, "SELECT 1 FROM riege WHERE id = ?1", {SqlWert{*riege_id}});
      if (!riege_da) return fehler(std::move(riege_da.error()));
      // Without its Riege the participation is silently left out; the rest of the undo goes on.
      if (!*riege_da) continue;
      auto schon_da = zeile_existiert(verbindung,
                                      "SELECT 1 FROM teilnahme WHERE id = ?1 OR (schueler_id = ?2 AND riege_id = ?3)",
                                      {SqlWert{*t_id}, SqlWert{*id}, SqlWert{*riege_id}});
      if (!schon_da) return fehler(std::move(schon_da.error()));
      // Matches either the id or the pair of pupil and Riege, since either would stand in the way
      // of the old row.
      if (*schon_da) continue;
      auto lauf = einfuegen(verbindung, "teilnahme", teilnahme);
      if (!lauf) return fehler(std::move(lauf.error()));
      // By now the pupil's data and other rows are already changed, so this refusal counts on the
      // caller to roll back.
      if (!*lauf) return abgelehnt(ZeilenVergebenText);
      riegen.push_back(*riege_id);
    }
  }
  // true, because the restored class or other data can call for different Riegen than the present
  // ones.
  return erledigt("Teilnehmerdaten zurückgesetzt.", std::move(riegen), true);
}

Ergebnis<RueckgaengigErgebnis> rueckgaengig_schueler_loeschen(Verbindung& verbindung,
                                                              const std::optional<JsonWert>& davor) {
  if (!davor) return unvollstaendig();
  const JsonWert* geloescht = mitglied(*davor, "schueler");
  if (geloescht == nullptr || !geloescht->is_object()) return unvollstaendig();
  const auto id = ganzzahl_mitglied(*geloescht, "id");
  if (!id) return unvollstaendig();
  // A copy, since the number may have to be replaced below while the snapshot is constant.
  JsonWert schueler = *geloescht;

  // The pupil must return under the old id, because the saved participations refer to it.
  auto id_vergeben = zeile_existiert(verbindung, "SELECT 1 FROM schueler WHERE id = ?1", {SqlWert{*id}});
  if (!id_vergeben) return fehler(std::move(id_vergeben.error()));
  if (*id_vergeben) return abgelehnt("Diese Teilnehmer-Nummer ist inzwischen wieder vergeben.");

  // Asked beforehand so that the refusal can name the reason. Missing members are searched as an
  // empty text or 0.
  auto gleicher = zeile_existiert(
      verbindung, "SELECT 1 FROM schueler WHERE vorname = ?1 AND nachname = ?2 AND klasse = ?3 AND geburtsjahr = ?4",
      {text_mitglied(schueler, "vorname").value_or(""), text_mitglied(schueler, "nachname").value_or(""),
       text_mitglied(schueler, "klasse").value_or(""), ganzzahl_mitglied(schueler, "geburtsjahr").value_or(0)});
  if (!gleicher) return fehler(std::move(gleicher.error()));
  if (*gleicher) {
    return abgelehnt(
        "Es gibt inzwischen wieder einen Teilnehmer mit gleichem Namen, gleicher Klasse und gleichem Geburtsjahr.");
  }

  // Only a positive number is checked; a missing one, or 0, goes back as it was.
  if (const auto nummer = ganzzahl_mitglied(schueler, "nummer"); nummer && *nummer > 0) {
    auto vergeben = zeile_existiert(verbindung, "SELECT 1 FROM schueler WHERE nummer = ?1", {SqlWert{*nummer}});
    if (!vergeben) return fehler(std::move(vergeben.error()));
    if (*vergeben) {
      auto hoechste = hoechste_nummer(verbindung);
      if (!hoechste) return fehler(std::move(hoechste.error()));
      // If number 12 is taken and the highest is 40, the pupil returns with 41. A changed number
      // is accepted where a changed id is not.
      schueler["nummer"] = *hoechste + 1;
    }
  }

  // The pupil stands first because the participations refer to it. The list holds the address of
  // the local copy, which therefore must outlive fuege_ein.
  std::vector<Einfuegung> einfuegungen{{"schueler", &schueler}};
  std::vector<std::int64_t> riegen;
  std::int64_t ohne_riege = 0;
  const JsonWert& teilnahmen = mitglied_oder_null(*davor, "teilnahmen");
  if (teilnahmen.is_array()) {
    for (const JsonWert& teilnahme : teilnahmen) {
      const auto riege_id = ganzzahl_mitglied(teilnahme, "riege_id");
      if (!riege_id) continue;
      auto riege_da = zeile_existiert(verbindung, "SELECT 1 FROM riege WHERE id = ?1", {SqlWert{*riege_id}});
      if (!riege_da) return fehler(std::move(riege_da.error()));
      if (!*riege_da) {
        // Counted only for the message. The pupil returns even if some or all of the old Riegen
        // are gone.
        ++ohne_riege;
        continue;
      }
      // Die Riege steht noch (oder ihre id traegt eine neue), aber die Zuordnung
      // gehoert inzwischen einer anderen Teilnahme: sie kaeme nicht als dieselbe zurueck.
      auto vergeben = zeile_existiert(verbindung, "SELECT 1 FROM teilnahme WHERE id = ?1 OR (schueler_id = ?2 AND riege_id = ?3)",
                                      {oder_null(ganzzahl_mitglied(teilnahme, "id")), SqlWert{*id}, SqlWert{*riege_id}});
      if (!vergeben) return fehler(std::move(vergeben.error()));
      // One taken assignment refuses the whole undo, unlike a missing Riege. If the saved row has
      // no id, NULL is bound, which equals nothing in SQL, so only the pair is tested.
      if (*vergeben) return abgelehnt(ZuordnungenVergebenText);
      einfuegungen.push_back({"teilnahme", &teilnahme});
      riegen.push_back(*riege_id);
    }
  }

  // Up to this point the function has only read; all writing happens here.
  auto eingefuegt = fuege_ein(verbindung, einfuegungen);
  if (!eingefuegt) return fehler(std::move(eingefuegt.error()));
  if (!*eingefuegt) return abgelehnt(ZeilenVergebenText);
  std::string meldung = "Teilnehmer wiederhergestellt.";
  if (ohne_riege > 0) {
    meldung += " " + kadu_kern::anzahl_text(ohne_riege, "Riegen-Zuordnung konnte", "Riegen-Zuordnungen konnten") +
               " nicht zurückgeholt werden, weil es die Riege nicht mehr gibt.";
  }
  // The participations return with their old results, so the Riegen that regain them are
  // recalculated.
  return erledigt(std::move(meldung), std::move(riegen), false);
}

Ergebnis<RueckgaengigErgebnis> rueckgaengig_teilnahme_entfernen(Verbindung& verbindung,
                                                                const std::optional<JsonWert>& davor) {
  // Here davor is the participation row itself and not an object with "schueler" and "teilnahmen"
  // around it.
  if (!davor || !davor->is_object()) return unvollstaendig();
  const auto id = ganzzahl_mitglied(*davor, "id");
  const auto schueler_id = ganzzahl_mitglied(*davor, "schueler_id");
  const auto riege_id = ganzzahl_mitglied(*davor, "riege_id");
  if (!id || !schueler_id || !riege_id) return unvollstaendig();

  auto schueler_da = zeile_existiert(verbindung, "SELECT 1 FROM schueler WHERE id = ?1", {SqlWert{*schueler_id}});
  if (!schueler_da) return fehler(std::move(schueler_da.error()));
  // The Riege is looked up only if the pupil exists; one missing side is enough to refuse.
  bool beide_da = *schueler_da;
  if (beide_da) {
    auto riege_da = zeile_existiert(verbindung, "SELECT 1 FROM riege WHERE id = ?1", {SqlWert{*riege_id}});
    if (!riege_da) return fehler(std::move(riege_da.error()));
    beide_da = *riege_da;
  }
  if (!beide_da) return abgelehnt("Teilnehmer oder Riege gibt es nicht mehr.");

  auto schon_da = zeile_existiert(verbindung,
                                  "SELECT 1 FROM teilnahme WHERE id = ?1 OR (schueler_id = ?2 AND riege_id = ?3)",
                                  {SqlWert{*id}, SqlWert{*schueler_id}, SqlWert{*riege_id}});
  if (!schon_da) return fehler(std::move(schon_da.error()));
  // Also refuses when only the old id is in use, even by another pupil's participation.
  if (*schon_da) return abgelehnt("Die Zuordnung besteht inzwischen wieder.");

  // Die Zeile kommt mit Ergebnis und Punkten zurueck, wie sie war.
  auto lauf = einfuegen(verbindung, "teilnahme", *davor);
  if (!lauf) return fehler(std::move(lauf.error()));
  // Remaining constraint conflicts that the checks above did not foresee end here as a refusal.
  if (!*lauf) return abgelehnt(ZeilenVergebenText);
  return erledigt("Riegen-Zuordnung wiederhergestellt.", {*riege_id}, false);
}

Ergebnis<RueckgaengigErgebnis> rueckgaengig_riegen_loeschen(Verbindung& verbindung,
                                                            const std::optional<JsonWert>& davor) {
  if (!davor) return unvollstaendig();
  // Both tables must be completely empty. The snapshot holds all Riegen and participations with
  // their old ids, which could collide with new ones.
  for (const std::string_view sql : {"SELECT 1 FROM riege", "SELECT 1 FROM teilnahme"}) {
    auto da = zeile_existiert(verbindung, sql, {});
    if (!da) return fehler(std::move(da.error()));
    if (*da) {
      return abgelehnt(
          "Seitdem wurden neue Riegen gebildet. Lösche die neuen Riegen zuerst, wenn die alten wiederkommen sollen.");
    }
  }

  std::vector<Einfuegung> einfuegungen;
  std::vector<std::int64_t> riegen;
  const JsonWert& alte_riegen = mitglied_oder_null(*davor, "riegen");
  if (alte_riegen.is_array()) {
    for (const JsonWert& riege : alte_riegen) {
      if (!riege.is_object()) continue;
      const auto id = ganzzahl_mitglied(riege, "id");
      const auto disziplin_id = ganzzahl_mitglied(riege, "disziplin_id");
      if (!id || !disziplin_id) continue;
      auto disziplin_da =
          zeile_existiert(verbindung, "SELECT 1 FROM disziplin WHERE id = ?1", {SqlWert{*disziplin_id}});
      if (!disziplin_da) return fehler(std::move(disziplin_da.error()));
      // A Riege whose discipline is gone stays out. Its id is then missing from riegen, so its
      // participations are counted as missing below.
      if (!*disziplin_da) continue;
      einfuegungen.push_back({"riege", &riege});
      riegen.push_back(*id);
    }
  }

  std::int64_t fehlend = 0;
  const JsonWert& alte_teilnahmen = mitglied_oder_null(*davor, "teilnahmen");
  if (alte_teilnahmen.is_array()) {
    for (const JsonWert& teilnahme : alte_teilnahmen) {
      const auto schueler_id = ganzzahl_mitglied(teilnahme, "schueler_id");
      const auto riege_id = ganzzahl_mitglied(teilnahme, "riege_id");
      if (!schueler_id || !riege_id) continue;
      // Only Riegen that are being restored count; the table itself is still empty at this point.
      // The variable hides the function einfuegen inside this loop.
      bool einfuegen = std::find(riegen.begin(), riegen.end(), *riege_id) != riegen.end();
      if (einfuegen) {
        auto schueler_da = zeile_existiert(verbindung, "SELECT 1 FROM schueler WHERE id = ?1", {SqlWert{*schueler_id}});
        if (!schueler_da) return fehler(std::move(schueler_da.error()));
        einfuegen = *schueler_da;
      }
      // A missing Riege and a missing pupil are counted together, and the message names both
      // possible causes.
      if (!einfuegen) {
        ++fehlend;
        continue;
      }
      einfuegungen.push_back({"teilnahme", &teilnahme});
    }
  }

  // All Riegen were added to the list before the first participation, so every reference finds its
  // target.
  auto eingefuegt = fuege_ein(verbindung, einfuegungen);
  if (!eingefuegt) return fehler(std::move(eingefuegt.error()));
  if (!*eingefuegt) return abgelehnt(ZeilenVergebenText);
  // Counts the Riegen put on the list. That equals the number restored, since a single failed
  // insert has already ended the function.
  std::string meldung =
      kadu_kern::anzahl_text(static_cast<std::int64_t>(riegen.size()), "Riege", "Riegen") + " wiederhergestellt.";
  if (fehlend > 0) {
    meldung += " " + kadu_kern::anzahl_text(fehlend, "Zuordnung fehlt", "Zuordnungen fehlen") +
               ", weil Teilnehmer oder Disziplin inzwischen gelöscht wurden.";
  }
  // Every restored Riege is recalculated; points saved in the snapshot may rest on pupils who no
  // longer exist.
  return erledigt(std::move(meldung), std::move(riegen), false);
}

// ---- Der ganze Ablauf ----

namespace {

RueckgaengigAusgang ablehnung(std::string meldung) { return {RueckgaengigStatus::Abgelehnt, std::move(meldung)}; }

// Ein Schnappschuss aus seiner Spalte: nur ein Text, der sich lesen laesst.
std::optional<JsonWert> schnappschuss_aus(const JsonWert& spalte) {
  // An SQL NULL arrives here as JSON null and gives no snapshot; the function for the kind then
  // refuses the entry as incomplete if it needs that side.
  if (!spalte.is_string()) return std::nullopt;
  return lies_json_text(spalte.get_ref<const std::string&>());
}

Ergebnis<RueckgaengigErgebnis> nach_art(Verbindung& verbindung, const JsonWert& art,
                                        const std::optional<JsonWert>& davor, const std::optional<JsonWert>& danach) {
  // The texts must match exactly what was logged. Each function gets only the side it works with:
  // a creation is undone from danach, a deletion from davor.
  if (art.is_string()) {
    const std::string& text = art.get_ref<const std::string&>();
    if (text == "ergebnis") return rueckgaengig_ergebnis(verbindung, davor, danach);
    if (text == "schueler_anlegen") return rueckgaengig_schueler_anlegen(verbindung, danach);
    if (text == "schueler_aendern") return rueckgaengig_schueler_aendern(verbindung, davor, danach);
    if (text == "schueler_loeschen") return rueckgaengig_schueler_loeschen(verbindung, davor);
    if (text == "teilnahme_entfernen") return rueckgaengig_teilnahme_entfernen(verbindung, davor);
    if (text == "riegen_loeschen") return rueckgaengig_riegen_loeschen(verbindung, davor);
  }
  return abgelehnt("Diese Art von Änderung lässt sich nicht rückgängig machen.");
}

// Punkte und Plaetze aller Teilnahmen der Riegen, Riege fuer Riege.
Ergebnis<void> berechne_riegen_neu(Verbindung& verbindung, const std::vector<std::int64_t>& riegen,
                                   const WertungenNeuBerechnen& neu_berechnen) {
  // Collects the participations of all Riegen first and then calls neu_berechnen once, in the
  // order of the Riegen.
  std::vector<std::int64_t> teilnahmen;
  for (const std::int64_t riege : riegen) {
    auto zeilen = zeile_als_json(verbindung, "SELECT id FROM teilnahme WHERE riege_id = ?1", {SqlWert{riege}});
    if (!zeilen) return fehler(std::move(zeilen.error()));
    for (const JsonWert& zeile : *zeilen) {
      if (const auto id = ganzzahl_mitglied(zeile, "id")) teilnahmen.push_back(*id);
    }
  }
  return neu_berechnen(verbindung, teilnahmen);
}

// Die Riegen der letzten Bildung folgen den zurueckgeholten Daten; hat sie neu
// gebildet, haben Teilnehmer ohne Nummer mit ihr eine bekommen. Gibt den Satz ueber
// neue Riegennummern, wenn es welche gab.
Ergebnis<std::optional<std::string>> fuehre_riegen_nach(Verbindung& verbindung, const Veranstaltung& veranstaltung) {
  // Uses the year and scoring system of the event as they are now, not as they were when the entry
  // was written.
  auto gebildet =
      riegen_nachfuehren(verbindung, veranstaltung.wettkampfjahr, veranstaltung.einstellungen.wertungssystem);
  if (!gebildet) return fehler(std::move(gebildet.error()));
  // Nothing was formed anew, so there are no new numbers to report.
  if (!*gebildet) return std::optional<std::string>();
  return riegennummern_hinweis(**gebildet);
}

}  // namespace

Ergebnis<RueckgaengigAusgang> mache_rueckgaengig(Verbindung& verbindung, const Veranstaltung& veranstaltung,
                                                 const RueckgaengigAnfrage& anfrage,
                                                 const WertungenNeuBerechnen& neu_berechnen) {
  // Runs before the transaction begins, so the table stays even if the undo is refused.
  if (auto angelegt = erstelle_aenderungsverlauf(verbindung); !angelegt) return fehler(std::move(angelegt.error()));
  // Alles in einer Transaktion, auch das Lesen des Eintrags: zwei gleichzeitige
  // Anfragen fuer ihn laufen nacheinander, und die zweite sieht ihn schon markiert.
  // Ohne commit rollt die Transaktion beim Verlassen zurueck: jede Ablehnung und
  // jeder Fehler laesst die Datenbank, wie sie war.
  auto transaktion = Transaktion::beginne(verbindung);
  if (!transaktion) return fehler(std::move(transaktion.error()));
  auto zeilen = zeile_als_json(verbindung,
                               "SELECT art, davor, danach, rueckgaengig_am FROM aenderungsverlauf WHERE id = ?1",
                               {SqlWert{anfrage.eintrag_id}});
  if (!zeilen) return fehler(std::move(zeilen.error()));
  // Besides an unknown id this covers entries that fell out of the newest 2000 or were cleared.
  if (zeilen->empty()) return ablehnung("Diesen Eintrag gibt es nicht (mehr).");
  const JsonWert& eintrag = zeilen->front();
  const JsonWert& art = mitglied_oder_null(eintrag, "art");
  // An open entry has NULL here, which arrives as JSON null. Any text marks it as undone, so an
  // entry is taken back only once.
  if (mitglied_oder_null(eintrag, "rueckgaengig_am").is_string()) {
    return ablehnung("Diese Änderung wurde schon rückgängig gemacht.");
  }
  // From another device only the kind "ergebnis" is allowed. An art that is not a text is refused
  // there as well.
  if (!anfrage.vom_hauptrechner && !(art.is_string() && art.get_ref<const std::string&>() == "ergebnis")) {
    return ablehnung(
        "Diese Änderung lässt sich nur direkt an diesem Rechner rückgängig machen, nicht über ein anderes Gerät im "
        "Netzwerk.");
  }
  const std::optional<JsonWert> davor = schnappschuss_aus(mitglied_oder_null(eintrag, "davor"));
  const std::optional<JsonWert> danach = schnappschuss_aus(mitglied_oder_null(eintrag, "danach"));

  auto ergebnis = nach_art(verbindung, art, davor, danach);
  if (!ergebnis) return fehler(std::move(ergebnis.error()));
  // A refusal is a normal result with a message, not an error. Leaving without commit also takes
  // back whatever the function had already written.
  if (ergebnis->abgelehnt()) return ablehnung(ergebnis->meldung());
  auto erledigt = std::get<RueckgaengigErgebnis::Erledigt>(std::move(ergebnis->ausgang));

  // Marks the entry in the same transaction as the data, so neither can be saved without the
  // other.
  auto markiert = fuehre_sql_aus(verbindung, "UPDATE aenderungsverlauf SET rueckgaengig_am = ?1 WHERE id = ?2",
                                 {SqlWert{anfrage.zeitpunkt}, SqlWert{anfrage.eintrag_id}});
  if (!markiert) return fehler(std::move(markiert.error()));
  // Was aus den zurueckgeholten Zeilen folgt, gehoert in dieselbe Transaktion: ein
  // Absturz dazwischen liesse sonst Punkte oder Plaetze der alten Werte stehen.
  if (!erledigt.neu_zu_berechnen.empty()) {
    // Comes before the Riegen are adjusted, so the calculation covers exactly the Riegen the undo
    // has touched.
    if (auto neu = berechne_riegen_neu(verbindung, erledigt.neu_zu_berechnen, neu_berechnen); !neu) {
      return fehler(std::move(neu.error()));
    }
  }
  std::optional<std::string> nummern;
  if (erledigt.nachfuehren) {
    // Only undoing a change of pupil data asks for this. An error here discards the whole undo,
    // including the mark.
    auto nach = fuehre_riegen_nach(verbindung, veranstaltung);
    if (!nach) return fehler(std::move(nach.error()));
    nummern = std::move(*nach);
  }
  // The success message is built only after the commit has gone through, so it is never reported
  // for a state that was not saved.
  if (auto fest = transaktion->commit(); !fest) return fehler(std::move(fest.error()));
  std::string meldung = erledigt.meldung.empty() ? std::string(RueckgaengigStandardText) : erledigt.meldung;
  // Adds the note about new Riege numbers as a further sentence, separated by a space.
  if (nummern) meldung += " " + *nummern;
  return RueckgaengigAusgang{RueckgaengigStatus::Erledigt, std::move(meldung)};
}

}  // namespace kadu_daten
