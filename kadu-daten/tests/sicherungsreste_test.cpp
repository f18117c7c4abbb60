#include "kadu-daten/sicherung/sicherungsreste.hpp"

#include "sicherung_hilfen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-daten/sicherung/archiv_import.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using intern::Haltepunkt;
using kadu_test::lies;
using kadu_test::schreibe;
using kadu_test::SchluesselA;

// Was ein Haltepunkt tut; der Test setzt es, die Haltefunktion ruft es.
std::function<void(Haltepunkt)>& beim_halt() {
  static std::function<void(Haltepunkt)> tun;
  return tun;
}
void halte(Haltepunkt punkt) {
  if (beim_halt()) beim_halt()(punkt);
}

class Sicherungsreste : public kadu_test::MitDatenordner {
 protected:
  void SetUp() override {
    MitDatenordner::SetUp();
    id_ = lege_an("Sportfest 2026");
    lege_datenbank_an(pfade(id_).datenbank, SchluesselA);
    intern::setze_haltefunktion(halte);
  }
  void TearDown() override {
    intern::setze_haltefunktion(nullptr);
    beim_halt() = nullptr;
    MitDatenordner::TearDown();
  }
  fs::path bereich() { return ablage().datenordner / SicherungenOrdnername; }
  fs::path backups() { return bereich() / id_; }
  Ergebnis<fs::path> sichere() { return erstelle_sicherung(ablage(), id_, std::nullopt, Rohkopie::Nein); }

  // Ein Kindprozess sichert und haelt am Haltepunkt an; dort wird er mit kill -9 beendet.
  void toete_bei(Haltepunkt punkt) {
    int gemeldet[2];
    ASSERT_EQ(::pipe(gemeldet), 0);
    kadu_test::Kindprozess kind([&] {
      ::close(gemeldet[0]);
      beim_halt() = [&](Haltepunkt erreicht) {
        if (erreicht != punkt) return;
        (void)::write(gemeldet[1], "x", 1);
        for (;;) ::pause();
      };
      return sichere() ? 0 : 1;
    });
    ::close(gemeldet[1]);
    char c = 0;
    const ssize_t n = ::read(gemeldet[0], &c, 1);
    ::close(gemeldet[0]);
    ASSERT_EQ(n, 1) << "der Kindprozess kam nicht bis zum Haltepunkt";
    EXPECT_EQ(kind.toete(), 128 + SIGKILL);
  }

  // Die Eintraege eines Ordners, deren Name mit praefix beginnt.
  static std::vector<std::string> mit_praefix(const fs::path& ordner, std::string_view praefix) {
    std::vector<std::string> namen;
    for (const auto& name : kadu_test::dateinamen(ordner)) {
      if (name.starts_with(praefix)) namen.push_back(name);
    }
    return namen;
  }

  // Eine Sicherung ist ganz, wenn ihr Archiv sich lesen laesst und die Datenbank darin die Pruefung besteht.
  void pruefe_ganz(const fs::path& zip) {
    SCOPED_TRACE(zip.string());
    const fs::path aus = ordner() / ("aus-" + zip.filename().string());
    fs::create_directories(aus);
    ASSERT_TRUE(entpacke_archiv(lies(zip), aus, SicherungsEintraege));
    EXPECT_TRUE(pruefe_datenbank(aus / "kadu.db", SchluesselA, Neuanlage::Verboten));
    EXPECT_EQ(vornamen(aus / "kadu.db", SchluesselA), "Zoe,Ben,Ada,");
  }

  std::string id_;
};

