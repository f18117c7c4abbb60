#pragma once

#include "db_hilfen.hpp"
#include "test_hilfen.hpp"
#include "testhilfen/bild.hpp"
#include "testhilfen/zip.hpp"

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Hilfen der Sicherungstests: der Leser des zentralen ZIP-Verzeichnisses aus den
// gemeinsamen Testhilfen und Aenderungszeiten in Ortszeit.
namespace kadu_test {

using testhilfen::eintragsnamen;
using testhilfen::verfaelsche_crc;
using testhilfen::zentralverzeichnis;

// Setzt die Aenderungszeit einer Datei auf eine Ortszeit (Jahr, Monat, Tag, Stunde, Minute, Sekunde).
inline void setze_aenderungszeit(const std::filesystem::path& pfad, int jahr, int monat, int tag, int stunde,
                                 int minute, int sekunde) {
  std::tm tm{};
  tm.tm_year = jahr - 1900;
  tm.tm_mon = monat - 1;
  tm.tm_mday = tag;
  tm.tm_hour = stunde;
  tm.tm_min = minute;
  tm.tm_sec = sekunde;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const timespec zeiten[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pfad.c_str(), zeiten, 0), 0) << pfad;
}

namespace kill_intern {
// Nur im Kindprozess gesetzt: wie viele Haltepunkte noch, und wohin er meldet, dass er steht.
inline unsigned rest = 0;
inline int meldung = -1;
inline void halte(kadu_daten::intern::Haltepunkt) {
  if (--rest != 0) return;
  (void)::write(meldung, "x", 1);
  for (;;) ::pause();
}
}  // namespace kill_intern

// Fuehrt arbeit in einem Kindprozess aus, der am n-ten Haltepunkt (gleich welcher Art,
// ab 1 gezaehlt) anhaelt und dort mit kill -9 beendet wird. true, wenn es so kam;
// false, wenn er vorher fertig wurde (arbeit gab dann true, sonst schlaegt der Test fehl).
inline bool toete_am_halt(unsigned n, const std::function<bool()>& arbeit) {
  int rohr[2];
  if (::pipe(rohr) != 0) {
    ADD_FAILURE() << "pipe";
    return false;
  }
  Kindprozess kind([&] {
    ::close(rohr[0]);
    kill_intern::rest = n;
    kill_intern::meldung = rohr[1];
    kadu_daten::intern::setze_haltefunktion(kill_intern::halte);
    return arbeit() ? 0 : 1;
  });
  ::close(rohr[1]);
  char c = 0;
  const ssize_t gelesen = ::read(rohr[0], &c, 1);
  ::close(rohr[0]);
  if (gelesen == 1) {
    EXPECT_EQ(kind.toete(), 128 + SIGKILL);
    return true;
  }
  EXPECT_EQ(kind.warte(), 0) << "der Kindprozess scheiterte vor dem Haltepunkt " << n;
  return false;
}

// Ein Datenordner mit eingesetzter Uhr; TMPDIR zeigt waehrend des Tests auf einen
// eigenen Ordner, damit sich pruefen laesst, dass Arbeitsordner verschwinden.
class MitDatenordner : public TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    std::filesystem::create_directories(tmp());
    tmpdir_ = std::make_unique<testhilfen::Umgebung>("TMPDIR", tmp().c_str());
    ablage_ = kadu_daten::erstelle_datenablage(ordner() / "daten", SchluesselA, uhr_.uhr());
  }
  void TearDown() override {
    tmpdir_.reset();
    TempOrdner::TearDown();
  }
  std::filesystem::path tmp() const { return ordner() / "tmp"; }
  kadu_daten::Datenablage& ablage() { return ablage_; }
  const StellbareUhr& uhr() const { return uhr_; }

  std::string lege_an(const std::string& name, kadu_daten::Aktivierung aktivierung = kadu_daten::Aktivierung::Ja) {
    const std::vector<kadu_daten::Formularwert> werte{{"veranstaltungsname", name}};
    auto eintrag = kadu_daten::lege_veranstaltung_an(ablage_, werte, aktivierung);
    EXPECT_TRUE(eintrag) << eintrag.error().text();
    return eintrag ? (*eintrag)["id"].get<std::string>() : std::string();
  }
  kadu_daten::VeranstaltungsPfade pfade(const std::string& id) {
    auto p = kadu_daten::veranstaltungs_pfade(ablage_, id);
    EXPECT_TRUE(p);
    return p.value_or(kadu_daten::VeranstaltungsPfade{});
  }
  // Eine migrierte Datenbank mit drei Teilnehmern unter dem Schluessel.
  void lege_datenbank_an(const std::filesystem::path& pfad, const std::string& schluessel) {
    auto db = testhilfen::migrierte_datenbank(pfad, schluessel);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(db->fuehre_aus("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
                               "VALUES ('Zoe', 'Abel', '5a', 'W', 2014, 0, 1), ('Ben', 'Öz', '10a', 'M', 2010, 0, 2), "
                               "('Ada', 'Abel', '5a', 'W', 2014, 1, 3)"));
  }
  // Die Vornamen in der Reihenfolge der Ids, gelesen mit dem Schluessel.
  std::string vornamen(const std::filesystem::path& pfad, const std::string& schluessel) {
    auto db = kadu_daten::oeffne_datenbank(pfad, schluessel, kadu_daten::Neuanlage::Verboten);
    if (!db) return "nicht lesbar: " + db.error().text();
    auto abfrage = db->bereite_vor("SELECT vorname FROM schueler ORDER BY id");
    if (!abfrage) return abfrage.error().text();
    std::string namen;
    while (abfrage->schritt().value_or(false)) namen += abfrage->text(0).value_or("?") + ",";
    return namen;
  }

 private:
  StellbareUhr uhr_;
  kadu_daten::Datenablage ablage_;
  std::unique_ptr<testhilfen::Umgebung> tmpdir_;
};

}  // namespace kadu_test
