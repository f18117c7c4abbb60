/*
 * Fills the tables with raw SQL and checks what the loading functions make of the rows: strict
 * enum texts, sort order, NULL values and wrongly typed columns. The last two tests cover
 * resetting the results, once completely and once with a forced failure that must leave the rows
 * as they were. Rows go in from parent to child, disziplin before riege and both riege and
 * schueler before teilnahme, because a participation refers to the other rows by id.
 */
#include "kadu-daten/datenbank/teilnahmen.hpp"

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"

#include "db_hilfen.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {
namespace {

using kadu_kern::Kategorie;
using kadu_kern::Messmethode;
using kadu_kern::Wertungsrichtung;

class Tabellen : public kadu_test::MitDatenbank {
 protected:
  void disziplin(std::int64_t id, std::string_view name, std::string_view kategorie = "SPRINT",
                 std::string_view richtung = "KLEINER_IST_BESSER", std::string_view geschlecht = "W") {
    ASSERT_TRUE(fuehre_sql_aus(db(),
                               "INSERT INTO disziplin VALUES (?1, ?2, ?3, ?4, 's', ?5, NULL, ?6, 8, 12)",
                               {SqlWert{id}, SqlWert{"key_" + std::to_string(id)}, SqlWert{std::string(name)},
                                SqlWert{std::string(kategorie)}, SqlWert{std::string(richtung)},
                                SqlWert{std::string(geschlecht)}}));
  }
  void riege(std::int64_t id, std::int64_t disziplin_id, std::string_view klasse) {
    // ?1 is used twice, so nummer equals the id. The final 1 marks the group as closed, which the
    // reset tests rely on to see whether it was reopened.
    ASSERT_TRUE(fuehre_sql_aus(db(), "INSERT INTO riege VALUES (?1, ?2, ?3, NULL, ?1, 1)",
                               {SqlWert{id}, SqlWert{disziplin_id}, SqlWert{std::string(klasse)}}));
  }
  void schueler(std::int64_t id) {
    ASSERT_TRUE(fuehre_sql_aus(db(), "INSERT INTO schueler VALUES (?1, 'V', ?2, '5a', 'W', 2014, 0, NULL, NULL, 0)",
                               {SqlWert{id}, SqlWert{"N" + std::to_string(id)}}));
  }
};

TEST_F(Tabellen, DisziplinenLesenAufzaehlungenStreng) {
  struct Fall {
    std::string kategorie, richtung, geschlecht;
    std::string fehlertext;  // leer: kein Fehler
  };
  // Texts wholly in upper or lower case are accepted, mixed case and hyphens are not. The last row
  // has two bad values, LAUF and x, and expects the category to be the one reported.
  const Fall faelle[] = {
      {"SPRINT", "KLEINER_IST_BESSER", "W", ""},
      {"sprint", "kleiner_ist_besser", "m", ""},
      {"Sprint", "KLEINER_IST_BESSER", "W", "Unerwarteter Wert \"Sprint\" in disziplin.kategorie"},
      {"WURF", "Kleiner_ist_besser", "W", "Unerwarteter Wert \"Kleiner_ist_besser\" in disziplin.wertungsrichtung"},
      {"WURF", "GROESSER-IST-BESSER", "W", "Unerwarteter Wert \"GROESSER-IST-BESSER\" in disziplin.wertungsrichtung"},
      {"WURF", "GROESSER_IST_BESSER", "x", "Unerwarteter Wert \"x\" in disziplin.geschlecht"},
      {"LAUF", "GROESSER_IST_BESSER", "x", "Unerwarteter Wert \"LAUF\" in disziplin.kategorie"},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.kategorie + " " + fall.richtung + " " + fall.geschlecht);
    // Each case inserts id 1 again, so the previous row has to go first.
    sql("DELETE FROM disziplin");
    disziplin(1, "50 m", fall.kategorie, fall.richtung, fall.geschlecht);
    auto liste = lade_disziplinen(db(), DisziplinenNachId);
    if (!fall.fehlertext.empty()) {
      ASSERT_FALSE(liste);
      EXPECT_EQ(liste.error().art(), DatenFehlerArt::Wert);
      EXPECT_EQ(liste.error().text(), fall.fehlertext);
      continue;
    }
    ASSERT_TRUE(liste) << liste.error().text();
    ASSERT_EQ(liste->size(), 1u);
    EXPECT_EQ(liste->front().kategorie, Kategorie::sprint);
    EXPECT_EQ(liste->front().wertungsrichtung, Wertungsrichtung::kleiner_ist_besser);
    EXPECT_EQ(liste->front().kennwert, std::nullopt);
  }
}

