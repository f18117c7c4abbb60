/*
 * Checks how points and places are recalculated for a list of participations and written back. In
 * the Wettbewerb the listed rows only point to their groups: rows of the same group get new places
 * too, even across several Riegen. In the Wettkampf only the listed rows get points. The fixtures
 * plant old values next to the rows under test, so that a row left alone can be told from one
 * calculated anew. The last tests cover the transaction: a caller's one is joined, the write lock
 * comes before reading, and an error leaves nothing written.
 */
#include "kadu-daten/erfassung/wertungen.hpp"

#include "kadu-kern/punkte.hpp"

#include "erfassung_hilfen.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace kadu_test {
namespace {

using kadu_kern::Wertungssystem;
using Plaetze = std::map<std::int64_t, std::optional<std::int64_t>>;

const kadu_kern::Wertungsmodus Wettbewerb{.sprint_messgenauigkeit = "zehntel",
                                          .wertungssystem = kadu_kern::Wertungssystem::wettbewerb};
// Names no wertungssystem and so relies on the default, which has to be wettkampf for the tests
// that expect points.
const kadu_kern::Wertungsmodus Wettkampf{.sprint_messgenauigkeit = "zehntel"};

class Wertungen : public MitErfassung {
 protected:
  void berechne(const kadu_kern::Wertungsmodus& modus, const std::vector<std::int64_t>& ids) {
    auto lauf = kadu_daten::berechne_wertungen(db(), modus, ids);
    ASSERT_TRUE(lauf) << lauf.error().vollstaendig();
  }
  // Writes past the calculation to plant an old value. The column name goes into the SQL text as
  // it is, so it has to be an existing column.
  void setze(std::int64_t teilnahme_id, std::string_view spalte, std::int64_t wert) {
    sql("UPDATE teilnahme SET " + std::string(spalte) + " = " + std::to_string(wert) +
        " WHERE id = " + std::to_string(teilnahme_id));
  }
  // Keyed by id, so the order of the list does not matter; a row without a place is kept as an
  // empty value.
  Plaetze plaetze(const std::vector<std::int64_t>& ids) {
    Plaetze p;
    for (const auto id : ids) p[id] = zeile(id).platzpunkte;
    return p;
  }
};

// Zwei Riegen derselben Disziplin und Gruppe, dazu Nachbarn anderer Gruppen und Disziplinen.
class WettbewerbsGruppen : public Wertungen {
 protected:
  void SetUp() override {
    Wertungen::SetUp();
    const auto sprint = disziplin(Wertungssystem::wettbewerb, "sprint_50m_klasse_5_6", "W");
    const auto sprung = disziplin(Wertungssystem::wettbewerb, "weitsprung_zone_klasse_5_6", "W");
    const auto riege_a = riege(sprint, "A", 1);
    const auto riege_b = riege(sprint, "B", 2);
    const auto riege_c = riege(sprung, "C", 3);
    // Anna gets a row in two disciplines, a1_ in the sprint and c1_ in the long jump, to show that
    // ranking her sprint leaves her jump alone.
    const auto anna = schueler("Anna", "A", "5a", "W");
    a1_ = teilnahme(anna, riege_a, 8.0);
    b1_ = teilnahme(schueler("Berta", "B", "5a", "W"), riege_b, 8.0);
    b2_ = teilnahme(schueler("Clara", "C", "5a", "W"), riege_b, 9.0);
    b3_ = teilnahme(schueler("Dora", "D", "5a", "W"), riege_b);  // ohne Leistung
    b4_ = teilnahme(schueler("Emma", "E", "5b", "W"), riege_b, 7.5);
    b5_ = teilnahme(schueler("Fritz", "F", "5a", "M"), riege_b, 7.0);
    b6_ = teilnahme(schueler("Gina", "G", "Vorklasse", "W"), riege_b, 10.0);
    c1_ = teilnahme(anna, riege_c, 3.0);
    setze(b3_, "platzpunkte", 2);  // veraltet: ohne Leistung kein Platz
    // The planted places 7, 8 and 9 are higher than any these small groups could yield, so finding
    // them again proves that the row was not ranked.
    setze(b4_, "platzpunkte", 7);
    setze(b5_, "platzpunkte", 8);
    setze(c1_, "platzpunkte", 9);
    setze(b1_, "punkte", 55);
  }
  std::int64_t a1_ = 0, b1_ = 0, b2_ = 0, b3_ = 0, b4_ = 0, b5_ = 0, b6_ = 0, c1_ = 0;
};

TEST_F(WettbewerbsGruppen, SpeichernInRiegeAPlatziertDieGruppeInRiegeB) {
  berechne(Wettbewerb, {a1_});
  // Naming a1_ ranks the whole group of sprinting girls in 5a: 8.0 and 8.0 share place 1, and 9.0
  // gets place 3 because a tie uses up the places after it. The outdated 2 of the row without a
  // result is removed.
  EXPECT_EQ(plaetze({a1_, b1_, b2_, b3_}), (Plaetze{{a1_, 1}, {b1_, 1}, {b2_, 3}, {b3_, std::nullopt}}));
  // Andere Klasse, anderes Geschlecht, andere Disziplin: unberuehrt.
  EXPECT_EQ(plaetze({b4_, b5_, b6_, c1_}), (Plaetze{{b4_, 7}, {b5_, 8}, {b6_, std::nullopt}, {c1_, 9}}));
  // Im Wettbewerb bleiben die Punkte, wie sie gespeichert sind.
  EXPECT_EQ(zeile(b1_).punkte, 55);

  // Noch einmal: nichts aendert sich, also wird nichts geschrieben.
  zaehle_wertungsschreibungen();
  berechne(Wettbewerb, {a1_});
  EXPECT_EQ(wertungsschreibungen(), 0);
}

TEST_F(WettbewerbsGruppen, NachJahrgangBildenFuenfAUndFuenfBEineGruppe) {
  kadu_kern::Wertungsmodus jahrgang = Wettbewerb;
  jahrgang.vergleichsgruppe = kadu_kern::Vergleichsgruppe::jahrgang;
  // a1_ is missing from the list and still gets a place, since its group is reached through the
  // girls of year 5 that are listed.
  berechne(jahrgang, {b1_, b2_, b3_, b4_, b5_, b6_});
  // By year, 7.5 from 5b leads, the two times of 8.0 share place 2, and 9.0 falls to place 4.
  EXPECT_EQ(plaetze({b4_, a1_, b1_, b2_}), (Plaetze{{b4_, 1}, {a1_, 2}, {b1_, 2}, {b2_, 4}}));
  // Ohne fuehrende Ziffer: die eigene Gruppe "unbekannt"; der Junge ist allein in seiner.
  EXPECT_EQ(plaetze({b6_, b5_}), (Plaetze{{b6_, 1}, {b5_, 1}}));
}

TEST_F(Wertungen, WettkampfPunkteNurFuerDieGenannten) {
  const auto sprint = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
  const auto r = riege(sprint, "5a", 1);
  const auto genannt = teilnahme(schueler("Anna", "A", "5a", "W"), r, 8.0);
  // Same time as the listed row, so only the list explains why this one gets no points.
  const auto andere = teilnahme(schueler("Berta", "B", "5a", "W"), r, 8.0);
  const auto ohne = teilnahme(schueler("Clara", "C", "5a", "W"), r);
  setze(genannt, "platzpunkte", 5);
  setze(ohne, "punkte", 12);
  // Eine Teilnahme ohne Teilnehmer wird uebergangen.
  sql("PRAGMA foreign_keys = OFF");
  const auto verwaist = teilnahme(999, r, 8.0);
  sql("PRAGMA foreign_keys = ON");

  berechne(Wettkampf, {genannt, ohne, verwaist});
  // The expected points come from the core formula itself, so this checks that discipline, sex and
  // time reach it correctly, not the formula.
  const auto erwartet = kadu_kern::wettkampf_punkte({.kennwert = "50m", .name = "Sprint",
                                                     .kategorie = kadu_kern::Kategorie::sprint, .maennlich = false},
                                                    false, 8.0);
  // Without this check, two empty values would count as equal and the comparison below would prove
  // nothing.
  ASSERT_TRUE(erwartet);
  EXPECT_EQ(zeile(genannt).punkte, erwartet);
  EXPECT_EQ(zeile(genannt).platzpunkte, 5);  // der Wettkampf laesst die Plaetze
  EXPECT_EQ(zeile(andere).punkte, std::nullopt);
  EXPECT_EQ(zeile(ohne).punkte, std::nullopt);  // ohne Leistung keine Punkte
  EXPECT_EQ(zeile(verwaist).punkte, std::nullopt);
}

TEST_F(Wertungen, BehinderungsklasseBrauchtDieVerknuepfungZumRegelwerk) {
  // Eine Disziplin ohne config_key: ohne Behinderungsklasse nach ihrer Formel gewertet ...
  const auto lose = disziplin_zeile("", "Sprint", "SPRINT", "sekunden", "KLEINER_IST_BESSER", "50m", "W");
  const auto r = riege(lose, "5a", 1);
  const auto normal = teilnahme(schueler("Anna", "A", "5a", "W"), r, 8.0);
  berechne(Wettkampf, {normal});
  EXPECT_NE(zeile(normal).punkte, std::nullopt);

  // ... mit Behinderungsklasse scheitert der ganze Aufruf, und nichts ist geschrieben.
  sql("UPDATE teilnahme SET punkte = NULL");
  const auto mit_klasse = teilnahme(schueler("Berta", "B", "5a", "W", "A1"), r, 8.0);
  // The row that can be scored comes first in the list. Its points still have to be empty
  // afterwards, so the call writes all or nothing.
  auto lauf = kadu_daten::berechne_wertungen(db(), Wettkampf, std::vector<std::int64_t>{normal, mit_klasse});
  ASSERT_FALSE(lauf);
  EXPECT_EQ(lauf.error().text(),
            "Die Disziplin ist nicht mit der JSON-Konfiguration verknüpft: id=" + std::to_string(lose) +
                ", name=Sprint. Bitte einen config_key setzen.");
  EXPECT_EQ(zeile(normal).punkte, std::nullopt);
  EXPECT_FALSE(db().in_transaktion());
}

TEST_F(WettbewerbsGruppen, InDerTransaktionDesAufrufersOhneEigenesCommit) {
  ASSERT_TRUE(db().fuehre_aus("BEGIN IMMEDIATE"));
  berechne(Wettbewerb, {a1_});
  // A commit inside the calculation would close the caller's transaction, and the rollback below
  // could not bring the empty place back.
  EXPECT_TRUE(db().in_transaktion());
  EXPECT_EQ(zeile(b2_).platzpunkte, 3);
  ASSERT_TRUE(db().fuehre_aus("ROLLBACK"));
  EXPECT_EQ(zeile(b2_).platzpunkte, std::nullopt);
}

TEST_F(WettbewerbsGruppen, NimmtDieSchreibsperreVorDemLesen) {
  // Ranks once beforehand, so that the second connection would have nothing to write and can only
  // fail at taking the lock.
  berechne(Wettbewerb, {a1_});
  // Ein zweites Geraet, das nicht wartet, waehrend das erste schreibt: auch eine
  // Nachrechnung, die nichts aendern wuerde, liest erst mit der Sperre.
  auto zweites = kadu_daten::oeffne_datenbank(pfad(), SchluesselA);
  ASSERT_TRUE(zweites);
  // With a timeout of 0 the locked database is reported at once instead of after a wait.
  ASSERT_TRUE(zweites->fuehre_aus("PRAGMA busy_timeout = 0"));
  ASSERT_TRUE(db().fuehre_aus("BEGIN IMMEDIATE"));
  auto gesperrt = kadu_daten::berechne_wertungen(*zweites, Wettbewerb, std::vector<std::int64_t>{a1_});
  ASSERT_FALSE(gesperrt);
  ASSERT_EQ(gesperrt.error().art(), kadu_daten::DatenFehlerArt::Sqlite);
  // Extended SQLite codes keep the basic code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xFF is 5.
  EXPECT_EQ(std::get<kadu_daten::SqliteFehler>(gesperrt.error().variante()).code & 0xFF, 5);  // SQLITE_BUSY
  ASSERT_TRUE(db().fuehre_aus("ROLLBACK"));
  EXPECT_TRUE(kadu_daten::berechne_wertungen(*zweites, Wettbewerb, std::vector<std::int64_t>{a1_}));
}

TEST_F(Wertungen, LeereListeLiestNichts) {
  // Eine Datenbank ganz ohne Tabellen: jede Abfrage scheiterte.
  auto leer = kadu_daten::oeffne_datenbank(ordner() / "leer.db", SchluesselA);
  ASSERT_TRUE(leer);
  EXPECT_TRUE(kadu_daten::berechne_wertungen(*leer, Wettbewerb, {}));
  // Counter-check: with a single id the same database fails, so the success above shows that no
  // query was run.
  EXPECT_FALSE(kadu_daten::berechne_wertungen(*leer, Wettbewerb, std::vector<std::int64_t>{1}));
  EXPECT_FALSE(leer->in_transaktion());
}

}  // namespace
}  // namespace kadu_test
