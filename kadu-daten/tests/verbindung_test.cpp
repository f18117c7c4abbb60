/*
 * Checks the database connection layer against a real SQLite database from the fixture.
 * Expressions run through one helper that leaves the statement on its row, so the column readers
 * can be tested on exact storage classes. Other tests cover statement limits and transactions,
 * where row counts taken after a scope ends show what was kept. The last one opens a file twice in
 * turn, because what it checks happens only when a connection closes.
 */
#include "kadu-daten/datenbank/verbindung.hpp"

#include "db_hilfen.hpp"

namespace kadu_daten {
namespace {

class Verbindungsschicht : public kadu_test::MitDatenbank {
 protected:
  // Fuehrt "SELECT <ausdruck> AS wert" aus und gibt die Anweisung auf der Zeile zurueck.
  Anweisung zeile(const std::string& ausdruck) {
    // The text is spliced in as it stands, so in a list the alias belongs to the last expression
    // only.
    auto anweisung = db().bereite_vor("SELECT " + ausdruck + " AS wert");
    EXPECT_TRUE(anweisung) << ausdruck;
    EXPECT_TRUE(anweisung->schritt().value_or(false)) << ausdruck;
    return std::move(*anweisung);
  }
};

TEST_F(Verbindungsschicht, StrengeLeserPruefenDieSpeicherklasse) {
  // Die Engine wuerde jeden dieser Werte still umwandeln.
  struct Fall {
    std::string ausdruck;
    bool ganzzahl, zahl, text;
  };
  // The flags say whether ganzzahl, zahl_oder_null and text accept the value. 12.0 is stored as
  // REAL, so the integer reader refuses it although it is whole, while the number reader also
  // takes the INTEGER 12.
  const Fall faelle[] = {
      {"12", true, true, false},
      {"12.0", false, true, false},
      {"'12'", false, false, true},
      {"X'3132'", false, false, false},
      {"NULL", false, true, false},  // zahl_oder_null nimmt NULL
      {"CAST(X'FF41' AS TEXT)", false, false, false},  // kein UTF-8
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.ausdruck);
    Anweisung a = zeile(fall.ausdruck);
    EXPECT_EQ(a.ganzzahl(0).has_value(), fall.ganzzahl);
    EXPECT_EQ(a.zahl_oder_null(0).has_value(), fall.zahl);
    EXPECT_EQ(a.text(0).has_value(), fall.text);
  }
  // Two layers: the outer result says whether the read was allowed, the inner optional whether
  // there was a value. NULL is therefore a success holding nullopt here, but an error for plain
  // ganzzahl.
  EXPECT_EQ(zeile("12").zahl_oder_null(0).value(), std::optional<double>(12.0));
  EXPECT_EQ(zeile("NULL").ganzzahl_oder_null(0).value(), std::nullopt);
  EXPECT_FALSE(zeile("NULL").ganzzahl(0));
  EXPECT_EQ(zeile("'abc'").ganzzahl(0).error().text(), "Datenbankfehler: Spalte wert: erwartet INTEGER, gespeichert TEXT");
}

TEST_F(Verbindungsschicht, SpaltenNachNamenOhneRuecksichtAufGrossschreibung) {
  // Becomes "SELECT 1 AS Id, 2 AS wert": column 0 is Id, column 1 is wert.
  Anweisung a = zeile("1 AS Id, 2");
  EXPECT_EQ(a.spalte("ID").value_or(-1), 0);
  EXPECT_EQ(a.spalte("wert").value_or(-1), 1);
  auto fehlt = a.spalte("nummer");
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().art(), DatenFehlerArt::Sqlite);
}

