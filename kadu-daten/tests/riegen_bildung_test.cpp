/*
 * Builds Riegen from disciplines and participants and checks the groups, their numbers and the
 * stored criteria. bilde_riegen() finds or creates a Riege for each group key, adds missing
 * participations and then numbers Riegen and participants, all in one transaction. Running it
 * again only adds: existing participations stay, even if the key of the participant has changed
 * since. The sort key, the digits of a class and the JSON form of the criteria are also tested
 * without a database. The last tests delete all Riegen, which must leave an entry in the history.
 */
#include "kadu-daten/riegen/riegenbildung.hpp"

#include "kadu-daten/verlauf/verlauf.hpp"

#include "riegen_hilfen.hpp"

#include <algorithm>
#include <functional>

namespace kadu_daten {
namespace {

using kadu_kern::Geschlecht;
constexpr std::int64_t Jahr = 2025;
// The order matters: the parts of a key follow the criteria, so this list gives "5a - Alle - m -
// Jahrgang 2014".
const Riegenkriterien AlleVier{"klasse", "disziplin", "geschlecht", "altersklasse"};

class Bildung : public kadu_test::MitRiegen {
 protected:
  // Returns the stored criteria of the Riegen in the order of lade_riegen(); an empty optional
  // stands for NULL in the database. On a failed load the test is marked as failed and the list is
  // empty.
  std::vector<std::optional<std::string>> kriterientexte() {
    std::vector<std::optional<std::string>> texte;
    const auto riegen = lade_riegen(db());
    EXPECT_TRUE(riegen);
    for (const Riege& r : riegen.value_or(std::vector<Riege>{})) texte.push_back(r.kriterien);
    return texte;
  }
};

TEST_F(Bildung, ZweiteBildungErzeugtNichtsUndSchreibtKeineNummer) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  disziplin(2, "Sprint", "SPRINT", "M", 8, 99);
  disziplin(3, "Weitsprung", "SPRUNG", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "5a", "M", 2014);
  schueler(3, "Cors", "6b", "W", 2013);
  schueler(4, "Dahl", "5a", "W", 2014);

  auto erste = bilde_riegen(db(), AlleVier, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(erste) << erste.error().text();
  EXPECT_EQ(erste->neue_riegen, 5);  // Sprint w 5a, 6b; Sprint m 5a; Weitsprung w 5a, 6b
  // Three girls with two disciplines each and Berg with one: 3 * 2 + 1 = 7. Abel and Dahl share
  // class, sex and year and so also their Riegen.
  EXPECT_EQ(erste->neue_teilnahmen, 7);
  EXPECT_EQ(erste->umnummerierte_riegen, 0);  // neue Riegen hatten noch keine Nummer
  EXPECT_TRUE(erste->disziplinen_ohne_teilnehmer.empty());
  for (const auto& text : kriterientexte()) {
    EXPECT_EQ(text, R"(["klasse", "disziplin", "geschlecht", "altersklasse"])");
  }
  const auto vorher = riegen_nach_nummer();
  EXPECT_EQ(vorher.front().klasse, "5a - Alle - m - Jahrgang 2014");  // Sprint der Jungen zuerst

  // Counting starts only now, because the first run has to write numbers.
  zaehle_nummernschreibungen();
  auto zweite = bilde_riegen(db(), AlleVier, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(zweite) << zweite.error().text();
  EXPECT_EQ(*zweite, Riegenbildungsergebnis{});
  // Comparing the numbers would not be enough: rewriting the same value leaves them equal but
  // still counts as a write.
  EXPECT_EQ(nummernschreibungen(), 0);
  EXPECT_EQ(riegen_nach_nummer(), vorher);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 7);
}

TEST_F(Bildung, FuegtNurHinzuAuchInAbgeschlosseneRiegen) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "6b", "W", 2014);
  const Riegenkriterien kriterien{"klasse", "geschlecht"};
  ASSERT_TRUE(bilde_riegen(db(), kriterien, Jahr, kadu_kern::Wertungssystem::wettkampf));
  // A finished Riege still takes in late participants; Cors joins it below, and it must remain
  // marked as finished.
  sql("UPDATE riege SET abgeschlossen = 1 WHERE klasse = '5a - w'");
  schueler(3, "Cors", "5a", "W", 2014);
  schueler(4, "Dorn", "5b", "W", 2014);

