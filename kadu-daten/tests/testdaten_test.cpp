/*
 * Runs erzeuge_testergebnisse on a database filled with a few hand-made rows and compares what it
 * writes with exact expected values. The fixture's helpers insert disziplin, riege, schueler and
 * teilnahme in that order, parents before the rows that refer to them. Then erzeugen makes one run
 * with a generator built from the given start value, and teilnahmen, punktsummen and mit_leistung
 * read the outcome back. Because start value and year are fixed, counters, point sums and even
 * single performances can be stated in advance. Two tests without the fixture pin down the number
 * sequence and the rounding on their own.
 */
#include "kadu-daten/testdaten/testdaten.hpp"

#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-kern/punkte.hpp"
#include "kadu-kern/regelwerke/wettbewerb/platzpunkte.hpp"

#include "db_hilfen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

using kadu_daten::SqlNull;
using kadu_daten::SqlWert;
using kadu_daten::Testdatenergebnis;
using kadu_kern::Vergleichsgruppe;
using kadu_kern::Wertungssystem;

// The tests give birth years relative to this year (Jahr - 10 is 2015 and means age ten), so the
// ages do not drift with the calendar.
constexpr std::int32_t Jahr = 2025;

// The fields stand in the order of the placeholders ?1 to ?8 in disziplin(); a field inserted in
// the middle would shift the columns behind it.
struct DisziplinZeile {
  std::int64_t id;
  const char* config_key;
  const char* name;
  const char* kategorie;
  const char* einheit;
  const char* richtung;
  std::optional<std::string> kennwert;
  const char* geschlecht;
};

// Maedchen-Disziplinen mit Formel: Sprint, Weitsprung, Schlagballwurf.
const DisziplinZeile Sprint{1, "sprint_50m_w_9_12", "Sprint", "SPRINT", "sekunden", "KLEINER_IST_BESSER", "50m", "W"};
// The empty braces leave kennwert without a value, which disziplin() writes as SQL NULL.
const DisziplinZeile Weitsprung{2, "weitsprung_w_9_99", "Weitsprung", "SPRUNG", "meter", "GROESSER_IST_BESSER", {}, "W"};
const DisziplinZeile Wurf{3, "schlagballwurf_80g_w_9_11", "Schlagballwurf", "WURF", "meter", "GROESSER_IST_BESSER",
                          "80g", "W"};
// The boys' ids 4 to 6 follow the girls' 1 to 3 without a gap and in the same order;
// drei_disziplinen_fuer computes riege ids from that.
const DisziplinZeile SprintM{4, "sprint_50m_m_9_12", "Sprint", "SPRINT", "sekunden", "KLEINER_IST_BESSER", "50m", "M"};
const DisziplinZeile WeitsprungM{5, "weitsprung_m_9_99", "Weitsprung", "SPRUNG", "meter", "GROESSER_IST_BESSER", {}, "M"};
const DisziplinZeile WurfM{6, "schlagballwurf_80g_m_9_10", "Schlagballwurf", "WURF", "meter", "GROESSER_IST_BESSER",
                           "80g", "M"};

