/*
 * Gives tests a database fixture that writes rows with plain SQL and reads groups back through
 * lade_riegen and lade_teilnahmen, in small types that compare directly with expected values.
 * Everything runs on the one connection from db(). Counting number writes has an order: create the
 * counter first, then run the operation, then read the count.
 */
#pragma once

#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

#include "db_hilfen.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kadu_test {

// Eine Datenbank, in die Tests Disziplinen und Teilnehmer legen und aus der sie
// die gebildeten Riegen als (Disziplin, Schluessel, Nummer) lesen.
class MitRiegen : public MitDatenbank {
 protected:
  // The INSERT names no columns, so the values must follow the table's column order. A failed
  // ASSERT_TRUE leaves this helper, not the calling test, which runs on without the row.
  void disziplin(std::int64_t id, std::string_view name, std::string_view kategorie, std::string_view geschlecht,
                 std::int64_t von, std::int64_t bis, std::optional<std::string> kennwert = std::nullopt) {
    using kadu_daten::SqlWert;
    // No kennwert is stored as NULL, while an empty string stays a text; the two are different
    // rows for a test.
    const SqlWert kennwert_wert = kennwert ? SqlWert{*kennwert} : SqlWert{kadu_daten::SqlNull{}};
    auto lauf = kadu_daten::fuehre_sql_aus(
        db(), "INSERT INTO disziplin VALUES (?1, ?2, ?3, ?4, 'm', 'GROESSER_IST_BESSER', ?5, ?6, ?7, ?8)",
        {SqlWert{id}, SqlWert{"d" + std::to_string(id)}, SqlWert{std::string(name)}, SqlWert{std::string(kategorie)},
         kennwert_wert, SqlWert{std::string(geschlecht)}, SqlWert{von}, SqlWert{bis}});
    ASSERT_TRUE(lauf) << lauf.error().text();
  }
  void schueler(std::int64_t id, std::string_view nachname, std::string_view klasse, std::string_view geschlecht,
                std::int64_t geburtsjahr, std::optional<std::string> behinderung = std::nullopt) {
    using kadu_daten::SqlWert;
    // Despite its name, klasse_wert carries behinderung and is bound to ?6; the school class goes
    // to ?3.
    const SqlWert klasse_wert = behinderung ? SqlWert{*behinderung} : SqlWert{kadu_daten::SqlNull{}};
    auto lauf = kadu_daten::fuehre_sql_aus(
        db(), "INSERT INTO schueler VALUES (?1, 'V', ?2, ?3, ?4, ?5, 0, ?6, NULL, 0)",
        {SqlWert{id}, SqlWert{std::string(nachname)}, SqlWert{std::string(klasse)}, SqlWert{std::string(geschlecht)},
         SqlWert{geburtsjahr}, klasse_wert});
    ASSERT_TRUE(lauf) << lauf.error().text();
  }

  // The row id is left out, so expected lists do not depend on generated ids.
  struct RiegeKurz {
    std::int64_t disziplin_id;
    std::string klasse;
    std::int64_t nummer;
    bool operator==(const RiegeKurz&) const = default;
  };
  // Alle Riegen nach ihrer Nummer.
  std::vector<RiegeKurz> riegen_nach_nummer() {
    auto riegen = kadu_daten::lade_riegen(db());
    // EXPECT_TRUE is needed because ASSERT_TRUE cannot be used in a function that returns a value;
    // after a load error the list is simply empty.
    EXPECT_TRUE(riegen);
    std::vector<RiegeKurz> kurz;
    for (const auto& r : riegen.value_or(std::vector<kadu_daten::Riege>{})) {
      kurz.push_back({r.disziplin_id, r.klasse, r.nummer});
    }
    // std::sort is not stable, so groups sharing a number have no fixed order here.
    std::sort(kurz.begin(), kurz.end(), [](const RiegeKurz& a, const RiegeKurz& b) { return a.nummer < b.nummer; });
    return kurz;
  }
  // Je Teilnahme (Teilnehmer, Disziplin, Schluessel der Riege), sortiert.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> zuordnungen() {
    auto riegen = kadu_daten::lade_riegen(db());
    auto teilnahmen = kadu_daten::lade_teilnahmen(db());
    EXPECT_TRUE(riegen && teilnahmen);
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> liste;
    if (!riegen || !teilnahmen) return liste;
    // Joins by comparing each pair; a participation whose riege_id matches no group yields no
    // tuple.
    for (const auto& t : *teilnahmen) {
      for (const auto& r : *riegen) {
        if (r.id == t.riege_id) liste.emplace_back(t.schueler_id, r.disziplin_id, r.klasse);
      }
    }
    std::sort(liste.begin(), liste.end());
    return liste;
  }
  // Zaehlt jedes Schreiben einer Riegennummer, auch wenn der Wert gleich bleibt.
  void zaehle_nummernschreibungen() {
    // Temporary objects belong to this connection, and a second call on it would fail because the
    // table exists. Inserting a group with a number is not counted, since the trigger reacts to
    // updates.
    sql("CREATE TEMP TABLE nummer_geschrieben (riege_id INTEGER)");
    sql("CREATE TEMP TRIGGER nummer_zaehlen AFTER UPDATE OF nummer ON main.riege "
        "BEGIN INSERT INTO nummer_geschrieben VALUES (NEW.id); END");
  }
  std::int64_t nummernschreibungen() { return zahl("SELECT COUNT(*) FROM temp.nummer_geschrieben"); }
};

}  // namespace kadu_test