  auto ergebnis = bilde_riegen(db(), kriterien, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  EXPECT_EQ(ergebnis->neue_riegen, 1);
  // Cors enters the existing 5a and Dorn the new 5b. Abel and Berg already have their places and
  // are not counted.
  EXPECT_EQ(ergebnis->neue_teilnahmen, 2);
  EXPECT_EQ(ergebnis->behaltene_teilnehmer, 0);
  using Z = std::tuple<std::int64_t, std::int64_t, std::string>;
  EXPECT_EQ(zuordnungen(), (std::vector<Z>{{1, 1, "5a - w"}, {2, 1, "6b - w"}, {3, 1, "5a - w"}, {4, 1, "5b - w"}}));
  // Die neue Riege 5b schiebt 6b einen Platz nach hinten: ihr gedrucktes Blatt stimmt nicht mehr.
  EXPECT_EQ(riegen_nach_nummer(), (std::vector<RiegeKurz>{{1, "5a - w", 1}, {1, "5b - w", 2}, {1, "6b - w", 3}}));
  // Only 6b counts, which moves from 2 to 3. The new 5b had no number before, and 5a keeps its 1.
  EXPECT_EQ(ergebnis->umnummerierte_riegen, 1);
  EXPECT_EQ(riegennummern_hinweis(*ergebnis),
            "1 Riege hat dadurch eine neue Nummer - bitte die Riegenblätter neu drucken.");
  // Built by hand, since only the count decides between singular and plural in the text.
  Riegenbildungsergebnis zwei;
  zwei.umnummerierte_riegen = 2;
  EXPECT_EQ(riegennummern_hinweis(zwei),
            "2 Riegen haben dadurch eine neue Nummer - bitte die Riegenblätter neu drucken.");
  EXPECT_EQ(riegennummern_hinweis(Riegenbildungsergebnis{}), std::nullopt);
  EXPECT_EQ(zahl("SELECT abgeschlossen FROM riege WHERE klasse = '5a - w'"), 1);
}

// Eine zweite Bildung mit anderen Kriterien oder nach einer geaenderten Klasse gibt
// niemandem eine zweite Teilnahme in einer Disziplin: wer eine hat, behaelt sie, wer
// keine hat, kommt in die Riege seiner heutigen Gruppe, und Riegen, in die niemand
// kaeme, entstehen nicht. Was schon stand, bleibt, auch doppelte Zeilen von frueher.
TEST_F(Bildung, ZweiteBildungGibtNiemandemEineZweiteTeilnahmeInEinerDisziplin) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  disziplin(2, "Weitsprung", "SPRUNG", "W", 8, 99);
  disziplin(3, "Sprint", "SPRINT", "M", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "5a", "M", 2014);
  schueler(3, "Cors", "6b", "W", 2013);
  // Counts pairs of participant and discipline that have more than one participation, no matter in
  // which Riegen they are.
  const auto doppelte = [&] {
    return zahl("SELECT COUNT(*) FROM (SELECT t.schueler_id, r.disziplin_id FROM teilnahme t "
                "JOIN riege r ON r.id = t.riege_id GROUP BY 1, 2 HAVING COUNT(*) > 1)");
  };
  ASSERT_TRUE(bilde_riegen(db(), {"klasse", "disziplin", "geschlecht"}, Jahr, kadu_kern::Wertungssystem::wettkampf));
  const auto vorher = zuordnungen();
  // Abel and Cors have Sprint and Weitsprung, Berg only the boys' Sprint: 2 + 2 + 1 = 5.
  ASSERT_EQ(vorher.size(), 5u);

