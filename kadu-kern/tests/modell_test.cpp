/*
 * Pins the texts of the basic enums and the small helpers that build German phrases. Each enum
 * value has a lower-case text and an upper-case name, and the readers turn either spelling back
 * into the value or return an empty optional. The remaining tests cover certificate types, age and
 * class ranges, singular and plural, and the upper-casing of a first letter in UTF-8. Nothing is
 * shared between the tests, so their order does not matter.
 */
#include "kadu-kern/modell.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kadu_kern {
namespace {

// Changing the order of the enum values breaks more than the two number checks at the end, because
// sorting by category relies on it.
TEST(Modell, TexteUndNamenJeWert) {
  EXPECT_EQ(text(Wertungssystem::wettbewerb), "wettbewerb");
  EXPECT_EQ(grossname(Wertungssystem::wettkampf), "WETTKAMPF");
  EXPECT_EQ(text(Vergleichsgruppe::jahrgang), "jahrgang");
  EXPECT_EQ(grossname(Kategorie::ausdauer), "AUSDAUER");
  EXPECT_EQ(text(Kategorie::sprung), "sprung");
  EXPECT_EQ(grossname(Wertungsrichtung::groesser_ist_besser), "GROESSER_IST_BESSER");
  EXPECT_EQ(text(Wertungsrichtung::kleiner_ist_besser), "kleiner_ist_besser");
  EXPECT_EQ(grossname(Messmethode::manuell), "MANUELL");
  EXPECT_EQ(text(Geschlecht::maennlich), "m");
  EXPECT_EQ(grossname(Geschlecht::weiblich), "W");
  // Die Reihenfolge der Werte ist ihre Nummer und die Sortierung nach Kategorie.
  EXPECT_EQ(static_cast<int>(Kategorie::wurf), 2);
  EXPECT_EQ(static_cast<int>(Urkundentyp::teilnahme), 2);
}

// The readers neither trim nor fold case: a leading or trailing space, a capitalised word or a
// hyphen for an underscore gives no value, and neither does empty input.
TEST(Modell, LeserNehmenNurGenauKleinOderGross) {
  struct Fall {
    std::string eingabe;
    // The rows fill these flags by position, so their order must match the table below.
    bool wertungssystem, vergleichsgruppe, kategorie, wertungsrichtung, messmethode;
  };
  const Fall faelle[] = {
      {"wettkampf", true, false, false, false, false},
      {"WETTBEWERB", true, false, false, false, false},
      {"Wettkampf", false, false, false, false, false},
      {"jahrgang", false, true, false, false, false},
      {"JAHRGANG", false, true, false, false, false},
      {"Jahrgang", false, false, false, false, false},
      {" klasse", false, false, false, false, false},
      {"wurf", false, false, true, false, false},
      {"WURF", false, false, true, false, false},
      {"Wurf", false, false, false, false, false},
      {"Sprint", false, false, false, false, false},
      {"GROESSER_IST_BESSER", false, false, false, true, false},
      {"GROESSER-IST-BESSER", false, false, false, false, false},
      {"kleiner_ist_besser", false, false, false, true, false},
      {"ELEKTRONISCH", false, false, false, false, true},
      {"elektronisch ", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE("Eingabe \"" + f.eingabe + "\"");
    EXPECT_EQ(wertungssystem_aus_text(f.eingabe).has_value(), f.wertungssystem);
    EXPECT_EQ(vergleichsgruppe_aus_text(f.eingabe).has_value(), f.vergleichsgruppe);
    EXPECT_EQ(kategorie_aus_text(f.eingabe).has_value(), f.kategorie);
    EXPECT_EQ(wertungsrichtung_aus_text(f.eingabe).has_value(), f.wertungsrichtung);
    EXPECT_EQ(messmethode_aus_text(f.eingabe).has_value(), f.messmethode);
  }
  // The loop only sees whether something was read; these lines check that it is the right value.
  EXPECT_EQ(kategorie_aus_text("WURF"), Kategorie::wurf);
  EXPECT_EQ(vergleichsgruppe_aus_text("JAHRGANG"), Vergleichsgruppe::jahrgang);
  EXPECT_EQ(messmethode_aus_text("ELEKTRONISCH"), Messmethode::elektronisch);
  EXPECT_EQ(wertungsrichtung_aus_text("GROESSER_IST_BESSER"), Wertungsrichtung::groesser_ist_besser);
  EXPECT_EQ(wertungssystem_aus_text("wettbewerb"), Wertungssystem::wettbewerb);
  EXPECT_EQ(geschlecht_aus_text("W"), Geschlecht::weiblich);
  EXPECT_EQ(geschlecht_aus_text("m"), Geschlecht::maennlich);
  EXPECT_FALSE(geschlecht_aus_text("x"));
}

TEST(Modell, Urkundentypen) {
  EXPECT_EQ(id(Urkundentyp::ehren), "ehren");
  EXPECT_EQ(id(Urkundentyp::sieger), "sieger");
  EXPECT_EQ(anzeigename(Urkundentyp::teilnahme), "Teilnahmeurkunde");
  EXPECT_EQ(anzeigename(Urkundentyp::ehren), "Ehrenurkunde");
  EXPECT_EQ(urkundentyp_aus_id("sieger"), Urkundentyp::sieger);
  EXPECT_FALSE(urkundentyp_aus_id("Sieger"));
  // The order offered for selection is separate from the enum order: teilnahme has number 2 but
  // stands first here.
  EXPECT_EQ(UrkundentypenZurAuswahl[0], Urkundentyp::teilnahme);
  EXPECT_EQ(UrkundentypenZurAuswahl[2], Urkundentyp::ehren);
}

TEST(Modell, Bereichsangaben) {
  EXPECT_EQ(altersangabe(8, 99), "ab 8 Jahren");
  // An upper bound of 99 means open-ended and is tested before equal bounds, otherwise this would
  // read as 99 Jahre.
  EXPECT_EQ(altersangabe(99, 99), "ab 99 Jahren");
  EXPECT_EQ(altersangabe(10, 10), "10 Jahre");
  EXPECT_EQ(altersangabe(8, 9), "8\u20139 Jahre");
  EXPECT_EQ(altersangabe(-3, 4), "-3\u20134 Jahre");
  EXPECT_EQ(klassenangabe(5, 5), "Klasse 5");
  EXPECT_EQ(klassenangabe(1, 2), "Klassen 1\u20132");
}

TEST(Modell, AnzahlMitPassenderForm) {
  EXPECT_EQ(anzahl_text(1, "Ergebnis", "Ergebnisse"), "1 Ergebnis");
  EXPECT_EQ(anzahl_text(0, "Ergebnis", "Ergebnisse"), "0 Ergebnisse");
  EXPECT_EQ(anzahl_text(6486, "Ergebnis", "Ergebnisse"), "6486 Ergebnisse");
  // Only exactly 1 takes the singular; 0 and negative numbers take the plural.
  EXPECT_EQ(anzahl_text(-1, "Riege", "Riegen"), "-1 Riegen");
  // The forms may be whole phrases, so a verb can change together with its noun.
  EXPECT_EQ(anzahl_text(1, "Zeile konnte", "Zeilen konnten"), "1 Zeile konnte");
  EXPECT_EQ(nach_anzahl(1, "ist", "sind"), "ist");
  EXPECT_EQ(nach_anzahl(2, "ist", "sind"), "sind");
}

// The first character is a code point and not a byte, and its capital may be longer: ß becomes SS
// and the fi ligature FI, both letters large. Empty text, a digit or a lone lead byte such as \xC3
// comes back unchanged.
TEST(Modell, ErsterBuchstabeGross) {
  EXPECT_EQ(erster_buchstabe_gross("apfel"), "Apfel");
  EXPECT_EQ(erster_buchstabe_gross("ßx"), "SSx");
  // A hex escape runs on while hex digits follow; it ends after \x81 here only because l is not
  // one.
  EXPECT_EQ(erster_buchstabe_gross("\xEF\xAC\x81le"), "FIle");  // Ligatur fi
  EXPECT_EQ(erster_buchstabe_gross("über"), "Über");
  EXPECT_EQ(erster_buchstabe_gross("3 m"), "3 m");
  EXPECT_EQ(erster_buchstabe_gross("Meter"), "Meter");
  EXPECT_EQ(erster_buchstabe_gross(""), "");
  // Ungueltiges UTF-8 bleibt, wie es ist.
  EXPECT_EQ(erster_buchstabe_gross("\xC3"), "\xC3");
}

}  // namespace
}  // namespace kadu_kern
