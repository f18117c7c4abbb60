// Oeffnet eine Veranstaltungsdatenbank mit 2000 Teilnehmern, 8000 Teilnahmen,
// 20 Disziplinen und 200 Riegen und laedt jede Tabelle ganz: einmal ueber die
// Speicher von kadu-daten (strenge Leser, Spalten beim Namen, erst alles lesen,
// dann umwandeln), einmal ueber schlichte vorbereitete Anweisungen der Engine mit
// Spalten nach Position in dieselben Saetze. Das Verhaeltnis ist der Aufschlag
// der Speicher ueber der Engine.

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-kern/inklusion.hpp"

#include "bench/bench_hilfen.hpp"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kadu_daten;

// Both ways of opening use this one value: oeffne_datenbank gets it as it is, the plain way wraps
// it in SQLCipher's x'...' form. That form takes exactly 64 hex digits, that is 32 bytes, so a
// change of length would break the plain open.
const std::string Schluessel = "3f0c9a1be27d4c8596a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566";
// An odd count gives median_ms a true middle value: with 31 runs it picks index 15, with 15 times
// on either side. It is not const because main sets it to 1 for the short run, and that must
// happen before the first measurement.
int Laeufe = 31;

// Being noreturn lets pruefe and schlicht carry on after a failed check without a return value of
// their own.
[[noreturn]] void abbruch(const std::string& text) {
  std::fprintf(stderr, "datenbank-bench: %s\n", text.c_str());
  std::exit(1);
}

// Unwraps a result or ends the program with the label and the error text, so the calls below need
// no error path. The value is moved out of the result, which also lets types through that cannot
// be copied. For a result without a value the if constexpr drops the return, and only the check is
// left.
template <typename T>
T pruefe(Ergebnis<T> ergebnis, const char* was) {
  if (!ergebnis) abbruch(std::string(was) + ": " + ergebnis.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*ergebnis);
}

