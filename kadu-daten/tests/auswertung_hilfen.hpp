/*
 * Gives each test a freshly created active event with a migrated, encrypted database and short
 * helpers that fill its tables. Setup builds the storage, creates the event through it and then
 * opens the database at the path the storage reports, so rows written here land where the code
 * under test reads. The row helpers paste their arguments into SQL text and run it over the one
 * shared connection. The evaluation helper reads the participants back, takes the competition year
 * from the stored event and hands both to the evaluation. Helpers that return a value record a
 * failed read as a test failure and carry on with an empty result.
 */
#pragma once

// Eine aktive Veranstaltung mit echter verschluesselter Datenbank fuer die Tests der
// Auswertung, Bestenlisten und Ausfuhr; Zeilen mit festen ids ueber rohes SQL.

#include "kadu-daten/auswertung/auswertung.hpp"
#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "testhilfen/datenbank.hpp"

#include "test_hilfen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_test {

class MitVeranstaltung : public TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    // Die Uhr steht im Jahr 2030: das Alter muss aus dem Datum der Veranstaltung kommen.
    ablage_ = kadu_daten::erstelle_datenablage(ordner(), testhilfen::SchluesselA, uhr_.uhr());
    // The clock is moved before the event is created. Someone born in 2014 is 12 by the event
    // date, but would be 16 by this clock, so an age taken from the wrong source shifts the
    // results.
    uhr_.stelle(zeit(2030, 6, 27, 9, 5, 3));
    const kadu_daten::Formularwert werte[] = {{"veranstaltungsname", "Sportfest"}, {"datum", "14.06.2026"}};
    auto eintrag = kadu_daten::lege_veranstaltung_an(ablage_, werte, kadu_daten::Aktivierung::Ja);
    ASSERT_TRUE(eintrag) << eintrag.error().text();
    pfade_ = *kadu_daten::veranstaltungs_pfade(ablage_, (*eintrag)["id"].get<std::string>());
    auto db = testhilfen::migrierte_datenbank(pfade_.datenbank, testhilfen::SchluesselA);
    ASSERT_TRUE(db) << db.error().text();
    db_.emplace(std::move(*db));
  }
  void TearDown() override {
    // The connection goes before the base class tears down, so no database handle is open on the
    // folder by then.
    db_.reset();
    TempOrdner::TearDown();
  }

  // Valid between SetUp and TearDown; outside that span the optional is empty and must not be
  // dereferenced.
  kadu_daten::Verbindung& db() { return *db_; }
  const kadu_daten::Datenablage& ablage() const { return ablage_; }
  const kadu_daten::VeranstaltungsPfade& pfade() const { return pfade_; }
  // Die Veranstaltung, jetzt gelesen: wie sie eine Anfrage saehe.
  kadu_daten::Veranstaltung veranstaltung() const {
    auto v = kadu_daten::lade_aktive_veranstaltung(ablage_);
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    // On failure the caller gets a default event after the failure has been recorded, so the test
    // goes on without dereferencing an error.
    return v.value_or(kadu_daten::Veranstaltung{});
  }
  kadu_daten::Wertungsgrundlage grundlage(const kadu_kern::Wertungsmodus& modus) const {
    // Loads the event anew on each call, so a change to the event between two evaluations is
    // picked up.
    return {modus, veranstaltung().wettkampfjahr};
  }

  void sql(std::string_view text) {
    auto lauf = db().fuehre_aus(text);
    // ASSERT leaves just this helper, not the calling test: after a failed statement the test runs
    // on with the row missing.
    ASSERT_TRUE(lauf) << text << ": " << lauf.error().text();
  }

  // Kategorie und Richtung wie gespeichert ("SPRINT", "KLEINER_IST_BESSER").
  void disziplin(std::int64_t id, std::string_view name, std::string_view kategorie,
                 std::optional<std::string_view> kennwert = std::nullopt, std::string_view geschlecht = "W",
                 std::string_view richtung = "GROESSER_IST_BESSER", std::string_view einheit = "punkte",
                 std::string_view config_key = "") {
    // Without an explicit key the id supplies one, so id 3 becomes 'd3' and disciplines with
    // different ids do not share a key.
    const std::string schluessel = config_key.empty() ? "d" + std::to_string(id) : std::string(config_key);
    // The values are positional and have to follow the column order of the table. Text is put
    // between quotes unescaped, so arguments must not contain a single quote. A missing kennwert
    // becomes an unquoted NULL.
    sql("INSERT INTO disziplin VALUES (" + std::to_string(id) + ", '" + schluessel + "', '" + std::string(name) +
        "', '" + std::string(kategorie) + "', '" + std::string(einheit) + "', '" + std::string(richtung) + "', " +
        (kennwert ? "'" + std::string(*kennwert) + "'" : std::string("NULL")) + ", '" + std::string(geschlecht) +
        "', 1, 99)");
  }
  // behinderung and nur_zwei are SQL fragments and go in as they are: a class needs its own
  // quotes, as in "'A1'", while NULL, 0 and 1 stand bare. The other text arguments get their
  // quotes here.
  void schueler(std::int64_t id, std::string_view klasse, std::string_view geschlecht, std::int64_t geburtsjahr,
                std::string_view behinderung = "NULL", std::string_view nur_zwei = "NULL",
                std::string_view nachname = "", std::string_view vorname = "V", bool divers = false) {
    const std::string name = nachname.empty() ? "N" + std::to_string(id) : std::string(nachname);
    sql("INSERT INTO schueler VALUES (" + std::to_string(id) + ", '" + std::string(vorname) + "', '" + name +
        "', '" + std::string(klasse) + "', '" + std::string(geschlecht) + "', " + std::to_string(geburtsjahr) +
        ", " + (divers ? "1" : "0") + ", " + std::string(behinderung) + ", " + std::string(nur_zwei) + ", " +
        std::to_string(id) + ")");
  }
  void riege(std::int64_t id, std::int64_t disziplin_id, std::int64_t nummer, bool abgeschlossen = false) {
    sql("INSERT INTO riege VALUES (" + std::to_string(id) + ", " + std::to_string(disziplin_id) + ", 'r" +
        std::to_string(id) + "', NULL, " + std::to_string(nummer) + ", " + (abgeschlossen ? "1" : "0") + ")");
  }
  // Werte als SQL-Text ("NULL", "8.5", "320").
  void teilnahme(std::int64_t id, std::int64_t schueler_id, std::int64_t riege_id, std::string_view leistung,
                 std::string_view punkte = "NULL", std::string_view ohne_prothese = "NULL") {
    // The columns are named because their order differs from the parameters: punkte comes before
    // ohne_prothese in the call, but last in the statement.
    sql("INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, ohne_sportprothese, punkte) VALUES (" +
        std::to_string(id) + ", " + std::to_string(schueler_id) + ", " + std::to_string(riege_id) + ", " +
        std::string(leistung) + ", " + std::string(ohne_prothese) + ", " + std::string(punkte) + ")");
  }

  std::vector<kadu_daten::Schueler> alle() {
    auto s = kadu_daten::lade_schueler_sortiert(db());
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return s.value_or(std::vector<kadu_daten::Schueler>{});
  }
  // Without teil every stored pupil is evaluated. An empty vector is still a given value and means
  // nobody.
  kadu_kern::Auswertung auswerten(kadu_kern::Wertungssystem system = kadu_kern::Wertungssystem::wettkampf,
                                  std::optional<std::vector<kadu_daten::Schueler>> teil = {}) {
    const kadu_kern::Wertungsmodus modus{.sprint_messgenauigkeit = "zehntel", .wertungssystem = system};
    const auto schueler = teil ? *teil : alle();
    auto a = kadu_daten::auswertung_berechnen(db(), grundlage(modus), schueler);
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    return a.value_or(kadu_kern::Auswertung{});
  }

 private:
  StellbareUhr uhr_;
  kadu_daten::Datenablage ablage_;
  kadu_daten::VeranstaltungsPfade pfade_;
  std::optional<kadu_daten::Verbindung> db_;
};

}  // namespace kadu_test