class Testdaten : public kadu_test::MitDatenbank {
 protected:
  void disziplin(const DisziplinZeile& d) {
    auto lauf = kadu_daten::fuehre_sql_aus(
        db(), "INSERT INTO disziplin VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, 99)",
        {SqlWert{d.id}, SqlWert{std::string(d.config_key)}, SqlWert{std::string(d.name)},
         SqlWert{std::string(d.kategorie)}, SqlWert{std::string(d.einheit)}, SqlWert{std::string(d.richtung)},
         d.kennwert ? SqlWert{*d.kennwert} : SqlWert{SqlNull{}}, SqlWert{std::string(d.geschlecht)}});
    // A failed ASSERT leaves just this helper, not the calling test, which goes on with the row
    // missing. The same holds for the other insert helpers.
    ASSERT_TRUE(lauf) << lauf.error().text();
  }
  // Eine Riege je Disziplin (Id = Disziplin-Id, Nummer = Id), wenn es sie noch nicht gibt.
  void riege(std::int64_t id, std::int64_t disziplin_id, std::int64_t nummer, const std::string& klasse = "alle") {
    auto lauf = kadu_daten::fuehre_sql_aus(db(), "INSERT INTO riege VALUES (?1, ?2, ?3, NULL, ?4, 0)",
                                           {SqlWert{id}, SqlWert{disziplin_id}, SqlWert{klasse}, SqlWert{nummer}});
    ASSERT_TRUE(lauf) << lauf.error().text();
  }
  // The id also feeds the name ("N7" for 7) and the last column, so pupils differ even when class,
  // sex and birth year are the same.
  void schueler(std::int64_t id, const char* geschlecht, std::int64_t geburtsjahr, const std::string& klasse = "5a") {
    auto lauf = kadu_daten::fuehre_sql_aus(
        db(), "INSERT INTO schueler VALUES (?1, 'V', ?2, ?3, ?4, ?5, 0, NULL, NULL, ?1)",
        {SqlWert{id}, SqlWert{"N" + std::to_string(id)}, SqlWert{klasse}, SqlWert{std::string(geschlecht)},
         SqlWert{geburtsjahr}});
    ASSERT_TRUE(lauf) << lauf.error().text();
  }
  // Names just the three key columns, so leistung and punkte start without a value and whatever a
  // test finds there later comes from the run.
  void teilnahme(std::int64_t id, std::int64_t schueler_id, std::int64_t riege_id) {
    auto lauf = kadu_daten::fuehre_sql_aus(
        db(), "INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (?1, ?2, ?3)",
        {SqlWert{id}, SqlWert{schueler_id}, SqlWert{riege_id}});
    ASSERT_TRUE(lauf) << lauf.error().text();
  }
  // Maedchen-Disziplinen mit je einer Riege; n Teilnehmerinnen, jede in allen drei.
  void drei_disziplinen_fuer(std::int64_t anzahl, std::int64_t geburtsjahr, const char* geschlecht = "W") {
    // Compared as string_view because == on two const char* would compare addresses instead of
    // text.
    const bool w = std::string_view(geschlecht) == "W";
    for (const auto* d : w ? std::array{&Sprint, &Weitsprung, &Wurf} : std::array{&SprintM, &WeitsprungM, &WurfM}) {
      disziplin(*d);
      // One number serves as riege id, disziplin id and riege number, so riege 2 is the girls'
      // Weitsprung and riege 5 the boys'.
      riege(d->id, d->id, d->id);
    }
    const std::int64_t erste = w ? 1 : 4;
    for (std::int64_t s = 1; s <= anzahl; ++s) {
      schueler(s, geschlecht, geburtsjahr);
      // The id is built from pupil and position: pupil 6 gets 60, 61 and 62 for sprint, jump and
      // throw. With r below 3 the ids of two pupils cannot collide, and the expected ids in the
      // tests rely on this scheme.
      for (std::int64_t r = 0; r < 3; ++r) teilnahme(s * 10 + r, s, erste + r);
    }
  }

  kadu_daten::Ergebnis<Testdatenergebnis> erzeugen(std::uint64_t startwert, Wertungssystem system = Wertungssystem::wettkampf,
                                                   Vergleichsgruppe gruppe = Vergleichsgruppe::klasse) {
    // A new generator for each call: two calls with the same start value begin at the same point
    // of the sequence, however many numbers an earlier run drew.
    kadu_daten::Zufallsgenerator generator(startwert);
    return kadu_daten::erzeuge_testergebnisse(db(), system, gruppe, Jahr, generator);
  }

  std::vector<kadu_daten::Teilnahme> teilnahmen() {
    auto t = kadu_daten::lade_teilnahmen(db());
    // EXPECT instead of ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After an error the caller gets an empty list.
    EXPECT_TRUE(t) << t.error().text();
    return t.value_or(std::vector<kadu_daten::Teilnahme>{});
  }
  // Punkte je Teilnehmer, nur ueber Teilnahmen mit Punkten.
  std::map<std::int64_t, std::int64_t> punktsummen() {
    // A pupil without any points has no entry at all rather than a sum of 0, so tests can tell "no
    // result" from "zero points" with contains.
    std::map<std::int64_t, std::int64_t> summe;
    for (const auto& t : teilnahmen()) {
      if (t.punkte) summe[t.schueler_id] += *t.punkte;
    }
    return summe;
  }
  std::vector<std::int64_t> mit_leistung(std::int64_t schueler_id) {
    std::vector<std::int64_t> ids;
    for (const auto& t : teilnahmen()) {
      if (t.schueler_id == schueler_id && t.leistung) ids.push_back(t.id);
    }
    return ids;
  }
};

