/*
 * Checks how texts are folded for comparison, how natural sort keys order them, how a grade or a
 * number is read from the front of a text, and how disciplines are ordered. Most tests walk a
 * table of inputs and expected values, and SCOPED_TRACE names the row when one fails. Sorting uses
 * std::stable_sort, so entries that compare equal keep their input order and the expected lists
 * can be exact.
 */
#include "kadu-kern/sortierung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kadu_kern {
namespace {

// Takes the list by value so that the const table rows stay untouched. Both keys are rebuilt for
// every comparison, which is fine for these short lists.
std::vector<std::string> natuerlich_sortiert(std::vector<std::string> texte) {
  std::stable_sort(texte.begin(), texte.end(), [](const std::string& a, const std::string& b) {
    return natuerlicher_sortierschluessel(a) < natuerlicher_sortierschluessel(b);
  });
  return texte;
}

TEST(Sortierung, Vergleichstext) {
  struct Fall {
    std::string eingabe;
    std::string gefaltet;
  };
  const Fall faelle[] = {
      {"Ä", "a"},
      {"Çelik", "celik"},
      {"İlker", "ilker"},
      {"Straße", "strasse"},
      {"STRASSE", "strasse"},
      {"ẞ", "ss"},
      {"\xEF\xAC\x81", "fi"},  // Ligatur fi
      {"Ǆ", "dz"},             // NFKD: D, Z und ein kombinierender Hatschek
      {"Ørsted", "ørsted"},    // ein eigener Buchstabe, kein Zeichen mit Akzent
      {"Jean-Luc O'Neil", "jean-luc o'neil"},
      {"", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.eingabe);
    const auto v = vergleichstext(f.eingabe);
    EXPECT_EQ(v.gefaltet, f.gefaltet);
    // The unfolded text stays in the result because it breaks ties: "Strasse" and "Straße" both
    // fold to "strasse", then the byte of "s" (0x73) sorts before the first byte of "ß" (0xC3).
    EXPECT_EQ(v.text, f.eingabe);
  }
  // Gleiche gefaltete Form: der Text selbst entscheidet, Byte fuer Byte.
  EXPECT_LT(vergleichstext("Strasse"), vergleichstext("Straße"));
  // The folded form is compared first: "arger" comes before "bauer", although the raw first byte
  // of "Ä" (0xC3) is greater than "B" (0x42).
  EXPECT_LT(vergleichstext("Ärger"), vergleichstext("Bauer"));
}

TEST(Sortierung, NatuerlicheReihenfolge) {
  struct Fall {
    std::vector<std::string> eingabe;
    std::vector<std::string> erwartet;
  };
  // The expected orders follow from ranking the kinds of key part as digits, text, full text. "5a"
  // is 5, "a", full text, while "5" is 5, full text, so "5" comes after "5b". An empty text has
  // only the closing full text and therefore goes last.
  const Fall faelle[] = {
      {{"10a", "5b", "5", "9", "5a"}, {"5a", "5b", "5", "9", "10a"}},
      {{"Klasse 10", "Klasse 9"}, {"Klasse 9", "Klasse 10"}},
      {{"abc", "abc1"}, {"abc1", "abc"}},
      {{"a1", "a01"}, {"a01", "a1"}},
      {{"7", "007"}, {"007", "7"}},
      {{"00", "0"}, {"0", "00"}},
      {{"ä", "A"}, {"A", "ä"}},
      {{"Straße", "Strasse"}, {"Strasse", "Straße"}},
      {{"", "b", "a"}, {"a", "b", ""}},
      {{"18446744073709551617", "99999999999999999999x", "2"}, {"2", "18446744073709551617", "99999999999999999999x"}},
      // Nur ASCII-Ziffern sind Ziffern: arabisch-indische Ziffern sind Text.
      {{"\u0665", "6"}, {"6", "\u0665"}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(testing::PrintToString(f.eingabe));
    // Digit runs have to compare correctly beyond 64 bits: 18446744073709551617 is 2^64 + 1 and
    // would wrap to 1, ahead of "2". Where the values are equal, as for "7" and "007", the full
    // text decides.
    EXPECT_EQ(natuerlich_sortiert(f.eingabe), f.erwartet);
  }
}

TEST(Sortierung, SchluesselteileUndGleichheit) {
  const auto s = natuerlicher_sortierschluessel("Kl. 007b");
  ASSERT_EQ(s.teile().size(), 4u);
  EXPECT_EQ(s.teile()[0].art, Teilart::text);
  EXPECT_EQ(s.teile()[0].text, "kl. ");
  EXPECT_EQ(s.teile()[1].art, Teilart::ziffern);
  // Leading zeros are dropped, so 007 and 7 are equal as digit parts.
  EXPECT_EQ(s.teile()[1].text, "7");
  EXPECT_EQ(s.teile()[2].text, "b");
  EXPECT_EQ(s.teile()[3].art, Teilart::volltext);
  // The closing part keeps case and zeros, so two keys are equal only if their source texts are
  // identical.
  EXPECT_EQ(s.teile()[3].text, "Kl. 007b");

  EXPECT_EQ(natuerlicher_sortierschluessel("").teile().size(), 1u);
  EXPECT_EQ(natuerlicher_sortierschluessel("5a"), natuerlicher_sortierschluessel("5a"));
  EXPECT_NE(natuerlicher_sortierschluessel("5a"), natuerlicher_sortierschluessel("5A"));
  EXPECT_NE(natuerlicher_sortierschluessel("05a"), natuerlicher_sortierschluessel("5a"));
}

TEST(Sortierung, Klassenstufe) {
  struct Fall {
    std::optional<std::string> klasse;
    std::optional<std::uint32_t> stufe;
  };
  // Leading whitespace is skipped, the ASCII digits after it are read and the rest is ignored.
  // 4294967295 is the largest 32-bit value; one more gives no grade instead of wrapping to 0.
  const Fall faelle[] = {
      {"5a", 5},
      {" 10b", 10},
      {"007", 7},
      {"\u00a0\u3000\t12", 12},  // jeder Unicode-Leerraum
      {"4294967295", 4294967295u},
      {"4294967296b", std::nullopt},
      {"a5", std::nullopt},
      {"", std::nullopt},
      {"\u0665a", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.klasse.value_or("(keine)"));
    EXPECT_EQ(klassenstufe(f.klasse), f.stufe);
  }
}

TEST(Sortierung, ZahlAusText) {
  struct Fall {
    std::optional<std::string> text;
    double zahl;
  };
  // A comma counts as a decimal point, and the number ends at the first character that cannot
  // belong to it, so "30-40m" gives 30. "1.2.3" gives 0 and not 1.2: a malformed number is not cut
  // back to a valid beginning.
  const Fall faelle[] = {
      {"7,26kg", 7.26}, {"50m", 50.0}, {"2x15m", 2.0}, {"30-40m", 30.0}, {",5", 0.5},
      {"kg7", 0.0},     {"1.2.3", 0.0}, {".", 0.0},      {"", 0.0},         {std::nullopt, 0.0},
      {"30/45min", 30.0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text.value_or("(keiner)"));
    EXPECT_EQ(zahl_aus_text(f.text), f.zahl);
  }
}

// Sets just the four fields that decide the order; the others keep their defaults.
DisziplinKonfiguration disziplin(Kategorie kategorie, std::string name,
                                 std::optional<std::string> kennwert, std::int64_t ak_von) {
  DisziplinKonfiguration d;
  d.kategorie = kategorie;
  d.name = std::move(name);
  d.kennwert = std::move(kennwert);
  d.ak_von = ak_von;
  return d;
}

TEST(Sortierung, DisziplinReihenfolge) {
  std::vector<DisziplinKonfiguration> liste{
      disziplin(Kategorie::sprung, "Aaa", std::nullopt, 1),
      disziplin(Kategorie::wurf, "Kugelstoß", "7,26kg", 20),
      disziplin(Kategorie::sprint, "Sprint", "40m", 3),
      disziplin(Kategorie::wurf, "Kugelstoß", "3kg", 12),
      disziplin(Kategorie::sprint, "Sprint", "30m", 5),
      disziplin(Kategorie::sprint, "Sprint", "30m", 1),
      disziplin(Kategorie::sprint, "Hindernissprint", "60m", 9),
      disziplin(Kategorie::ausdauer, "Crosslauf", std::nullopt, 1),
      disziplin(Kategorie::ausdauer, "Crosslauf", "x", 1),  // gleich in allen vier: bleibt dahinter
  };
  // Category decides first, then name, then the number in kennwert, then ak_von. "Aaa" therefore
  // follows the sprints, and "30m" with 5 comes before "40m" with 3.
  std::stable_sort(liste.begin(), liste.end(), disziplin_reihenfolge);
  std::vector<std::string> reihenfolge;
  for (const auto& d : liste) {
    // The "-" makes a missing kennwert visible, so the two Crosslauf entries, which compare equal,
    // can still be told apart.
    reihenfolge.push_back(d.name + " " + d.kennwert.value_or("-") + " " + std::to_string(d.ak_von));
  }
  EXPECT_EQ(reihenfolge, (std::vector<std::string>{
                             "Hindernissprint 60m 9", "Sprint 30m 1", "Sprint 30m 5", "Sprint 40m 3",
                             "Aaa - 1", "Kugelstoß 3kg 12", "Kugelstoß 7,26kg 20", "Crosslauf - 1",
                             "Crosslauf x 1"}));
}

}  // namespace
}  // namespace kadu_kern
