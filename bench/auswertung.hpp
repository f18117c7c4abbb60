/*
 * Builds a throwaway event with an encrypted database and deletes it again when its owner goes
 * away. neue_veranstaltung works in a fixed order: temporary folder, data store, event, schema,
 * rows; the result is handed over in a unique_ptr. The inserted rows follow from loop indexes
 * alone, without random numbers, so runs with the same number of participants measure the same
 * rows. Each step passes through pruefe, which ends the process at the first error, so later steps
 * can rely on the earlier ones.
 */
#pragma once

// Eine aktive Veranstaltung fuer die Benchmarks der Auswertung und der Ausfuhr: ein
// Datenordner mit echter verschluesselter Datenbank, n Teilnehmer mit je vier
// Teilnahmen (jede zehnte ohne Wert), abgeschlossene Riegen, jeder zwanzigste
// Teilnehmer mit Behinderungsklasse.

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace bench {

// The data store, each direct opening of the database and the server's key details must all use
// this same value, because a database encrypted with one key cannot be read with another.
inline const std::string Schluessel = "3f0c9a1be27d4c8596a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566";

// std::exit does not unwind the stack, so destructors of local objects in the callers do not run.
[[noreturn]] inline void abbruch(const std::string& text) {
  std::fprintf(stderr, "auswertung-bench: %s\n", text.c_str());
  std::exit(1);
}

// Unwraps a result or stops with the label in was. For Ergebnis<void> the return is compiled out,
// so the same call also checks steps without a value. The result is taken by value, so its content
// can be moved out.
template <typename T>
T pruefe(kadu_daten::Ergebnis<T> ergebnis, const char* was) {
  if (!ergebnis) abbruch(std::string(was) + ": " + ergebnis.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*ergebnis);
}

// An aggregate, filled by position in neue_veranstaltung, so the order of the fields counts. It
// owns the folder on disk: a copy would delete the same folder a second time.
struct BenchVeranstaltung {
  std::filesystem::path ordner;
  kadu_daten::Datenablage ablage;
  kadu_daten::VeranstaltungsPfade pfade;

  // Womit eine Seite rechnet: der Modus und das Wettkampfjahr aus den Einstellungen.
  kadu_daten::Wertungsgrundlage grundlage(const kadu_kern::Wertungsmodus& modus) const {
    // Loads the settings again on each call and keeps nothing, so a caller that times this also
    // times the loading.
    return {modus, kadu_daten::wettkampfjahr(kadu_daten::lade_einstellungen(ablage, pfade), ablage)};
  }

  // The error code variant does not throw, which matters in a destructor. The body runs before the
  // members are destroyed, so ordner is still valid.
  ~BenchVeranstaltung() {
    std::error_code ignoriert;
    std::filesystem::remove_all(ordner, ignoriert);
  }
};

// Needs the migrated, still empty tables, since it assigns the ids itself, starting at 1. One
// transaction holds all rows, which spares a commit per insert.
inline void fuelle_veranstaltung(kadu_daten::Verbindung& db, int teilnehmer) {
  using kadu_daten::SqlNull;
  using kadu_daten::SqlWert;
  auto t = pruefe(kadu_daten::Transaktion::beginne(db), "begin");
  const char* kategorien[] = {"SPRINT", "SPRUNG", "WURF", "AUSDAUER"};
  const char* namen[] = {"Sprint", "Weitsprung", "Wurf", "Ausdauer"};
  const char* kennwerte[] = {"50m", "", "200g", "800m"};
  // Vier Disziplinen je Geschlecht; je Disziplin und Klasse eine abgeschlossene Riege.
  constexpr int Klassen = 12;
  for (int d = 0; d < 8; ++d) {
    const int k = d % 4;
    // Without a column list the values depend on the column order of the table. Sprint and
    // Ausdauer (k 0 and 3) are times, where smaller is better; the jump (k 1) gets NULL instead of
    // a Kennwert.
    pruefe(kadu_daten::fuehre_sql_aus(
               db, "INSERT INTO disziplin VALUES (?1, ?2, ?3, ?4, 'punkte', ?5, ?6, ?7, 8, 20)",
               {SqlWert{std::int64_t{d + 1}}, SqlWert{"d" + std::to_string(d)}, SqlWert{namen[k]},
                SqlWert{kategorien[k]}, SqlWert{k == 0 || k == 3 ? "KLEINER_IST_BESSER" : "GROESSER_IST_BESSER"},
                k == 1 ? SqlWert{SqlNull{}} : SqlWert{kennwerte[k]}, SqlWert{d < 4 ? "W" : "M"}}),
           "disziplin");
    for (int c = 0; c < Klassen; ++c) {
      // The id d * 12 + c + 1 runs from 1 to 96 without gaps. The teilnahme rows below compute it
      // again by the same formula, so both places must change together.
      pruefe(kadu_daten::fuehre_sql_aus(db, "INSERT INTO riege VALUES (?1, ?2, ?3, NULL, ?1, 1)",
                                        {SqlWert{std::int64_t{d * Klassen + c + 1}}, SqlWert{std::int64_t{d + 1}},
                                         SqlWert{"k" + std::to_string(c)}}),
             "riege");
    }
  }
  const char* vornamen[] = {"Anna", "Ben", "Cem", "Dana", "Émile", "Fritz", "Gül", "Hanno"};
  const char* nachnamen[] = {"Müller", "Schmidt", "Öztürk", "Weiß", "Nguyen", "Brandt", "Keller"};
  std::int64_t teilnahme_id = 1;
  for (int s = 0; s < teilnehmer; ++s) {
    const bool maennlich = s % 2 == 1;
    const int c = s % Klassen;
    // Two groups per level: c = 0 gives "5a", c = 1 gives "5b", c = 11 gives "10b".
    const std::string klasse = std::to_string(5 + c / 2) + (c % 2 == 0 ? "a" : "b");
    pruefe(kadu_daten::fuehre_sql_aus(
               db, "INSERT INTO schueler VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, NULL, ?1)",
               {SqlWert{std::int64_t{s + 1}}, SqlWert{std::string(vornamen[s % 8]) + std::to_string(s)},
                SqlWert{nachnamen[s % 7]}, SqlWert{klasse}, SqlWert{maennlich ? "M" : "W"},
                SqlWert{std::int64_t{2010 + s % 6}}, s % 20 == 0 ? SqlWert{"A1"} : SqlWert{SqlNull{}}}),
           "schueler");
    for (int j = 0; j < 4; ++j) {
      // Picks the disciplines of the participant's own sex: 0 to 3 for W, 4 to 7 for M. For s = 1
      // and j = 0, d is 4 and c is 1, which leads to riege 50.
      const int d = (maennlich ? 4 : 0) + j;
      const bool ohne_wert = (s * 4 + j) % 10 == 0;
      // Spreads the values from 5.0 to 13.9: s = 1 and j = 2 give 33, so 8.3. The points below run
      // from 150 to 399, here 150 + 45 = 195.
      const double leistung = 5.0 + static_cast<double>((s * 7 + j * 13) % 90) / 10.0;
      pruefe(kadu_daten::fuehre_sql_aus(
                 db,
                 "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, punkte) VALUES (?1, ?2, ?3, ?4, ?5)",
                 {SqlWert{teilnahme_id++}, SqlWert{std::int64_t{s + 1}}, SqlWert{std::int64_t{d * Klassen + c + 1}},
                  ohne_wert ? SqlWert{SqlNull{}} : SqlWert{leistung},
                  ohne_wert ? SqlWert{SqlNull{}} : SqlWert{std::int64_t{150 + (s * 11 + j * 17) % 250}}}),
             "teilnahme");
    }
  }
  pruefe(t.commit(), "commit");
}

// Ein neuer Datenordner unter /tmp mit der aktiven Veranstaltung und ihren Teilnehmern.
inline std::unique_ptr<BenchVeranstaltung> neue_veranstaltung(int teilnehmer) {
  // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards it
  // holds the real folder name, used twice below.
  char muster[] = "/tmp/kadu-auswertung-bench-XXXXXX";
  if (::mkdtemp(muster) == nullptr) abbruch("kein temporaerer Ordner");
  auto ablage = kadu_daten::erstelle_datenablage(muster, Schluessel, kadu_daten::systemuhr());
  const kadu_daten::Formularwert werte[] = {{"veranstaltungsname", "Bench"}, {"datum", "2026-06-14"}};
  auto eintrag = pruefe(kadu_daten::lege_veranstaltung_an(ablage, werte, kadu_daten::Aktivierung::Ja), "anlegen");
  auto pfade = pruefe(kadu_daten::veranstaltungs_pfade(ablage, eintrag["id"].get<std::string>()), "pfade");
  {
    // The block ends the life of this connection before ablage and pfade are moved into the
    // result; users open their own.
    auto db = pruefe(kadu_daten::oeffne_datenbank(pfade.datenbank, Schluessel), "oeffnen");
    pruefe(kadu_daten::migriere_schema(db, kadu_daten::ohne_fortschritt), "migrieren");
    fuelle_veranstaltung(db, teilnehmer);
  }
  return std::unique_ptr<BenchVeranstaltung>(
      new BenchVeranstaltung{muster, std::move(ablage), std::move(pfade)});
}

}  // namespace bench