TEST_F(Sicherungsreste, NachKillsInKopieUndZipUndNeustartNurGanzeSicherungen) {
  toete_bei(Haltepunkt::DatenbankKopie);
  const auto arbeitsordner = mit_praefix(bereich(), ".kadu_backup_");
  ASSERT_EQ(arbeitsordner.size(), 1u);
  EXPECT_TRUE(fs::exists(bereich() / arbeitsordner[0] / "kopie.sqlite3"));
  EXPECT_EQ(kadu_test::rechte(bereich() / arbeitsordner[0]), 0700u);
  toete_bei(Haltepunkt::NeueDateiVorUmbenennen);
  const auto halbe = mit_praefix(backups(), ".auto-backup_");
  ASSERT_EQ(halbe.size(), 1u);
  EXPECT_TRUE(halbe[0].ends_with(".tmp")) << halbe[0];
  // Die zweite Sicherung raeumte vor sich den Arbeitsordner der ersten weg; ihren
  // eigenen gab es beim Schreiben des ZIP schon nicht mehr.
  EXPECT_TRUE(mit_praefix(bereich(), ".kadu_backup_").empty());

  // Was nicht nach den eigenen Mustern heisst, bleibt.
  schreibe(backups() / "notiz.txt", "bleibt");
  schreibe(backups() / ".auto-backup_selbst.zip.tmp", "bleibt");
  schreibe(bereich() / ".kadu_backup_zu-lang" / "x", "bleibt");
  // Alte Arbeitsordner im temporaeren Ordner: der verwaiste geht, der eben benutzte bleibt.
  schreibe(tmp() / "kadu_backup_Alt123" / "kopie.sqlite3", "alt");
  schreibe(tmp() / "kadu_backup_Neu123" / "kopie.sqlite3", "neu");
  for (const fs::path& p : {tmp() / "kadu_backup_Alt123" / "kopie.sqlite3", tmp() / "kadu_backup_Alt123"}) {
    kadu_test::setze_aenderungszeit(p, 2026, 1, 1, 8, 0, 0);
  }

  // Der naechste Start sichert wieder.
  auto pfad = sichere();
  ASSERT_TRUE(pfad) << pfad.error().text();
  pruefe_ganz(*pfad);

  std::vector<std::string> uebrig;
  for (const auto& name : kadu_test::dateinamen(backups())) {
    if (!pruefe_sicherungsname(name)) uebrig.push_back(name);
  }
  EXPECT_EQ(uebrig, (std::vector<std::string>{".auto-backup_selbst.zip.tmp", "notiz.txt"}));
  EXPECT_EQ(mit_praefix(bereich(), ".kadu_backup_"), std::vector<std::string>{".kadu_backup_zu-lang"});
  EXPECT_EQ(kadu_test::dateinamen(tmp()), std::vector<std::string>{"kadu_backup_Neu123"});

  const std::string protokoll = lies_protokoll(ablage().datenordner);
  for (const fs::path& weg : {bereich() / arbeitsordner[0], backups() / halbe[0], tmp() / "kadu_backup_Alt123"}) {
    const std::string zeile = "Veraltete Sicherungsreste entfernt: " + weg.string() + "\n";
    const std::size_t erste = protokoll.find(zeile);
    EXPECT_NE(erste, std::string::npos) << zeile << protokoll;
    EXPECT_EQ(protokoll.find(zeile, erste + 1), std::string::npos) << zeile;
  }
  EXPECT_TRUE(pruefe_datenbank(pfade(id_).datenbank, SchluesselA, Neuanlage::Verboten));
  // Ein weiterer Durchgang findet nichts mehr.
  EXPECT_TRUE(entferne_sicherungsreste(ablage()).empty());
}

// Die Kopie liegt im Sicherungsbereich des Datenordners, nie im temporaeren Ordner;
// ein Aufraeumen daneben laesst die laufende Sicherung in Ruhe.
TEST_F(Sicherungsreste, LaufendeSicherungBleibtUnberuehrt) {
  std::vector<std::string> gesehen;
  beim_halt() = [&](Haltepunkt punkt) {
    if (punkt == Haltepunkt::DatenbankKopie) {
      EXPECT_TRUE(fs::is_empty(tmp()));
      gesehen = mit_praefix(bereich(), ".kadu_backup_");
    }
    EXPECT_TRUE(entferne_sicherungsreste(ablage()).empty());
  };
  auto pfad = sichere();
  ASSERT_TRUE(pfad) << pfad.error().text();
  EXPECT_EQ(gesehen.size(), 1u);
  pruefe_ganz(*pfad);
  EXPECT_TRUE(mit_praefix(bereich(), ".kadu_backup_").empty());
  EXPECT_TRUE(mit_praefix(backups(), ".").empty());
}