// The three constants are the known first outputs of SplitMix64 for start value 0. A change to the
// generator would also shift the golden values further down.
TEST(Zufallsgenerator, SplitMix64MitFesterZiehung) {
  kadu_daten::Zufallsgenerator g(0);
  EXPECT_EQ(g.naechste(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(g.naechste(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(g.naechste(), 0x06C45D188009454Full);
  // Bruch und Ganzzahl sind je genau ein Schritt derselben Folge.
  kadu_daten::Zufallsgenerator a(42), b(42);
  // Both numbers are drawn from a in the order in which b uses them. The top 53 bits times 2^-53
  // give a fraction from 0 up to but not including 1, without rounding, so comparing doubles with
  // EXPECT_EQ is sound.
  const std::uint64_t z1 = a.naechste(), z2 = a.naechste();
  EXPECT_EQ(b.bruch(), static_cast<double>(z1 >> 11) * 0x1.0p-53);
  EXPECT_EQ(b.ganzzahl(31), z2 % 31);
}

// The exact binary value decides, not its decimal spelling: 0.35 is stored slightly below 0.35 and
// becomes 0.3, whereas multiplying by ten first would give 3.5 and then 0.4.
TEST(Testdatenrunden, DezimaltextUndGeradeHaelfte) {
  struct Fall {
    std::uint32_t stellen;
    double wert;
    double erwartet;
  };
  const Fall faelle[] = {
      {1, 0.25, 0.2},    // genauer Gleichstand: zur geraden Ziffer
      {1, 0.35, 0.3},    // liegt binaer knapp unter 0.35
      {2, 2.675, 2.67},  // ebenso
      {0, 2.5, 2.0},   {0, 3.5, 4.0}, {2, 7.499999, 7.5}, {3, 12.0, 12.0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wert);
    EXPECT_EQ(kadu_daten::runde_auf_stellen(f.stellen, f.wert), f.erwartet);
  }
  // Halves go to the even neighbour on both sides of zero: 2.5 gives 2, 3.5 gives 4, -1.5 gives
  // -2. Anything past the half rounds up normally, as 1072.51 to 1073 shows.
  for (const auto& [wert, erwartet] : std::vector<std::pair<double, std::int64_t>>{
           {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {206.25, 206}, {1072.5, 1072}, {1072.51, 1073}}) {
    SCOPED_TRACE(wert);
    EXPECT_EQ(kadu_daten::runde_gerade(wert), erwartet);
  }
}

TEST_F(Testdaten, MaedchenMitZehnBekommenDieGrenzzieleUndDieGoldeneFolge) {
  drei_disziplinen_fuer(3, Jahr - 10);
  auto ergebnis = erzeugen(20250315);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  // Counters not named here are zero in the expected value, so this also rules out incomplete,
  // partial and normal results.
  EXPECT_EQ(*ergebnis, (Testdatenergebnis{.grenzfaelle = 3}));
  // S 625, E 825: die Ziele 624, 625, 824 in der Reihenfolge der Mitglieder.
  EXPECT_EQ(punktsummen(), (std::map<std::int64_t, std::int64_t>{{1, 624}, {2, 625}, {3, 824}}));

  // Die goldene Folge dieses Startwerts: Leistung und Punkte je Teilnahme.
  std::vector<std::pair<double, std::int64_t>> folge;
  for (const auto& t : teilnahmen()) folge.emplace_back(t.leistung.value_or(-1), t.punkte.value_or(-1));
  // Three entries belong to one pupil and add up to her target: 401 + 57 + 166 = 624, 267 + 264 +
  // 94 = 625, 139 + 404 + 281 = 824. A change in the order or number of draws breaks this list
  // even if the sums still fit.
  const std::vector<std::pair<double, std::int64_t>> golden = {
      {7.7, 401}, {1.47, 57}, {12.1, 166}, {9.0, 267}, {2.7, 264}, {8.1, 94}, {10.7, 139}, {3.74, 404}, {20.1, 281},
  };
  EXPECT_EQ(folge, golden);
}

TEST_F(Testdaten, DerselbeStartwertGibtDieselbenErgebnisse) {
  drei_disziplinen_fuer(12, Jahr - 11);
  // Die Aenderungsmarke zaehlt das Leeren und das neue Schreiben mit; verglichen werden die Werte.
  ASSERT_TRUE(erzeugen(7));
  sql("UPDATE teilnahme SET aenderung = 0");
  const auto erste = teilnahmen();
  // Clearing first makes the comparison meaningful: without it, a second run that wrote nothing
  // would leave the old values and pass as well.
  sql("UPDATE teilnahme SET leistung = NULL, punkte = NULL");
  ASSERT_TRUE(erzeugen(7));
  sql("UPDATE teilnahme SET aenderung = 0");
  EXPECT_EQ(teilnahmen(), erste);
  ASSERT_TRUE(erzeugen(8));
  EXPECT_NE(teilnahmen(), erste);
}

TEST_F(Testdaten, FuenfteOhneErgebnisSechsteNurInDerErstenTeilnahme) {
  drei_disziplinen_fuer(6, Jahr - 10);
  auto ergebnis = erzeugen(1);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  // Four pupils take the boundary targets 624, 625, 824 and 825; the fifth stays without a result
  // and the sixth gets just one. The counters add up to the six pupils.
  EXPECT_EQ(*ergebnis, (Testdatenergebnis{.grenzfaelle = 4, .unvollstaendig = 1, .teilweise = 1}));
  const auto summen = punktsummen();
  EXPECT_EQ(summen.at(4), 825);
  EXPECT_FALSE(summen.contains(5));
  EXPECT_EQ(mit_leistung(5), std::vector<std::int64_t>{});
  EXPECT_EQ(mit_leistung(6), std::vector<std::int64_t>{60});
}

TEST_F(Testdaten, OhneSchwellenUnterAchtUndDieZeileVonZwanzigDarueber) {
  // Sieben Jahre: keine Schwellen, also keine Grenzfaelle.
  drei_disziplinen_fuer(4, Jahr - 7);
  auto jung = erzeugen(3);
  ASSERT_TRUE(jung) << jung.error().text();
  // Without thresholds the boundary step drops out and the sequence starts at once with the
  // incomplete pupil: 1 has nothing, 2 has one result, 3 and 4 are normal.
  EXPECT_EQ(*jung, (Testdatenergebnis{.unvollstaendig = 1, .teilweise = 1, .normal = 2}));
  EXPECT_EQ(mit_leistung(1), std::vector<std::int64_t>{});
  EXPECT_EQ(mit_leistung(2), std::vector<std::int64_t>{20});
  for (const auto& t : teilnahmen()) {
    // Pupils 1 and 2 lack points in some or all disciplines, so the range check applies to the two
    // normal ones.
    if (t.schueler_id < 3) continue;
    SCOPED_TRACE(t.id);
    ASSERT_TRUE(t.punkte);
    EXPECT_GE(*t.punkte, 80);
    EXPECT_LE(*t.punkte, 420);
  }

  // 25 Jahre alt: die Zeile von 20 (Jungen S 1275, E 1550).
  sql("DELETE FROM teilnahme; DELETE FROM riege; DELETE FROM schueler; DELETE FROM disziplin");
  // Pupil ids 1 to 4 and teilnahme ids 10 to 42 are used again here, which works because the
  // tables were emptied beforehand, dependent rows first.
  drei_disziplinen_fuer(4, Jahr - 25, "M");
  auto alt = erzeugen(3);
  ASSERT_TRUE(alt) << alt.error().text();
  EXPECT_EQ(alt->grenzfaelle, 4u);
  // The four targets are one below S, S itself, one below E, and E.
  EXPECT_EQ(punktsummen(), (std::map<std::int64_t, std::int64_t>{{1, 1274}, {2, 1275}, {3, 1549}, {4, 1550}}));
}

TEST_F(Testdaten, JeDisziplinZaehltNurDieLetzteTeilnahmeUndZweiTeilnahmenSindNieGrenzfall) {
  for (const auto* d : {&Sprint, &Weitsprung, &Wurf}) disziplin(*d);
  riege(1, 1, 1, "5a");
  riege(2, 1, 2, "5b");  // zweite Riege derselben Disziplin
  riege(3, 2, 3);
  riege(4, 3, 4);
  schueler(1, "W", Jahr - 10);
  teilnahme(11, 1, 1);
  teilnahme(12, 1, 2);
  teilnahme(13, 1, 3);
  teilnahme(14, 1, 4);
  schueler(2, "W", Jahr - 10);  // nur zwei Teilnahmen: kein Ziel
  teilnahme(21, 2, 3);
  teilnahme(22, 2, 4);
  auto ergebnis = erzeugen(5);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  // Pupil 2 appears in no counter: with two disciplines she is neither a boundary case nor counted
  // as incomplete.
  EXPECT_EQ(*ergebnis, (Testdatenergebnis{.grenzfaelle = 1}));
  // Teilnahme 11 is missing because 12 is the later one in the same discipline. That leaves three,
  // enough for the boundary target 624.
  EXPECT_EQ(mit_leistung(1), (std::vector<std::int64_t>{12, 13, 14}));
  EXPECT_EQ(punktsummen().at(1), 624);
  EXPECT_EQ(mit_leistung(2), std::vector<std::int64_t>{});
}

TEST_F(Testdaten, JedeSiebteRiegeWirdAbgeschlossenAuchOhneTeilnehmer) {
  disziplin(Sprint);
  // Nummern absichtlich nicht in der Reihenfolge der Ids; die 7. nach (nummer, id) ist Id 3.
  const std::pair<std::int64_t, std::int64_t> riegen[] = {{1, 5}, {2, 6}, {3, 7}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 9}};
  for (std::size_t i = 0; i < 6; ++i) riege(riegen[i].first, 1, riegen[i].second, "k" + std::to_string(i));
  auto sechs = erzeugen(1);
  ASSERT_TRUE(sechs) << sechs.error().text();
  // Six riegen do not reach the seventh place, so nothing is closed.
  EXPECT_EQ(*sechs, Testdatenergebnis{});
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE abgeschlossen = 1"), 0);

  riege(riegen[6].first, 1, riegen[6].second, "k6");
  riege(riegen[7].first, 1, riegen[7].second, "k7");
  auto acht = erzeugen(1);
  ASSERT_TRUE(acht) << acht.error().text();
  EXPECT_EQ(*acht, (Testdatenergebnis{.abgeschlossene_riegen = 1}));
  // Sorted by number the ids run 4, 5, 6, 7, 1, 2, 3, 8, so the seventh is 3. Sorting by id would
  // have closed 7 instead.
  EXPECT_EQ(zahl("SELECT id FROM riege WHERE abgeschlossen = 1"), 3);
}

TEST_F(Testdaten, WettbewerbVergibtPlaetzeJeGruppeUndPunkteAlsGanzeZahlen) {
  // "Kleine Sprünge" hat im Regelwerk keinen Bereich und die Einheit punkte: 0 bis 50.
  sql("INSERT INTO disziplin VALUES (1, 'kleine_spruenge_klasse_1_2', 'Kleine Sprünge', 'SPRUNG', 'punkte', "
      "'GROESSER_IST_BESSER', NULL, 'W', 1, 2)");
  sql("INSERT INTO disziplin VALUES (2, 'sprint_30m_klasse_1_2', 'Sprint', 'SPRINT', 'sekunden', "
      "'KLEINER_IST_BESSER', '30m', 'W', 1, 2)");
  riege(1, 1, 1);
  riege(2, 2, 2);
  // 80 Teilnehmerinnen in zwei Klassen: bei 51 moeglichen Punktzahlen gibt es Gleichstaende.
  for (std::int64_t s = 1; s <= 80; ++s) {
    // Even ids go to 1a and odd ones to 1b, forty each. The grouping further down derives the
    // class from the id in the same way and must change together with this line.
    schueler(s, "W", 2017, s % 2 == 0 ? "1a" : "1b");
    teilnahme(s * 10, s, 1);
    teilnahme(s * 10 + 1, s, 2);
  }
  // Eine schon vorhandene Platzzahl ohne Leistung verschwindet; andere Spalten bleiben.
  sql("UPDATE teilnahme SET platzpunkte = 99, messmethode = 'ELEKTRONISCH', gesamtpunktzahl = 5, "
      "erfasst_am = '2025-01-01 10:00:00' WHERE id = 10");
  auto ergebnis = erzeugen(11, Wertungssystem::wettbewerb);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  EXPECT_EQ(ergebnis->grenzfaelle, 0u);
  // No pupil is lost or counted twice: the three remaining kinds add up to all 80.
  EXPECT_EQ(ergebnis->unvollstaendig + ergebnis->teilweise + ergebnis->normal, 80u);
  EXPECT_GT(ergebnis->unvollstaendig, 0u);

  std::map<std::pair<std::int64_t, std::string>, std::vector<kadu_daten::Teilnahme>> gruppen;
  for (const auto& t : teilnahmen()) {
    const auto klasse = t.schueler_id % 2 == 0 ? "1a" : "1b";
    gruppen[{t.riege_id, klasse}].push_back(t);
    EXPECT_EQ(t.punkte, std::nullopt);
    if (t.riege_id == 1 && t.leistung) {
      EXPECT_EQ(*t.leistung, std::floor(*t.leistung));
      EXPECT_LE(*t.leistung, 50.0);
    }
  }
  bool gleichstand = false;
  for (const auto& [schluessel, mitglieder] : gruppen) {
    std::vector<std::optional<double>> leistungen;
    for (const auto& t : mitglieder) leistungen.push_back(t.leistung);
    // Places are computed anew from the stored performances, per riege and class. The second
    // argument is true for riege 2, the sprint, where the smaller value wins.
    const auto plaetze = kadu_kern::platzierungen(leistungen, schluessel.first == 2);
    for (std::size_t i = 0; i < mitglieder.size(); ++i) {
      SCOPED_TRACE(mitglieder[i].id);
      // Without a performance there is no place, so platzpunkte must be empty. This also covers
      // the 99 planted in row 10, should that row stay without a result.
      EXPECT_EQ(mitglieder[i].platzpunkte, plaetze[i] ? std::optional(static_cast<std::int64_t>(*plaetze[i])) : std::nullopt);
      if (i > 0 && plaetze[i] && plaetze[i] == plaetze[i - 1]) gleichstand = true;
    }
  }
  // Makes sure the data really contained a tie; otherwise the comparison above would say nothing
  // about shared places. The fixed start value 11 keeps this repeatable.
  EXPECT_TRUE(gleichstand);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE id = 10 AND messmethode = 'ELEKTRONISCH' AND "
                 "gesamtpunktzahl = 5 AND erfasst_am = '2025-01-01 10:00:00'"),
            1);
}

TEST_F(Testdaten, NurGeaenderteZeilenOhneVerlaufsUndImFehlerfallNichts) {
  drei_disziplinen_fuer(3, Jahr - 7);  // ohne Schwellen: die erste bleibt ohne Ergebnis
  sql("CREATE TEMP TABLE geschrieben (id INTEGER)");
  // Zaehlt die Schreibvorgaenge, nicht das Nachzaehlen der Aenderungsmarke.
  sql("CREATE TEMP TRIGGER zaehlen AFTER UPDATE OF leistung, punkte, platzpunkte ON main.teilnahme "
      "BEGIN INSERT INTO geschrieben VALUES (NEW.id); END");
  ASSERT_TRUE(erzeugen(9));
  // Ids 10 to 12 belong to the first pupil. The trigger fires even when an UPDATE sets the same
  // value again, so zero means her rows were not touched at all.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM geschrieben WHERE id IN (10, 11, 12)"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM geschrieben"), 4);  // eine Teilnahme der zweiten, drei der dritten
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM sqlite_master WHERE name = 'aenderungsverlauf'"), 0);

  // Eine Disziplin ohne Formel: der Lauf scheitert vor dem Schreiben, auch die Riegen bleiben offen.
  sql("DELETE FROM geschrieben");
  sql("INSERT INTO disziplin VALUES (9, 'sackhuepfen', 'Sackhüpfen', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER', NULL, "
      "'W', 1, 99)");
  // Together with the three riegen already there this makes ten, so a successful run would have
  // closed the seventh. That gives the final check its weight.
  for (std::int64_t r = 0; r < 7; ++r) riege(90 + r, 9, 90 + r, "s" + std::to_string(r));
  // This participation brings the discipline without a formula into the run.
  teilnahme(99, 3, 90);
  auto gescheitert = erzeugen(9);
  ASSERT_FALSE(gescheitert);
  EXPECT_EQ(gescheitert.error().art(), kadu_daten::DatenFehlerArt::Veranstaltung);
  EXPECT_EQ(gescheitert.error().text(), "Keine Formel fur Sackhüpfen bekannt.");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM geschrieben"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE abgeschlossen = 1"), 0);
}

}  // namespace
