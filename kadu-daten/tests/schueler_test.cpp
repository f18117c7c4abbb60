/*
 * Runs loading, searching, counting, deleting and numbering of pupils against a test database and
 * compares the results with known rows. Rows get in by two ways: neu fills the regular schema,
 * while lose_tabelle swaps in an untyped table that takes values the reader has to reject. The
 * tests read back through the loading functions or with plain SQL, so a write is judged by what
 * the table holds afterwards. Errors are told apart by kind: Wert for a readable but unknown
 * value, Sqlite for a cell of the wrong storage type.
 */
#include "kadu-daten/datenbank/schueler.hpp"

#include "db_hilfen.hpp"

namespace kadu_daten {
namespace {

using kadu_kern::Geschlecht;

class SchuelerStore : public kadu_test::MitDatenbank {
 protected:
  // Sex 'W', birth year 2014 and divers 0 are fixed and behinderungsklasse is left out, so
  // GleicheIdentitaet can rebuild the same person field by field. A nummer of 0 stands for a pupil
  // without a number, which NummernNachKlasseUndNamen relies on.
  void neu(std::int64_t id, std::string_view vorname, std::string_view nachname, std::string_view klasse,
           std::int64_t nummer = 0) {
    ASSERT_TRUE(fuehre_sql_aus(db(),
                               "INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                               "nummer) VALUES (?1, ?2, ?3, ?4, 'W', 2014, 0, ?5)",
                               {SqlWert{id}, SqlWert{std::string(vorname)}, SqlWert{std::string(nachname)},
                                SqlWert{std::string(klasse)}, SqlWert{nummer}}));
  }
  // Eine Tabelle ohne Typen und Regeln, damit auch falsch gespeicherte Werte hineinpassen.
  void lose_tabelle() {
    // teilnahme holds schueler_id, so it goes before the table it points to. Columns declared
    // without a type convert nothing in SQLite: '2014' stays text and 2014.0 stays a float, which
    // the storage errors below need.
    sql("DROP TABLE teilnahme");
    sql("DROP TABLE schueler");
    sql("CREATE TABLE schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, behinderungsklasse, "
        "nur_zwei_disziplinen_moeglich, nummer)");
  }
};

TEST_F(SchuelerStore, GeschlechtUndBehinderungsklasseStreng) {
  lose_tabelle();
  struct Fall {
    std::string geschlecht;
    std::string behinderung;  // SQL-Ausdruck
    std::optional<Geschlecht> erwartet_geschlecht;
    std::optional<std::uint8_t> erwartet_klasse;
    std::string fehlertext;  // leer: kein Fehler
  };
  // Sex is accepted as 'w' and as 'W', but the class has to match in case: 'A1' gives 0 and 'E'
  // gives 11, while 'a1' is an error. NULL means no class and loads as nullopt, whereas an empty
  // string counts as an unknown value. "WM" fails although each letter is valid alone, so the
  // whole text is compared.
  const Fall faelle[] = {
      {"w", "NULL", Geschlecht::weiblich, std::nullopt, ""},
      {"M", "'A1'", Geschlecht::maennlich, 0, ""},
      {"W", "'E'", Geschlecht::weiblich, 11, ""},
      {"X", "NULL", {}, {}, "Unerwarteter Wert \"X\" in schueler.geschlecht"},
      {"", "NULL", {}, {}, "Unerwarteter Wert \"\" in schueler.geschlecht"},
      {"WM", "NULL", {}, {}, "Unerwarteter Wert \"WM\" in schueler.geschlecht"},
      {"w", "'a1'", {}, {}, "Unerwarteter Wert \"a1\" in schueler.behinderungsklasse"},
      {"w", "''", {}, {}, "Unerwarteter Wert \"\" in schueler.behinderungsklasse"},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.geschlecht + " " + fall.behinderung);
    sql("DELETE FROM schueler");
    // geschlecht is put in quotes here and behinderung is not, because the latter must be able to
    // be the bare keyword NULL.
    sql("INSERT INTO schueler VALUES (1, 'A', 'B', '5a', '" + fall.geschlecht + "', 2014, 0, " + fall.behinderung +
        ", NULL, 0)");
    auto liste = lade_schueler(db());
    if (!fall.fehlertext.empty()) {
      ASSERT_FALSE(liste);
      EXPECT_EQ(liste.error().art(), DatenFehlerArt::Wert);
      EXPECT_EQ(liste.error().text(), fall.fehlertext);
      continue;
    }
    ASSERT_TRUE(liste);
    ASSERT_EQ(liste->size(), 1u);
    EXPECT_EQ(liste->front().geschlecht, fall.erwartet_geschlecht);
    EXPECT_EQ(liste->front().behinderungsklasse, fall.erwartet_klasse);
    EXPECT_EQ(liste->front().nur_zwei_disziplinen_moeglich, std::nullopt);
  }
}