// Ein Neustart gleich nach kill -9 findet den Arbeitsordner der Sicherung noch gesperrt,
// solange der beendete Prozess nicht ganz abgeraeumt ist: der Start wartet, bis die
// Sperre faellt, und entfernt ihn dann. Der Ordner einer laufenden Sicherung bleibt.
TEST_F(Sicherungsreste, DerStartEntferntDenArbeitsordnerEinesEbenBeendetenProzesses) {
  int gemeldet[2];
  ASSERT_EQ(::pipe(gemeldet), 0);
  kadu_test::Kindprozess kind([&] {
    ::close(gemeldet[0]);
    beim_halt() = [&](Haltepunkt erreicht) {
      if (erreicht != Haltepunkt::DatenbankKopie) return;
      (void)::write(gemeldet[1], "x", 1);
      for (;;) ::pause();
    };
    return sichere() ? 0 : 1;
  });
  ::close(gemeldet[1]);
  char c = 0;
  ASSERT_EQ(::read(gemeldet[0], &c, 1), 1);
  ::close(gemeldet[0]);
  const auto arbeitsordner = mit_praefix(bereich(), ".kadu_backup_");
  ASSERT_EQ(arbeitsordner.size(), 1u);

  // Erst wenn der Start den gesperrten Ordner sieht, endet der Prozess.
  bool gewartet = false;
  beim_halt() = [&](Haltepunkt punkt) {
    if (punkt != Haltepunkt::ArbeitsordnerGesperrt) return;
    gewartet = true;
    EXPECT_EQ(kind.toete(), 128 + SIGKILL);
  };
  const auto entfernt = raeume_beim_start_auf(ablage());
  EXPECT_TRUE(gewartet);
  EXPECT_EQ(entfernt, std::vector<fs::path>{bereich() / arbeitsordner[0]});
  EXPECT_TRUE(mit_praefix(bereich(), ".kadu_backup_").empty());

  // Eine Sicherung, die waehrend des Starts laeuft (ein zweites Programm), behaelt ihren Ordner.
  std::vector<fs::path> waehrenddessen;
  beim_halt() = [&](Haltepunkt punkt) {
    if (punkt == Haltepunkt::DatenbankKopie) waehrenddessen = raeume_beim_start_auf(ablage(), std::chrono::milliseconds(50));
  };
  auto pfad = sichere();
  ASSERT_TRUE(pfad) << pfad.error().text();
  EXPECT_TRUE(waehrenddessen.empty());
  pruefe_ganz(*pfad);
  EXPECT_TRUE(mit_praefix(bereich(), ".kadu_backup_").empty());
}

}  // namespace
}  // namespace kadu_daten