// Median in Millisekunden ueber Laeufe Wiederholungen, nach einem Lauf zum Aufwaermen
// (Seiten im Cache der Engine), damit auch der Kurzlauf beide Wege gleich behandelt.
double median_ms(const std::function<void()>& lauf) {
  lauf();
  std::vector<double> zeiten;
  for (int i = 0; i < Laeufe; ++i) {
    const auto start = std::chrono::steady_clock::now();
    lauf();
    // The span covers the whole call, including the destruction of whatever the lambda drops, so
    // both ways also pay for releasing their rows.
    zeiten.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(zeiten.begin(), zeiten.end());
  return zeiten[zeiten.size() / 2];
}

// Writes the test data by formulas from the loop counters, so each run gets the same rows. The
// order is fixed by the references: schema first, then disziplin, riege, schueler and teilnahme,
// since later rows name the ids of earlier ones.
void fuelle(const fs::path& pfad) {
  Verbindung db = pruefe(oeffne_datenbank(pfad, Schluessel), "oeffnen");
  (void)pruefe(migriere_schema(db, ohne_fortschritt), "migrieren");
  // All inserts share one transaction; otherwise SQLite would commit each of the more than ten
  // thousand statements on its own. Nothing is kept before the commit at the end.
  auto t = pruefe(Transaktion::beginne(db), "begin");
  const char* kategorien[] = {"SPRINT", "SPRUNG", "WURF", "AUSDAUER"};
  // 10 Disziplinen je Geschlecht, 10 Klassen: 20 Disziplinen, 200 Riegen.
  for (int d = 0; d < 20; ++d) {
    // The first ten rows are for W, the last ten for M, and d % 10 repeats the names across both
    // halves. For d = 13 this gives id 14, disziplin_3, SPRUNG (13 % 4 = 1), GROESSER_IST_BESSER,
    // 200g and M.
    const bool maennlich = d >= 10;
    // There is no column list, so the ten values must follow the column order of the table.
    // disziplin_schlicht reads by the same positions, 0 to 9.
    pruefe(fuehre_sql_aus(db, "INSERT INTO disziplin VALUES (?1, ?2, ?3, ?4, 's', ?5, ?6, ?7, 8, 14)",
                          {SqlWert{std::int64_t{d + 1}}, SqlWert{"disziplin_" + std::to_string(d % 10)},
                           SqlWert{"Disziplin " + std::to_string(d % 10)}, SqlWert{kategorien[d % 4]},
                           SqlWert{d % 4 == 0 ? "KLEINER_IST_BESSER" : "GROESSER_IST_BESSER"},
                           d % 3 == 0 ? SqlWert{SqlNull{}} : SqlWert{"200g"}, SqlWert{maennlich ? "M" : "W"}}),
           "disziplin");
  }
  // Maps 0 to 9 onto five years with two classes each: 0 gives 5a, 1 gives 5b, 7 gives 8b (5 + 7 /
  // 2 = 8, odd) and 9 gives 9b.
  auto klasse = [](int k) { return std::to_string(5 + k / 2) + (k % 2 == 0 ? "a" : "b"); };
  for (int d = 0; d < 20; ++d) {
    for (int k = 0; k < 10; ++k) {
      // The id is left to the engine. The teilnahme rows below count on ids running from 1 in
      // insertion order, so these two loops must not be swapped or skip a row.
      pruefe(fuehre_sql_aus(db, "INSERT INTO riege (disziplin_id, klasse, nummer, abgeschlossen) VALUES (?1, ?2, ?3, 0)",
                            {SqlWert{std::int64_t{d + 1}}, SqlWert{klasse(k)}, SqlWert{std::int64_t{d * 10 + k + 1}}}),
             "riege");
    }
  }
  const char* vornamen[] = {"Anna", "Ben", "Cem", "Dana", "Émile", "Fritz", "Gül", "Hanno"};
  const char* nachnamen[] = {"Müller", "Schmidt", "Öztürk", "Weiß", "Nguyen", "Brandt", "Keller"};
  for (int s = 0; s < 2000; ++s) {
    const bool maennlich = s % 2 == 1;
    // k has the same parity as s, so girls land only in the a classes and boys only in the b
    // classes. Of the 200 Riegen, 100 therefore get entries, 80 each.
    const int k = s % 10;
    // ?1 is bound once and used twice, for the id and for the last column. Every fiftieth row
    // carries B1, which makes 40 of 2000; the others hold NULL there, so both the empty and the
    // filled case of that column are read.
    pruefe(fuehre_sql_aus(db,
                          "INSERT INTO schueler VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, NULL, ?1)",
                          {SqlWert{std::int64_t{s + 1}}, SqlWert{std::string(vornamen[s % 8]) + std::to_string(s)},
                           SqlWert{nachnamen[s % 7]}, SqlWert{klasse(k)}, SqlWert{maennlich ? "M" : "W"},
                           SqlWert{std::int64_t{2010 + s % 5}}, s % 50 == 0 ? SqlWert{"B1"} : SqlWert{SqlNull{}}}),
           "schueler");
    for (int j = 0; j < 4; ++j) {
      // The offsets 0, 3, 6 and 9 stay distinct modulo 10, so nobody gets the same discipline
      // twice. For s = 1234 (W, s / 10 = 123) the indexes are 3, 6, 9 and 2.
      const int disziplin = (maennlich ? 10 : 0) + (s / 10 + j * 3) % 10;
      // Rebuilds the id that the riege loop produced: discipline index 3 and class index 4 give 3
      // * 10 + 4 + 1 = 35.
      const std::int64_t riege = disziplin * 10 + k + 1;
      // The fourth entry of each person has neither leistung nor punkte, so a quarter of the rows
      // takes the NULL branch of the readers. The others run from 7.5 to 11.4.
      pruefe(fuehre_sql_aus(db,
                            "INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode, punkte) "
                            "VALUES (?1, ?2, ?3, 'MANUELL', ?4)",
                            {SqlWert{std::int64_t{s + 1}}, SqlWert{riege},
                             j == 3 ? SqlWert{SqlNull{}} : SqlWert{7.5 + (s % 40) / 10.0},
                             j == 3 ? SqlWert{SqlNull{}} : SqlWert{std::int64_t{100 + s % 400}}}),
             "teilnahme");
    }
  }
  pruefe(t.commit(), "commit");
}

// ---- Dieselben Saetze ueber schlichte Anweisungen ----

std::string text(sqlite3_stmt* a, int i) {
  // The order of the two calls matters: sqlite3_column_text may convert the value to UTF-8, and
  // sqlite3_column_bytes then gives the length of that text. NULL comes back as an empty string,
  // which is why nullable columns go through text_oder_null.
  const auto* t = sqlite3_column_text(a, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(a, i))) : "";
}
// Asks for the type before reading, because SQLite leaves the type undefined once a value has been
// converted.
std::optional<std::string> text_oder_null(sqlite3_stmt* a, int i) {
  if (sqlite3_column_type(a, i) == SQLITE_NULL) return std::nullopt;
  return text(a, i);
}
// The type check is needed because sqlite3_column_int64 returns 0 for NULL, which could not be
// told apart from a stored 0.
std::optional<std::int64_t> zahl_oder_null(sqlite3_stmt* a, int i) {
  if (sqlite3_column_type(a, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(a, i);
}

// Runs one query from prepare to finalize and turns each row into a Zeile through lies. The
// function reads by position, so it has to match the column order behind the SELECT *. Binding it
// as a plain function pointer also fixes Zeile by deduction.
template <typename Zeile>
std::vector<Zeile> schlicht(sqlite3* db, const char* sql, Zeile (*lies)(sqlite3_stmt*)) {
  sqlite3_stmt* a = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &a, nullptr) != SQLITE_OK) abbruch(sqlite3_errmsg(db));
  std::vector<Zeile> zeilen;
  while (sqlite3_step(a) == SQLITE_ROW) zeilen.push_back(lies(a));
  sqlite3_finalize(a);
  return zeilen;
}

