/*
 * Tests how text becomes glyph runs and how a person's name is shortened and reduced in size. The
 * glyph tests load a Schriftsatz through laden and examine the runs that glyphenlauf returns:
 * their text, fallback flag, glyph ids and advances. The name tests call gekuerzter_name and
 * namensgroesse directly, and schrittweise serves as a plain reference for the second one.
 */
#include "kadu-pdf/intern/schriftsatz.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kadu-pdf/intern/urkunde.hpp"

namespace {

using kadu_pdf::intern::Schriftsatz;
using kadu_pdf::intern::Textlauf;

// Turns a load error into an exception, so a test with a missing font fails with the diagnosis and
// does not go on with an empty result.
Schriftsatz laden(std::string_view id) {
  auto satz = Schriftsatz::laden(id);
  if (!satz) throw std::runtime_error(satz.error().diagnose());
  return std::move(*satz);
}

TEST(Glyphenlauf, ErsatzschriftTeiltInLaeufeUndJederLaufTraegtSeineZeichen) {
  const Schriftsatz satz = laden("liberation-sans");
  // Armenisch fehlt Liberation Sans, DejaVu Sans hat es.
  const auto laeufe = satz.glyphenlauf("Ani Ա\u0532x", true);
  ASSERT_EQ(laeufe.size(), 3u);
  EXPECT_EQ(laeufe[0].text, "Ani ");
  EXPECT_FALSE(laeufe[0].ersatz);
  EXPECT_EQ(laeufe[1].text, "Ա\u0532");
  EXPECT_TRUE(laeufe[1].ersatz);
  ASSERT_EQ(laeufe[1].glyphen.size(), 2u);
  // Byte positions count from the start of the run, not of the whole input: the first Armenian
  // letter takes 2 UTF-8 bytes, so the second starts at 2, although it is byte 6 of the full
  // string.
  EXPECT_EQ(laeufe[1].glyphen[1].byte_anfang, 2u);
  EXPECT_EQ(laeufe[1].glyphen[1].byte_laenge, 2u);
  EXPECT_NE(laeufe[1].glyphen[0].id, 0u);
  EXPECT_EQ(laeufe[2].text, "x");
  EXPECT_FALSE(laeufe[2].ersatz);
  // Ohne Kerning: die Breite ist die Summe der Vorschuebe mal Groesse.
  EXPECT_DOUBLE_EQ(satz.textbreite("AVA", false, 10),
                   10 * (2 * satz.glyphenlauf("A", false)[0].glyphen[0].vorschub_em +
                         satz.glyphenlauf("V", false)[0].glyphen[0].vorschub_em));
}

TEST(Glyphenlauf, SchmalesLeerzeichenIstEinSechstelGeviert) {
  struct Fall {
    std::string_view schrift;
    bool eigene_glyphe;  // hat die Schrift U+202F selbst?
  };
  // Open Sans fehlt U+202F: dann ihr Leerzeichen, nicht DejaVu Sans.
  for (const Fall f : {Fall{"liberation-sans", true}, Fall{"open-sans", false}, Fall{"noto-sans", true}}) {
    SCOPED_TRACE(std::string(f.schrift));
    const Schriftsatz satz = laden(f.schrift);
    const auto laeufe = satz.glyphenlauf("3\u202Fm", false);
    ASSERT_EQ(laeufe.size(), 1u);
    EXPECT_FALSE(laeufe[0].ersatz);
    const auto& schmal = laeufe[0].glyphen[1];
    const auto leer = satz.glyphenlauf(" ", false)[0].glyphen[0];
    // A font without its own glyph borrows the id of its normal space, but the advance checked
    // below is still the narrow one, so the id alone does not fix the width.
    EXPECT_EQ(schmal.id == leer.id, !f.eigene_glyphe);
    // 2048 oder 1000 Einheiten je Geviert: 341/2048 bzw. 166/1000.
    const double upem = f.schrift == "noto-sans" ? 1000 : 2048;
    EXPECT_DOUBLE_EQ(schmal.vorschub_em, std::floor(upem / 6) / upem);
  }
}

TEST(Glyphenlauf, UnbekanntesZeichenWirdGlypheNullDerGewaehltenSchrift) {
  const Schriftsatz satz = laden("roboto");
  const auto laeufe = satz.glyphenlauf("a\u4E2D", false);
  // A character with no glyph does not split the run; it stays beside the "a" as glyph 0.
  ASSERT_EQ(laeufe.size(), 1u);
  EXPECT_EQ(laeufe[0].glyphen[1].id, 0u);
  // Ungueltiges UTF-8 geht als U+FFFD in den Text des Laufs (cairo verlangt gueltiges).
  EXPECT_EQ(satz.glyphenlauf("\xFF", false)[0].text, "\uFFFD");
}

TEST(Name, Kuerzung) {
  struct Fall {
    std::string_view vorname, nachname, erwartet;
  };
  // The first given name stays whole, hyphen included, and later ones shrink to one character plus
  // a dot, where Ä counts as one character despite its two bytes. U+00A0 and tabs separate names
  // like spaces do, and an empty part leaves no stray space.
  const Fall faelle[] = {
      {"Konrad Sebastian Johannes", "Bäcker-Lindqvist", "Konrad S. J. Bäcker-Lindqvist"},
      {"Marie-Luise Henriette Katharina", "van den Bosch", "Marie-Luise H. K. van den Bosch"},
      {"  Ole\u00A0 \tJan ", " Sommerfeld ", "Ole J. Sommerfeld"},
      {"Ole Ärne", "Sommerfeld", "Ole Ä. Sommerfeld"},
      {"   ", "Sommerfeld", "Sommerfeld"},
      {"Ole", "", "Ole"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.vorname));
    EXPECT_EQ(kadu_pdf::intern::gekuerzter_name(f.vorname, f.nachname), f.erwartet);
  }
}

// So steht die Verkleinerung beschrieben; sie endet nur bei gewoehnlichen Groessen.
double schrittweise(double s, double em, double grenze) {
  bool passt = false;
  while (s > 7) {
    s -= 0.5;
    if (s * em <= grenze) {
      passt = true;
      break;
    }
  }
  return passt ? s : 7;
}

TEST(Name, VerkleinerungWieSchrittweiseUndBegrenzt) {
  struct Fall {
    double start, em, grenze;
  };
  const Fall faelle[] = {
      {14, 20, 250},   {14, 30, 250},     {14.2, 36.5, 245}, {14.2, 100, 250}, {7, 40, 250},
      {3, 40, 250},    {7.25, 40, 250},   {100, 20, 250},    {1000.3, 2, 250}, {14, 20, -5},
      {500, 1e-3, 3},  {65536.75, 9, 99}, {14, 0, -1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.start) + " " + std::to_string(f.em) + " " + std::to_string(f.grenze));
    // Exact comparison on purpose: starts such as 14.2 must give the same double as the repeated
    // subtraction.
    EXPECT_EQ(kadu_pdf::intern::namensgroesse(f.start, f.em, f.grenze), schrittweise(f.start, f.em, f.grenze));
  }
  // Hier verliert s - 0,5 den Schritt in der Rundung: schrittweise endete die Schleife nie.
  EXPECT_EQ(kadu_pdf::intern::namensgroesse(1e17, 20, 250), 12.5);
  // 250 / 100 would be 2.5, below the lower limit, so 7 is returned.
  EXPECT_EQ(kadu_pdf::intern::namensgroesse(1e17, 100, 250), 7);
  EXPECT_EQ(kadu_pdf::intern::namensgroesse(1e300, 20, 250), 12.5);
}

}  // namespace
