/*
 * Pins how a cell value turns into text and how sparse rows behave. The same value has several
 * readings, for display, as input and in messages, and they differ on zero, false, blanks and
 * dates, so the cases list them side by side. The row tests cover storage, length and emptiness,
 * and the last test checks which cells Unicode normalisation touches.
 */
#include "kadu-kern/import/zellwert.hpp"

#include "import_hilfen.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kadu_kern {
namespace {

using namespace zelle;

TEST(Zellwert, AnzeigeUndEingabetext) {
  constexpr double Unendlich = std::numeric_limits<double>::infinity();
  struct Fall {
    Zellwert wert;
    std::string anzeige;
    std::string eingabe;
  };
  // Input text is trimmed, also of U+00A0 and U+3000, and is empty for zero of either sign and for
  // false, although these display as "0", "0.0", "-0.0" and "False". NaN is not zero and stays
  // "nan". Floats use the shortest digits that read back the same and keep ".0"; the exponent form
  // starts at 1e16 and below 1e-4.
  const Fall faelle[] = {
      {Leer{}, "None", ""},
      {Text{""}, "", ""},
      {Text{"  Anna \t"}, "  Anna \t", "Anna"},
      {Text{"\u00A0x\u3000"}, "\u00A0x\u3000", "x"},
      {Ganzzahl{2012}, "2012", "2012"},
      {Ganzzahl{0}, "0", ""},
      {Ganzzahl{-7}, "-7", "-7"},
      {Ganzzahl{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808", "-9223372036854775808"},
      {Zahl{2012.0}, "2012.0", "2012.0"},
      {Zahl{2012.5}, "2012.5", "2012.5"},
      {Zahl{0.5}, "0.5", "0.5"},
      {Zahl{0.1 + 0.2}, "0.30000000000000004", "0.30000000000000004"},
      {Zahl{0.0}, "0.0", ""},
      {Zahl{-0.0}, "-0.0", ""},
      {Zahl{1e-4}, "0.0001", "0.0001"},
      {Zahl{0.00001}, "1e-5", "1e-5"},
      {Zahl{1.5e-5}, "1.5e-5", "1.5e-5"},
      {Zahl{9999999999999998.0}, "9999999999999998.0", "9999999999999998.0"},
      {Zahl{1e16}, "1e16", "1e16"},
      {Zahl{-2.5e20}, "-2.5e20", "-2.5e20"},
      {Zahl{1e15}, "1000000000000000.0", "1000000000000000.0"},
      {Zahl{5e-324}, "5e-324", "5e-324"},
      {Zahl{std::numeric_limits<double>::quiet_NaN()}, "nan", "nan"},
      {Zahl{Unendlich}, "inf", "inf"},
      {Zahl{-Unendlich}, "-inf", "-inf"},
      {Wahrheitswert{true}, "True", "True"},
      {Wahrheitswert{false}, "False", ""},
      {Datum{"2016-05-03 00:00:00", 2016}, "2016-05-03 00:00:00", "2016-05-03 00:00:00"},
      {Datum{"", 2016}, "", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(testing::PrintToString(f.wert));
    EXPECT_EQ(zelle_als_text(f.wert), f.anzeige);
    EXPECT_EQ(zelle_als_eingabetext(f.wert), f.eingabe);
  }
  // Ausgefuellt heisst: nicht leer, ohne zu trimmen.
  EXPECT_TRUE(zelle_ausgefuellt(Text{"  "}));
  // NaN compares unequal to zero and so counts as filled, whereas -0.0 equals zero and does not.
  EXPECT_TRUE(zelle_ausgefuellt(Zahl{std::numeric_limits<double>::quiet_NaN()}));
  EXPECT_TRUE(zelle_ausgefuellt(Datum{"", 2016}));
  EXPECT_FALSE(zelle_ausgefuellt(Zahl{-0.0}));
  // In Meldungen ein Datum deutsch, alles andere wie der Eingabetext.
  EXPECT_EQ(zelle_als_meldungstext(Datum{"2105-05-15 00:00:00", 2105}), "15.05.2105");
  // The time is appended only when it is not midnight, and its fraction is kept.
  EXPECT_EQ(zelle_als_meldungstext(Datum{"2016-05-03 07:05:00.250000", 2016}), "03.05.2016 07:05:00.250000");
  EXPECT_EQ(zelle_als_meldungstext(Datum{"", 2016}), "");
  EXPECT_EQ(zelle_als_meldungstext(Leer{}), "");
  EXPECT_EQ(zelle_als_meldungstext(Text{" x "}), "x");
}

TEST(Zellwert, DuennbesetzteZeile) {
  Tabellenzeile zeile;
  EXPECT_EQ(zeile.laenge(), 0u);
  zeile.setze(999, Text{"rechts"});
  zeile.setze(1, Ganzzahl{1});
  zeile.setze(1, Ganzzahl{2});  // die spaetere Zelle gewinnt
  // Setting Leer in a free place stores nothing, which is why two entries remain: 1 and 999.
  zeile.setze(5, Leer{});
  EXPECT_EQ(zeile.laenge(), 1000u);
  EXPECT_EQ(zeile.gespeichert().size(), 2u);
  EXPECT_EQ(zeile[0], Zellwert(Leer{}));
  EXPECT_EQ(zeile[1], Zellwert(Ganzzahl{2}));
  EXPECT_EQ(zeile[999], Zellwert(Text{"rechts"}));
  // Reading past the end is allowed and gives Leer.
  EXPECT_EQ(zeile[5000], Zellwert(Leer{}));
  // Leer over a stored cell removes it, so the length shrinks to the last filled cell: index 1,
  // length 2.
  zeile.setze(999, Leer{});
  EXPECT_EQ(zeile.laenge(), 2u);

  EXPECT_EQ(Tabellenzeile({Leer{}, Text{"b"}, Leer{}}).laenge(), 2u);
}

TEST(Zellwert, ZeileOhneInhalt) {
  EXPECT_TRUE(zeile_ohne_inhalt(Tabellenzeile{}));
  EXPECT_TRUE(zeile_ohne_inhalt(Tabellenzeile({Leer{}, Text{""}})));
  EXPECT_FALSE(zeile_ohne_inhalt(Tabellenzeile({Text{" "}})));
  // Zero and false count as content here, unlike in the input text; a row of zeros must not pass
  // for a blank one.
  EXPECT_FALSE(zeile_ohne_inhalt(Tabellenzeile({Ganzzahl{0}})));
  EXPECT_FALSE(zeile_ohne_inhalt(Tabellenzeile({Wahrheitswert{false}})));
}

TEST(Zellwert, TabelleNormalisierenNurTexte) {
  // The text holds a plain a followed by the combining diaeresis U+0308, which normalising joins
  // into one character. The same bytes inside a Datum have to stay untouched.
  Tabelle tabelle{Tabellenzeile({Text{"Ma\xCC\x88rz"}, Datum{"a\xCC\x88", 2016}, Ganzzahl{3}})};
  tabelle_normalisieren(tabelle);
  EXPECT_EQ(tabelle[0][0], Zellwert(Text{"März"}));
  EXPECT_EQ(tabelle[0][1], Zellwert(Datum{"a\xCC\x88", 2016}));
  EXPECT_EQ(tabelle[0][2], Zellwert(Ganzzahl{3}));
}

}  // namespace
}  // namespace kadu_kern