  struct Fall {
    const char* titel;
    Riegenkriterien kriterien;
    std::function<void()> vorher;
    std::int64_t neue_teilnahmen;
    std::int64_t behalten;
  };
  // The cases run one after the other on the same data, so their order matters. The last number
  // counts people, not participations: with other criteria "5a - Alle - w" would become "5a - w",
  // so all three people stay where they are, although they have five participations. In the last
  // case only Abel is in a group that is no longer his, and the two new participations belong to
  // Dorn.
  const Fall faelle[] = {
      // Jeder hat seine Disziplinen schon: nichts Neues, auch keine leeren Riegen.
      {"andere Kriterien", {"klasse", "geschlecht"}, [] {}, 0, 3},
      {"dieselben Kriterien", {"klasse", "disziplin", "geschlecht"}, [] {}, 0, 0},
      // Abel wechselt die Klasse; ein neuer Teilnehmer der neuen Klasse kommt dazu.
      {"Klasse geaendert",
       {"klasse", "disziplin", "geschlecht"},
       [&] {
         sql("UPDATE schueler SET klasse = '6b' WHERE id = 1");
         schueler(4, "Dorn", "7c", "W", 2012);
       },
       2, 1},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.titel);
    // The change has to come before the Riegen are counted, so that the difference below stems
    // from the formation alone.
    f.vorher();
    const auto riegen = zahl("SELECT COUNT(*) FROM riege");
    auto ergebnis = bilde_riegen(db(), f.kriterien, Jahr, kadu_kern::Wertungssystem::wettkampf);
    ASSERT_TRUE(ergebnis) << ergebnis.error().text();
    EXPECT_EQ(ergebnis->neue_teilnahmen, f.neue_teilnahmen);
    EXPECT_EQ(ergebnis->behaltene_teilnehmer, f.behalten);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege"), riegen + ergebnis->neue_riegen);
    // A Riege must not be created for a group whose members all keep their old places.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE id NOT IN (SELECT riege_id FROM teilnahme)"), 0);
    EXPECT_EQ(doppelte(), 0);
  }
  // Abel steht weiter in den Riegen von 5a, Dorn in neuen Riegen von 7c.
  using Z = std::tuple<std::int64_t, std::int64_t, std::string>;
  std::vector<Z> erwartet = vorher;
  // Dorn has the highest id, so his rows can simply be appended to the old list.
  erwartet.insert(erwartet.end(), {Z{4, 1, "7c - Alle - w"}, Z{4, 2, "7c - Alle - w"}});
  EXPECT_EQ(zuordnungen(), erwartet);

  // Eine doppelte Zeile aus einer frueheren Bildung bleibt stehen und zaehlt nicht als behalten.
  sql("INSERT INTO riege (disziplin_id, klasse, kriterien, nummer, abgeschlossen) VALUES (1, 'alt', NULL, 0, 0)");
  // last_insert_rowid() is the Riege inserted just before; no other insert may come between the
  // two statements. Cors now has Sprint twice.
  sql("INSERT INTO teilnahme (schueler_id, riege_id, messmethode) VALUES (3, last_insert_rowid(), 'MANUELL')");
  auto ergebnis = bilde_riegen(db(), {"klasse", "disziplin", "geschlecht"}, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  EXPECT_EQ(ergebnis->neue_teilnahmen, 0);
  // Cors is not counted, because one of his two Sprint rows already lies in the group he belongs
  // to today.
  EXPECT_EQ(ergebnis->behaltene_teilnehmer, 1);  // Abel
  EXPECT_EQ(doppelte(), 1);
}

