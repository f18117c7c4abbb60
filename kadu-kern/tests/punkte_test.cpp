/*
 * Checks the conversion of performances into points, the lookup of table rows behind it, and the
 * way back from points to a performance. A discipline is described by name, kennwert, category and
 * sex; these select a row whose constants feed the formula, and the result is cut to a whole
 * number between 0 and the int64 maximum. A missing row gives nullopt in the forward direction and
 * an error text in the reverse direction. The reverse tests feed each performance they get back
 * into the forward function, so the two directions have to agree on hand timing.
 */
#include "kadu-kern/punkte.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kadu_kern {
namespace {

using namespace std::string_view_literals;

// Builds a discipline from the four values that select a row. The designated initialisers must
// follow the declaration order of Wertungsdisziplin, so reordering its fields stops this from
// compiling.
Wertungsdisziplin disziplin(std::string_view name, std::optional<std::string_view> kennwert, Kategorie kategorie,
                            bool maennlich) {
  return Wertungsdisziplin{.kennwert = kennwert, .name = name, .kategorie = kategorie, .maennlich = maennlich};
}

// These two are used where the discipline itself is not the point of the test. The jump carries no
// kennwert because its row is found without one.
const Wertungsdisziplin Sprint50w = disziplin("Sprint", "50m"sv, Kategorie::sprint, false);
const Wertungsdisziplin Weitsprungw = disziplin("Weitsprung", std::nullopt, Kategorie::sprung, false);

// Eine Leistung je Tabellenzeile; die erwarteten Punkte sind unabhaengig aus den
// veroeffentlichten Konstanten gerechnet.
TEST(Punkte, JedeTabellenzeile) {
  struct Fall {
    std::string_view name;
    std::optional<std::string_view> kennwert;
    Kategorie kategorie;
    bool maennlich;
    double leistung;
    // hand is the result with the second argument of wettkampf_punkte false, elektronisch the one
    // with true. The two differ in the sprint rows alone, for example 314 against 338 for 8.5 s
    // over 50 m; in all other rows the flag must change nothing.
    std::int64_t hand;
    std::int64_t elektronisch;
  };
  const Fall faelle[] = {
      {"Sprint", "50m"sv, Kategorie::sprint, false, 8.5, 314, 338},
      {"Sprint", "75m"sv, Kategorie::sprint, false, 11.0, 405, 427},
      {"Sprint", "100m"sv, Kategorie::sprint, false, 14.0, 459, 478},
      {"Sprint", "50m"sv, Kategorie::sprint, true, 8.5, 279, 303},
      {"Sprint", "75m"sv, Kategorie::sprint, true, 11.0, 387, 409},
      {"Sprint", "100m"sv, Kategorie::sprint, true, 14.0, 396, 414},
      {"Ausdauerlauf", "800m"sv, Kategorie::ausdauer, true, 200.0, 260, 260},
      {"Ausdauerlauf", "800m"sv, Kategorie::ausdauer, false, 200.0, 305, 305},
      {"Ausdauerlauf", "1000m"sv, Kategorie::ausdauer, true, 260.0, 281, 281},
      {"Ausdauerlauf", "2000m"sv, Kategorie::ausdauer, false, 560.0, 328, 328},
      {"Ausdauerlauf", "2000m"sv, Kategorie::ausdauer, true, 560.0, 297, 297},
      {"Ausdauerlauf", "3000m"sv, Kategorie::ausdauer, false, 900.0, 316, 316},
      {"Ausdauerlauf", "3000m"sv, Kategorie::ausdauer, true, 900.0, 281, 281},
      {"Schlagballwurf", "80g"sv, Kategorie::wurf, false, 30.0, 395, 395},
      {"Schlagballwurf", "80g"sv, Kategorie::wurf, true, 30.0, 243, 243},
      {"Ballwurf", "200g"sv, Kategorie::wurf, false, 35.0, 433, 433},
      {"Ballwurf", "200g"sv, Kategorie::wurf, true, 35.0, 320, 320},
      {"Kugelstoß", "3kg"sv, Kategorie::wurf, false, 8.0, 389, 389},
      {"Kugelstoß", "4kg"sv, Kategorie::wurf, false, 8.0, 389, 389},
      {"Kugelstoß", "3kg"sv, Kategorie::wurf, true, 8.0, 379, 379},
      {"Kugelstoß", "4kg"sv, Kategorie::wurf, true, 8.0, 379, 379},
      {"Kugelstoß", "5kg"sv, Kategorie::wurf, true, 8.0, 379, 379},
      {"Kugelstoß", "6kg"sv, Kategorie::wurf, true, 8.0, 379, 379},
      {"Kugelstoß", "7,26kg"sv, Kategorie::wurf, true, 8.0, 379, 379},
      {"Schleuderball", "1kg"sv, Kategorie::wurf, false, 30.0, 476, 476},
      {"Schleuderball", "1kg"sv, Kategorie::wurf, true, 30.0, 425, 425},
      {"Weitsprung", std::nullopt, Kategorie::sprung, false, 4.0, 435, 435},
      {"Weitsprung", std::nullopt, Kategorie::sprung, true, 4.0, 388, 388},
      {"Hochsprung", std::nullopt, Kategorie::sprung, false, 1.3, 381, 381},
      {"Hochsprung", std::nullopt, Kategorie::sprung, true, 1.3, 373, 373},
  };
  for (const auto& f : faelle) {
    // The label names row and sex, because name and kennwert alone occur twice for most rows; "-"
    // stands in for a missing kennwert.
    SCOPED_TRACE(std::string(f.name) + " " + std::string(f.kennwert.value_or("-")) + (f.maennlich ? " m" : " w"));
    const auto d = disziplin(f.name, f.kennwert, f.kategorie, f.maennlich);
    EXPECT_EQ(wettkampf_punkte(d, false, f.leistung), f.hand);
    EXPECT_EQ(wettkampf_punkte(d, true, f.leistung), f.elektronisch);
  }
  // The cases above hold 13 runs and 17 jumps and throws, one per table row. A row added to a
  // table without a case here breaks these counts.
  EXPECT_EQ(lauftabelle().size(), 13u);
  EXPECT_EQ(sprungwurftabelle().size(), 17u);
}

TEST(Punkte, Randfaelle) {
  EXPECT_EQ(wettkampf_punkte(Sprint50w, false, 8.0), 366);  // t = 8.24
  // Electronic timing takes the 8.0 s as they are, while the hand-timed call before it adds 0.24 s
  // first; that costs 28 points, 366 instead of 394.
  EXPECT_EQ(wettkampf_punkte(Sprint50w, true, 8.0), 394);
  EXPECT_EQ(wettkampf_punkte(Weitsprungw, false, 3.50), 373);
  EXPECT_EQ(wettkampf_punkte(Weitsprungw, false, 0.5), 0);  // die Formel ist dort negativ
  EXPECT_EQ(wettkampf_punkte(disziplin("Ausdauerlauf", "800m"sv, Kategorie::ausdauer, true), false, 200.0), 260);
  EXPECT_EQ(wettkampf_punkte(disziplin("Ausdauerlauf", "1000m"sv, Kategorie::ausdauer, true), false, 300.0), 195);
  // Ein Wurf findet seine Zeile ueber das Geraet, wie die Disziplin auch heisst.
  EXPECT_EQ(wettkampf_punkte(disziplin("Wurf", "80g"sv, Kategorie::wurf, false), false, 30.0), 395);
  // Keine Zeile: keine Punkte; eine Leistung von 0 oder weniger gibt trotzdem 0.
  const auto kugel5w = disziplin("Kugelstoß", "5kg"sv, Kategorie::wurf, false);
  EXPECT_EQ(wettkampf_punkte(kugel5w, false, 8.0), std::nullopt);
  // The same discipline without a row gives 0 here, so the test for a performance of 0 or less has
  // to come before the row lookup. Swapping the two would return nullopt.
  EXPECT_EQ(wettkampf_punkte(kugel5w, false, 0.0), 0);
  EXPECT_EQ(wettkampf_punkte(kugel5w, false, -1.0), 0);
  // Three ways to miss the table: an unknown name, a kennwert on a jump whose row has none, and a
  // sprint distance that is not listed. None of them falls back to a similar row.
  EXPECT_EQ(wettkampf_punkte(disziplin("Sackhuepfen", std::nullopt, Kategorie::sprung, false), false, 3.0), std::nullopt);
  EXPECT_EQ(wettkampf_punkte(disziplin("Weitsprung", "1m"sv, Kategorie::sprung, false), false, 3.0), std::nullopt);
  EXPECT_EQ(wettkampf_punkte(disziplin("Sprint", "60m"sv, Kategorie::sprint, false), false, 9.0), std::nullopt);
  // Ein Name mit "/" wird Teil fuer Teil versucht; der erste Teil mit Zeile entscheidet.
  EXPECT_EQ(wettkampf_punkte(disziplin("Lauf/Sprint/Ausdauerlauf", "50m"sv, Kategorie::sprint, false), false, 8.0), 366);
  // 1.3 m gives 381, the value of the high jump row, although long jump has a row too: the order
  // of the parts decides. In the next case the empty part before "/" is passed over and Weitsprung
  // is used.
  EXPECT_EQ(wettkampf_punkte(disziplin("Hochsprung/Weitsprung", std::nullopt, Kategorie::sprung, false), false, 1.3), 381);
  EXPECT_EQ(wettkampf_punkte(disziplin("/Weitsprung", std::nullopt, Kategorie::sprung, false), false, 3.5), 373);
}

TEST(Punkte, UmwandlungBleibtImBereich) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN fails every ordered comparison, so it slips past a plain test for values of 0 or less.
  // Converting it, or a double beyond the int64 range, to an integer is undefined in C++; the
  // result therefore has to be settled before the cast.
  EXPECT_EQ(wettkampf_punkte(Sprint50w, false, nan), 0);
  EXPECT_EQ(wettkampf_punkte(Weitsprungw, false, nan), 0);
  EXPECT_EQ(wettkampf_punkte(Weitsprungw, false, std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(wettkampf_punkte(Weitsprungw, false, 1e300), std::numeric_limits<std::int64_t>::max());
  // Eine winzige Zeit ist ein riesiger Punktwert, begrenzt statt uebergelaufen.
  EXPECT_EQ(wettkampf_punkte(Sprint50w, true, 1e-300), std::numeric_limits<std::int64_t>::max());
  // A huge time drives the speed towards zero and the formula below zero, which ends at 0 points
  // like the short jump in Randfaelle.
  EXPECT_EQ(wettkampf_punkte(Sprint50w, true, 1e300), 0);
}

TEST(Punkte, GeraetUndTabellenzeile) {
  EXPECT_EQ(geraet_aus_gewicht("80g"sv), "Schlagballwurf");
  EXPECT_EQ(geraet_aus_gewicht("200g"sv), "Ballwurf");
  EXPECT_EQ(geraet_aus_gewicht("1kg"sv), "Schleuderball");
  // Five weights share one device, and the weight is compared as exact text: the decimal comma in
  // "7,26kg" is required, and the following cases show that a point or a capital G finds nothing.
  for (const auto g : {"3kg"sv, "4kg"sv, "5kg"sv, "6kg"sv, "7,26kg"sv}) EXPECT_EQ(geraet_aus_gewicht(g), "Kugelstoß");
  EXPECT_EQ(geraet_aus_gewicht("7.26kg"sv), std::nullopt);
  EXPECT_EQ(geraet_aus_gewicht("80G"sv), std::nullopt);
  EXPECT_EQ(geraet_aus_gewicht(std::nullopt), std::nullopt);

  const auto kugel = punktetabelle_zeile("Kugelstoß", "7,26kg"sv, true);
  // ASSERT stops the test here, because the next lines dereference the optional.
  ASSERT_TRUE(kugel);
  EXPECT_EQ(kugel->a, 1.425);
  EXPECT_EQ(kugel->c, 0.0037);
  // The row depends on the sex, the weight and the name together: this weight exists for male
  // athletes alone, a shot without a weight matches nothing, and neither does a jump with one.
  EXPECT_FALSE(punktetabelle_zeile("Kugelstoß", "7,26kg"sv, false));
  EXPECT_FALSE(punktetabelle_zeile("Kugelstoß", std::nullopt, true));
  EXPECT_FALSE(punktetabelle_zeile("Weitsprung", "1kg"sv, true));
  const auto hoch = punktetabelle_zeile("Hochsprung", std::nullopt, true);
  ASSERT_TRUE(hoch);
  EXPECT_EQ(hoch->a, 0.841);
}

TEST(Punkte, LeistungFuerPunkte) {
  EXPECT_EQ(leistung_fuer_punkte(Weitsprungw, 373, 2), 3.5);
  // 366 is the hand-timed value of 8.0 s, so the reverse calculation works with the hand-timing
  // supplement; electronically the same time would be worth 394.
  EXPECT_EQ(leistung_fuer_punkte(Sprint50w, 366, 2), 8.0);
  // Jede gefundene Leistung hat hoechstens so viele Stellen und trifft die Punkte genau.
  struct Fall {
    Wertungsdisziplin d;
    std::uint32_t stellen;
  };
  const Fall faelle[] = {
      {Sprint50w, 2},
      {disziplin("Sprint", "100m"sv, Kategorie::sprint, true), 1},
      {disziplin("Ausdauerlauf", "3000m"sv, Kategorie::ausdauer, false), 0},
      {disziplin("Kugelstoß", "4kg"sv, Kategorie::wurf, true), 2},
      {disziplin("Hochsprung", std::nullopt, Kategorie::sprung, true), 2},
  };
  for (const auto& f : faelle) {
    for (const std::int64_t punkte : {1, 50, 250, 400, 600}) {
      SCOPED_TRACE(std::string(f.d.name) + " " + std::to_string(punkte));
      const auto leistung = leistung_fuer_punkte(f.d, punkte, f.stellen);
      // Not every point value can be hit with the allowed decimals, so an error is accepted, but
      // only with the text for unreachable points. A missing formula would fail here.
      if (!leistung) {
        EXPECT_NE(leistung.error().find("nicht exakt erreichbar"), std::string::npos) << leistung.error();
        continue;
      }
      EXPECT_GE(*leistung, 0.0);
      EXPECT_EQ(wettkampf_punkte(f.d, false, *leistung), punkte);
      // Shifting the decimal point by the permitted places must give a whole number. The tolerance
      // is needed because most decimal fractions have no exact binary form.
      const double skaliert = *leistung * std::pow(10.0, f.stellen);
      EXPECT_NEAR(skaliert, std::round(skaliert), 1e-6);
    }
  }
}

TEST(Punkte, LeistungFuerPunkteFehlertexte) {
  EXPECT_EQ(leistung_fuer_punkte(disziplin("Sackhuepfen", std::nullopt, Kategorie::sprung, false), 300, 2).error(),
            "Keine Formel fur Sackhuepfen bekannt.");
  EXPECT_EQ(leistung_fuer_punkte(disziplin("Kugelstoß", "5kg"sv, Kategorie::wurf, false), 300, 2).error(),
            "Keine Formel fur Kugelstoß bekannt.");
  // The message repeats the discipline's own name, "Wurf", and not a device derived from the
  // weight.
  EXPECT_EQ(leistung_fuer_punkte(disziplin("Wurf", "9kg"sv, Kategorie::wurf, true), 300, 2).error(),
            "Keine Formel fur Wurf bekannt.");
  EXPECT_EQ(leistung_fuer_punkte(disziplin("Sprint", std::nullopt, Kategorie::sprint, true), 300, 2).error(),
            "Keine Formel fur Sprint bekannt.");
  // Mit ganzen Sekunden liegen die Punkte eines Sprints weit auseinander.
  EXPECT_EQ(leistung_fuer_punkte(Sprint50w, 367, 0).error(),
            "367 Punkte sind bei Sprint mit der aktuellen Eingabegenauigkeit nicht exakt erreichbar.");
}

}  // namespace
}  // namespace kadu_kern