TEST_F(Tabellen, DisziplinenInDerReihenfolgeDerAbfrage) {
  disziplin(1, "Weitsprung", "SPRUNG");
  disziplin(2, "Ballwurf", "WURF");
  disziplin(3, "50 m", "SPRINT", "KLEINER_IST_BESSER", "M");
  disziplin(4, "50 m", "SPRINT");
  std::vector<std::int64_t> ids;
  const auto liste = lade_disziplinen(db(), DisziplinenFuerVerwaltung);
  ASSERT_TRUE(liste);
  for (const Disziplin& d : *liste) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 4, 1, 2}));  // Texte wie gespeichert: SPRINT, SPRUNG, WURF

  // The function receives only the SQL text, so ?1 has no value. That must be an error, not an
  // empty list that looks like a valid answer.
  auto mit_parameter = lade_disziplinen(db(), "SELECT * FROM disziplin WHERE id = ?1");
  ASSERT_FALSE(mit_parameter);
  EXPECT_EQ(mit_parameter.error().art(), DatenFehlerArt::Sqlite);
  EXPECT_EQ(lade_riegen(db()).value(), std::vector<Riege>{});
}

TEST_F(Tabellen, TeilnahmenLesenLeistungUndMessmethode) {
  disziplin(1, "50 m");
  riege(1, 1, "5a");
  schueler(1);
  // The integer 12 and the lower-case method are deliberate: they must come back as 12.0 and as
  // the enum value. Columns left out, such as platzpunkte, come back empty.
  sql("INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, messmethode, ohne_sportprothese, punkte) "
      "VALUES (1, 1, 1, 12, 'elektronisch', 1, 250)");
  auto liste = lade_teilnahmen(db());
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 1u);
  const Teilnahme& t = liste->front();
  EXPECT_EQ(t.leistung, std::optional<double>(12.0));
  EXPECT_EQ(t.messmethode, Messmethode::elektronisch);
  EXPECT_EQ(t.ohne_sportprothese, std::optional<bool>(true));
  EXPECT_EQ(t.punkte, std::optional<std::int64_t>(250));
  EXPECT_EQ(t.platzpunkte, std::nullopt);

  sql("UPDATE teilnahme SET messmethode = 'Manuell'");
  auto falsch = lade_teilnahmen(db());
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().text(), "Unerwarteter Wert \"Manuell\" in teilnahme.messmethode");

  // The method is valid again, so the error can only come from leistung. With its comma '12,5' is
  // not a number to SQLite and stays text in the column, which is reported as an Sqlite error, not
  // as a Wert error.
  sql("UPDATE teilnahme SET messmethode = 'MANUELL', leistung = '12,5'");
  auto als_text = lade_teilnahmen(db());
  ASSERT_FALSE(als_text);
  EXPECT_EQ(als_text.error().art(), DatenFehlerArt::Sqlite);

  auto riegen = lade_riegen(db());
  ASSERT_TRUE(riegen);
  EXPECT_EQ(riegen->front(), (Riege{.id = 1, .disziplin_id = 1, .klasse = "5a", .kriterien = std::nullopt,
                                    .nummer = 1, .abgeschlossen = true}));
}

TEST_F(Tabellen, TeilnahmenEinesSchuelersNachDisziplinUndGruppe) {
  disziplin(1, "Weitsprung");
  disziplin(2, "Sprint");
  disziplin(3, "Ballwurf");
  disziplin(4, "Sprint", "SPRINT", "KLEINER_IST_BESSER", "M");
  riege(1, 1, "5a");
  riege(2, 2, "5a");
  riege(3, 3, "5a");
  riege(4, 4, "5b");
  riege(5, 4, "5B");
  riege(6, 4, "5c");
  schueler(1);
  schueler(2);
  // Participation 5 belongs to the second student and must not appear in the list of the first.
  sql("INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (1, 1, 1), (2, 1, 4), (3, 1, 2), (4, 1, 3), "
      "(5, 2, 1), (6, 1, 5), (7, 1, 6)");
  // Eine Teilnahme, deren Riege fehlt, und eine, deren Riege keine Disziplin mehr hat.
  sql("PRAGMA foreign_keys = OFF");
  // With foreign keys off, participation 7 stays behind and points to a group that is gone.
  sql("DELETE FROM riege WHERE id = 6");
  // Discipline 99 does not exist, so participation 8 finds its group but no discipline.
  sql("INSERT INTO riege VALUES (7, 99, '5a', NULL, 7, 0)");
  sql("INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (8, 1, 7)");

  auto liste = teilnahmen_des_schuelers(db(), 1);
  ASSERT_TRUE(liste);
  std::vector<std::pair<std::string, std::string>> reihe;
  for (const TeilnahmeMitRiege& t : *liste) {
    EXPECT_EQ(t.teilnahme.riege_id, t.riege.id);
    EXPECT_EQ(t.riege.disziplin_id, t.disziplin.id);
    reihe.emplace_back(t.disziplin.name, t.riege.klasse);
  }
  // Sorted by discipline name, then class, in byte order: "5B" comes before "5a". The Sprint in 5a
  // belongs to discipline 2 and the other two to discipline 4, so equal names are merged
  // regardless of id. Participations 7 and 8 are left out without an error.
  EXPECT_EQ(reihe, (std::vector<std::pair<std::string, std::string>>{
                       {"Ballwurf", "5a"}, {"Sprint", "5B"}, {"Sprint", "5a"}, {"Sprint", "5b"}, {"Weitsprung", "5a"}}));
  // An unknown student gives an empty list, not an error.
  EXPECT_EQ(teilnahmen_des_schuelers(db(), 3).value().size(), 0u);
}

