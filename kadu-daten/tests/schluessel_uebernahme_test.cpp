/*
 * Moves an event's database from a foreign key to the program's own and checks what lies on disk
 * after success, refusal and a kill in mid-copy. The fixture creates the database under key A and
 * sets B in ablage(), so uebernehme_veranstaltung is given A and takes B from there. On success
 * the old database stays under a dated name and the re-encrypted copy takes its place. After a
 * kill, raeume_beim_start_auf has to clear the leftovers before the takeover is tried again.
 */
#include "kadu-daten/ordner/schluessel_export.hpp"

#include "sicherung_hilfen.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-daten/sicherung/sicherungsreste.hpp"

#include <algorithm>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::SchluesselA;
using kadu_test::SchluesselB;

// Die Datenbank der Veranstaltung steht unter dem fremden Schluessel A, das Programm hat B.
class Uebernahme : public kadu_test::MitDatenordner {
 protected:
  // The base class must run first, because lege_an and pfade work on the data folder it sets up.
  void SetUp() override {
    MitDatenordner::SetUp();
    id_ = lege_an("Fremd");
    lege_datenbank_an(pfade(id_).datenbank, SchluesselA);
    ablage().schluessel = SchluesselB;
  }
  const std::string& id() const { return id_; }
  fs::path ordner_der_veranstaltung() { return pfade(id_).ordner; }

  // Maps file names to full contents, so comparing two snapshots reveals added, missing and
  // altered files alike.
  std::map<std::string, std::string> dateien() {
    std::map<std::string, std::string> inhalt;
    for (const auto& name : kadu_test::dateinamen(ordner_der_veranstaltung())) {
      inhalt[name] = lies(ordner_der_veranstaltung() / name);
    }
    return inhalt;
  }

 private:
  std::string id_;
};

TEST_F(Uebernahme, VonABnachB) {
  const fs::path db = pfade(id()).datenbank;
  // A leftover under the temporary name must not block the takeover; the file list at the end
  // shows that it is gone.
  kadu_test::schreibe(ordner_der_veranstaltung() / "kadu.db.uebernahme-tmp", "Rest eines frueheren Versuchs");

  auto behalten = uebernehme_veranstaltung(ablage(), id(), SchluesselA);
  ASSERT_TRUE(behalten) << behalten.error().text();
  EXPECT_EQ(*behalten, ordner_der_veranstaltung() / "kadu.db.vor-uebernahme-2026-06-27_09-05-03");

  EXPECT_TRUE(pruefe_datenbank(db, SchluesselB, Neuanlage::Verboten));
  EXPECT_EQ(vornamen(db, SchluesselB), "Zoe,Ben,Ada,");
  EXPECT_EQ(oeffne_datenbank(db, SchluesselA, Neuanlage::Verboten).error().art(), DatenFehlerArt::FalscherSchluessel);
  EXPECT_EQ(vornamen(*behalten, SchluesselA), "Zoe,Ben,Ada,");
  EXPECT_EQ(kadu_test::dateinamen(ordner_der_veranstaltung()),
            (std::vector<std::string>{"kadu.db", "kadu.db.vor-uebernahme-2026-06-27_09-05-03", "veranstaltung.json"}));
}

TEST_F(Uebernahme, AbgelehntAendertKeineDatei) {
  const auto vorher = dateien();
  // Well-formed with its 64 hex digits, so the refusal is about the key not fitting and not about
  // its form.
  const std::string schluessel_c(64, 'c');
  auto falsch = uebernehme_veranstaltung(ablage(), id(), schluessel_c);
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().text(), "Dieser Schlüssel passt nicht zu dieser Veranstaltung.");
  EXPECT_EQ(dateien(), vorher);

  const std::string leer = lege_an("Leer");
  auto ohne_db = uebernehme_veranstaltung(ablage(), leer, SchluesselA);
  ASSERT_FALSE(ohne_db);
  EXPECT_EQ(ohne_db.error().text(), "Diese Veranstaltung hat noch keine Datenbank.");
  // Asking for a takeover must not create the missing database as a side effect.
  EXPECT_FALSE(fs::exists(pfade(leer).datenbank));

  EXPECT_EQ(uebernehme_veranstaltung(ablage(), "../fremd", SchluesselA).error().text(),
            "Die ausgewaehlte Veranstaltung wurde nicht gefunden.");
}