TEST_F(Bildung, KlassenmodusOrdnetDisziplinenUndJungenZuerst) {
  // Ids absichtlich quer zur erwarteten Reihenfolge.
  disziplin(1, "Hochsprung", "SPRUNG", "M", 8, 99);
  // Sprint, Weitsprung, throws and Hochsprung is the expected order, so neither the ids nor the
  // alphabet could produce it by chance.
  disziplin(2, "Schlagballwurf", "WURF", "W", 8, 99, "80g");
  disziplin(3, "Ballwurf", "WURF", "M", 8, 99, "200g");
  disziplin(4, "Weitsprung", "SPRUNG", "W", 8, 99);
  disziplin(5, "Sprint", "SPRINT", "W", 8, 99, "50m");
  disziplin(6, "Sprint", "SPRINT", "M", 8, 99, "50m");
  disziplin(7, "Weitsprung", "SPRUNG", "M", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "5a", "M", 2014);
  schueler(3, "Cors", "10a", "M", 2011);

  // Weitsprung und Hochsprung der Jungen: gleiche Grenzen, beide genommen.
  auto ergebnis = bilde_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  // With "klasse" as the only criterion nothing is stored, so the column stays NULL.
  for (const auto& text : kriterientexte()) EXPECT_EQ(text, std::nullopt);
  std::vector<std::pair<std::string, std::int64_t>> folge;
  // The list is already sorted by number; the pairs therefore show the order in which the numbers
  // were given.
  for (const RiegeKurz& r : riegen_nach_nummer()) folge.emplace_back(r.klasse, r.disziplin_id);
  const std::vector<std::pair<std::string, std::int64_t>> erwartet{
      // Klassen als Text: "10a" vor "5a".
      {"10a", 6}, {"10a", 7}, {"10a", 3}, {"10a", 1},
      {"5a", 6}, {"5a", 5}, {"5a", 7}, {"5a", 4}, {"5a", 3}, {"5a", 2}, {"5a", 1}};
  EXPECT_EQ(folge, erwartet);
}

