// Die Zahlen der Uebersicht aus geladenen Zeilen: Stand der Riegen, Prozente und
// die Klassenzeilen.
#include "kadu-daten/auswertung/dashboard.hpp"

#include <gtest/gtest.h>

namespace {

using kadu_daten::Riege;
using kadu_daten::Schueler;
using kadu_daten::Teilnahme;
using kadu_kern::Urkundentyp;

// Fields other than id and klasse keep their defaults, because the class rows need just these two:
// id links a Schueler to the entries of the evaluation, klasse decides the row.
Schueler schueler(std::int64_t id, std::string klasse) {
  Schueler s;
  s.id = id;
  s.klasse = std::move(klasse);
  return s;
}
// Without erfasst, leistung keeps its default, and that alone makes the Teilnahme count as not
// recorded.
Teilnahme teilnahme(std::int64_t riege_id, bool erfasst) {
  Teilnahme t;
  t.riege_id = riege_id;
  if (erfasst) t.leistung = 1.5;
  return t;
}

TEST(Dashboard, RiegenstandUndProzenteDerRiegen) {
  // Fuenf ganz erfasste Riegen, eine abgeschlossene mit Luecke, eine teilweise,
  // eine ohne Teilnahmen; dazu eine Teilnahme einer Riege, die es nicht mehr gibt.
  std::vector<Riege> riegen;
  std::vector<Teilnahme> teilnahmen;
  for (std::int64_t id = 1; id <= 8; ++id) {
    Riege r;
    r.id = id;
    // Riege 6 has one recorded and one unrecorded Teilnahme. It still counts as fertig because it
    // is closed, so fertig is 5 + 1 = 6; Riege 7 has the same gap but is open and becomes the one
    // teilweise.
    r.abgeschlossen = id == 6;
    riegen.push_back(r);
  }
  for (std::int64_t id = 1; id <= 5; ++id) teilnahmen.push_back(teilnahme(id, true));
  teilnahmen.push_back(teilnahme(6, true));
  teilnahmen.push_back(teilnahme(6, false));
  teilnahmen.push_back(teilnahme(7, true));
  teilnahmen.push_back(teilnahme(7, false));
  // Riege 99 is not in riegen, yet its Teilnahme stays in the total: 5 + 2 + 2 + 1 = 10, of which
  // 7 are recorded.
  teilnahmen.push_back(teilnahme(99, false));

  const auto d = kadu_daten::dashboard_daten({}, riegen, teilnahmen, {});
  EXPECT_EQ(d.riegen_gesamt, 8);
  EXPECT_EQ(d.riegen_fertig, 6);
  EXPECT_EQ(d.riegen_teilweise, 1);
  EXPECT_EQ(d.riegen_offen, 1);
  EXPECT_EQ(d.riegen_fertig_prozent, 75);
  // 1 of 8 is 12.5 and becomes 12, while 2 of 3 becomes 67 in the class rows below: the value goes
  // to the nearest whole number, but this half goes down. The three shares may therefore add up to
  // 99.
  EXPECT_EQ(d.riegen_teilweise_prozent, 12);
  EXPECT_EQ(d.riegen_offen_prozent, 12);
  EXPECT_EQ(d.teilnahmen_gesamt, 10);
  EXPECT_EQ(d.teilnahmen_erfasst, 7);
  EXPECT_EQ(d.teilnahmen_prozent, 70);

  // Ohne Riegen und Teilnahmen wird nicht geteilt.
  const auto leer = kadu_daten::dashboard_daten({}, {}, {}, {});
  EXPECT_EQ(leer.riegen_gesamt, 0);
  EXPECT_EQ(leer.riegen_fertig_prozent, 0);
  EXPECT_EQ(leer.teilnahmen_prozent, 0);
  EXPECT_EQ(leer.urkunden_eingestuft_prozent, 0);
  EXPECT_TRUE(leer.klassen.empty());
}

TEST(Dashboard, KlassenzeilenNachBytesUndNatuerlichSortiert) {
  const std::vector<Schueler> alle{schueler(1, "10a"), schueler(2, "5b"), schueler(3, "5a"), schueler(4, "5A"),
                                   schueler(5, "5a "), schueler(6, "5a"), schueler(7, "10a"), schueler(8, "5a")};
  kadu_kern::Auswertung a;
  // The first value of each entry is the Schueler id.
  a.eingestuft = {{3, 990, Urkundentyp::ehren}, {1, 800, Urkundentyp::sieger}, {6, 10, Urkundentyp::teilnahme},
                  {4, 700, Urkundentyp::teilnahme}};
  // Both lists feed urkunden_unvollstaendig: 3 + 1 = 4.
  a.unvollstaendig = {2, 5, 8};
  a.nicht_einstufbar = {7};
  // Ein Sonderfall zaehlt nur in der Liste, in der er steht.
  a.sonderfaelle = {{{{std::nullopt, "?"}}, 8}};

  const auto d = kadu_daten::dashboard_daten(alle, {}, {}, a);
  EXPECT_EQ(d.schueler_gesamt, 8);
  EXPECT_EQ(d.urkunden_ehren, 1);
  EXPECT_EQ(d.urkunden_sieger, 1);
  EXPECT_EQ(d.urkunden_teilnahme, 2);
  EXPECT_EQ(d.urkunden_unvollstaendig, 4);
  EXPECT_EQ(d.urkunden_eingestuft_gesamt, 4);
  EXPECT_EQ(d.urkunden_eingestuft_prozent, 50);
  EXPECT_EQ(d.urkunden_ehren_prozent, 12);
  EXPECT_EQ(d.urkunden_teilnahme_prozent, 25);

  using Z = kadu_daten::Klassenzeile;
  // Percentages refer to the size of the class: in "5a" 2 of 3 are eingestuft, hence 67. "5A",
  // "5a" and "5a " stay separate rows because neither case nor the trailing space is normalised,
  // and 5 sorts before 10 by number.
  const std::vector<Z> erwartet{
      {.klasse = "5A", .schueler_anzahl = 1, .teilnahme = 1, .eingestuft = 1, .eingestuft_prozent = 100,
       .teilnahme_prozent = 100},
      {.klasse = "5a", .schueler_anzahl = 3, .ehren = 1, .teilnahme = 1, .unvollstaendig = 1, .eingestuft = 2,
       .eingestuft_prozent = 67, .ehren_prozent = 33, .teilnahme_prozent = 33, .unvollstaendig_prozent = 33},
      {.klasse = "5a ", .schueler_anzahl = 1, .unvollstaendig = 1, .unvollstaendig_prozent = 100},
      {.klasse = "5b", .schueler_anzahl = 1, .unvollstaendig = 1, .unvollstaendig_prozent = 100},
      {.klasse = "10a", .schueler_anzahl = 2, .sieger = 1, .unvollstaendig = 1, .eingestuft = 1,
       .eingestuft_prozent = 50, .sieger_prozent = 50, .unvollstaendig_prozent = 50},
  };
  EXPECT_EQ(d.klassen, erwartet);
}

}  // namespace