// Row 2 carries one defect per round: NULL in divers, NULL in nummer, a text year, a float year, a
// byte that is not valid UTF-8, and text in a flag. finde_schueler is asked for id 1 and still
// reports Sqlite, so it reads beyond the row it wants.
TEST_F(SchuelerStore, UnlesbareZeileLaesstJedeSucheScheitern) {
  lose_tabelle();
  // Die erste Zeile hat ein falsches Geschlecht, die zweite einen Speicherfehler.
  // Speicherfehler irgendwo gehen den Wertfehlern vor: erst wird alles gelesen.
  for (const std::string_view zeile2 : {"(2, 'C', 'D', '5a', 'W', 2014, NULL, NULL, NULL, 0)",
                                   "(2, 'C', 'D', '5a', 'W', 2014, 0, NULL, NULL, NULL)",
                                   "(2, 'C', 'D', '5a', 'W', '2014', 0, NULL, NULL, 0)",
                                   "(2, 'C', 'D', '5a', 'W', 2014.0, 0, NULL, NULL, 0)",
                                   "(2, CAST(X'FF' AS TEXT), 'D', '5a', 'W', 2014, 0, NULL, NULL, 0)",
                                   "(2, 'C', 'D', '5a', 'W', 2014, 0, NULL, 'ja', 0)"}) {
    SCOPED_TRACE(zeile2);
    sql("DELETE FROM schueler");
    sql("INSERT INTO schueler VALUES (1, 'A', 'B', '5a', 'X', 2014, 0, NULL, NULL, 0), " + std::string(zeile2));
    // Success maps to an empty optional, which does not equal Sqlite. An unexpected success
    // therefore fails the comparison instead of calling error() on a result that has none.
    auto art = [](const auto& ergebnis) { return ergebnis ? std::optional<DatenFehlerArt>() : ergebnis.error().art(); };
    EXPECT_EQ(art(lade_schueler(db())), DatenFehlerArt::Sqlite);
    EXPECT_EQ(art(finde_schueler(db(), 1)), DatenFehlerArt::Sqlite);
    EXPECT_EQ(art(vergebe_nummern(db())), DatenFehlerArt::Sqlite);
  }
  sql("DROP TABLE schueler");
  sql("CREATE TABLE schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, behinderungsklasse, "
      "nur_zwei_disziplinen_moeglich)");
  // The values in this row are all valid, so the error can come from the missing nummer column
  // alone.
  sql("INSERT INTO schueler VALUES (1, 'A', 'B', '5a', 'W', 2014, 0, NULL, NULL)");
  auto ohne_nummer = lade_schueler(db());
  ASSERT_FALSE(ohne_nummer);
  EXPECT_EQ(ohne_nummer.error().text(), "Datenbankfehler: Spalte nicht gefunden: nummer");
}

TEST_F(SchuelerStore, LadenFindenZaehlen) {
  EXPECT_EQ(lade_schueler(db()).value().size(), 0u);
  EXPECT_EQ(zaehle_schueler(db()).value_or(-1), 0);
  // Id 2 goes in before id 1, so front() being 1 shows that the list does not follow the order of
  // insertion.
  neu(2, "Ada", "Abel", "5a");
  neu(1, "Ben", "Berg", "5b", 4);
  auto liste = lade_schueler(db());
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 2u);
  EXPECT_EQ(liste->front().id, 1);
  EXPECT_EQ(liste->front().nummer, 4);
  EXPECT_EQ(finde_schueler(db(), 2).value()->vorname, "Ada");
  // An unknown id is a success with an empty optional inside, not an error.
  EXPECT_EQ(finde_schueler(db(), 3).value(), std::nullopt);
  EXPECT_EQ(zaehle_schueler(db()).value_or(-1), 2);
}