// Positions follow the INSERT in fuelle. Unknown text for geschlecht falls back to a fixed value
// here instead of raising an error; with the rows from fuelle the fallback is not reached.
Schueler schueler_schlicht(sqlite3_stmt* a) {
  Schueler s;
  s.id = sqlite3_column_int64(a, 0);
  s.vorname = text(a, 1);
  s.nachname = text(a, 2);
  s.klasse = text(a, 3);
  s.geschlecht = kadu_kern::geschlecht_aus_text(text(a, 4)).value_or(kadu_kern::Geschlecht::weiblich);
  s.geburtsjahr = sqlite3_column_int64(a, 5);
  s.divers = sqlite3_column_int64(a, 6) != 0;
  if (auto k = text_oder_null(a, 7)) s.behinderungsklasse = kadu_kern::behinderungsklasse_index(*k);
  // Three states are kept apart: NULL leaves the member as constructed, 0 sets false, any other
  // number sets true.
  if (auto z = zahl_oder_null(a, 8)) s.nur_zwei_disziplinen_moeglich = *z != 0;
  s.nummer = sqlite3_column_int64(a, 9);
  return s;
}

Disziplin disziplin_schlicht(sqlite3_stmt* a) {
  Disziplin d;
  d.id = sqlite3_column_int64(a, 0);
  d.config_key = text(a, 1);
  d.name = text(a, 2);
  d.kategorie = kadu_kern::kategorie_aus_text(text(a, 3)).value_or(kadu_kern::Kategorie::sprint);
  d.einheit = text(a, 4);
  d.wertungsrichtung =
      kadu_kern::wertungsrichtung_aus_text(text(a, 5)).value_or(kadu_kern::Wertungsrichtung::kleiner_ist_besser);
  d.kennwert = text_oder_null(a, 6);
  d.geschlecht = kadu_kern::geschlecht_aus_text(text(a, 7)).value_or(kadu_kern::Geschlecht::weiblich);
  d.altersklasse_von = sqlite3_column_int64(a, 8);
  d.altersklasse_bis = sqlite3_column_int64(a, 9);
  return d;
}

// The braces fill the members in their declared order, so a new column or a moved member changes
// which value lands where. Position 3 is a column fuelle never sets, hence the nullable read.
Riege riege_schlicht(sqlite3_stmt* a) {
  return {sqlite3_column_int64(a, 0), sqlite3_column_int64(a, 1), text(a, 2), text_oder_null(a, 3),
          sqlite3_column_int64(a, 4), sqlite3_column_int64(a, 5) != 0};
}

Teilnahme teilnahme_schlicht(sqlite3_stmt* a) {
  Teilnahme t;
  t.id = sqlite3_column_int64(a, 0);
  t.schueler_id = sqlite3_column_int64(a, 1);
  t.riege_id = sqlite3_column_int64(a, 2);
  // sqlite3_column_double would turn NULL into 0.0, so a missing leistung has to be caught first.
  if (sqlite3_column_type(a, 3) != SQLITE_NULL) t.leistung = sqlite3_column_double(a, 3);
  t.messmethode = kadu_kern::messmethode_aus_text(text(a, 4)).value_or(kadu_kern::Messmethode::manuell);
  if (auto z = zahl_oder_null(a, 5)) t.ohne_sportprothese = *z != 0;
  t.punkte = zahl_oder_null(a, 6);
  t.platzpunkte = zahl_oder_null(a, 7);
  t.gesamtpunktzahl = zahl_oder_null(a, 8);
  t.erfasst_am = text_oder_null(a, 9);
  return t;
}

