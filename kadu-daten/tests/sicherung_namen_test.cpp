/*
 * Pins down the text rules around backup names: which names count as backups, which reason they
 * carry, how that reason is worded, and how free text becomes part of a file name.
 * pruefe_sicherungsname judges the whole name, and anlass_gruppe then takes the reason out of the
 * match. The two ways from free text differ: anlass_slug yields plain ASCII, while exportdateiname
 * keeps letters and digits of other scripts.
 */
#include "kadu-daten/sicherung/sicherung.hpp"

#include "test_hilfen.hpp"

namespace kadu_daten {
namespace {

TEST(Sicherungsname, MusterAlsGanzes) {
  struct Fall {
    std::string_view name;
    bool passt;
    // Stays empty for automatic backups, which carry no reason.
    std::optional<std::string> anlass = std::nullopt;
  };
  // A counter such as _12 may follow the time, but a lone underscore may not. Underscores separate
  // the parts, so a_b is no valid reason, and capitals are refused too. The name with a line break
  // at its end catches a pattern whose end mark also matches before a final newline.
  const Fall faelle[] = {
      {.name = "auto-backup_2025-06-27_09-05-03.zip", .passt = true},
      {.name = "auto-backup_2025-06-27_09-05-03_12.zip", .passt = true},
      {.name = "vor-aktion_testdaten_2025-06-27_09-05-03.zip", .passt = true, .anlass = "testdaten"},
      {.name = "vor-aktion_wiederherstellung-roh_2025-06-27_09-05-03_1.zip", .passt = true,
       .anlass = "wiederherstellung-roh"},
      {.name = "vor-aktion__2025-06-27_09-05-03.zip", .passt = false},  // leerer Anlass
      {.name = "vor-aktion_a_b_2025-06-27_09-05-03.zip", .passt = false},
      {.name = "vor-aktion_Test_2025-06-27_09-05-03.zip", .passt = false},
      {.name = "auto-backup_2025-06-27_09-05-03.ZIP", .passt = false},
      {.name = "auto-backup_2025-06-27_09-05-03_.zip", .passt = false},
      {.name = "auto-backup_2025-06-27_09-05-3.zip", .passt = false},
      {.name = "auto-backup_2025-06-27_09-05-03.zip.txt", .passt = false},
      {.name = "auto-backup_2025-06-27_09-05-03.zip\n", .passt = false},
      {.name = "../auto-backup_2025-06-27_09-05-03.zip", .passt = false},
      {.name = "x/auto-backup_2025-06-27_09-05-03.zip", .passt = false},
      {.name = "kadu-backup_Fest_2025-06-27_09-05-03.zip", .passt = false},
      {.name = "", .passt = false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto treffer = pruefe_sicherungsname(f.name);
    // Stops the test at a wrong verdict, before a reason is read from a match that should not
    // exist.
    ASSERT_EQ(treffer.has_value(), f.passt);
    if (treffer) {
      EXPECT_EQ(anlass_gruppe(*treffer), f.anlass);
    }
  }
}

TEST(Sicherungsname, AnlassTexte) {
  // The first seven reasons have a wording of their own. Others are quoted as they stand, as
  // happens to sicherung-roh.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"testdaten", "vor „Testdaten erzeugen“"},
      {"migration", "vor der Datenbank-Umstellung durch eine neue Programmversion"},
      {"daten-loeschen", "vor „Alle Daten löschen“"},
      {"riegen-loeschen", "vor „Alle Riegen löschen“"},
      {"wiederherstellung", "vor dem Einspielen eines Backups"},
      {"wiederherstellung-roh", "vor dem Einspielen eines Backups (Rohkopie)"},
      {"leistungsdaten-loeschen", "vor „Leistungsdaten löschen“"},
      {"sicherung-roh", "vor „sicherung-roh“"},
      {"Testdaten", "vor „Testdaten“"},  // Byte fuer Byte verglichen
  };
  for (const auto& [anlass, text] : faelle) EXPECT_EQ(anlass_text(anlass), text) << anlass;
}

TEST(Sicherungsname, AnlassSlug) {
  // A run of other characters becomes one hyphen and hyphens at the edges fall away, so ": " gives
  // a single one and "!!!" gives an empty slug.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"wiederherstellung-roh", "wiederherstellung-roh"},
      {"Alle Daten: löschen!", "alle-daten-l-schen"},
      {"--a  b--", "a-b"},
      {"\u212Aelvin", "kelvin"},  // KELVIN SIGN wird klein ein ASCII-k
      {"!!!", ""},
      {"A_B", "a-b"},
  };
  for (const auto& [anlass, slug] : faelle) EXPECT_EQ(anlass_slug(anlass), slug) << anlass;
}

TEST(Sicherungsname, Exportdateiname) {
  const auto zeit = kadu_test::zeit(2025, 6, 27, 9, 5, 3);
  // Here each character is replaced on its own, so two spaces give two hyphens, unlike in
  // anlass_slug. If nothing is left, two underscores meet. The literal with \xff is split because
  // the b after it would be read as another hex digit.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"Sportfest 2025/26", "kadu-backup_Sportfest-2025-26_2025-06-27_09-05-03.zip"},
      {"Größe  Straße", "kadu-backup_Größe--Straße_2025-06-27_09-05-03.zip"},
      {" -Fest- ", "kadu-backup_Fest_2025-06-27_09-05-03.zip"},
      {"½ Tag ٣", "kadu-backup_½-Tag-٣_2025-06-27_09-05-03.zip"},  // Zahlzeichen bleiben
      {"!!!", "kadu-backup__2025-06-27_09-05-03.zip"},
      {"a\xff" "b", "kadu-backup_a-b_2025-06-27_09-05-03.zip"},
  };
  for (const auto& [name, datei] : faelle) EXPECT_EQ(exportdateiname(name, zeit), datei) << name;
}

}  // namespace
}  // namespace kadu_daten