namespace kadu_daten {
namespace {

// Was Abstuerze im Datenordner liegen lassen, verschwindet beim Start, jedes einmal im
// Protokoll; was nicht genau nach den eigenen Mustern heisst, gesperrt ist oder eine
// Veranstaltung sein kann, bleibt.
TEST_F(Sicherungsreste, DerStartRaeumtNurDieEigenenResteWeg) {
  const fs::path daten = ablage().datenordner;
  const fs::path veranstaltungen = daten / "veranstaltungen";
  const fs::path ordner = pfade(id_).ordner;
  // Eine fertige Wiederherstellung legte die Begleiter einer kaputten Datenbank beiseite,
  // nach ihrer eigenen Sicherung; die aelteren Begleiter davor hat keine Sicherung.
  ASSERT_TRUE(erstelle_sicherung(ablage(), id_, "wiederherstellung", Rohkopie::Nein));
  const auto sicherungen = kadu_test::dateinamen(backups());
  ASSERT_EQ(sicherungen.size(), 1u);
  ASSERT_EQ(sicherungen[0], "vor-aktion_wiederherstellung_2026-06-27_09-05-03.zip");
  kadu_test::setze_aenderungszeit(backups() / sicherungen[0], 2026, 6, 27, 9, 5, 3);
  const auto begleiter = [&](const std::string& name, int minute) {
    schreibe(ordner / name, "journal");
    kadu_test::setze_aenderungszeit(ordner / name, 2026, 6, 27, 9, minute, 0);
  };
  begleiter("kadu.db-wal.vor-wiederherstellung-2026-06-27_09-05-03", 4);
  begleiter("kadu.db-shm.vor-wiederherstellung-2026-06-27_09-05-03", 4);
  begleiter("kadu.db-wal.vor-wiederherstellung-2026-06-27_09-00-00", 0);  // keine Sicherung bis dahin
  begleiter("kadu.db-wal.vor-wiederherstellung-2026-06-27_09-06-00", 6);  // juenger als ihre Sicherung

  const std::vector<fs::path> reste = {
      daten / ".netzwerk_pin.json.0a1b2c3d.tmp",
      veranstaltungen / ".index.json.0a1b2c3d.tmp",
      veranstaltungen / ".aktiv.json.deadbeef.tmp",
      ordner / ".veranstaltung.json.12345678.tmp",
      ordner / ".schulstempel.png.9abcdef0.tmp",
      ordner / "kadu.db-wal.vor-wiederherstellung-2026-06-27_09-05-03",
      ordner / "kadu.db-shm.vor-wiederherstellung-2026-06-27_09-05-03",
      veranstaltungen / "halb",                      // nur Einstellungen, in keinem Eintrag
      veranstaltungen / "leer",                      // nichts darin
      veranstaltungen / ".import_AbC123",             // Arbeitsordner einer Einfuhr
      ordner / ".wiederherstellung_XyZ789",           // Arbeitsordner ohne Vermerk
      ordner / "kadu.db.uebernahme-tmp", ordner / "kadu.db.uebernahme-tmp-wal",
      ordner / "kadu.db.uebernahme-tmp-shm",          // eine abgebrochene Schluesseluebernahme
      tmp() / "kadu_restore_Alt123", tmp() / "kadu_import_Alt456",  // aus frueheren Versionen
  };
  for (const auto& rest : reste) {
    if (rest.filename().string().ends_with(".tmp") || rest.filename().string().starts_with("kadu.db.uebernahme")) {
      schreibe(rest, "halb");
    } else if (rest.filename() == "halb") {
      schreibe(rest / "veranstaltung.json", "{\"veranstaltungsname\": \"Halb\"}");
    } else if (rest.filename() == "leer") {
      fs::create_directories(rest);
    } else if (fs::exists(rest)) {
      continue;
    } else {
      schreibe(rest / "kadu.db", "kopie");
    }
  }
  for (const fs::path& alt : {tmp() / "kadu_restore_Alt123" / "kadu.db", tmp() / "kadu_restore_Alt123",
                              tmp() / "kadu_import_Alt456" / "kadu.db", tmp() / "kadu_import_Alt456"}) {
    kadu_test::setze_aenderungszeit(alt, 2026, 1, 1, 8, 0, 0);
  }

  const std::vector<fs::path> fremde = {
      daten / "notiz.tmp",
      daten / ".x.tmp",
      veranstaltungen / ".index.json.0A1B2C3D.tmp",
      veranstaltungen / "eigen" / "veranstaltung.json",  // haelt mehr als die Einstellungen
      veranstaltungen / "eigen" / "notiz.txt",
      veranstaltungen / "Gross" / "veranstaltung.json",  // kein Name einer Veranstaltung
      veranstaltungen / ".import_zu-lang" / "kadu.db",
      ordner / "kadu.db-wal.vor-wiederherstellung-kaputt",
      ordner / "notiz.json",
      ordner / "kadu.db.uebernahme-tmp.alt",
      ordner / "vorlagen" / ".bild.png.0a1b2c3d.tmp",  // nur eine Ebene tief
  };
  for (const auto& fremd : fremde) schreibe(fremd, "bleibt");
  // Eine Temporaerdatei, die ein lebender Schreiber noch sperrt.
  const fs::path gesperrt = ordner / ".urkunden_layout.json.0f0f0f0f.tmp";
  schreibe(gesperrt, "in Arbeit");
  const Deskriptor schreiber(::open(gesperrt.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(schreiber.get(), LOCK_EX), 0);

  auto entfernt = raeume_beim_start_auf(ablage());
  std::sort(entfernt.begin(), entfernt.end());
  std::vector<fs::path> erwartet = reste;
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_EQ(entfernt, erwartet);
  for (const auto& rest : reste) EXPECT_FALSE(fs::exists(rest)) << rest;
  for (const auto& fremd : fremde) EXPECT_EQ(lies(fremd), "bleibt") << fremd;
  EXPECT_TRUE(fs::exists(gesperrt));
  for (const char* bleibt : {"kadu.db-wal.vor-wiederherstellung-2026-06-27_09-00-00",
                             "kadu.db-wal.vor-wiederherstellung-2026-06-27_09-06-00"}) {
    EXPECT_TRUE(fs::exists(ordner / bleibt)) << bleibt;
  }
  EXPECT_EQ(liste_veranstaltungen(ablage()).value().size(), 1u);
  EXPECT_TRUE(pruefe_datenbank(pfade(id_).datenbank, SchluesselA, Neuanlage::Verboten));

  const std::string protokoll = lies_protokoll(daten);
  for (const auto& rest : reste) {
    const bool sicherungsrest = rest.parent_path() == tmp();
    const std::string zeile =
        std::string(sicherungsrest ? "Veraltete Sicherungsreste entfernt: " : "Veraltete Reste entfernt: ") +
        rest.string() + "\n";
    const std::size_t erste = protokoll.find(zeile);
    EXPECT_NE(erste, std::string::npos) << zeile << protokoll;
    EXPECT_EQ(protokoll.find(zeile, erste + 1), std::string::npos) << zeile;
  }
  EXPECT_TRUE(raeume_beim_start_auf(ablage()).empty());
}

}  // namespace
}  // namespace kadu_daten
