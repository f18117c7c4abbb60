// kill -9 mitten in der Riegenbildung, im Loeschen aller Riegen und beim Erzeugen der
// Testdaten: ein Kindprozess fuehrt die Aktion aus und wird entweder am Haltepunkt
// zwischen den Schritten beendet oder nach einer zufaelligen Zeit, die vor, in oder
// nach der Transaktion liegen kann. Danach gilt alles oder nichts: keine Riegen oder
// Riegen mit jedem Teilnehmer nummeriert; alle Riegen noch da oder geloescht mit einem
// Eintrag, der sie zurueckbringt; keine Testdaten oder Testdaten mit ihrer Markierung.
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/testdaten/testdaten.hpp"

#include "verlauf_rueckgaengig_hilfen.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <thread>

namespace kadu_test {
namespace {

using kadu_daten::intern::Haltepunkt;
using Uhr = std::chrono::steady_clock;

// Must be a multiple of 20 so that all classes are the same size; the expected numbers in the
// tests are derived from it.
constexpr std::int64_t Teilnehmer = 600;
const kadu_daten::Riegenkriterien NachKlasse{"klasse"};

// Der Haltepunkt des Kindprozesses: melden und stehen bleiben, bis kill -9 kommt.
Haltepunkt halten_bei = Haltepunkt::RiegenGebildet;
// Writing end of the pipe, set in the child process. It is global because the stop function
// receives only the stop point.
int meldeweg = -1;
void halte(Haltepunkt punkt) {
  // Other stop points passed on the way are ignored, so that the action runs on to the one wanted.
  if (punkt != halten_bei) return;
  (void)::write(meldeweg, "h", 1);
  // pause() returns after a handled signal, hence the loop. The process must not get past this
  // point and commit.
  for (;;) ::pause();
}

class AllesOderNichts : public MitVerlauf {
 protected:
  // The class follows from i and repeats every 20 rows: i = 7 gives grade 5 + 2 and letter b, so
  // 7b. 600 pupils thus yield 30 per class.
  void SetUp() override {
    MitVerlauf::SetUp();
    ASSERT_TRUE(kadu_daten::erstelle_aenderungsverlauf(db()));
    // 20 Klassen zu 30 Jungen, ohne Nummer; zwei Disziplinen der Jungen (MitVerlauf).
    sql("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, behinderungsklasse, "
        "nur_zwei_disziplinen_moeglich, nummer) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(Teilnehmer - 1) +
        ") SELECT 'Kind' || i, 'Nach' || (i % 37), (5 + i % 5) || char(97 + (i / 5) % 4), 'M', 2014, 0, NULL, "
        "NULL, 0 FROM n");
  }

  // Ein Lauf im Kindprozess: meldet "l", wenn er anfaengt, "f" nach dem Ende der
  // Aktion, "h" am Haltepunkt; bleibt dann stehen, bis er beendet wird.
  template <typename Aktion>
  Uhr::duration lauf_mit_kill(bool am_haltepunkt, Haltepunkt haltepunkt, Uhr::duration warte, Aktion aktion) {
    int weg[2];
    EXPECT_EQ(::pipe(weg), 0);
    const std::filesystem::path datei = pfad();
    Kindprozess kind([&] {
      ::close(weg[0]);
      // These assignments happen in the child and leave the variables of the test process as they
      // were.
      meldeweg = weg[1];
      halten_bei = haltepunkt;
      if (am_haltepunkt) kadu_daten::intern::setze_haltefunktion(halte);
      // The child opens its own connection, since an SQLite connection must not be carried over
      // into a forked process.
      auto verbindung = kadu_daten::oeffne_datenbank(datei, SchluesselA);
      if (!verbindung) return 2;
      (void)::write(meldeweg, "l", 1);
      const bool gut = aktion(*verbindung);
      (void)::write(meldeweg, gut ? "f" : "x", 1);
      // Staying alive after the action ensures that the kill meets a running process even when the
      // random time is long.
      for (;;) ::pause();
    });
    ::close(weg[1]);
    char c = 0;
    // Waiting for this message keeps the time for starting and opening the database out of the
    // random delay.
    EXPECT_EQ(::read(weg[0], &c, 1), 1);
    EXPECT_EQ(c, 'l') << "der Kindprozess konnte die Datenbank nicht oeffnen";
    const auto anfang = Uhr::now();
    if (am_haltepunkt) {
      EXPECT_EQ(::read(weg[0], &c, 1), 1);
      EXPECT_EQ(c, 'h') << "der Kindprozess kam nicht bis zum Haltepunkt";
    } else {
      std::this_thread::sleep_for(warte);
    }
    // 137 shows that the process really died from SIGKILL and did not end earlier by itself.
    EXPECT_EQ(kind.toete(), 128 + SIGKILL);
    // Kam die Aktion noch zu Ende, darf sie nicht gescheitert sein.
    if (::read(weg[0], &c, 1) == 1) {
      // Bytes written before the kill remain readable in the pipe. If the action had not finished,
      // read returns 0, because no writing end is open any more.
      EXPECT_EQ(c, 'f');
    }
    ::close(weg[0]);
    return Uhr::now() - anfang;
  }

