/*
 * Checks how measured values become display text, using tables of input and expected string that
 * loops feed to the formatters. formatiere_leistung follows the input mask and the number of
 * decimals, zahl_kompakt keeps six significant digits and may use an exponent, zahl_mit_komma
 * writes the shortest exact form without one, and wert_mit_einheit appends a unit. The tests share
 * only the small configuration helper and no state, so each can run alone.
 */
#include "kadu-kern/leistung.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kadu_kern {
namespace {

DisziplinKonfiguration konfiguration(std::string typ, std::uint32_t nachkommastellen) {
  DisziplinKonfiguration k;
  k.eingabemaske.typ = std::move(typ);
  k.nachkommastellen = nachkommastellen;
  return k;
}

TEST(Leistung, FormatiereLeistung) {
  struct Fall {
    std::optional<double> wert;
    std::string typ;
    std::uint32_t stellen;
    std::string text;
  };
  const Fall faelle[] = {
      {std::nullopt, "dezimal", 1, ""},
      // Minuten und Sekunden: ganze Sekunden, Halb-auf-gerade.
      {263.0, "mmss", 0, "4:23"},
      {59.5, "mmss", 0, "1:00"},
      {125.5, "mmss", 0, "2:06"},
      {60.5, "mmss", 0, "1:00"},
      {0.4, "mmss", 0, "0:00"},
      {3600.0, "mmss", 0, "60:00"},
      {-30.0, "mmss", 0, "-1:30"},
      // Festkomma aus dem genauen Binaerwert: 0.125 ist genau ein Gleichstand, 12.35
      // liegt knapp darunter (gespeichert wuerde es 12.4).
      {12.5, "dezimal", 2, "12,50"},
      {7.0, "ganzzahl", 0, "7"},
      {0.125, "dezimal", 2, "0,12"},
      {0.375, "dezimal", 2, "0,38"},
      {2.5, "ganzzahl", 0, "2"},
      {12.35, "dezimal", 1, "12,3"},
      {12.3, "dezimal", 1, "12,3"},
      {12.3, "dezimal", 3, "12,300"},
  };
  // Seconds are rounded to the even neighbour before the split into minutes: 59.5 and 60.5 both
  // become 60 and so 1:00, 125.5 becomes 126 and so 2:06. Minutes round down, so -30 is minute -1
  // plus 30 seconds.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(formatiere_leistung(f.wert, konfiguration(f.typ, f.stellen)), f.text);
  }
  // Jenseits von int64 ohne undefinierte Umwandlung, die Sekunden bleiben zweistellig.
  const std::string riesig = formatiere_leistung(1e300, konfiguration("mmss", 0));
  EXPECT_TRUE(riesig.starts_with("16666666666666")) << riesig;
  EXPECT_EQ(riesig.find(':'), riesig.size() - 3) << riesig;
}

TEST(Leistung, ZahlKompaktUndNullenAbschneiden) {
  struct Fall {
    double zahl;
    std::string text;
  };
  const Fall faelle[] = {
      {0.0, "0"},           {1.08, "1.08"},   {68.0, "68"},           {127.6, "127.6"},
      {0.0001234, "0.0001234"}, {0.00001, "1e-05"}, {123456789.0, "1.23457e+08"},
      {999999.5, "1e+06"},  {1.56, "1.56"},   {91.0, "91"},           {2700.0, "2700"},
      {-0.5, "-0.5"},       {1e100, "1e+100"},
  };
  // At six digits 999999.5 rounds up to 1000000, which no longer fits and switches to 1e+06. On
  // the small side 0.0001234 is still written out, 0.00001 is not.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(zahl_kompakt(f.zahl), f.text);
  }
  EXPECT_EQ(nullen_abschneiden("12.500"), "12.5");
  EXPECT_EQ(nullen_abschneiden("3.000"), "3");
  // Without a decimal point the zeros belong to the value and must stay.
  EXPECT_EQ(nullen_abschneiden("100"), "100");
}

TEST(Leistung, ZahlMitKommaKuerzestOhneExponent) {
  EXPECT_EQ(zahl_mit_komma(12.5), "12,5");
  EXPECT_EQ(zahl_mit_komma(12.0), "12");
  // The sum is not the double nearest to 0.3, so 17 digits are needed to read the same value back.
  EXPECT_EQ(zahl_mit_komma(0.1 + 0.2), "0,30000000000000004");
  EXPECT_EQ(zahl_mit_komma(1e-7), "0,0000001");
  EXPECT_EQ(zahl_mit_komma(1e23), "100000000000000000000000");
}

TEST(Leistung, WerteDesAenderungsverlaufs) {
  struct Fall {
    std::optional<double> wert;
    std::string einheit;
    std::string text;
  };
  const Fall faelle[] = {
      {std::nullopt, "sekunden", "leer"},
      {12.3, "sekunden", "12,3\u202Fs"},
      {263.0, "sekunden", "263\u202Fs"},
      {12.0000000001, "meter", "12\u202Fm"},
      {11.9999999999, "meter", "12\u202Fm"},
      {12.5, "meter", "12,5\u202Fm"},
      {7.0, "punkte", "7\u202FP"},
      {4.5, "minuten", "4,5\u202Fmin"},
      {4.5, "km", "4,5\u202Fkm"},
      {4.5, "", "4,5"},
  };
  // Values a hair off a whole number show as whole from both sides. With an empty unit the narrow
  // no-break space goes too.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(wert_mit_einheit(f.wert, f.einheit), f.text);
  }
}

}  // namespace
}  // namespace kadu_kern