// The ratio is store time over engine time: 3.0 ms against 2.0 ms prints 1.50, so the store took
// half as long again.
void zeile(const char* tabelle, std::size_t zeilen, double speicher, double engine) {
  std::printf("  %-10s %5zu Zeilen  Speicher %7.3f ms  Engine %7.3f ms  Verhaeltnis %.2f\n", tabelle, zeilen, speicher,
              engine, speicher / engine);
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::lauf_aus(argc, argv).kurz) Laeufe = 1;
  // mkdtemp writes the chosen name over the six X, so this must be a writable array and not a
  // pointer to a literal.
  char muster[] = "/tmp/kadu-datenbank-bench-XXXXXX";
  if (::mkdtemp(muster) == nullptr) abbruch("kein temporaerer Ordner");
  const fs::path ordner = muster;
  const fs::path pfad = ordner / "kadu.db";
  fuelle(pfad);

  std::printf("Veranstaltungsdatenbank: 2000 Teilnehmer, 8000 Teilnahmen, 20 Disziplinen, 200 Riegen\n");
  std::printf("Median aus %d Laeufen\n\n", Laeufe);

  const double oeffnen = median_ms([&] { (void)pruefe(oeffne_datenbank(pfad, Schluessel), "oeffnen"); });
  const double oeffnen_schlicht = median_ms([&] {
    sqlite3* roh = nullptr;
    sqlite3_open_v2(pfad.c_str(), &roh, SQLITE_OPEN_READWRITE, nullptr);
    const std::string schluessel = "PRAGMA key = \"x'" + Schluessel + "'\"";
    sqlite3_exec(roh, schluessel.c_str(), nullptr, nullptr, nullptr);
    // SQLCipher does not touch the file when the key is set; only the first read of a page uses
    // it. Without this query the plain way would be timed without any decryption.
    sqlite3_exec(roh, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    sqlite3_close(roh);
  });
  std::printf("Oeffnen (mit Schluesselprobe, WAL, Busy-Zeit, Fremdschluesseln): %.3f ms\n", oeffnen);
  std::printf("Oeffnen schlicht (open, key, Probe):                           %.3f ms\n\n", oeffnen_schlicht);

  Verbindung db = pruefe(oeffne_datenbank(pfad, Schluessel), "oeffnen");
  // Carries the row count out of the timed lambdas into the printed lines; each block overwrites
  // it.
  std::size_t n = 0;
  std::printf("Laden ganzer Tabellen:\n");
  // Beide Wege muessen dieselben Saetze liefern, sonst vergleicht die Messung nichts.
  if (pruefe(lade_schueler(db), "schueler") !=
      schlicht(db.roh(), "SELECT * FROM schueler ORDER BY id", schueler_schlicht)) {
    abbruch("Teilnehmer: Speicher und Engine liefern verschiedene Saetze");
  }
  // leistung is compared as an exact double. That works because both ways read the same stored
  // value and neither computes with it.
  if (pruefe(lade_teilnahmen(db), "teilnahme") !=
      schlicht(db.roh(), "SELECT * FROM teilnahme ORDER BY id", teilnahme_schlicht)) {
    abbruch("Teilnahmen: Speicher und Engine liefern verschiedene Saetze");
  }
  {
    const double s = median_ms([&] { n = pruefe(lade_schueler(db), "schueler").size(); });
    const double e = median_ms([&] { schlicht(db.roh(), "SELECT * FROM schueler ORDER BY id", schueler_schlicht); });
    zeile("schueler", n, s, e);
    bench::verhaeltnis_zeile("Datenbank: Teilnehmer laden", s, e, "ms", 1.5);
  }
  {
    const double s = median_ms([&] { n = pruefe(lade_teilnahmen(db), "teilnahme").size(); });
    const double e = median_ms([&] { schlicht(db.roh(), "SELECT * FROM teilnahme ORDER BY id", teilnahme_schlicht); });
    zeile("teilnahme", n, s, e);
    bench::verhaeltnis_zeile("Datenbank: Teilnahmen laden", s, e, "ms", 1.5);
  }
  {
    const double s = median_ms([&] { n = pruefe(lade_disziplinen(db, DisziplinenNachId), "disziplin").size(); });
    const double e = median_ms([&] { schlicht(db.roh(), "SELECT * FROM disziplin ORDER BY id", disziplin_schlicht); });
    zeile("disziplin", n, s, e);
  }
  {
    const double s = median_ms([&] { n = pruefe(lade_riegen(db), "riege").size(); });
    const double e = median_ms([&] { schlicht(db.roh(), "SELECT * FROM riege ORDER BY id", riege_schlicht); });
    zeile("riege", n, s, e);
  }
  {
    // Id 1000 is s = 999 in fuelle, a boy in class 9b with entries in the Riegen 200, 130, 160 and
    // 190.
    const double s = median_ms([&] { n = pruefe(teilnahmen_des_schuelers(db, 1000), "teilnahmen_des_schuelers").size(); });
    std::printf("  teilnahmen_des_schuelers (drei Tabellen ganz, %zu Treffer): %.3f ms\n", n, s);
  }

  // With an error code remove_all reports a failed deletion there instead of throwing, so
  // leftovers do not turn a finished run into a failure.
  std::error_code ignoriert;
  fs::remove_all(ordner, ignoriert);
  return 0;
}
