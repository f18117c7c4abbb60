/*
 * Exercises undoing entries of the change history from the bottom up: first comparing and reading
 * JSON snapshots, then inserting a JSON row into a table, then complete undo runs. For those runs
 * the fixture produces one entry for each of six kinds of change, and the tests undo them, damage
 * their snapshots or block the database. An entry counts as undone once rueckgaengig_am is set, so
 * several tests check after a refusal that it is still empty.
 */
#include "kadu-daten/verlauf/verlauf_rueckgaengig.hpp"

#include "verlauf_rueckgaengig_hilfen.hpp"

namespace kadu_daten {
namespace {

JsonWert json(std::string_view text) {
  auto wert = lies_json_text(text);
  EXPECT_TRUE(wert) << text;
  return wert.value_or(JsonWert());
}

TEST(SchnappschussJson, Gleichheit) {
  struct Fall {
    const char* a;
    const char* b;
    bool gleich;
  };
  const Fall faelle[] = {
      {"1", "1.0", false},  // eine Ganzzahl ist nie eine Gleitkommazahl
      {"12.0", "12.0", true},
      {"0.1", "0.10000000000000001", true},  // derselbe double
      {"5", "5", true},
      {"-5", "5", false},
      {"null", "false", false},
      {"\"1\"", "1", false},
      {"{\"a\":1,\"b\":[1,2]}", "{\"b\":[1,2],\"a\":1}", true},  // Reihenfolge der Mitglieder egal
      {"{\"a\":1}", "{\"a\":1,\"b\":null}", false},
      {"{\"a\":{\"x\":1.5}}", "{\"a\":{\"x\":1.5}}", true},
      {"[1,2]", "[2,1]", false},
      {"[{\"n\":1}]", "[{\"n\":1.0}]", false},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(std::string(fall.a) + " / " + fall.b);
    EXPECT_EQ(json_gleich(json(fall.a), json(fall.b)), fall.gleich);
    // The swapped call demands symmetry: for {"a":1} and {"a":1,"b":null}, a check that walks only
    // the members of the left side would see the difference in just one direction.
    EXPECT_EQ(json_gleich(json(fall.b), json(fall.a)), fall.gleich);
  }
  // Der Leser legt 5 ohne Vorzeichen ab, ein gebauter Wert mit: gleich.
  EXPECT_TRUE(json_gleich(json("5"), JsonWert(std::int64_t{5})));
  // 18446744073709551615 is 2^64-1 and has the same 64 bits as a signed -1, so a comparison that
  // merely casts one side would call them equal.
  EXPECT_FALSE(json_gleich(json("18446744073709551615"), JsonWert(std::int64_t{-1})));
}

TEST(SchnappschussJson, MitgliederUndSchuelerdaten) {
  const JsonWert zeile = json(
      "{\"i\":-3,\"f\":2.0,\"gross\":9223372036854775808,\"max\":9223372036854775807,\"t\":\"x\",\"n\":null}");
  EXPECT_EQ(ganzzahl_mitglied(zeile, "i"), -3);
  EXPECT_EQ(ganzzahl_mitglied(zeile, "max"), std::numeric_limits<std::int64_t>::max());
  // 2.0 stays a floating-point number although it is whole, and 9223372036854775808 is one more
  // than the largest int64; both give nullopt instead of being converted.
  for (const char* kein : {"f", "gross", "t", "n", "fehlt"}) EXPECT_EQ(ganzzahl_mitglied(zeile, kein), std::nullopt);
  EXPECT_EQ(ganzzahl_mitglied(json("[1]"), "0"), std::nullopt);
  EXPECT_EQ(text_mitglied(zeile, "t"), "x");
  EXPECT_EQ(text_mitglied(zeile, "i"), std::nullopt);

  EXPECT_TRUE(gleiche_schuelerdaten(json("{\"id\":1,\"nummer\":3}"), json("{\"nummer\":9,\"id\":1}")));
  EXPECT_TRUE(gleiche_schuelerdaten(json("{\"id\":1,\"nummer\":3}"), json("{\"id\":1}")));
  EXPECT_FALSE(gleiche_schuelerdaten(json("{\"id\":1}"), json("{\"id\":2}")));
  EXPECT_FALSE(gleiche_schuelerdaten(json("null"), json("null")));

  // Only objects with an integer id contribute, in array order: 4 is taken, 1.0 is a float, 7 is
  // no object, the fourth lacks an id, 2 is taken.
  EXPECT_EQ(ids_der_zeilen(json("[{\"id\":4},{\"id\":1.0},7,{\"x\":1},{\"id\":2}]")), (std::vector<std::int64_t>{4, 2}));
  EXPECT_TRUE(ids_der_zeilen(json("{\"id\":4}")).empty());
}

class Zeilen : public kadu_test::MitDatenbank {};

TEST_F(Zeilen, FuegeZeileEinNachJsonTyp) {
  // The columns after id have no declared type, so SQLite converts nothing and typeof shows the
  // storage class the insertion chose.
  sql("CREATE TABLE probe (id INTEGER PRIMARY KEY, w, g, r, t, j, n)");
  // g exceeds the signed 64-bit range of an SQLite integer and is expected as REAL. The last two
  // members match no column of probe; an INSERT naming them would fail, so they have to be left
  // out.
  const JsonWert zeile = json(
      "{\"id\":7,\"w\":true,\"g\":18446744073709551615,\"r\":2.5,\"t\":\"Jörg\",\"j\":{\"a\":[1,2.0]},\"n\":null,"
      "\"x; DROP TABLE probe\":1,\"\":2}");
  ASSERT_TRUE(fuege_zeile_ein(db(), "probe", zeile));
  auto gelesen = zeile_als_json(db(),
                                "SELECT id, w, typeof(g) AS g_typ, r, t, j, typeof(n) AS n_typ FROM probe");
  ASSERT_TRUE(gelesen);
  ASSERT_EQ(gelesen->size(), 1u);
  EXPECT_EQ(json_kompakt(gelesen->front()),
            "{\"id\":7,\"w\":1,\"g_typ\":\"real\",\"r\":2.5,\"t\":\"Jörg\",\"j\":\"{\\\"a\\\":[1,2.0]}\","
            "\"n_typ\":\"null\"}");

  // Kein Objekt: nichts geschieht; eine Zeile mit vergebener id ist ein Fehler der Engine.
  ASSERT_TRUE(fuege_zeile_ein(db(), "probe", json("[1,2]")));
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM probe"), 1);
  auto doppelt = fuege_zeile_ein(db(), "probe", json("{\"id\":7}"));
  ASSERT_FALSE(doppelt);
  EXPECT_EQ(doppelt.error().art(), DatenFehlerArt::Sqlite);

  EXPECT_EQ(zeile_existiert(db(), "SELECT 1 FROM probe WHERE id = ?1", {SqlWert{std::int64_t{7}}}).value(), true);
  EXPECT_EQ(zeile_existiert(db(), "SELECT 1 FROM probe WHERE id = ?1", {SqlWert{std::int64_t{8}}}).value(), false);
}

// ---- Der ganze Ablauf ----

class Ablauf : public kadu_test::MitVerlauf {
 protected:
  // The order matters: the result is saved before the teilnahme it belongs to is removed, and the
  // pupil is deleted after that. The array is indexed by kind, not by time; its entries arise in
  // the order 1, 0, 2, 4, 3, 5.
  void SetUp() override {
    MitVerlauf::SetUp();
    const std::int64_t anna = lege_an({"Anna", "Abel"}, &eintraege_[1]);
    lege_an({"Ben", "Berg"});
    bilde();
    const std::int64_t t_anna = teilnahme(anna, riege(1, "5a"));
    eintraege_[0] = speichere(t_anna, 8.5);
    eintraege_[2] = aendere(anna, {"Anne", "Abel"});
    eintraege_[4] = entferne(t_anna);
    eintraege_[3] = loesche(anna);
    eintraege_[5] = loesche_riegen();
  }
  // ergebnis, schueler_anlegen, schueler_aendern, schueler_loeschen, teilnahme_entfernen, riegen_loeschen
  std::int64_t eintraege_[6] = {};
};

TEST_F(Ablauf, AndereGeraeteNurErgebnisse) {
  const std::string vorher = stand();
  // Index 0 is left out because a result is the one kind among the six that another device may
  // undo; false stands for such a device.
  for (int i = 1; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(meldung(eintraege_[i], false),
              "!Diese Änderung lässt sich nur direkt an diesem Rechner rückgängig machen, nicht über ein anderes "
              "Gerät im Netzwerk.");
    EXPECT_EQ(rueckgaengig_am(eintraege_[i]), std::nullopt);
  }
  EXPECT_EQ(stand(), vorher);
  // Das Ergebnis erreicht die Operation (die Teilnahme ist mit den Riegen weg).
  EXPECT_EQ(meldung(eintraege_[0], false),
            "!Die Teilnahme gibt es nicht mehr (Teilnehmer oder Riege wurden gelöscht).");
}

TEST_F(Ablauf, UnbekannterEintragUndZweimal) {
  EXPECT_EQ(meldung(999), "!Diesen Eintrag gibt es nicht (mehr).");
  EXPECT_EQ(meldung(eintraege_[5]), "2 Riegen wiederhergestellt.");
  const std::string vorher = stand();
  EXPECT_EQ(meldung(eintraege_[5]), "!Diese Änderung wurde schon rückgängig gemacht.");
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(rueckgaengig_am(eintraege_[5]), std::string(kadu_test::UndoZeitpunkt));
  // Eine neue Datenbank ohne Verlaufstabelle: angelegt, dann abgelehnt.
  sql("DROP TABLE aenderungsverlauf");
  EXPECT_EQ(meldung(1), "!Diesen Eintrag gibt es nicht (mehr).");
}

TEST_F(Ablauf, KaputteSchnappschuesseSindUnvollstaendig) {
  const std::string vorher = stand();
  for (const char* schnappschuss : {"{kein json", "[]", "{}", "null"}) {
    sql(std::string("UPDATE aenderungsverlauf SET davor = '") + schnappschuss + "', danach = '" + schnappschuss +
        "'");
    for (const std::int64_t e : eintraege_) {
      SCOPED_TRACE(std::string(schnappschuss) + " " + std::to_string(e));
      const std::string m = meldung(e);
      // Ein Riegen-Schnappschuss, der kein Objekt ist, stellt schlicht nichts her.
      if (e == eintraege_[5] && std::string_view(schnappschuss) != "{kein json") {
        EXPECT_EQ(m, "0 Riegen wiederhergestellt.");
        // This undo succeeded and marked its entry, so the mark is cleared; otherwise the next
        // snapshot in the loop would meet the message for an entry already undone.
        sql("UPDATE aenderungsverlauf SET rueckgaengig_am = NULL");
      } else {
        EXPECT_EQ(m, "!Der Eintrag ist unvollständig.");
      }
    }
  }
  // A NULL column is not the text null: with no snapshot at all, even the Riegen entry is refused
  // instead of reporting zero.
  sql("UPDATE aenderungsverlauf SET davor = NULL, danach = NULL");
  for (const std::int64_t e : eintraege_) EXPECT_EQ(meldung(e), "!Der Eintrag ist unvollständig.");
  EXPECT_EQ(stand(), vorher);
}

TEST_F(Ablauf, UnbekannteArtRolltZurueck) {
  sql("INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle) VALUES ('z', 'disziplin_loeschen', 'b', "
      "'Hauptrechner')");
  const std::int64_t e = db().letzte_zeilen_id();
  EXPECT_EQ(meldung(e), "!Diese Art von Änderung lässt sich nicht rückgängig machen.");
  EXPECT_FALSE(db().in_transaktion());
  // The same entry now gives the message about the device, so the origin is checked before the
  // kind of change.
  EXPECT_EQ(meldung(e, false),
            "!Diese Änderung lässt sich nur direkt an diesem Rechner rückgängig machen, nicht über ein anderes Gerät im "
            "Netzwerk.");
}

// Die Neuberechnung gehoert zum Rueckgaengigmachen: scheitert sie, bleibt alles, wie es war.
TEST_F(Ablauf, FehlerDerNeuberechnungRolltAllesZurueck) {
  berechnen_ergebnis_ = fehler(DatenFehler::sqlite(5, "database is locked"));
  const std::string vorher = stand();
  auto ausgang = rueckgaengig(eintraege_[5]);
  ASSERT_FALSE(ausgang);
  EXPECT_EQ(ausgang.error().text(), "Datenbankfehler: database is locked");
  // One recorded call shows that the undo got as far as the recalculation; the unchanged state
  // below therefore comes from a rollback, not from an early refusal.
  EXPECT_EQ(neu_berechnet_.size(), 1u);
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(rueckgaengig_am(eintraege_[5]), std::nullopt);
}

TEST_F(Ablauf, BelegteDatenbankAendertNichts) {
  // Eine zweite Verbindung haelt die Schreibsperre: BEGIN IMMEDIATE scheitert nach der Wartezeit.
  auto andere = oeffne_datenbank(pfad(), kadu_test::SchluesselA);
  ASSERT_TRUE(andere);
  ASSERT_TRUE(andere->fuehre_aus("PRAGMA busy_timeout = 0"));
  ASSERT_TRUE(db().fuehre_aus("PRAGMA busy_timeout = 0"));
  auto sperre = Transaktion::beginne(*andere);
  ASSERT_TRUE(sperre);
  // The transaction on the other connection stays open until its commit below, so this undo cannot
  // start its own. With the waiting time set to 0 it fails at once, and the entry stays unmarked.
  auto ausgang = rueckgaengig(eintraege_[5]);
  ASSERT_FALSE(ausgang);
  EXPECT_EQ(ausgang.error().art(), DatenFehlerArt::Sqlite);
  ASSERT_TRUE(sperre->commit());
  EXPECT_EQ(rueckgaengig_am(eintraege_[5]), std::nullopt);
}

}  // namespace
}  // namespace kadu_daten
