/*
 * Wraps the SQLCipher C interface in owning types that return errors as values. A Verbindung
 * prepares an Anweisung, which remembers its first bind error until it is stepped and then reads
 * columns either strictly by storage class or raw. Engine failures are translated in one order:
 * unconfirmed commit, full disk, plain SQLite error. Write transactions take a Schreibplatz before
 * BEGIN IMMEDIATE and give it back after COMMIT or ROLLBACK, with the nesting depth kept on the
 * connection. An optional commit check hangs on the database handle, where statements that know
 * just the handle can find it.
 */
#include "kadu-daten/datenbank/verbindung.hpp"

#include "kadu-daten/intern/nur_lesend.hpp"
#include "plattform/text/text.hpp"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>

namespace kadu_daten {

namespace intern {
// The v2 close waits for statements that are still open, so an Anweisung may be destroyed after
// its connection.
void SchliesseVerbindung::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void FinalisiereAnweisung::operator()(sqlite3_stmt* anweisung) const { sqlite3_finalize(anweisung); }
}  // namespace intern

namespace {

// Nur lesend ist eine Verbindung, wenn die Platte beim Oeffnen voll war: ein
// Schreiben scheitert dann an ihr, nicht an der Verbindung.
std::optional<DatenFehler> volle_platte(sqlite3* db, int code) {
  // The low byte of an extended code is the primary code: 1032 & 0xff is 8, SQLITE_READONLY.
  // Comparing the full value would miss such variants.
  if ((code & 0xff) != SQLITE_READONLY) return std::nullopt;
  const char* datei = sqlite3_db_filename(db, "main");
  // The marker is read back from the URI parameters the file was opened with; if it is absent, the
  // default 0 leaves this an ordinary read-only error.
  if (datei == nullptr || sqlite3_uri_boolean(datei, intern::NurLesenParameter.data(), 0) == 0) return std::nullopt;
  return DatenFehler::datei_errno(ENOSPC, datei);
}

// Ein Ein-/Ausgabefehler, weil die Platte voll ist (etwa SQLITE_IOERR_SHMSIZE, wenn der
// gemeinsame Speicher des WAL nicht wachsen kann), ist eine volle Platte: nichts
// gespeichert, und die Seite sagt, dass Platz fehlt.
std::optional<DatenFehler> ein_ausgabe_auf_voller_platte(sqlite3* db, int code) {
  if ((code & 0xff) != SQLITE_IOERR) return std::nullopt;
  // The errno belongs to the handle's most recent failed system call, so it has to be read before
  // further work on that handle. EDQUOT, an exhausted quota, counts as a full disk too.
  const int nummer = sqlite3_system_errno(db);
  if (nummer != ENOSPC && nummer != EDQUOT) return std::nullopt;
  const char* datei = sqlite3_db_filename(db, "main");
  return DatenFehler::datei_errno(nummer, datei != nullptr ? datei : "");
}

// Die Pruefung des Festschreibens einer Verbindung, an ihrem Handle (clientdata): so
// finden auch ihre Anweisungen sie, die nur das Handle kennen.
constexpr const char* FestschreibSchluessel = "kadu-festschreiben";
// Was die Engine alle so viele Seiten im WAL von selbst zurueckschreibt; ein eigener
// WAL-Hook ersetzt ihren, also schreibt er es selbst zurueck.
constexpr int AutoCheckpointSeiten = 1000;

// Owned by the database handle, which deletes it through the destructor given to
// sqlite3_set_clientdata. The WAL hook holds the same pointer without owning it.
struct Festschreibwache {
  Festschreibpruefung pruefung;
  std::optional<std::string> abgelehnt;  // die Ursache des letzten nicht bestaetigten Festschreibens
};

// The engine calls this after a commit has been written to the WAL. An error returned here makes
// the committing statement fail but does not undo the commit, which is why it is reported as
// unconfirmed and not as rolled back.
int nach_dem_festschreiben(void* daten, sqlite3* db, const char* name, int seiten) {
  auto* wache = static_cast<Festschreibwache*>(daten);
  // Drops a cause nobody fetched, so that an older rejection cannot be blamed on this commit.
  wache->abgelehnt.reset();
  std::optional<std::string> ursache;
  // An exception must not travel through the engine's C frames, so each one becomes a cause and
  // counts as a rejection.
  try {
    ursache = wache->pruefung();
  } catch (const std::exception& e) {
    ursache = std::string("Pruefung des Festschreibens: ") + e.what();
  } catch (...) {
    ursache = "Pruefung des Festschreibens: unbekannte Ausnahme";
  }
  // The count is the WAL's total pages: 999 does nothing, 1000 starts a checkpoint, whatever the
  // check said. PASSIVE does not wait for readers, and its result is dropped because pages left
  // over stay in the WAL for a later try.
  if (seiten >= AutoCheckpointSeiten) (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (!ursache) return SQLITE_OK;
  wache->abgelehnt = std::move(ursache);
  return SQLITE_IOERR;
}

// Scheiterte die letzte Anweisung, weil ihr Festschreiben nicht bestaetigt ist, dieser Fehler.
std::optional<DatenFehler> nicht_bestaetigt(sqlite3* db) {
  auto* wache = static_cast<Festschreibwache*>(sqlite3_get_clientdata(db, FestschreibSchluessel));
  if (wache == nullptr || !wache->abgelehnt) return std::nullopt;
  // Taking the cause out reports it once; left in place, it would also replace the next unrelated
  // error on this connection.
  return DatenFehler::ungesichert(*std::exchange(wache->abgelehnt, std::nullopt));
}

// Call this directly after the failure, since the next call on the handle can overwrite its error
// state. The unconfirmed commit is asked first because the hook signals it as SQLITE_IOERR, which
// the disk-full test would otherwise examine.
DatenFehler engine_fehler(sqlite3* db) {
  if (auto ungesichert = nicht_bestaetigt(db)) return std::move(*ungesichert);
  const int code = sqlite3_extended_errcode(db);
  if (auto voll = volle_platte(db, code)) return std::move(*voll);
  if (auto voll = ein_ausgabe_auf_voller_platte(db, code)) return std::move(*voll);
  return DatenFehler::sqlite(code, sqlite3_errmsg(db));
}

// For codes that did not come with a handle message: uses the engine's general text for the code.
DatenFehler code_fehler(int code) { return DatenFehler::sqlite(code, sqlite3_errstr(code)); }

std::string_view klassenname(int typ) {
  switch (typ) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// Die meisten gespeicherten Texte sind ASCII; erst sonst die volle Pruefung.
bool gueltiges_utf8(std::string_view bytes) {
  // The first byte from 0x80 up hands the whole text to the full check. The cast matters where
  // char is signed: 0xC3 would be negative there and pass as ASCII.
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return textregeln::ist_utf8(bytes);
  }
  return true;
}

}  // namespace

// ---- Anweisung ----

Anweisung::Anweisung(sqlite3_stmt* anweisung, sqlite3* db) : anweisung_(anweisung), db_(db) {}

// Keeps just the first failure, so calls can be chained without checks in between; schritt then
// returns it instead of running the statement.
Anweisung& Anweisung::merke_bindung(int ergebnis) {
  if (ergebnis != SQLITE_OK && !bindefehler_) bindefehler_ = code_fehler(ergebnis);
  return *this;
}

Anweisung& Anweisung::binde_ganzzahl(int nr, std::int64_t wert) {
  return merke_bindung(sqlite3_bind_int64(anweisung_.get(), nr, wert));
}

Anweisung& Anweisung::binde(int nr, double wert) {
  return merke_bindung(sqlite3_bind_double(anweisung_.get(), nr, wert));
}

Anweisung& Anweisung::binde(int nr, std::string_view wert) {
  // Ein Nullzeiger wuerde NULL binden; ein leerer Text bleibt ein Text.
  const char* daten = wert.data() != nullptr ? wert.data() : "";
  // SQLITE_TRANSIENT makes the engine copy the bytes, so the caller's text may vanish right after
  // the call.
  return merke_bindung(
      sqlite3_bind_text64(anweisung_.get(), nr, daten, wert.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Anweisung& Anweisung::binde(int nr, SqlNull) { return merke_bindung(sqlite3_bind_null(anweisung_.get(), nr)); }

// Picks the overload for whichever alternative the variant holds.
Anweisung& Anweisung::binde(int nr, const SqlWert& wert) {
  return std::visit([&](const auto& w) -> Anweisung& { return binde(nr, w); }, wert);
}

Anweisung& Anweisung::binde_alle(std::span<const SqlWert> werte) {
  const int erwartet = sqlite3_bind_parameter_count(anweisung_.get());
  // An unbound parameter would silently count as NULL, so a wrong number is an error: two
  // parameters and one value give SQLITE_RANGE and bind nothing. The engine reports the highest
  // parameter index, so a lone ?3 counts as three.
  if (static_cast<std::size_t>(erwartet) != werte.size()) {
    if (!bindefehler_) {
      bindefehler_ = DatenFehler::sqlite(SQLITE_RANGE, "Anweisung erwartet " + std::to_string(erwartet) +
                                                           " Parameter, gegeben sind " +
                                                           std::to_string(werte.size()));
    }
    return *this;
  }
  for (std::size_t i = 0; i < werte.size(); ++i) binde(static_cast<int>(i + 1), werte[i]);
  return *this;
}

// True means a row is ready, false that the statement has finished. A bind error is returned again
// on each call until zuruecksetzen clears it.
Ergebnis<bool> Anweisung::schritt() {
  if (bindefehler_) return fehler(*bindefehler_);
  const int ergebnis = sqlite3_step(anweisung_.get());
  if (ergebnis == SQLITE_ROW) return true;
  if (ergebnis == SQLITE_DONE) return false;
  return fehler(engine_fehler(db_));
}

// Steps to the end and discards rows, since a statement that also yields rows is not finished
// after its first step.
Ergebnis<void> Anweisung::ausfuehren() {
  while (true) {
    auto zeile = schritt();
    if (!zeile) return fehler(std::move(zeile.error()));
    if (!*zeile) return {};
  }
}

// The engine refuses new bindings on a statement that has been stepped but not reset. A reset
// alone keeps the old values, so they are cleared too and cannot leak into the next run.
void Anweisung::zuruecksetzen() {
  sqlite3_reset(anweisung_.get());
  sqlite3_clear_bindings(anweisung_.get());
  bindefehler_.reset();
}

int Anweisung::spaltenzahl() const { return sqlite3_column_count(anweisung_.get()); }

std::string_view Anweisung::spaltenname(int spalte) const {
  const char* name = sqlite3_column_name(anweisung_.get(), spalte);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// ASCII case is ignored and the first match wins, so with two columns named id in a join the left
// one is found.
Ergebnis<int> Anweisung::spalte(std::string_view name) const {
  const int anzahl = spaltenzahl();
  for (int i = 0; i < anzahl; ++i) {
    if (textregeln::gleich_ohne_ascii_fall(spaltenname(i), name)) return i;
  }
  return fehler(DatenFehler::sqlite(SQLITE_RANGE, "Spalte nicht gefunden: " + std::string(name)));
}

// Die strengen Leser holen den Wert der Spalte einmal und fragen dann ihn; das
// spart je Feld Aufrufe der Engine. Eine Verbindung gehoert immer nur einem
// Thread, der ungeschuetzte Wert ist damit sicher.
namespace {

sqlite3_value* spaltenwert(sqlite3_stmt* anweisung, int spalte) { return sqlite3_column_value(anweisung, spalte); }

// Text has to be fetched before its length, because fetching may convert the value and change the
// byte count. The view points into engine memory and ends with the current row; NULL gives an
// empty view.
std::string_view wert_text(sqlite3_value* wert) {
  const auto* daten = sqlite3_value_text(wert);
  if (daten == nullptr) return {};
  return {reinterpret_cast<const char*>(daten), static_cast<std::size_t>(sqlite3_value_bytes(wert))};
}

}  // namespace

Speicherklasse Anweisung::klasse(int spalte) const {
  switch (sqlite3_column_type(anweisung_.get(), spalte)) {
    case SQLITE_INTEGER: return Speicherklasse::Ganzzahl;
    case SQLITE_FLOAT: return Speicherklasse::Gleitkomma;
    case SQLITE_TEXT: return Speicherklasse::Text;
    case SQLITE_BLOB: return Speicherklasse::Blob;
    default: return Speicherklasse::Null;
  }
}

DatenFehler Anweisung::spaltenfehler(int spalte, std::string_view erwartet) const {
  return DatenFehler::sqlite(SQLITE_MISMATCH,
                             "Spalte " + std::string(spaltenname(spalte)) + ": erwartet " + std::string(erwartet) +
                                 ", gespeichert " +
                                 std::string(klassenname(sqlite3_column_type(anweisung_.get(), spalte))));
}

// Checks the stored class first, because the engine would otherwise convert silently: a stored
// text "12" is an error here, not 12.
Ergebnis<std::int64_t> Anweisung::ganzzahl(int spalte) const {
  sqlite3_value* wert = spaltenwert(anweisung_.get(), spalte);
  if (sqlite3_value_type(wert) != SQLITE_INTEGER) return fehler(spaltenfehler(spalte, "INTEGER"));
  return sqlite3_value_int64(wert);
}

Ergebnis<std::optional<std::int64_t>> Anweisung::ganzzahl_oder_null(int spalte) const {
  sqlite3_value* wert = spaltenwert(anweisung_.get(), spalte);
  const int typ = sqlite3_value_type(wert);
  if (typ == SQLITE_NULL) return std::optional<std::int64_t>();
  if (typ != SQLITE_INTEGER) return fehler(spaltenfehler(spalte, "INTEGER oder NULL"));
  return std::optional<std::int64_t>(sqlite3_value_int64(wert));
}

// Any nonzero integer is true, so a stored 2 reads as true; NULL is an error here, unlike in the
// variant below.
Ergebnis<bool> Anweisung::wahrheitswert(int spalte) const {
  auto wert = ganzzahl(spalte);
  if (!wert) return fehler(std::move(wert.error()));
  return *wert != 0;
}

Ergebnis<std::optional<bool>> Anweisung::wahrheitswert_oder_null(int spalte) const {
  auto wert = ganzzahl_oder_null(spalte);
  if (!wert) return fehler(std::move(wert.error()));
  if (!*wert) return std::optional<bool>();
  return std::optional<bool>(**wert != 0);
}

Ergebnis<std::optional<double>> Anweisung::zahl_oder_null(int spalte) const {
  sqlite3_value* wert = spaltenwert(anweisung_.get(), spalte);
  switch (sqlite3_value_type(wert)) {
    case SQLITE_NULL: return std::optional<double>();
    case SQLITE_FLOAT: return std::optional<double>(sqlite3_value_double(wert));
    // Whole numbers are accepted and widened, 7 becoming 7.0; text is refused even if it looks
    // like a number.
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(sqlite3_value_int64(wert)));
    default: return fehler(spaltenfehler(spalte, "REAL, INTEGER oder NULL"));
  }
}

// Returns a copy, so the result outlives the next step. The UTF-8 check is needed because the
// engine stores text bytes without validating them.
Ergebnis<std::string> Anweisung::text(int spalte) const {
  sqlite3_value* wert = spaltenwert(anweisung_.get(), spalte);
  if (sqlite3_value_type(wert) != SQLITE_TEXT) return fehler(spaltenfehler(spalte, "TEXT"));
  const std::string_view bytes = wert_text(wert);
  if (!gueltiges_utf8(bytes)) {
    return fehler(DatenFehler::sqlite(SQLITE_MISMATCH,
                                      "Spalte " + std::string(spaltenname(spalte)) + ": Text ist kein gueltiges UTF-8"));
  }
  return std::string(bytes);
}

Ergebnis<std::optional<std::string>> Anweisung::text_oder_null(int spalte) const {
  // NULL has to be sorted out first, since text() treats it as a type error.
  if (sqlite3_value_type(spaltenwert(anweisung_.get(), spalte)) == SQLITE_NULL) return std::optional<std::string>();
  auto wert = text(spalte);
  if (!wert) return fehler(std::move(wert.error()));
  return std::optional<std::string>(std::move(*wert));
}

// Wraps a borrowed engine value without a type check: ask klasse() before reading, and do not keep
// it past the current row.
Spaltenwert Anweisung::wert(int spalte) const { return Spaltenwert(spaltenwert(anweisung_.get(), spalte)); }

Speicherklasse Spaltenwert::klasse() const {
  switch (sqlite3_value_type(wert_)) {
    case SQLITE_INTEGER: return Speicherklasse::Ganzzahl;
    case SQLITE_FLOAT: return Speicherklasse::Gleitkomma;
    case SQLITE_TEXT: return Speicherklasse::Text;
    case SQLITE_BLOB: return Speicherklasse::Blob;
    default: return Speicherklasse::Null;
  }
}

std::int64_t Spaltenwert::ganzzahl() const { return sqlite3_value_int64(wert_); }

double Spaltenwert::gleitkomma() const { return sqlite3_value_double(wert_); }

std::string_view Spaltenwert::text() const { return wert_text(wert_); }

// The raw readers let the engine convert instead of reporting an error: NULL gives 0 and the text
// "12abc" gives 12.
std::int64_t Anweisung::roh_ganzzahl(int spalte) const { return sqlite3_column_int64(anweisung_.get(), spalte); }

double Anweisung::roh_gleitkomma(int spalte) const { return sqlite3_column_double(anweisung_.get(), spalte); }

std::string_view Anweisung::roh_text(int spalte) const {
  const auto* daten = sqlite3_column_text(anweisung_.get(), spalte);
  const int laenge = sqlite3_column_bytes(anweisung_.get(), spalte);
  if (daten == nullptr) return {};
  return {reinterpret_cast<const char*>(daten), static_cast<std::size_t>(laenge)};
}

// ---- Verbindung ----

Ergebnis<Anweisung> Verbindung::bereite_vor(std::string_view sql) {
  // The engine takes the length as int, so a longer text must be turned away before the cast below
  // cuts it.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fehler(code_fehler(SQLITE_TOOBIG));
  sqlite3_stmt* roh = nullptr;
  const char* rest = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0, &roh, &rest) != SQLITE_OK) {
    return fehler(engine_fehler(db_.get()));
  }
  // Ownership is taken before the null test. A null handle after a successful prepare means the
  // text held nothing but blanks or comments.
  Anweisung anweisung(roh, db_.get());
  if (roh == nullptr) return fehler(DatenFehler::sqlite(SQLITE_MISUSE, "Leere SQL-Anweisung"));

  // Was nach der ersten Anweisung steht, darf keine weitere sein.
  const std::string_view uebrig = sql.substr(static_cast<std::size_t>(rest - sql.data()));
  // Blanks and semicolons need no second prepare. Anything else is compiled to find out: "SELECT
  // 1; -- x" yields no further statement and passes, "SELECT 1; SELECT 2" is rejected.
  if (uebrig.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_stmt* weitere = nullptr;
    const int ergebnis =
        sqlite3_prepare_v3(db_.get(), uebrig.data(), static_cast<int>(uebrig.size()), 0, &weitere, nullptr);
    sqlite3_finalize(weitere);
    if (ergebnis != SQLITE_OK) return fehler(engine_fehler(db_.get()));
    if (weitere != nullptr) {
      return fehler(DatenFehler::sqlite(SQLITE_MISUSE, "Mehr als eine SQL-Anweisung in einem Aufruf"));
    }
  }
  return anweisung;
}

// Unlike bereite_vor, this accepts several statements in a row and stops at the first error;
// without a surrounding transaction the earlier ones stay in effect. The copy supplies the
// terminating zero that sqlite3_exec needs.
Ergebnis<void> Verbindung::fuehre_aus(std::string_view sql) {
  const std::string text(sql);
  char* meldung = nullptr;
  const int ergebnis = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &meldung);
  if (ergebnis == SQLITE_OK) return {};
  // The message is copied before its buffer is freed. The checks below follow the order of
  // engine_fehler but keep this text for the plain case.
  std::string beschreibung = meldung != nullptr ? meldung : sqlite3_errstr(ergebnis);
  sqlite3_free(meldung);
  if (auto ungesichert = nicht_bestaetigt(db_.get())) return fehler(std::move(*ungesichert));
  const int code = sqlite3_extended_errcode(db_.get());
  if (auto voll = volle_platte(db_.get(), code)) return fehler(std::move(*voll));
  if (auto voll = ein_ausgabe_auf_voller_platte(db_.get(), code)) return fehler(std::move(*voll));
  return fehler(DatenFehler::sqlite(code, std::move(beschreibung)));
}

// The engine turns autocommit off between BEGIN and the end of the transaction, including one it
// rolled back by itself.
bool Verbindung::in_transaktion() const { return sqlite3_get_autocommit(db_.get()) == 0; }

bool Verbindung::nur_lesend() const { return sqlite3_db_readonly(db_.get(), "main") == 1; }

std::int64_t Verbindung::letzte_zeilen_id() const { return sqlite3_last_insert_rowid(db_.get()); }

// Holds the count of the last INSERT, UPDATE or DELETE; other statements leave it unchanged, so
// read it right after the write it belongs to.
std::int64_t Verbindung::geaenderte_zeilen() const { return sqlite3_changes64(db_.get()); }

DatenFehler Verbindung::letzter_fehler() const { return engine_fehler(db_.get()); }

void Verbindung::behalte_wal_beim_schliessen() {
  sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// Calling it again replaces the check: the engine deletes the old Festschreibwache, and the hook
// is then pointed at the new one. Between those two calls no commit may run on this connection, or
// the hook would use the deleted object.
bool Verbindung::pruefe_festschreiben(Festschreibpruefung pruefung) {
  auto* wache = new Festschreibwache{std::move(pruefung), std::nullopt};
  // Scheitert das Anhaengen, gibt die Engine die Wache selbst frei.
  if (sqlite3_set_clientdata(db_.get(), FestschreibSchluessel, wache,
                             [](void* p) { delete static_cast<Festschreibwache*>(p); }) != SQLITE_OK) {
    return false;
  }
  sqlite3_wal_hook(db_.get(), nach_dem_festschreiben, wache);
  return true;
}

// ---- Hilfen ----

Ergebnis<std::int64_t> fuehre_sql_aus(Verbindung& verbindung, std::string_view sql,
                                      std::span<const SqlWert> parameter) {
  auto anweisung = verbindung.bereite_vor(sql);
  if (!anweisung) return fehler(std::move(anweisung.error()));
  // A wrong parameter count from binde_alle surfaces here too, before anything is executed.
  if (auto lauf = anweisung->binde_alle(parameter).ausfuehren(); !lauf) return fehler(std::move(lauf.error()));
  return verbindung.geaenderte_zeilen();
}

Ergebnis<std::int64_t> fuehre_sql_aus(Verbindung& verbindung, std::string_view sql,
                                      std::initializer_list<SqlWert> parameter) {
  return fuehre_sql_aus(verbindung, sql, std::span<const SqlWert>(parameter.begin(), parameter.size()));
}

// Reads the first column of the first row and ignores further rows. COUNT(*) on an empty table
// gives 0, but MAX(x) gives NULL there and thus a type error.
Ergebnis<std::int64_t> frage_ganzzahl(Verbindung& verbindung, std::string_view sql,
                                      std::span<const SqlWert> parameter) {
  auto anweisung = verbindung.bereite_vor(sql);
  if (!anweisung) return fehler(std::move(anweisung.error()));
  auto zeile = anweisung->binde_alle(parameter).schritt();
  if (!zeile) return fehler(std::move(zeile.error()));
  if (!*zeile) return fehler(DatenFehler::sqlite(SQLITE_ERROR, "Die Abfrage lieferte keine Zeile"));
  return anweisung->ganzzahl(0);
}

Ergebnis<std::int64_t> frage_ganzzahl(Verbindung& verbindung, std::string_view sql,
                                      std::initializer_list<SqlWert> parameter) {
  return frage_ganzzahl(verbindung, sql, std::span<const SqlWert>(parameter.begin(), parameter.size()));
}

// A COMMIT can fail and leave the transaction open, for example when the database is busy; it is
// then rolled back, and the COMMIT error is what the caller gets. After a rejected commit check
// the transaction is already over, so no rollback is tried.
Ergebnis<void> beende_transaktion(Verbindung& verbindung) {
  auto commit = verbindung.fuehre_aus("COMMIT");
  if (verbindung.in_transaktion()) rolle_zurueck(verbindung);
  return commit;
}

// The engine may have ended the transaction itself after an error; a ROLLBACK would then fail,
// hence the test.
void rolle_zurueck(Verbindung& verbindung) {
  if (verbindung.in_transaktion()) (void)verbindung.fuehre_aus("ROLLBACK");
}

// Only the outermost level queues: depth 0 to 1 takes a place, 1 to 2 just counts. The depth also
// rises when the connection has no queue, so loslassen can count down in either case.
Schreibplatz::Schreibplatz(Verbindung& verbindung) : verbindung_(&verbindung) {
  if (verbindung.schreibtiefe_++ > 0 || !verbindung.reihe_) return;
  // In der Reihe wartet eine Verbindung so lange, wie sie auf die Engine wartete.
  const auto busy = frage_ganzzahl(verbindung, "PRAGMA busy_timeout");
  // A negative timeout becomes 0, and 5000 ms apply if the query fails.
  const auto wartezeit = busy ? std::chrono::milliseconds(std::max<std::int64_t>(*busy, 0)) : std::chrono::milliseconds(5000);
  verbindung.platz_ = Reihenplatz(verbindung.reihe_, wartezeit);
}

// Clearing the pointer first makes a second call harmless. Going from depth 2 to 1 keeps the
// place; 1 to 0 replaces it with an empty one.
void Schreibplatz::loslassen() {
  Verbindung* verbindung = std::exchange(verbindung_, nullptr);
  if (verbindung != nullptr && --verbindung->schreibtiefe_ == 0) verbindung->platz_ = Reihenplatz();
}

// The place is taken first, so writers sharing the queue wait there rather than at the database
// lock. IMMEDIATE claims the write lock now, so a busy database shows up here and not halfway
// through the work.
Ergebnis<Transaktion> Transaktion::beginne(Verbindung& verbindung) {
  Schreibplatz platz(verbindung);
  if (auto begonnen = verbindung.fuehre_aus("BEGIN IMMEDIATE"); !begonnen) return fehler(std::move(begonnen.error()));
  return Transaktion(verbindung, std::move(platz));
}

// Without a commit the work is rolled back. Members are destroyed after this body, so platz_ is
// still held during the ROLLBACK.
Transaktion::~Transaktion() {
  if (verbindung_ != nullptr) rolle_zurueck(*verbindung_);
}

// Giving up the pointer keeps the destructor from rolling back and turns a second commit into
// SQLITE_MISUSE. The place is released after the transaction has ended, even on failure, so the
// next writer does not run into its lock.
Ergebnis<void> Transaktion::commit() {
  Verbindung* verbindung = std::exchange(verbindung_, nullptr);
  if (verbindung == nullptr) return fehler(code_fehler(SQLITE_MISUSE));
  auto beendet = beende_transaktion(*verbindung);
  platz_.loslassen();
  return beendet;
}

}  // namespace kadu_daten
