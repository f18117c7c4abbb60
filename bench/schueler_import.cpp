// Der Importlauf einer Teilnehmerliste mit 2000 Zeilen (CSV und Arbeitsmappe) in eine
// leere Veranstaltung: Datei lesen, zuordnen, pruefen, Bekannte nachschlagen, alles in
// einer Transaktion einfuegen. Die Referenz ist die rohe Arbeit, die das mindestens
// braucht: das rohe Lesen derselben Bytes und eine Transaktion mit 2000 vorbereiteten
// INSERTs unter SQLCipher.

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_hilfen.hpp"
#include "bench/import_roh.hpp"
#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/schueler_import/schueler_import.hpp"

namespace fs = std::filesystem;

namespace {

// Key of the temporary database that main creates and deletes again. The import and the raw
// INSERTs use the same connection, so both carry the cost of encryption.
const std::string Schluessel(64, 'b');

void leeren(kadu_daten::Verbindung& db) {
  if (!db.fuehre_aus("DELETE FROM schueler")) import_roh::abbruch("DELETE");
}

// Median in Mikrosekunden; vor jeder Runde (ungemessen) die leere Veranstaltung.
template <class F>
double messen(kadu_daten::Verbindung& db, F&& f, int runden) {
  std::vector<double> zeiten;
  for (int i = 0; i < runden; ++i) {
    // Without this, a round would meet the participants of the previous one and no longer measure
    // an import into an empty event. It comes before the clock is read, so deleting does not
    // count.
    leeren(db);
    const auto a = std::chrono::steady_clock::now();
    f();
    zeiten.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(zeiten.begin(), zeiten.end());
  // With 11 rounds this is index 5, the sixth smallest time; with a single round it is that one.
  return zeiten[zeiten.size() / 2];
}

// Compares with the exact code, because success differs by call: SQLITE_OK for exec and prepare,
// SQLITE_DONE for a step without a result row.
void pruefe(int ergebnis, int erwartet, sqlite3* db) {
  if (ergebnis != erwartet) import_roh::abbruch(sqlite3_errmsg(db));
}

// Eine Transaktion mit einem INSERT je Zeile ueber der C-Schnittstelle der Engine.
void roh_einfuegen(sqlite3* db, std::size_t zeilen) {
  // IMMEDIATE takes the write lock at the start and not at the first INSERT. The shared
  // transaction means one commit for all rows.
  pruefe(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK, db);
  sqlite3_stmt* anweisung = nullptr;
  pruefe(sqlite3_prepare_v2(db,
                            "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                            "behinderungsklasse, nur_zwei_disziplinen_moeglich, nummer) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                            "?7, NULL, 0)",
                            -1, &anweisung, nullptr),
         SQLITE_OK, db);
  for (std::size_t i = 0; i < zeilen; ++i) {
    const std::string vorname = "Name" + std::to_string(i % 50);
    const std::string nachname = "M\xC3\xBCller" + std::to_string(i);
    // Bindings survive sqlite3_reset, but the two strings end with the iteration, so SQLite makes
    // its own copy. The literals below live as long as the program and need none.
    sqlite3_bind_text(anweisung, 1, vorname.c_str(), static_cast<int>(vorname.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(anweisung, 2, nachname.c_str(), static_cast<int>(nachname.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(anweisung, 3, "5a", 2, SQLITE_STATIC);
    sqlite3_bind_text(anweisung, 4, i % 2 != 0 ? "M" : "W", 1, SQLITE_STATIC);
    sqlite3_bind_int64(anweisung, 5, 2015);
    sqlite3_bind_int64(anweisung, 6, 0);
    sqlite3_bind_null(anweisung, 7);
    pruefe(sqlite3_step(anweisung), SQLITE_DONE, db);
    // Makes the statement ready for the next row; binding to a statement that has been stepped and
    // not reset fails.
    sqlite3_reset(anweisung);
  }
  sqlite3_finalize(anweisung);
  pruefe(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK, db);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  const int runden = lauf.waehle(1, 11);
  const std::size_t zeilen = lauf.waehle<std::size_t>(20, 2000);
  const int jahr = 2026;

  std::string muster = (fs::temp_directory_path() / "kadu-bench-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs a writable buffer, and muster holds the real
  // name only after the call.
  if (::mkdtemp(muster.data()) == nullptr) import_roh::abbruch("mkdtemp");
  const fs::path ordner = muster;
  auto db = kadu_daten::oeffne_datenbank(ordner / "kadu.db", Schluessel);
  if (!db) import_roh::abbruch(db.error().text());
  if (auto m = kadu_daten::migriere_schema(*db, kadu_daten::ohne_fortschritt); !m) import_roh::abbruch(m.error().text());

  auto wege = import_roh::importlisten(zeilen, jahr, 3.0, 3.0);
  for (auto& weg : wege) {
    const fs::path pfad = ordner / weg.datei;
    // The temporary stream is closed at the end of this statement, so the file is fully written
    // before the first round reads it. Binary mode keeps the bytes unchanged.
    std::ofstream(pfad, std::ios::binary) << weg.bytes;
    const double wir = messen(
        *db,
        [&] {
          auto ergebnis = kadu_daten::importiere_schueler(*db, pfad, {}, jahr);
          if (!ergebnis) import_roh::abbruch(ergebnis.error().text());
          // Checked in every round, so a run that skips rows cannot pass as a fast one.
          if (ergebnis->importiert != zeilen) import_roh::abbruch("nicht alle Zeilen importiert");
        },
        runden);
    const double referenz = messen(
        *db,
        [&] {
          // The reference reads the same bytes from memory, then inserts as many generated rows as
          // the list has; the fields it read are not used for that.
          if (weg.mappe) {
            import_roh::roh_xlsx(weg.bytes);
          } else {
            import_roh::roh_csv(weg.bytes);
          }
          roh_einfuegen(db->roh(), zeilen);
        },
        runden);
    std::printf("%s, %zu Zeilen: Importlauf %.0f µs, rohes Lesen und Einfuegen %.0f µs\n", weg.name, zeilen, wir,
                referenz);
    bench::verhaeltnis_zeile(std::string("Importlauf ") + weg.name + ": " + std::to_string(zeilen) + " Zeilen", wir,
                             referenz, "µs", weg.ziel);
  }
  std::error_code ignoriert;
  // The overload with an error code does not throw, so a failed clean-up does not spoil a finished
  // measurement.
  fs::remove_all(ordner, ignoriert);
  return 0;
}
