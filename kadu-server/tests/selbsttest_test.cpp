/*
 * Runs the self-test on fresh data folders and checks the line it reports for each part of the
 * program. The lines come in a fixed order, so the tests pick a check by its index, for example 1
 * for the database, 4 for the clock and 5 for the PDF. Several tests damage one thing on purpose
 * and then look at the lines concerned, or at whether the other lines still pass.
 */
#include "kadu-server/selbsttest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <thread>
#include <regex>

#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/urkunden/layout.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using rahmen_test::enthaelt;

class Selbsttest : public rahmen_test::Datenordner {};

TEST_F(Selbsttest, AllesInOrdnung) {
  bauen();
  // With true the PDF check prints with all fonts and names them; with false, as in the other
  // tests, it prints with the event's layout and reports the size.
  const auto zeilen = kadu_server::selbsttest(ablage(), true);
  ASSERT_EQ(zeilen.size(), 6u);
  const std::pair<std::string, std::string> erwartet[] = {
      {"Datenordner beschreibbar", ordner().string()},
      {"Datenbank lesbar und konsistent", "Schema-Version 10, 0 Teilnehmer."},
      {"Änderungsverlauf", "0 Einträge."},
      {"Punkteberechnung", "Beispielrechnungen stimmen."},
      {"Systemuhr", "18.06.2026 10:00"},
      {"PDF-Erzeugung",
       "Probedruck mit allen 6 Schriften: Liberation Sans, Noto Sans, Open Sans, Roboto, IBM Plex Sans, DejaVu Sans."},
  };
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    EXPECT_EQ(zeilen[i].name, erwartet[i].first);
    EXPECT_TRUE(zeilen[i].ok) << zeilen[i].text;
    EXPECT_EQ(zeilen[i].text, erwartet[i].second);
  }
  // The trial file of the write check must be gone afterwards.
  EXPECT_FALSE(fs::exists(ordner() / ".selbsttest.tmp"));
}