TEST_F(SchuelerStore, GleicheIdentitaet) {
  neu(1, "Ada", "Abel", "5a");
  const Schuelerdaten ada{.vorname = "Ada",
                          .nachname = "Abel",
                          .klasse = "5a",
                          .geschlecht = Geschlecht::weiblich,
                          .geburtsjahr = 2014,
                          .divers = false,
                          .behinderungsklasse = std::nullopt,
                          .nur_zwei_disziplinen_moeglich = std::nullopt};
  // The third argument leaves out one id, so a pupil can be compared with the others without
  // matching itself: with 1 the sole match drops out, with 2 it stays.
  EXPECT_EQ(zaehle_gleiche_schueler(db(), ada, std::nullopt).value(), true);
  EXPECT_EQ(zaehle_gleiche_schueler(db(), ada, 1).value(), false);
  EXPECT_EQ(zaehle_gleiche_schueler(db(), ada, 2).value(), true);
  Schuelerdaten anders = ada;
  // Names are compared with case, so "ada" is another person than "Ada". A birth year one off is
  // enough to differ as well.
  anders.vorname = "ada";
  EXPECT_EQ(zaehle_gleiche_schueler(db(), anders, std::nullopt).value(), false);
  anders = ada;
  anders.geburtsjahr = 2015;
  EXPECT_EQ(zaehle_gleiche_schueler(db(), anders, std::nullopt).value(), false);
}

TEST_F(SchuelerStore, LoeschenNimmtDieTeilnahmenMit) {
  neu(1, "Ada", "Abel", "5a");
  neu(2, "Ben", "Berg", "5a");
  sql("INSERT INTO disziplin VALUES (1, 'k', 'n', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'W', 8, 12)");
  sql("INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0)");
  // These rows come last because they point to riege 1 and to pupils that must exist by then.
  // Pupil 2 shares the riege, so the final count of 1 shows that the deletion spares the rows of
  // others.
  sql("INSERT INTO teilnahme (schueler_id, riege_id) VALUES (1, 1), (2, 1)");
  ASSERT_TRUE(loesche_schueler(db(), 1));
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = 1"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 1);
  // Deleting an id that does not exist succeeds, and no transaction is left open on the
  // connection.
  EXPECT_TRUE(loesche_schueler(db(), 99));
  EXPECT_FALSE(db().in_transaktion());
}

TEST_F(SchuelerStore, NummernNachKlasseUndNamen) {
  EXPECT_EQ(vergebe_nummern(db()).value_or(-1), 0);
  neu(1, "Alt", "Drei", "7a", 3);
  neu(2, "Alt", "Sieben", "7a", 7);
  neu(3, "Zoe", "Zehn", "10a");
  neu(4, "Bea", "Fuenf", "5b");
  // Gefaltet: "Ölze" ordnet wie "olze", vor "Ott" (als Bytes stuende es dahinter).
  neu(5, "Udo", "Ott", "5b");
  neu(6, "Ida", "Ölze", "5b");
  // Numbering goes on from the highest number in use, 7, and leaves the gaps below it alone. Class
  // 5b comes before 10a, so the year counts as a number and not as text: Fuenf gets 8, Ölze 9, Ott
  // 10, Zehn 11. The list is in id order, hence 3, 7, 11, 8, 10, 9.
  EXPECT_EQ(vergebe_nummern(db()).value_or(-1), 4);
  auto liste = lade_schueler(db()).value();
  std::vector<std::int64_t> nummern;
  for (const Schueler& s : liste) nummern.push_back(s.nummer);
  EXPECT_EQ(nummern, (std::vector<std::int64_t>{3, 7, 11, 8, 10, 9}));
  // A second run finds no pupil with 0 and assigns nothing, so the call can be repeated.
  EXPECT_EQ(vergebe_nummern(db()).value_or(-1), 0);
}

}  // namespace
}  // namespace kadu_daten
