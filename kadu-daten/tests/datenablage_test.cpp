/*
 * Checks that the default texts of a Datenablage are taken once from the inserted clock while
 * jetzt() keeps asking it, and that local times are converted and formatted correctly.
 */
#include "kadu-daten/grundlagen/datenablage.hpp"

#include "test_hilfen.hpp"

namespace kadu_daten {
namespace {

TEST(Datenablage, VorgabenAusDerEingesetztenUhr) {
  const kadu_test::StellbareUhr uhr;
  // Two seconds before midnight, a small shift forward would already change the date.
  uhr.stelle(kadu_test::zeit(2026, 3, 4, 23, 59, 58));
  const Datenablage ablage = erstelle_datenablage("/daten", "ab", uhr.uhr());
  EXPECT_EQ(ablage.veranstaltungsname, "Almsportfest 2026");
  EXPECT_EQ(ablage.veranstalter, "Velmar für Sport");
  EXPECT_EQ(ablage.datum, "04.03.2026");
  EXPECT_EQ(ablage.veranstaltungstyp, "Almsportfest");
  // Die Vorgaben bleiben die des Starttags, die Uhr laeuft weiter.
  uhr.stelle(kadu_test::zeit(2027, 1, 1));
  EXPECT_EQ(jahr_von(ablage.jetzt()), 2027);
  EXPECT_EQ(ablage.datum, "04.03.2026");
}

TEST(Datenablage, ZeitText) {
  // The 999 milliseconds are cut off, not rounded up to second 07.
  const auto z = kadu_test::zeit(2007, 2, 3, 4, 5, 6, std::chrono::milliseconds(999));
  EXPECT_EQ(zeit_text(z, "%Y-%m-%dT%H:%M:%S"), "2007-02-03T04:05:06");
  // %% gives one percent sign; the unknown %q stays as written.
  EXPECT_EQ(zeit_text(z, "%d.%m.%Y %% %q"), "03.02.2007 % %q");
}

TEST(Datenablage, SystemzeitFolgtDerOrtszeit) {
  using namespace std::chrono;
  const auto jetzt = system_clock::now();
  const std::time_t t = system_clock::to_time_t(jetzt);
  std::tm tm{};
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  const LokaleZeit lokal = lokale_zeit(jetzt);
  EXPECT_EQ(jahr_von(lokal), tm.tm_year + 1900);
  // Compares hours and minutes only, padded to two digits as in 09:05.
  EXPECT_EQ(zeit_text(lokal, "%H:%M:%S").substr(0, 5),
            (tm.tm_hour < 10 ? "0" : "") + std::to_string(tm.tm_hour) + ":" + (tm.tm_min < 10 ? "0" : "") +
                std::to_string(tm.tm_min));
}

}  // namespace
}  // namespace kadu_daten