  void setze_zurueck() {
    // Participations refer to their Riege by id and are therefore removed before the Riegen.
    sql("DELETE FROM teilnahme");
    sql("DELETE FROM riege");
    sql("UPDATE schueler SET nummer = 0");
  }
};

TEST_F(AllesOderNichts, BildungNachKillNeunGanzOderGarNicht) {
  // Wie lange eine Bildung hier dauert: der Spielraum fuer den zufaelligen Zeitpunkt.
  const auto beginn = Uhr::now();
  auto probe = kadu_daten::bilde_riegen(db(), NachKlasse, Wettkampfjahr, Wertungssystem);
  ASSERT_TRUE(probe) << probe.error().text();
  const auto dauer = Uhr::now() - beginn;
  const std::int64_t riegen = zahl("SELECT COUNT(*) FROM riege");
  // 20 classes in two disciplines each give 40 Riegen.
  ASSERT_EQ(riegen, 40);
  ASSERT_EQ(probe->nummerierte_teilnehmer, Teilnehmer);

  std::mt19937 zufall(59);
  int mit_riegen = 0;
  for (int runde = 0; runde < 10; ++runde) {
    SCOPED_TRACE(runde);
    setze_zurueck();
    // Even rounds stop at the fixed point and check the state before the commit for certain. Odd
    // rounds are killed after a delay.
    const bool am_haltepunkt = runde % 2 == 0;
    // The delay is 0 to 2.99 times the measured duration: for 20 ms and a remainder of 150 it is
    // 30 ms. Stopped rounds draw a number too but do not use it.
    const auto warte = std::chrono::duration_cast<Uhr::duration>(dauer * (zufall() % 300) / 100);
    lauf_mit_kill(am_haltepunkt, Haltepunkt::RiegenGebildet, warte, [](kadu_daten::Verbindung& v) {
      return kadu_daten::bilde_riegen(v, NachKlasse, Wettkampfjahr, Wertungssystem).has_value();
    });

    const std::int64_t gebildet = zahl("SELECT COUNT(*) FROM riege");
    const std::int64_t ohne_nummer = zahl("SELECT COUNT(*) FROM schueler WHERE nummer = 0");
    if (am_haltepunkt) {
      // At the stop point the transaction is still open, so nothing of it may be visible after the
      // kill.
      EXPECT_EQ(gebildet, 0);
    }
    if (gebildet == 0) {
      // Without Riegen there must be neither participations nor numbers; a remainder of either
      // would be a half-finished formation.
      EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 0);
      EXPECT_EQ(ohne_nummer, Teilnehmer);
    } else {
      ++mit_riegen;
      EXPECT_EQ(gebildet, riegen);
      // Each of the 600 pupils takes part in two disciplines, which makes 1200 rows.
      EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 2 * Teilnehmer);
      EXPECT_EQ(ohne_nummer, 0);
      EXPECT_EQ(zahl("SELECT COUNT(DISTINCT nummer) FROM schueler"), Teilnehmer);
      // 40 different numbers between 1 and 40 mean that none is missing and none occurs twice.
      EXPECT_EQ(zahl("SELECT COUNT(DISTINCT nummer) FROM riege WHERE nummer BETWEEN 1 AND 40"), riegen);
    }
  }
  // How many rounds got as far as the commit depends on the speed of the machine, so the number is
  // printed and not checked.
  std::cout << "Runden mit festgeschriebenen Riegen: " << mit_riegen << " von 10\n";
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
}