TEST_F(Uebernahme, BegleitdateienZiehenMitUm) {
  const fs::path db = pfade(id()).datenbank;
  // Eine offene Verbindung haelt "-wal" und "-shm" neben der Datenbank.
  auto offen = oeffne_datenbank(db, SchluesselA);
  ASSERT_TRUE(offen);
  // In WAL mode the change can sit in "-wal" without having reached the main file. Copying
  // "kadu.db" alone could therefore lose "Zora".
  ASSERT_TRUE(offen->fuehre_aus("UPDATE schueler SET vorname = 'Zora' WHERE id = 1"));
  ASSERT_TRUE(fs::exists(pfad_mit_anhang(db, "-wal")));

  auto behalten = uebernehme_veranstaltung(ablage(), id(), SchluesselA);
  ASSERT_TRUE(behalten) << behalten.error().text();
  EXPECT_TRUE(fs::exists(pfad_mit_anhang(*behalten, "-wal")));
  EXPECT_TRUE(fs::exists(pfad_mit_anhang(*behalten, "-shm")));
  // SQLite finds these companions by the database's name. Left here, the old "-wal" would lie
  // beside a new database it does not belong to.
  EXPECT_FALSE(fs::exists(pfad_mit_anhang(db, "-wal")));
  EXPECT_FALSE(fs::exists(pfad_mit_anhang(db, "-shm")));
  EXPECT_EQ(vornamen(db, SchluesselB), "Zora,Ben,Ada,");  // die Kopie sieht das Protokoll
}

// Ein Abbruch mitten in der Kopie laesst "kadu.db.uebernahme-tmp" mit "-wal" und
// "-shm" liegen; der naechste Start raeumt sie weg, die Datenbank bleibt unter dem
// fremden Schluessel, und die Uebernahme gelingt danach.
TEST_F(Uebernahme, AbbruchLaesstNurResteDieDerStartWegraeumt) {
  const fs::path db = pfade(id()).datenbank;
  const std::string vorher = lies(db);
  ASSERT_TRUE(kadu_test::toete_am_halt(1, [&] { return uebernehme_veranstaltung(ablage(), id(), SchluesselA).has_value(); }));
  // Listed in ascending order, with "-shm" before "-wal", because the removed paths are sorted
  // before the comparison.
  const std::vector<fs::path> reste = {pfad_mit_anhang(db, ".uebernahme-tmp"), pfad_mit_anhang(db, ".uebernahme-tmp-shm"),
                                       pfad_mit_anhang(db, ".uebernahme-tmp-wal")};
  for (const auto& rest : reste) ASSERT_TRUE(fs::exists(rest)) << rest;
  // Up to the kill the original has not changed by a single byte; the work went into the temporary
  // copy.
  EXPECT_EQ(lies(db), vorher);

  auto entfernt = raeume_beim_start_auf(ablage());
  std::sort(entfernt.begin(), entfernt.end());
  EXPECT_EQ(entfernt, reste);
  for (const auto& rest : reste) EXPECT_FALSE(fs::exists(rest)) << rest;
  EXPECT_EQ(vornamen(db, SchluesselA), "Zoe,Ben,Ada,");
  EXPECT_NE(lies_protokoll(ablage().datenordner).find("Veraltete Reste entfernt: " + reste[0].string() + "\n"),
            std::string::npos);

  ASSERT_TRUE(uebernehme_veranstaltung(ablage(), id(), SchluesselA));
  EXPECT_EQ(vornamen(db, SchluesselB), "Zoe,Ben,Ada,");
}

}  // namespace
}  // namespace kadu_daten
