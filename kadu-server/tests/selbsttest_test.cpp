#include "kadu-server/selbsttest.hpp"

#include <gtest/gtest.h>

#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using rahmen_test::enthaelt;

class Selbsttest : public rahmen_test::Datenordner {};

TEST_F(Selbsttest, AllesInOrdnung) {
  bauen();
  const auto zeilen = kadu_server::selbsttest(ablage(), true);
  ASSERT_EQ(zeilen.size(), 5u);
  const std::pair<std::string, std::string> erwartet[] = {
      {"Datenordner beschreibbar", ordner().string()},
      {"Datenbank lesbar und konsistent", "Schema-Version 8, 0 Teilnehmer."},
      {"Änderungsverlauf", "0 Einträge."},
      {"Punkteberechnung", "Beispielrechnungen stimmen."},
      {"Systemuhr", "18.06.2026 10:00"},
  };
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    EXPECT_EQ(zeilen[i].name, erwartet[i].first);
    EXPECT_TRUE(zeilen[i].ok) << zeilen[i].text;
    EXPECT_EQ(zeilen[i].text, erwartet[i].second);
  }
  EXPECT_FALSE(fs::exists(ordner() / ".selbsttest.tmp"));
}

TEST_F(Selbsttest, JedePruefungMeldetFuerSich) {
  bauen();
  fs::create_directories(ordner() / ".selbsttest.tmp");
  {
    auto db = kadu_daten::oeffne_datenbank(datenbank("almsportfest-2026"), rahmen_test::SchluesselA);
    ASSERT_TRUE(db->fuehre_aus("PRAGMA user_version = 7"));
  }
  const auto zeilen = kadu_server::selbsttest(ablage(), false);
  ASSERT_EQ(zeilen.size(), 5u);
  EXPECT_FALSE(zeilen[0].ok);
  EXPECT_TRUE(zeilen[0].text.starts_with("Schreiben nicht möglich (")) << zeilen[0].text;
  EXPECT_FALSE(zeilen[1].ok);
  EXPECT_EQ(zeilen[1].text, "Schema-Version 7 statt 8.");
  EXPECT_TRUE(zeilen[2].ok);
  EXPECT_TRUE(zeilen[3].ok);
  EXPECT_TRUE(zeilen[4].ok);
}

TEST_F(Selbsttest, FehlendeDatenbankWirdNichtAngelegt) {
  bauen();
  fs::remove(datenbank("almsportfest-2026"));
  const auto zeilen = kadu_server::selbsttest(ablage(), false);
  EXPECT_FALSE(zeilen[1].ok);
  EXPECT_FALSE(zeilen[2].ok);
  EXPECT_FALSE(fs::exists(datenbank("almsportfest-2026")));
}

TEST_F(Selbsttest, SystemuhrZwischen2024Und2100) {
  bauen();
  struct Fall {
    int jahr;
    bool ok;
  };
  for (const Fall f : {Fall{2023, false}, Fall{2024, true}, Fall{2100, true}, Fall{2101, false}}) {
    SCOPED_TRACE(f.jahr);
    const auto zeile = kadu_server::selbsttest(ablage(rahmen_test::SchluesselA, f.jahr), false)[4];
    EXPECT_EQ(zeile.ok, f.ok);
    if (f.ok) {
      EXPECT_EQ(zeile.text, "18.06." + std::to_string(f.jahr) + " 10:00");
    } else {
      EXPECT_EQ(zeile.text, "Die Systemuhr zeigt 18.06." + std::to_string(f.jahr) + " - bitte Datum und Uhrzeit prüfen.");
    }
  }
}

}  // namespace