TEST_F(AllesOderNichts, LoeschenNachKillNeunIstRueckgaengigZuMachen) {
  ASSERT_TRUE(kadu_daten::bilde_riegen(db(), NachKlasse, Wettkampfjahr, Wertungssystem));
  // Results and closed Riegen are added so that the comparison also notices if undoing restores
  // the rows but loses their contents.
  sql("UPDATE teilnahme SET leistung = 9.5, punkte = 300 WHERE id % 3 = 0");
  sql("UPDATE riege SET abgeschlossen = 1 WHERE id % 7 = 0");
  const std::string vorher = stand();

  // Der gewoehnliche Weg, zugleich die Dauer eines Loeschens hier.
  const auto beginn = Uhr::now();
  const std::int64_t erster = loesche_riegen();
  const auto dauer = Uhr::now() - beginn;
  ASSERT_EQ(meldung(erster), "40 Riegen wiederhergestellt.");
  // The state must match again here, because each of the following rounds starts from it.
  ASSERT_EQ(stand(), vorher);

  std::mt19937 zufall(95);
  int geloescht = 0;
  for (int runde = 0; runde < 10; ++runde) {
    SCOPED_TRACE(runde);
    const bool am_haltepunkt = runde % 2 == 0;
    // Read anew in each round, since a higher id afterwards is the sign that this round's deletion
    // was committed.
    const std::int64_t letzter = zahl("SELECT MAX(id) FROM aenderungsverlauf");
    const auto warte = std::chrono::duration_cast<Uhr::duration>(dauer * (zufall() % 300) / 100);
    lauf_mit_kill(am_haltepunkt, Haltepunkt::RiegenGeloescht, warte, [](kadu_daten::Verbindung& v) {
      return kadu_daten::loesche_riegen(v, {std::string(Zeitpunkt), "Hauptrechner"}).has_value();
    });

    const std::int64_t neuester = zahl("SELECT MAX(id) FROM aenderungsverlauf");
    if (am_haltepunkt) {
      EXPECT_EQ(neuester, letzter);
    }
    if (neuester == letzter) {
      // The reverse also matters: a deletion without its entry could not be undone.
      EXPECT_EQ(stand(), vorher) << "ohne Eintrag ist nichts geloescht";
      continue;
    }
    ++geloescht;
    // Counts cannot be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege") + zahl("SELECT COUNT(*) FROM teilnahme"), 0);
    EXPECT_EQ(meldung(neuester), "40 Riegen wiederhergestellt.");
    // Undoing is both the check and the preparation of the next round.
    EXPECT_EQ(stand(), vorher);
  }
  std::cout << "Runden mit festgeschriebenem Loeschen: " << geloescht << " von 10\n";
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
}

kadu_daten::VeranstaltungsPfade pfade_in(const std::filesystem::path& ordner) {
  kadu_daten::VeranstaltungsPfade pfade;
  pfade.ordner = ordner;
  pfade.testdaten_markierung = ordner / "testdaten_erzeugt.txt";
  return pfade;
}