TEST(Riegennummerierung, SchluesselOrdnen) {
  struct RiegeDaten {
    std::string klasse, disziplin;
    Geschlecht geschlecht;
  };
  struct Fall {
    std::string titel;
    Riegenkriterien kriterien;
    std::vector<RiegeDaten> riegen;  // in aufsteigender id
    std::vector<std::size_t> folge;  // Indizes nach dem Schluessel
  };
  const auto w = Geschlecht::weiblich;
  const auto m = Geschlecht::maennlich;
  // In the first case "10b" comes before "5a" because the byte '1' is smaller than '5'. With
  // klasse_desc the digits 10, 5 and none (0) are sorted downwards. Years compare as numbers, so
  // 999 comes before 2014, where text would give the opposite, and an unreadable year goes after
  // both. In class mode the class comes first, then the rank of the discipline: Zielwurf stands
  // last in 5a even though it is for boys.
  const Fall faelle[] = {
      {"Klassen als Bytes, dann Disziplinname",
       {"klasse", "disziplin"},
       {{"5a - Alle", "Sprint", w}, {"10b - Alle", "Sprint", w}, {"10b - Alle", "Ausdauerlauf", w},
        {"5a - Alle", "Ausdauerlauf", w}},
       {2, 1, 3, 0}},
      {"Klassenziffern absteigend, ohne Ziffern zuletzt",
       {"klasse_desc", "klasse"},
       {{"Unbekannt - abc", "Sprint", w}, {"Unbekannt - 5a", "Sprint", w}, {"Unbekannt - 10b", "Sprint", w}},
       {2, 1, 0}},
      {"klasse_desc ohne klasse: alle gleich, nach id", {"klasse_desc"}, {{"9a", "Sprint", w}, {"10a", "Sprint", w}}, {0, 1}},
      {"Geschlecht: Jungen zuerst, dann Jahrgang als Zahl",
       {"geschlecht", "altersklasse"},
       {{"w - Jahrgang 2014", "Sprint", w}, {"m - Jahrgang 2014", "Sprint", m}, {"m - Jahrgang 999", "Sprint", m},
        {"m - Jahrgang x", "Sprint", m}},
       {2, 1, 3, 0}},
      {"Klassenmodus: Rang der Disziplin, Jungen vor Maedchen",
       {"klasse"},
       {{"5a", "Zielwurf", m}, {"5a", "Schlagballwurf", w}, {"5a", "Ballwurf", m}, {"5a", "Weitsprung", w},
        {"5a", "Sprint", w}, {"5a", "Sprint", m}, {"4c", "Zielwurf", w}},
       {6, 5, 4, 3, 2, 1, 0}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.titel);
    std::vector<std::pair<Nummerierungsschluessel, std::size_t>> schluessel;
    for (std::size_t i = 0; i < f.riegen.size(); ++i) {
      Riege r;
      // Ids start at 1 and rise with the index, so the order of the list is also the order by id.
      r.id = static_cast<std::int64_t>(i + 1);
      r.klasse = f.riegen[i].klasse;
      Disziplin d;
      d.name = f.riegen[i].disziplin;
      d.geschlecht = f.riegen[i].geschlecht;
      // The index travels along with the key, so that the sorted list can be compared with the
      // expected order.
      schluessel.emplace_back(riegen_sortierschluessel(r, d, f.kriterien, nur_klasse(f.kriterien)), i);
    }
    // Equal keys must keep the order of their ids, and the key itself contains no id. An unstable
    // sort could swap the two Riegen of the third case.
    std::stable_sort(schluessel.begin(), schluessel.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> folge;
    for (const auto& [s, i] : schluessel) folge.push_back(i);
    EXPECT_EQ(folge, f.folge);
  }

  // Weniger Teile als Kriterien: nummeriert nach den vorhandenen, ohne Jahr 9999.
  Riege kurz;
  kurz.klasse = "5a";
  Disziplin sprint;
  sprint.name = "Sprint";
  sprint.geschlecht = m;
  // The class text has one part for four criteria. Discipline and sex are taken from the
  // discipline itself, with 0 for boys, and the missing year is replaced by 9999, which sorts
  // behind real years.
  EXPECT_EQ(riegen_sortierschluessel(kurz, sprint, AlleVier, false),
            (Nummerierungsschluessel{std::string("5a"), std::string("Sprint"), Ganzzahl128{0}, Ganzzahl128{9999}}));
}

TEST(Riegennummerierung, Klassenziffern) {
  EXPECT_EQ(klassenziffern("10b"), 10);
  // All digits are joined into one number, wherever they stand: 7 and 2 give 72. Without digits
  // the result is 0.
  EXPECT_EQ(klassenziffern("Klasse 7c2"), 72);
  EXPECT_EQ(klassenziffern("abc"), 0);
  EXPECT_EQ(klassenziffern("０5"), 5);  // nur ASCII-Ziffern zaehlen
  // Every bit except the sign bit is set, which gives 2^127 - 1, the largest signed value with 128
  // bits.
  const Ganzzahl128 groesste = ~(Ganzzahl128{1} << 127);
  EXPECT_TRUE(klassenziffern("170141183460469231731687303715884105727") == groesste);
  // One more than the largest value no longer fits and is treated like a class without digits
  // instead of wrapping around.
  EXPECT_EQ(klassenziffern("170141183460469231731687303715884105728"), 0);
}

TEST(Riegenkriterien, GespeicherteForm) {
  struct Fall {
    Riegenkriterien kriterien;
    std::string text;
  };
  const Fall faelle[] = {
      {AlleVier, R"(["klasse", "disziplin", "geschlecht", "altersklasse"])"},
      {{}, "[]"},
      {{"größe"}, R"(["gr\u00f6\u00dfe"])"},
      {{"a\"b\\c", "\b\t\n\f\r", "\x01\x7f"}, R"(["a\"b\\c", "\b\t\n\f\r", "\u0001\u007f"])"},
      {{"😀"}, R"(["\ud83d\ude00"])"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(kriterien_als_json(f.kriterien), f.text);
  }
}

TEST_F(Bildung, KriterienNachtragenUndDisziplinenOhneTeilnehmer) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  disziplin(2, "Sprint", "SPRINT", "W", 13, 14);
  disziplin(3, "Weitsprung", "SPRUNG", "M", 5, 6);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "6b", "W", 2014);
  // Aeltere Riegen: eine ohne Kriterien, eine mit anderen; falsche Nummern.
  sql("INSERT INTO riege VALUES (10, 1, '5a - w', NULL, 7, 0), (11, 1, '6b - w', '[\"x\"]', 7, 0)");

  auto ergebnis = bilde_riegen(db(), {"klasse", "geschlecht"}, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  // Both keys exist already, so the old Riegen are reused and only filled.
  EXPECT_EQ(ergebnis->neue_riegen, 0);
  EXPECT_EQ(ergebnis->disziplinen_ohne_teilnehmer,
            (std::vector<std::string>{"Sprint (Mädchen, 13–14 Jahre)", "Weitsprung (Jungen, 5–6 Jahre)"}));
  // Missing criteria are added to the Riege that matches the key; criteria that are already stored
  // are not overwritten, even if they differ.
  EXPECT_EQ(kriterientexte(), (std::vector<std::optional<std::string>>{R"(["klasse", "geschlecht"])", R"(["x"])"}));
  // The two had the same number 7. Numbering covers all Riegen, not just those created in this
  // run.
  EXPECT_EQ(riegen_nach_nummer(), (std::vector<RiegeKurz>{{1, "5a - w", 1}, {1, "6b - w", 2}}));

  // Ohne Teilnehmer: jede Disziplin ist gelistet, nummeriert wird trotzdem.
  sql("DELETE FROM teilnahme");
  sql("DELETE FROM schueler");
  sql("UPDATE riege SET nummer = 5");
  // The other system also changes the labels: the same limits now appear as classes instead of
  // years.
  ergebnis = bilde_riegen(db(), {"klasse", "geschlecht"}, Jahr, kadu_kern::Wertungssystem::wettbewerb);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  EXPECT_EQ(ergebnis->disziplinen_ohne_teilnehmer,
            (std::vector<std::string>{"Sprint (Mädchen, Klassen 8–99)", "Sprint (Mädchen, Klassen 13–14)",
                                      "Weitsprung (Jungen, Klassen 5–6)"}));
  EXPECT_EQ(riegen_nach_nummer(), (std::vector<RiegeKurz>{{1, "5a - w", 1}, {1, "6b - w", 2}}));
}

