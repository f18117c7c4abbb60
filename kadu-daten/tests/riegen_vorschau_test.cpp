/*
 * Checks what happens once groups exist: reading their criteria, previewing where a student would
 * go, and adding students who came later. letzte_riegenkriterien, riegen_vorschau and
 * riegen_nachfuehren all depend on the criteria stored with the groups, so a missing or broken
 * text affects the three alike. The tests therefore first create groups, by bilde_riegen or by
 * SQL, and then add students or ask for a preview. The key for one student is checked separately,
 * without a database.
 */
#include "kadu-daten/riegen/riegenvorschau.hpp"

#include "riegen_hilfen.hpp"

namespace kadu_daten {
namespace {

using kadu_kern::Geschlecht;
constexpr std::int64_t Jahr = 2025;

class Nachfuehren : public kadu_test::MitRiegen {};

// Having no groups is a success with an empty optional, not an error. Abel, aged 11, would fit the
// Sprint, yet following up must not create a first group.
TEST_F(Nachfuehren, OhneRiegenGibtEsNichts) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  auto kriterien = letzte_riegenkriterien(db());
  ASSERT_TRUE(kriterien) << kriterien.error().text();
  EXPECT_EQ(*kriterien, std::nullopt);
  auto vorschau = riegen_vorschau(db(), false, "5a", 2014, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(vorschau) << vorschau.error().text();
  EXPECT_EQ(*vorschau, std::nullopt);
  auto nachgefuehrt = riegen_nachfuehren(db(), Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(nachgefuehrt) << nachgefuehrt.error().text();
  EXPECT_EQ(*nachgefuehrt, std::nullopt);
  // Counts cannot be negative, so a sum of 0 proves both tables empty.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege") + zahl("SELECT COUNT(*) FROM teilnahme"), 0);
}

// The newest group is the one with the highest id, whatever the insertion order: 9 is inserted
// before 3 and still decides. If its text is NULL or empty, the keys of the groups decide: plain
// class names mean klasse mode, but a single composite key such as "5a - m", even on an older
// group, leaves the criteria unknown.
TEST_F(Nachfuehren, KriterienDerNeuestenRiege) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  struct Fall {
    std::string titel;
    std::string riegen;  // VALUES-Liste fuer (id, klasse, kriterien)
    // Without a fehlerwert, nullopt here is the expected successful result; with one, this field
    // is not looked at.
    std::optional<Riegenkriterien> erwartet;
    std::optional<std::string> fehlerwert;  // gesetzt: Wert-Fehler mit diesem Text
  };
  const Fall faelle[] = {
      {"gespeichert, die aeltere zaehlt nicht",
       R"((9, '5a - Alle - w - Jahrgang 2014', '["klasse", "disziplin", "geschlecht", "altersklasse"]'), (3, 'x', '["y"]'))",
       Riegenkriterien{"klasse", "disziplin", "geschlecht", "altersklasse"}, std::nullopt},
      {"Leerraum um die Token", "(1, 'a', ' [ \"b\" ,\n\"a\"\t] ')", Riegenkriterien{"b", "a"}, std::nullopt},
      {"leeres Array", "(1, 'default', '[]')", Riegenkriterien{}, std::nullopt},
      {"ohne Text, reine Klassen", "(1, '5a', NULL), (2, '6b', '')", Riegenkriterien{"klasse"}, std::nullopt},
      {"ohne Text, zusammengesetzter Schluessel", R"((1, '5a - m', '["klasse", "geschlecht"]'), (2, '6b', NULL))",
       std::nullopt, std::nullopt},
      {"kein Array", "(1, '5a', 'klasse')", std::nullopt, "klasse"},
      {"etwas nach dem Array", R"((1, '5a', '["a"] x'))", std::nullopt, R"(["a"] x)"},
      {"keine Texte", "(1, '5a', '[1]')", std::nullopt, "[1]"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.titel);
    // Clears the previous case, since its groups could otherwise be the newest or change the
    // judgement of the keys.
    sql("DELETE FROM riege");
    // column1 to column3 are the names SQLite gives the columns of a VALUES list. Each group
    // points to discipline 1, which was inserted above.
    sql("INSERT INTO riege (id, klasse, kriterien, disziplin_id, nummer, abgeschlossen) SELECT column1, column2, "
        "column3, 1, 0, 0 FROM (VALUES " + f.riegen + ")");
    auto kriterien = letzte_riegenkriterien(db());
    if (!f.fehlerwert) {
      ASSERT_TRUE(kriterien) << kriterien.error().text();
      EXPECT_EQ(*kriterien, f.erwartet);
      continue;
    }
    // Derselbe Fehler aus allen drei Operationen.
    ASSERT_FALSE(kriterien);
    auto vorschau = riegen_vorschau(db(), false, "5a", 2014, Jahr, kadu_kern::Wertungssystem::wettkampf);
    ASSERT_FALSE(vorschau);
    auto nachgefuehrt = riegen_nachfuehren(db(), Jahr, kadu_kern::Wertungssystem::wettkampf);
    ASSERT_FALSE(nachgefuehrt);
    // The error must name the column and carry the complete stored text, including what follows a
    // valid array.
    for (const DatenFehler& fehler : {kriterien.error(), vorschau.error(), nachgefuehrt.error()}) {
      ASSERT_EQ(fehler.art(), DatenFehlerArt::Wert);
      const auto& wert = std::get<WertFehler>(fehler.variante());
      EXPECT_EQ(wert.spalte, "riege.kriterien");
      EXPECT_EQ(wert.wert, *f.fehlerwert);
    }
  }
}

// A student's key must equal the one used when groups were formed, or no existing group would be
// found. Parts are joined with " - ", and a repeated criterion repeats its part, as in "5a - 5a".
TEST(Gruppenschluessel, WieDieBildung) {
  Schueler s;
  s.geschlecht = Geschlecht::maennlich;
  s.geburtsjahr = 2014;
  struct Fall {
    std::string klasse;
    Riegenkriterien kriterien;
    std::string schluessel;
  };
  const Fall faelle[] = {
      {"5a", {"klasse"}, "5a"},
      // Wie die Bildung im reinen Klassenmodus: der leere Text, nicht "Unbekannt".
      {"", {"klasse"}, ""},
      {"", {"klasse", "geschlecht"}, "Unbekannt - m"},
      {"5a", {"klasse", "disziplin", "geschlecht", "altersklasse"}, "5a - Alle - m - Jahrgang 2014"},
      {"5a", {"klasse", "klasse"}, "5a - 5a"},
      {"5a", {}, "default"},
  };
  // The same student is reused; sex and birth year stay fixed while the class changes per case.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.schluessel);
    s.klasse = f.klasse;
    EXPECT_EQ(riegen_gruppenschluessel(s, f.kriterien, Jahr), f.schluessel);
  }
}

// A hit holds the label, the number of the existing group if there is one, and whether a new group
// would be needed.
TEST_F(Nachfuehren, VorschauNenntRiegeOderNeu) {
  disziplin(1, "Ballwurf", "WURF", "W", 12, 99, "200g");
  disziplin(2, "Kugelstoß", "WURF", "W", 12, 17, "3kg");
  disziplin(3, "Sprint", "SPRINT", "W", 5, 6, "");
  disziplin(4, "Sprint", "SPRINT", "M", 8, 99, "50m");
  schueler(1, "Abel", "6a", "W", 2013);
  schueler(2, "Berg", "5b", "W", 2019);
  // Abel is 12 and Berg 6, so this forms "5b - w" for the Sprint as number 1 and "6a - w" for
  // Ballwurf as number 2.
  ASSERT_TRUE(bilde_riegen(db(), {"klasse", "geschlecht"}, Jahr, kadu_kern::Wertungssystem::wettkampf));
  // Abel (12) bekam nur den Ballwurf; die Vorschau nennt auch den Kugelstoss.
  const auto riegen = riegen_nach_nummer();
  ASSERT_EQ(riegen.size(), 2u);
  ASSERT_EQ(riegen[1], (RiegeKurz{1, "6a - w", 2}));

  auto zwoelf = riegen_vorschau(db(), false, "6a", 2013, Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(zwoelf) << zwoelf.error().text();
  // Ballwurf finds group 2. Kugelstoß has no group with this key, so it has no number and is
  // marked as new.
  EXPECT_EQ(*zwoelf, (std::vector<Vorschautreffer>{{"Ballwurf 200g", 2, false}, {"Kugelstoß 3kg", std::nullopt, true}}));

  // Im "wettbewerb" die Klassenstufe: 5 passt zum Sprint 5 bis 6 (leerer Kennwert: nur der Name).
  auto stufe = riegen_vorschau(db(), false, "5b", 0, Jahr, kadu_kern::Wertungssystem::wettbewerb);
  ASSERT_TRUE(stufe) << stufe.error().text();
  EXPECT_EQ(*stufe, (std::vector<Vorschautreffer>{{"Sprint", 1, false}}));
  auto ohne_stufe = riegen_vorschau(db(), false, "Klasse 5", 2013, Jahr, kadu_kern::Wertungssystem::wettbewerb);
  ASSERT_TRUE(ohne_stufe) << ohne_stufe.error().text();
  // An empty list means that groups exist but no discipline fits; without any groups the result
  // would be nullopt.
  EXPECT_EQ(*ohne_stufe, std::vector<Vorschautreffer>{});
}

// Following up keeps existing groups and assignments, adds what is missing and then numbers all
// groups again.
TEST_F(Nachfuehren, SortiertNeueTeilnehmerEinUndNummeriertNeu) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  disziplin(2, "Sprint", "SPRINT", "M", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "6a", "M", 2014);
  ASSERT_TRUE(bilde_riegen(db(), {"klasse", "geschlecht"}, Jahr, kadu_kern::Wertungssystem::wettkampf));
  EXPECT_EQ(riegen_nach_nummer(), (std::vector<RiegeKurz>{{1, "5a - w", 1}, {2, "6a - m", 2}}));

  schueler(3, "Cors", "5a", "W", 2014);  // passt in die Riege 5a - w
  schueler(4, "Dahl", "5a", "M", 2014);  // braucht eine neue Riege
  auto ergebnis = riegen_nachfuehren(db(), Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  ASSERT_TRUE(*ergebnis);
  EXPECT_EQ((*ergebnis)->neue_riegen, 1);
  EXPECT_EQ((*ergebnis)->neue_teilnahmen, 2);
  // "5a - m" sorts before "5a - w", so the new group takes number 1 and the older two move from 1
  // and 2 to 2 and 3.
  EXPECT_EQ(riegen_nach_nummer(),
            (std::vector<RiegeKurz>{{2, "5a - m", 1}, {1, "5a - w", 2}, {2, "6a - m", 3}}));
  using Z = std::tuple<std::int64_t, std::int64_t, std::string>;
  // Abel and Berg keep their assignments; the two new participations belong to Cors and Dahl.
  EXPECT_EQ(zuordnungen(), (std::vector<Z>{{1, 1, "5a - w"}, {2, 2, "6a - m"}, {3, 1, "5a - w"}, {4, 2, "5a - m"}}));
}

// Without stored criteria but with a plain class key, following up works by class alone. Berg
// joins the existing 6b, Abel needs a new 5a, and 6b moves from number 1 to 2.
TEST_F(Nachfuehren, AlteRiegenOhneKriterienImKlassenmodus) {
  disziplin(1, "Sprint", "SPRINT", "W", 8, 99);
  schueler(1, "Abel", "5a", "W", 2014);
  schueler(2, "Berg", "6b", "W", 2014);
  sql("INSERT INTO riege VALUES (1, 1, '6b', NULL, 1, 0)");
  auto ergebnis = riegen_nachfuehren(db(), Jahr, kadu_kern::Wertungssystem::wettkampf);
  ASSERT_TRUE(ergebnis) << ergebnis.error().text();
  ASSERT_TRUE(*ergebnis);
  EXPECT_EQ((*ergebnis)->neue_riegen, 1);
  EXPECT_EQ(riegen_nach_nummer(), (std::vector<RiegeKurz>{{1, "5a", 1}, {1, "6b", 2}}));
  // The new group also stores NULL, so the groups stay uniform and a later run falls back to
  // klasse mode in the same way.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE kriterien IS NULL"), 2);
}

}  // namespace
}  // namespace kadu_daten