bool erzeuge_testdaten(kadu_daten::Verbindung& v, const kadu_daten::VeranstaltungsPfade& pfade) {
  // The fixed seed and a new generator for each call give the same draws in every round. The year
  // has no effect in this scoring system, as it is used only for ages.
  kadu_daten::Zufallsgenerator generator(7);
  return kadu_daten::erzeuge_markierte_testergebnisse(v, pfade, kadu_kern::Wertungssystem::wettbewerb,
                                                      kadu_kern::Vergleichsgruppe::klasse, 2026, generator)
      .has_value();
}

TEST_F(AllesOderNichts, TestdatenNieOhneIhreMarkierung) {
  ASSERT_TRUE(kadu_daten::bilde_riegen(db(), NachKlasse, Wettkampfjahr, Wertungssystem));
  const auto pfade = pfade_in(ordner());
  const std::filesystem::path& markierung = pfade.testdaten_markierung;
  const auto ergebnisse = [this] { return zahl("SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL"); };

  // Scheitert das Schreiben, geht die Markierung wieder, die dieser Lauf gesetzt hat,
  // und eine, die schon da war, bleibt.
  sql("CREATE TEMP TRIGGER voll BEFORE UPDATE ON main.teilnahme BEGIN SELECT RAISE(ABORT, 'voll'); END");
  // The trigger lets the first UPDATE of a participation fail, so the error occurs inside the
  // transaction after the marker has been written.
  EXPECT_FALSE(erzeuge_testdaten(db(), pfade));
  EXPECT_FALSE(std::filesystem::exists(markierung));
  testhilfen::schreibe(markierung, "Testdaten erzeugt\n");
  EXPECT_FALSE(erzeuge_testdaten(db(), pfade));
  // A marker from before may belong to earlier test data, which a failed run does not remove.
  EXPECT_TRUE(std::filesystem::exists(markierung));
  sql("DROP TRIGGER voll");
  // The marker placed by hand must go, or the check after the next run would not show that the run
  // wrote it.
  std::filesystem::remove(markierung);

  const auto beginn = Uhr::now();
  ASSERT_TRUE(erzeuge_testdaten(db(), pfade));
  const auto dauer = Uhr::now() - beginn;
  // Without at least one result the rounds below would compare nothing.
  ASSERT_GT(ergebnisse(), 0);
  EXPECT_EQ(testhilfen::lies(markierung), "Testdaten erzeugt\n");

  std::mt19937 zufall(4);
  int mit_testdaten = 0;
  for (int runde = 0; runde < 10; ++runde) {
    SCOPED_TRACE(runde);
    sql("UPDATE teilnahme SET leistung = NULL, punkte = NULL, platzpunkte = NULL");
    sql("UPDATE riege SET abgeschlossen = 0");
    // Removed before each round, so that a marker found afterwards comes from that round.
    std::filesystem::remove(markierung);
    const bool am_haltepunkt = runde % 2 == 0;
    const auto warte = std::chrono::duration_cast<Uhr::duration>(dauer * (zufall() % 300) / 100);
    lauf_mit_kill(am_haltepunkt, Haltepunkt::TestdatenGeschrieben, warte,
                  [&pfade](kadu_daten::Verbindung& v) { return erzeuge_testdaten(v, pfade); });

    if (am_haltepunkt) {
      // The marker is not checked here: it is written before the transaction and may remain after
      // a kill.
      EXPECT_EQ(ergebnisse(), 0);
    }
    if (ergebnisse() > 0) {
      ++mit_testdaten;
      EXPECT_EQ(testhilfen::lies(markierung), "Testdaten erzeugt\n");
      // Results and closed Riegen belong to the same transaction, so they must appear together;
      // the other branch checks that both are absent.
      EXPECT_GT(zahl("SELECT COUNT(*) FROM riege WHERE abgeschlossen = 1"), 0);
    } else {
      EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE abgeschlossen = 1"), 0);
    }
  }
  std::cout << "Runden mit festgeschriebenen Testdaten: " << mit_testdaten << " von 10\n";
}

}  // namespace
}  // namespace kadu_test