TEST_F(Verbindungsschicht, ParameterUndAnweisungsgrenzen) {
  // Ein leerer Text bleibt Text, er wird nicht NULL.
  auto leer = db().bereite_vor("SELECT typeof(?1)");
  ASSERT_TRUE(leer);
  // A default string_view has a null data pointer, which sqlite3_bind_text would bind as NULL;
  // typeof makes the difference visible.
  ASSERT_TRUE(leer->binde(1, std::string_view()).schritt().value_or(false));
  EXPECT_EQ(leer->text(0).value_or(""), "text");

  EXPECT_TRUE(db().bereite_vor("SELECT 1; \n"));
  // SQLite compiles only the first statement and leaves the rest unread, so without an error
  // SELECT 2 would be dropped silently.
  auto zwei = db().bereite_vor("SELECT 1; SELECT 2");
  ASSERT_FALSE(zwei);
  EXPECT_EQ(zwei.error().art(), DatenFehlerArt::Sqlite);

  const std::vector<SqlWert> ein_wert{SqlWert{std::int64_t{1}}};
  // SQLite treats an unbound ?2 as NULL; id = NULL matches no row, and the update would seem to
  // succeed.
  auto zu_wenig = fuehre_sql_aus(db(), "UPDATE schueler SET nummer = ?1 WHERE id = ?2", ein_wert);
  ASSERT_FALSE(zu_wenig);
  EXPECT_EQ(zu_wenig.error().text(), "Datenbankfehler: Anweisung erwartet 2 Parameter, gegeben sind 1");
  EXPECT_FALSE(frage_ganzzahl(db(), "SELECT 1 WHERE 0"));
}

TEST_F(Verbindungsschicht, TransaktionOhneCommitRolltZurueck) {
  const std::string einfuegen = "INSERT INTO schueler VALUES (1, 'A', 'B', '5a', 'W', 2014, 0, NULL, NULL, 0)";
  {
    auto t = Transaktion::beginne(db());
    ASSERT_TRUE(t);
    sql(einfuegen);
  }
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 0);

  // The insert succeeds first, so the count of 0 below shows that the returned error undid it.
  auto gescheitert = in_transaktion(db(), [&]() -> Ergebnis<int> {
    if (auto lauf = db().fuehre_aus(einfuegen); !lauf) return fehler(lauf.error());
    return fehler(DatenFehler::veranstaltung("abgebrochen"));
  });
  ASSERT_FALSE(gescheitert);
  EXPECT_EQ(gescheitert.error().text(), "abgebrochen");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 0);

  // In einer offenen Transaktion gehoert die Arbeit zu ihr: sie schreibt nichts fest.
  {
    auto aussen = Transaktion::beginne(db());
    ASSERT_TRUE(aussen);
    // The 1 is the number of changed rows, not a commit: the row goes when aussen ends
    // uncommitted.
    auto innen = in_transaktion(db(), [&]() { return fuehre_sql_aus(db(), einfuegen); });
    EXPECT_EQ(innen.value_or(-1), 1);
    EXPECT_TRUE(db().in_transaktion());
  }
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 0);

  auto gelungen = in_transaktion(db(), [&]() { return fuehre_sql_aus(db(), einfuegen); });
  EXPECT_EQ(gelungen.value_or(-1), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM schueler"), 1);
}

// Die letzte Verbindung schreibt beim Schliessen das WAL in die Datei zurueck und
// loescht es; eine, die es behaelt, laesst das Festgeschriebene im WAL stehen, und die
// naechste liest es von dort.
TEST_F(Verbindungsschicht, BehaltenesWalBleibtUndGiltBeimNaechstenOeffnen) {
  const auto datei = ordner() / "eigene.db";
  const auto wal = pfad_mit_anhang(datei, "-wal");
  {
    auto v = oeffne_datenbank(datei, kadu_test::SchluesselA);
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_TRUE(v->fuehre_aus("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7)"));
    v->behalte_wal_beim_schliessen();
  }
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  {
    auto v = oeffne_datenbank(datei, kadu_test::SchluesselA);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(frage_ganzzahl(*v, "SELECT x FROM t").value_or(0), 7);
  }
  // Keeping the WAL is a setting of the connection, not of the file: the second one never asked
  // for it, so its closing removes the WAL.
  EXPECT_FALSE(std::filesystem::exists(wal));
}

}  // namespace
}  // namespace kadu_daten
