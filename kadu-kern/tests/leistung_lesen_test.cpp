/*
 * Tests how the text of an input field becomes a number. lies_leistung parses according to the
 * mask type, rejects what is malformed or not positive, and then applies the hard limits derived
 * from the plausible range. The outcome is a value, an empty optional for an empty field, or a
 * message for the user. The messages are compared word for word, so the order in which the checks
 * run is pinned too.
 */
#include "kadu-kern/leistung_lesen.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kadu_kern {
namespace {

using Gelesen = std::variant<std::optional<double>, std::string>;

// Without limits the plausibility check does not apply, so the first test sees the parser alone.
DisziplinKonfiguration maske(std::string typ, std::optional<double> min = std::nullopt,
                             std::optional<double> max = std::nullopt) {
  DisziplinKonfiguration k;
  k.eingabemaske.typ = std::move(typ);
  k.plausibel_min = min;
  k.plausibel_max = max;
  return k;
}

// Folds the result into one variant, so a value, an empty field and a message can share a table
// column. An empty field is a success without a value, not an error.
Gelesen lies(std::optional<std::string_view> text, const DisziplinKonfiguration& k) {
  auto wert = lies_leistung(text, k);
  if (wert) return *wert;
  return wert.error();
}

TEST(LeistungLesen, EingabenUndMeldungen) {
  const std::string ArabischDreiKommaFuenf = "\u0663,\u0665";
  struct Fall {
    std::optional<std::string> text;
    std::string typ;
    Gelesen ergebnis;
  };
  // "4:23" is 4 × 60 + 23 = 263 s. "-2,5" in a whole-number field reports the fraction, not the
  // sign, so that check comes first. A tiny fraction with 400 zeros becomes 0 and is not positive,
  // while 1 followed by 400 zeros exceeds double and is an invalid number. 153722867280912930
  // minutes and 7 seconds is exactly the largest int64.
  const Fall faelle[] = {
      {" 12,5 ", "dezimal", 12.5},
      {"12.5", "dezimal", 12.5},
      {ArabischDreiKommaFuenf, "dezimal", 3.5},
      {"\uFF11\uFF12", "ganzzahl", 12.0},  // Vollbreite
      {",5", "dezimal", 0.5},
      {"5,", "dezimal", 5.0},
      {"\x1C 7,25\u3000\x1F", "dezimal", 7.25},
      {"0", "dezimal", std::string(NichtPositivText)},
      {"0,0", "dezimal", std::string(NichtPositivText)},
      {"-3", "dezimal", std::string(NichtPositivText)},
      {"0," + std::string(400, '0') + "1", "dezimal", std::string(NichtPositivText)},
      {"-2,5", "ganzzahl", std::string(KeineGanzeZahlText)},
      {"3,0", "ganzzahl", 3.0},
      {"+5", "dezimal", std::string(UngueltigeZahlText)},
      {"1 2", "dezimal", std::string(UngueltigeZahlText)},
      {"1,2,3", "dezimal", std::string(UngueltigeZahlText)},
      {",", "dezimal", std::string(UngueltigeZahlText)},
      {"-", "dezimal", std::string(UngueltigeZahlText)},
      {"--5", "dezimal", std::string(UngueltigeZahlText)},
      {"1e5", "dezimal", std::string(UngueltigeZahlText)},
      {"1" + std::string(400, '0'), "dezimal", std::string(UngueltigeZahlText)},
      {"4:23", "mmss", 263.0},
      {" 4 : 23 ", "mmss", 263.0},
      {"4:60", "mmss", std::string(UngueltigeZeitText)},
      {"-1:30", "mmss", std::string(UngueltigeZeitText)},
      {"4:-5", "mmss", std::string(UngueltigeZeitText)},
      {"423", "mmss", std::string(MinutenSekundenText)},
      {"4:23:10", "mmss", std::string(MinutenSekundenText)},
      {"0:00", "mmss", std::string(NichtPositivText)},
      // Minuten x 60 liefe ueber int64 hinaus: keine Zeitangabe statt undefiniertem Verhalten.
      {"153722867280912931:00", "mmss", std::string(MinutenSekundenText)},
      {"153722867280912930:07", "mmss", 9223372036854775807.0},
      {"", "dezimal", std::nullopt},
      {"   ", "mmss", std::nullopt},
      {std::nullopt, "ganzzahl", std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text.value_or("(fehlt)") + " als " + f.typ);
    EXPECT_EQ(lies(f.text, maske(f.typ)), f.ergebnis);
  }
}

std::string unrealistisch(std::string_view unten, std::string_view oben) {
  return "Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen " + std::string(unten) + " und " +
         std::string(oben) + ").";
}

TEST(LeistungLesen, HarteGrenzenNurMitBeidenGrenzen) {
  // The hard limits are a fifth of the lower and five times the upper bound: 5.4 / 5 = 1.08 and
  // 13.6 × 5 = 68. Both limits themselves are already rejected; 1.09 and 67.9 pass.
  const auto sprint = maske("dezimal", 5.4, 13.6);
  EXPECT_EQ(lies("1,08", sprint), Gelesen{unrealistisch("1,08", "68")});
  EXPECT_EQ(lies("68", sprint), Gelesen{unrealistisch("1,08", "68")});
  EXPECT_EQ(lies("1,09", sprint), Gelesen{1.09});
  EXPECT_EQ(lies("67,9", sprint), Gelesen{67.9});
  // Ausserhalb der weichen Grenzen, innerhalb der harten: angenommen.
  EXPECT_EQ(lies("20", sprint), Gelesen{20.0});

  EXPECT_EQ(lies("100000", maske("ganzzahl")), Gelesen{100000.0});
  // With only an upper bound there is no check at all, so even 0.001 is accepted.
  EXPECT_EQ(lies("0,001", maske("dezimal", std::nullopt, 13.6)), Gelesen{0.001});
}

// Die Grenzen der Meldung stehen, wie das Feld Werte zeigt: Minuten und Sekunden
// statt Sekunden, Dezimalkomma mit den Stellen der Maske, genauere Grenzen ungerundet.
TEST(LeistungLesen, GrenzenDerMeldungImFormatDesFelds) {
  struct Fall {
    std::string typ;
    std::uint32_t stellen;
    double min, max;
    std::string eingabe, unten, oben;
  };
  // The expected texts follow from the same factor of five: 675 / 5 = 135 s reads "2:15", and 2025
  // × 5 = 10125 s reads "168:45". A whole-number field shows 20 / 5 and 300 × 5 without decimals.
  const Fall faelle[] = {
      {"mmss", 0, 675.0, 2025.0, "0:01", "2:15", "168:45"},  // 3000 m: die Maske macht aus "1" 0:01
      {"mmss", 0, 180.0, 540.0, "0:30", "0:36", "45:00"},
      {"dezimal", 2, 10.8, 27.2, "1", "2,16", "136,00"},  // Sprint mit Hundertsteln
      {"dezimal", 1, 10.8, 27.2, "1", "2,16", "136,0"},   // mit Zehnteln: 2,16 nicht zu 2,2 gerundet
      {"dezimal", 2, 1.75, 6.25, "40", "0,35", "31,25"},  // Weitsprung in Metern
      {"dezimal", 1, 4.9, 22.1, "0,5", "0,98", "110,5"},
      {"ganzzahl", 0, 20.0, 300.0, "3", "4", "1500"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.typ + " " + f.eingabe);
    auto k = maske(f.typ, f.min, f.max);
    // The number of decimals pads the limits but must not round them: with one decimal 110,5 fits,
    // while 0,98 keeps both its digits.
    k.nachkommastellen = f.stellen;
    EXPECT_EQ(lies(f.eingabe, k), Gelesen{unrealistisch(f.unten, f.oben)});
  }
}

}  // namespace
}  // namespace kadu_kern
