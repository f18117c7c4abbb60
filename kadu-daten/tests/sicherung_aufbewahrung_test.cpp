/*
 * Checks which backups survive thinning out, first as a pure choice over pairs of name and time,
 * then on a folder with real files. behalte_sicherungen returns the names to keep as the union of
 * three rules: the three newest, the newest of each hour within 12 hours and the newest of each
 * day within 14 days. duenne_sicherungen_aus deletes what falls outside, judging age by
 * modification time and the injected clock, not by the name. Archives made before an action follow
 * a separate rule that keeps five whatever their age.
 */
#include "kadu-daten/sicherung/aufbewahrung.hpp"

#include "sicherung_hilfen.hpp"
#include "test_hilfen.hpp"

#include "kadu-daten/grundlagen/datenablage.hpp"

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using kadu_test::zeit;

// A std::set iterates in ascending byte order, so the copy is sorted without a further step, and
// the expected lists must be written in that order.
std::vector<std::string> sortiert(const std::set<std::string>& namen) { return {namen.begin(), namen.end()}; }

// Fixed-width fields without the year make these names sort by time as long as they stay within
// one year.
std::string stempel(LokaleZeit z) { return zeit_text(z, "%m-%d_%H-%M-%S"); }

TEST(Aufbewahrung, AlleHalbeStundeUeberDreiTage) {
  const auto jetzt = zeit(2026, 6, 27, 12, 0, 0);
  std::vector<SicherungsEintrag> eintraege;
  // k = 143 lies 71.5 hours back, on 24 June at 12:30, and k = 0 is jetzt itself: 144 entries over
  // four calendar days.
  for (int k = 143; k >= 0; --k) {  // aelteste zuerst, wie ein Ordner sie liefern koennte
    const auto z = jetzt - minutes(30 * k);
    eintraege.push_back({stempel(z), z});
  }
  // Die drei neuesten (12:00, 11:30, 11:00), je Stunde der letzten 12 Stunden die
  // neueste (12:00 und jeweils hh:30; 00:00 ist genau 12 Stunden alt, aber 00:30 ist
  // neuer), je Tag die neueste.
  std::vector<std::string> erwartet = {"06-24_23-30-00", "06-25_23-30-00", "06-26_23-30-00",
                                       "06-27_11-00-00", "06-27_12-00-00"};
  // Adds 00:30 to 11:30, padded to two digits, for 17 names in all. They land behind 12:00, so the
  // list has to be sorted afterwards.
  for (int h = 0; h < 12; ++h) erwartet.push_back("06-27_" + std::string(h < 10 ? "0" : "") + std::to_string(h) + "-30-00");
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_EQ(sortiert(behalte_sicherungen(eintraege, jetzt)), erwartet);
}