TEST_F(Bildung, FehlerRolltAllesZurueck) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "6b", "W", 2014);
  sql("INSERT INTO riege VALUES (1, 1, 'alt', NULL, 9, 0)");
  // Die zweite Teilnahme scheitert, nachdem Riegen und eine Teilnahme geschrieben sind.
  sql("CREATE TEMP TRIGGER bremse BEFORE INSERT ON main.teilnahme WHEN NEW.schueler_id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'gebremst'); END");
  auto ergebnis = bilde_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf);
  // RAISE(ABORT) undoes only the failed statement and leaves the transaction open in SQLite, so
  // bilde_riegen() has to roll back itself.
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().art(), DatenFehlerArt::Sqlite);
  EXPECT_FALSE(db().in_transaktion());
  // The old Riege still has its 9 and the new ones for 5a and 6b are gone.
  EXPECT_EQ(riegen_nach_nummer(), (std::vector<RiegeKurz>{{1, "alt", 9}}));
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 0);
}

TEST_F(Bildung, NummeriertDieTeilnehmerInDerselbenTransaktion) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Berg", "5a", "W", 2014);
  schueler(2, "Abel", "5a", "W", 2014);
  schueler(3, "Ohne", "5a", "M", 2014);  // ohne Disziplin, bekommt trotzdem eine Nummer
  auto ergebnis = bilde_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  EXPECT_EQ(ergebnis->nummerierte_teilnehmer, 3);
  // Puts the three numbers into one value: Abel 1, Berg 2 and Ohne 3 give 100 + 20 + 3.
  EXPECT_EQ(zahl("SELECT nummer FROM schueler WHERE id = 2") * 100 + zahl("SELECT nummer FROM schueler WHERE id = 1") * 10 +
                zahl("SELECT nummer FROM schueler WHERE id = 3"),
            123);  // nach Klasse, Nachname, Vorname

  // Scheitert das Nummerieren, bleibt auch von den Riegen nichts.
  sql("DELETE FROM teilnahme");
  sql("DELETE FROM riege");
  // Resets the numbers so that there is something to write. This must happen before the trigger
  // exists, which would also stop this statement.
  sql("UPDATE schueler SET nummer = 0");
  sql("CREATE TEMP TRIGGER keine_nummern BEFORE UPDATE OF nummer ON main.schueler BEGIN SELECT RAISE(ABORT, 'voll'); "
      "END");
  ASSERT_FALSE(bilde_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf));
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege") + zahl("SELECT COUNT(*) FROM teilnahme"), 0);
}