// Jedes Geraet darf den Test starten; gleichzeitige Laeufe stoeren einander nicht.
TEST_F(Selbsttest, GleichzeitigeLaeufeMeldenKeinFalschesProblem) {
  bauen();
  std::vector<std::thread> faeden;
  std::atomic<int> probleme = 0;
  for (int i = 0; i < 8; ++i) {
    // The threads only add to an atomic counter, and the check itself runs after the join. Eight
    // threads with three runs each make 24 runs on the same folder.
    faeden.emplace_back([&] {
      for (int lauf = 0; lauf < 3; ++lauf) {
        for (const auto& zeile : kadu_server::selbsttest(ablage(), false)) {
          if (!zeile.ok) ++probleme;
        }
      }
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(probleme, 0);
}

TEST_F(Selbsttest, JedePruefungMeldetFuerSich) {
  bauen();
  // A directory under the name of the trial file makes the write fail whatever the access rights
  // of the user running the test.
  fs::create_directories(ordner() / ".selbsttest.tmp");
  {
    // The block closes this connection before the self-test opens the same database.
    auto db = kadu_daten::oeffne_datenbank(datenbank("almsportfest-2026"), rahmen_test::SchluesselA);
    ASSERT_TRUE(db->fuehre_aus("PRAGMA user_version = 7"));
  }
  const auto zeilen = kadu_server::selbsttest(ablage(), false);
  ASSERT_EQ(zeilen.size(), 6u);
  EXPECT_FALSE(zeilen[0].ok);
  EXPECT_TRUE(zeilen[0].text.starts_with("Schreiben nicht möglich (")) << zeilen[0].text;
  EXPECT_FALSE(zeilen[1].ok);
  EXPECT_EQ(zeilen[1].text, "Schema-Version 7 statt 10.");
  // The change log lives in the same database and still passes: a wrong schema version is reported
  // by its own line and does not drag others along.
  EXPECT_TRUE(zeilen[2].ok);
  EXPECT_TRUE(zeilen[3].ok);
  EXPECT_TRUE(zeilen[4].ok);
  EXPECT_TRUE(zeilen[5].ok) << zeilen[5].text;
}

TEST_F(Selbsttest, FehlendeDatenbankWirdNichtAngelegt) {
  bauen();
  // Database and change log both need the file and must report its absence. SQLite by default
  // creates a missing file on opening, so the last check makes sure the self-test has not left an
  // empty one behind.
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
  // Both limits belong to the valid range: 2024 and 2100 pass, 2023 and 2101 do not.
  for (const Fall f : {Fall{2023, false}, Fall{2024, true}, Fall{2100, true}, Fall{2101, false}}) {
    SCOPED_TRACE(f.jahr);
    // The year goes into the clock of the data store, so the test does not depend on the real
    // date. The line is copied out of the temporary list.
    const auto zeile = kadu_server::selbsttest(ablage(rahmen_test::SchluesselA, f.jahr), false)[4];
    EXPECT_EQ(zeile.ok, f.ok);
    if (f.ok) {
      EXPECT_EQ(zeile.text, "18.06." + std::to_string(f.jahr) + " 10:00");
    } else {
      EXPECT_EQ(zeile.text, "Die Systemuhr zeigt 18.06." + std::to_string(f.jahr) + " - bitte Datum und Uhrzeit prüfen.");
    }
  }
}

// Die Zahl der Bytes aus "Probedruck mit dem eigenen Layout (<n> Byte).".
std::optional<std::size_t> probedruck_bytes(const kadu_server::SelbsttestZeile& zeile) {
  static const std::regex Muster("Probedruck mit dem eigenen Layout \\(([0-9]+) Byte\\)\\.");
  std::smatch treffer;
  // Any other line, a failed one included, gives nullopt. After a match the group holds digits
  // only, so stoul finds a number.
  if (zeile.name != "PDF-Erzeugung" || !zeile.ok || !std::regex_match(zeile.text, treffer, Muster)) return std::nullopt;
  return std::stoul(treffer[1]);
}

TEST_F(Selbsttest, ProbedruckMitDemLayoutDerAktivenVeranstaltung) {
  bauen();
  const fs::path layout = kadu_daten::veranstaltungs_pfade(ablage(), "almsportfest-2026")->urkunden_layout;
  // Taken before a layout file is written, as the reference for the comparison at the end of the
  // test.
  const auto eingebaut = probedruck_bytes(kadu_server::selbsttest(ablage(), false)[5]);
  ASSERT_TRUE(eingebaut);
  EXPECT_GE(*eingebaut, 1000u);

  struct Fall {
    std::string_view name, datei;
    bool ok;
    std::string_view text;  // bei einem Problem
  };
  // JSON that is not an object falls back to the built-in layout and passes, while an object with
  // an unusable part is reported as a problem.
  const Fall faelle[] = {
      {"kein Objekt: eingebautes Layout", "[]", true, ""},
      // Der Name schrumpft in begrenzter Zeit, auch bei dieser Groesse.
      {"riesige Namensgroesse", R"({"teilnahme": {"name": {"groesse": 1e17}}})", true, ""},
      {"Teilnahme ohne Seite", R"({"teilnahme": 5})", false, "ungueltiges Papierformat"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.name));
    rahmen_test::schreibe(layout, f.datei);
    const auto zeile = kadu_server::selbsttest(ablage(), false)[5];
    EXPECT_EQ(zeile.name, "PDF-Erzeugung");
    EXPECT_EQ(zeile.ok, f.ok) << zeile.text;
    if (!f.ok) {
      EXPECT_EQ(zeile.text, f.text);
    }
  }
  rahmen_test::schreibe(layout, "[]");
  // The same number of bytes as at the start shows that "[]" leads to the built-in layout, and
  // that the same layout gives a file of the same size each time.
  EXPECT_EQ(probedruck_bytes(kadu_server::selbsttest(ablage(), false)[5]), eingebaut);
}

TEST_F(Selbsttest, ProbedruckPruefenGibtDieGroesseEinesVollstaendigenPdf) {
  const auto layout = kadu_daten::lies_json_text(kadu_daten::standardlayout());
  const auto groesse = kadu_server::probedruck_pruefen(*layout, {});
  ASSERT_TRUE(groesse) << groesse.error().text();
  EXPECT_GE(*groesse, 1000u);
  // An empty object is valid JSON but describes no page, so the print ends in an error instead of
  // a size.
  const auto fehler = kadu_server::probedruck_pruefen(kadu_daten::JsonWert::object(), {});
  ASSERT_FALSE(fehler);
  EXPECT_EQ(fehler.error().art(), kadu_server::ServerFehlerArt::Probedruck);
  EXPECT_EQ(fehler.error().text(), "ungueltiges Papierformat");
}

}  // namespace