TEST_F(Tabellen, LeistungenZuruecksetzen) {
  // The fallback -1 keeps a failure apart from a successful reset that found no rows.
  EXPECT_EQ(setze_leistungen_zurueck(db()).value_or(-1), 0);
  disziplin(1, "50 m");
  riege(1, 1, "5a");
  schueler(1);
  schueler(2);
  sql("INSERT INTO teilnahme VALUES (1, 1, 1, 8.1, 'ELEKTRONISCH', 1, 300, 2, 5, '2026-06-27 09:05:03', 0), "
      "(2, 2, 1, NULL, 'MANUELL', NULL, NULL, NULL, NULL, NULL, 0)");
  ASSERT_TRUE(protokolliere_aenderung(db(), "2026-06-27 09:05:03", "ergebnis", "x", "Hauptrechner", std::nullopt,
                                      std::nullopt));

  // Both rows count, although the second had no result to clear.
  EXPECT_EQ(setze_leistungen_zurueck(db()).value_or(-1), 2);
  EXPECT_FALSE(db().in_transaktion());
  const Teilnahme t = lade_teilnahmen(db()).value().front();
  // Result, scores and time of entry are cleared, while the measuring method and the prosthesis
  // entry stay. The change counter goes from 0 to 1.
  EXPECT_EQ(t, (Teilnahme{.id = 1, .schueler_id = 1, .riege_id = 1, .leistung = std::nullopt,
                          .messmethode = Messmethode::elektronisch, .ohne_sportprothese = true,
                          .punkte = std::nullopt, .platzpunkte = std::nullopt, .gesamtpunktzahl = std::nullopt,
                          .erfasst_am = std::nullopt, .aenderung = 1}));
  // The helper created the group as closed, so one open group shows that the reset reopened it.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE abgeschlossen = 0"), 1);
  // The entry logged above is gone, so the reset empties the history too.
  EXPECT_EQ(zaehle_aenderungen(db()).value_or(-1), 0);
}

TEST_F(Tabellen, LeistungenZuruecksetzenIstEineTransaktion) {
  disziplin(1, "50 m");
  riege(1, 1, "5a");
  schueler(1);
  sql("INSERT INTO teilnahme (schueler_id, riege_id, leistung) VALUES (1, 1, 8.1)");
  // Ein Verlauf, der sich nicht leeren laesst, macht alles rueckgaengig.
  sql("CREATE TABLE aenderungsverlauf (id INTEGER PRIMARY KEY)");
  // RAISE(ABORT) undoes only the failing statement and leaves an open transaction open, so the
  // full rollback has to come from the function under test.
  sql("CREATE TRIGGER kein_leeren BEFORE DELETE ON aenderungsverlauf BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // SQLite fires the trigger once per deleted row; with an empty table the delete would succeed
  // and nothing would fail.
  sql("INSERT INTO aenderungsverlauf VALUES (1)");
  auto ergebnis = setze_leistungen_zurueck(db());
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().text(), "Datenbankfehler: gesperrt");
  EXPECT_FALSE(db().in_transaktion());
  // The result 8.1 is still there and the group is still closed, so no part of the reset survived
  // the failure.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL"), 1);
  EXPECT_EQ(zahl("SELECT abgeschlossen FROM riege"), 1);
}

}  // namespace
}  // namespace kadu_daten