TEST(Aufbewahrung, FensterGrenzenSindEingeschlossen) {
  const auto jetzt = zeit(2026, 6, 27, 12, 0, 0);
  struct Fall {
    const char* was;
    std::vector<SicherungsEintrag> eintraege;
    std::vector<std::string> erwartet;
  };
  // These three take the places for the newest, so what mit adds can stay only through the hour or
  // day window.
  const std::vector<SicherungsEintrag> neueste = {
      {"n1", jetzt}, {"n2", jetzt - hours(1)}, {"n3", jetzt - hours(2)}};
  auto mit = [&](std::vector<SicherungsEintrag> mehr) {
    mehr.insert(mehr.begin(), neueste.begin(), neueste.end());
    return mehr;
  };
  // 43200 s is 12 hours and reaches 00:00:00 on the 27th, still inside. Half a second earlier is
  // already the 26th, where 23:59:59.5 must beat 23:59:59.0, so times cannot be cut to whole
  // seconds. 1209600 s is 14 days, and one second more drops out. In "Wenige" both entries stay
  // despite their age because they are among the three newest.
  const Fall faelle[] = {
      {"Stunde",
       mit({{"genau-12h", jetzt - seconds(43200)},
            {"12h-1s", jetzt - seconds(43201)},
            {"12h-halbe-s", jetzt - seconds(43200) - milliseconds(500)}}),
       // 12h-halbe-s ist die neueste des Vortags; 12h-1s faellt aus beiden Fenstern.
       {"12h-halbe-s", "genau-12h", "n1", "n2", "n3"}},
      {"Tag",
       mit({{"genau-14d", jetzt - seconds(1209600)},
            {"14d-1s", jetzt - seconds(1209601)},
            {"15d", jetzt - days(15)},
            {"unlesbar", LokaleZeit::min()}}),
       {"genau-14d", "n1", "n2", "n3"}},
      {"Wenige", {{"a", jetzt - days(400)}, {"b", LokaleZeit::min()}}, {"a", "b"}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    EXPECT_EQ(sortiert(behalte_sicherungen(f.eintraege, jetzt)), f.erwartet);
  }
}

TEST(Aufbewahrung, GleicheZeitBehaeltDieReihenfolgeDerListe) {
  const auto z = zeit(2026, 6, 27, 9, 0, 0);
  // Equal times are ranked by position in the list, so "vierte" is the one that goes.
  const std::vector<SicherungsEintrag> eintraege = {{"erste", z}, {"zweite", z}, {"dritte", z}, {"vierte", z}};
  // Alle in einer Stunde und an einem Tag: nur die drei ersten bleiben.
  EXPECT_EQ(sortiert(behalte_sicherungen(eintraege, z + hours(1))),
            (std::vector<std::string>{"dritte", "erste", "zweite"}));
}

class Ausduennen : public kadu_test::TempOrdner {};

TEST_F(Ausduennen, OrdnerMitGesetztenZeitenUndEingesetzterUhr) {
  // this-> is needed because the local variable hides the method of the same name, already in its
  // own initializer.
  const fs::path ordner = this->ordner() / "fest";
  struct Datei {
    std::string name;
    int tag, stunde, minute;
  };
  // The reasons have no quota of their own: testdaten, migration and x share the five places. x_5
  // from 1 June therefore stays, while x_6, one hour older, goes.
  const std::vector<Datei> dateien = {
      // Automatische: drei neueste, eine je Stunde (12 h), eine je Tag (14 Tage).
      {"auto-backup_a.zip", 27, 11, 50},
      {"auto-backup_b.zip", 27, 11, 40},
      {"auto-backup_c.zip", 27, 11, 30},
      {"auto-backup_d.zip", 27, 11, 20},  // gleiche Stunde, nicht unter den dreien: weg
      {"auto-backup_e.zip", 27, 3, 10},   // neueste ihrer Stunde
      {"auto-backup_f.zip", 27, 3, 5},    // weg
      {"auto-backup_kaputt.zip", 20, 8, 0},  // folgt nicht dem Muster, zaehlt trotzdem: neueste am 20.
      {"auto-backup_g.zip", 20, 7, 0},       // weg
      {"auto-backup_h.zip", 1, 7, 0},        // aelter als 14 Tage: weg
      // Vor einer Aktion: die fuenf neuesten bleiben.
      {"vor-aktion_testdaten_1.zip", 27, 10, 0},
      {"vor-aktion_testdaten_2.zip", 26, 10, 0},
      {"vor-aktion_migration_3.zip", 25, 10, 0},
      {"vor-aktion_x_4.zip", 2, 10, 0},
      {"vor-aktion_x_5.zip", 1, 10, 0},
      {"vor-aktion_x_6.zip", 1, 9, 0},
      {"vor-aktion_x_7.zip", 1, 8, 0},
      // Nicht gezaehlt, nie geloescht.
      {"notizen.txt", 1, 1, 0},
      {"auto-backup_alt.zip.txt", 1, 1, 0},
      {"kadu-backup_Fest.zip", 1, 1, 0},
  };
  for (const auto& d : dateien) {
    kadu_test::schreibe(ordner / d.name, d.name);
    // Set after writing, since writing would put the current time back.
    kadu_test::setze_aenderungszeit(ordner / d.name, 2026, 6, d.tag, d.stunde, d.minute, 0);
  }
  // A folder is left alone even though its name begins and ends like an automatic backup.
  fs::create_directory(ordner / "auto-backup_ordner.zip");

  kadu_test::StellbareUhr uhr;
  uhr.stelle(zeit(2026, 6, 27, 12, 0, 0));
  const Datenablage ablage = erstelle_datenablage(this->ordner(), std::string(64, 'a'), uhr.uhr());
  ASSERT_TRUE(duenne_sicherungen_aus(ordner, ablage));
  EXPECT_EQ(kadu_test::dateinamen(ordner),
            (std::vector<std::string>{"auto-backup_a.zip", "auto-backup_alt.zip.txt", "auto-backup_b.zip",
                                      "auto-backup_c.zip", "auto-backup_e.zip", "auto-backup_kaputt.zip",
                                      "auto-backup_ordner.zip", "kadu-backup_Fest.zip", "notizen.txt",
                                      "vor-aktion_migration_3.zip", "vor-aktion_testdaten_1.zip",
                                      "vor-aktion_testdaten_2.zip", "vor-aktion_x_4.zip", "vor-aktion_x_5.zip"}));

  // A missing folder is reported as an error and not treated as one with nothing to delete.
  EXPECT_EQ(duenne_sicherungen_aus(this->ordner() / "fehlt", ablage).error().art(), DatenFehlerArt::Datei);
}

TEST_F(Ausduennen, AenderungszeitInOrtszeit) {
  const fs::path datei = ordner() / "x.zip";
  kadu_test::schreibe(datei, "x");
  kadu_test::setze_aenderungszeit(datei, 2025, 6, 27, 9, 5, 3);
  EXPECT_EQ(aenderungszeit_lokal(datei), zeit(2025, 6, 27, 9, 5, 3));
  // A missing file yields the smallest possible time, so it would rank behind readable ones when
  // the newest are chosen.
  EXPECT_EQ(aenderungszeit_lokal(ordner() / "fehlt.zip"), LokaleZeit::min());
}

}  // namespace
}  // namespace kadu_daten