// Time and source that loesche_riegen() passes on to the history entry.
const Aenderungsquelle AmHauptrechner{"2026-06-27 09:05:03", "Hauptrechner"};

TEST_F(Bildung, LoeschtAlleRiegenUndTeilnahmenMitVerlaufseintrag) {
  // The history table has to exist before the deletion, which writes its entry there.
  ASSERT_TRUE(erstelle_aenderungsverlauf(db()));
  auto leer = loesche_riegen(db(), AmHauptrechner);
  ASSERT_TRUE(leer) << leer.error().text();
  EXPECT_EQ(*leer, 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM aenderungsverlauf"), 0);  // nichts geloescht, kein Eintrag
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "6b", "W", 2014);
  ASSERT_TRUE(bilde_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf));
  // Results do not protect a participation here, unlike when a single participant is edited.
  sql("UPDATE teilnahme SET leistung = 7.5");
  auto geloescht = loesche_riegen(db(), AmHauptrechner);
  ASSERT_TRUE(geloescht) << geloescht.error().text();
  // Counts the deleted Riegen, 5a and 6b; the same number appears in the description of the entry.
  EXPECT_EQ(*geloescht, 2);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege") + zahl("SELECT COUNT(*) FROM teilnahme"), 0);
  // The state before holds both participations, while the state after is NULL because nothing is
  // left.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM aenderungsverlauf WHERE art = 'riegen_loeschen' AND quelle = 'Hauptrechner' "
                 "AND beschreibung = 'Alle Riegen gelöscht (2)' AND json_array_length(davor, '$.teilnahmen') = 2 "
                 "AND danach IS NULL"),
            1);
}

TEST_F(Bildung, OhneVerlaufseintragBleibtNichtsGeloescht) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  ASSERT_TRUE(bilde_riegen(db(), {"klasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf));
  ASSERT_TRUE(erstelle_aenderungsverlauf(db()));
  // The trigger needs the table, so it follows its creation. It lets the deletion pass and stops
  // only the entry.
  sql("CREATE TEMP TRIGGER voll BEFORE INSERT ON main.aenderungsverlauf BEGIN SELECT RAISE(ABORT, 'voll'); END");
  auto geloescht = loesche_riegen(db(), AmHauptrechner);
  ASSERT_FALSE(geloescht);
  EXPECT_FALSE(db().in_transaktion());
  // Deletion and entry stand or fall together: without the entry the deleted rows are back.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege"), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 1);
}

}  // namespace
}  // namespace kadu_daten
