/*
 * Exercises the life of events on disk: each has a folder below "veranstaltungen", "index.json"
 * lists them and "aktiv.json" names the active one. Reading calls are checked to leave the disk as
 * it is, while stelle_aktive_veranstaltung_her, the step at program start, repairs or creates what
 * is missing. The fixture supplies a data folder and a settable clock, so ids, timestamps and
 * names of set-aside files can be compared exactly. Later tests disturb creating and deleting with
 * threads, child processes, a full file system, blocked files and a kill.
 */
#include "kadu-daten/ordner/veranstaltungen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/intern/veranstaltungsanlage.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/sicherung/sicherungsreste.hpp"
#include "test_hilfen.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <latch>
#include <map>
#include <set>
#include <thread>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;

// The clock is a member beside the data store created with it, so moving it with uhr().stelle(...)
// changes the timestamps of events created afterwards.
class Veranstaltungen : public kadu_test::TempOrdner {
 protected:
  // The base class goes first, since ordner() is used for the data folder right after it.
  void SetUp() override {
    TempOrdner::SetUp();
    ablage_ = erstelle_datenablage(ordner() / "daten", std::string(64, 'a'), uhr_.uhr());
  }
  const Datenablage& ablage() const { return ablage_; }
  // Builds the path alone. Some tests rely on the folder not existing yet.
  fs::path veranstaltungen() const { return ablage_.datenordner / "veranstaltungen"; }
  // stelle() can be called through this const reference, which is how tests move the time.
  const kadu_test::StellbareUhr& uhr() const { return uhr_; }

  // Creates an event without activating it and returns its id. A failure is recorded with EXPECT
  // and gives an empty string; ASSERT would not compile here, as it needs a function returning
  // void.
  std::string lege_an(const std::string& name) {
    const std::vector<Formularwert> werte{{"veranstaltungsname", name}};
    auto eintrag = lege_veranstaltung_an(ablage_, werte, Aktivierung::Nein);
    EXPECT_TRUE(eintrag) << eintrag.error().text();
    return eintrag ? (*eintrag)["id"].get<std::string>() : std::string();
  }

  // Ids in the order liste_veranstaltungen gives them, which leaves out entries whose folder is
  // gone. To see the raw entries, tests read "index.json" themselves.
  std::vector<std::string> ids() const {
    std::vector<std::string> ergebnis;
    auto liste = liste_veranstaltungen(ablage_);
    EXPECT_TRUE(liste) << liste.error().text();
    if (liste) {
      for (const auto& e : *liste) ergebnis.push_back(e.value("id", ""));
    }
    return ergebnis;
  }

 private:
  // Stands at 2026-06-27 09:05:03 until a test moves it; the expected timestamps and ".defekt-"
  // names below depend on that.
  kadu_test::StellbareUhr uhr_;
  Datenablage ablage_;
};

TEST_F(Veranstaltungen, LeererDatenordnerErgibtDieStandardveranstaltung) {
  // Lesen legt nichts an: erst der Schritt beim Start.
  auto keine = aktive_veranstaltung(ablage());
  // The error kind tells "nothing active" (Veranstaltung) apart from an unreadable data folder
  // (Datei), which a later test expects.
  ASSERT_FALSE(keine);
  EXPECT_EQ(keine.error().art(), DatenFehlerArt::Veranstaltung);
  EXPECT_EQ(keine.error().text(), KeineAktiveText);
  // The existence check must come first: fs::is_empty throws for a missing path.
  EXPECT_TRUE(!fs::exists(veranstaltungen()) || fs::is_empty(veranstaltungen()));
  auto id = stelle_aktive_veranstaltung_her(ablage());
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "almsportfest-2026");
  // Compared byte for byte: two spaces per level, fixed key order and no line break at the end.
  EXPECT_EQ(lies(veranstaltungen() / "index.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"almsportfest-2026\",\n"
            "    \"name\": \"Almsportfest 2026\",\n"
            "    \"datum\": \"27.06.2026\",\n"
            "    \"erstellt_am\": \"2026-06-27T09:05:03\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(lies(veranstaltungen() / "aktiv.json"), "{\n  \"id\": \"almsportfest-2026\"\n}");
  EXPECT_EQ(lies(veranstaltungen() / "almsportfest-2026" / "veranstaltung.json"),
            "{\n"
            "  \"veranstaltungsname\": \"Almsportfest 2026\",\n"
            "  \"veranstalter\": \"Velmar für Sport\",\n"
            "  \"datum\": \"27.06.2026\",\n"
            "  \"veranstaltungstyp\": \"Almsportfest\",\n"
            "  \"wertungssystem\": \"wettkampf\",\n"
            "  \"vergleichsgruppe\": \"klasse\"\n"
            "}");
  // Ein zweiter Aufruf liest nur noch.
  EXPECT_EQ(aktive_veranstaltung(ablage()), "almsportfest-2026");
  EXPECT_EQ(ids(), std::vector<std::string>{"almsportfest-2026"});
}

// Letters are lowercased, each run of other characters becomes one hyphen, and hyphens at the ends
// are dropped. "Straße 1" gives "stra-e-1", and the leading Ü of "Übung!" vanishes. If nothing
// remains, the id is "veranstaltung".
TEST_F(Veranstaltungen, IdsAusDemNamen) {
  struct Fall {
    const char* name;
    const char* id;
  };
  // The rows build on each other. The first three names lead to the same id, so the second and
  // third get the counters 2 and 3; reordering them changes the expected ids.
  const Fall faelle[] = {
      {"Sportfest 2025", "sportfest-2025"},
      {"Sportfest 2025", "sportfest-2025-2"},
      {"  sportfest--2025 ", "sportfest-2025-3"},
      {"Übung!", "bung"},
      {"Straße 1", "stra-e-1"},
      {"!!!", "veranstaltung"},
      {"\u212Aurs", "kurs"},  // Kelvin-Zeichen wird klein zu k
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    EXPECT_EQ(lege_an(fall.name), fall.id);
  }
  EXPECT_TRUE(fs::is_directory(veranstaltungen() / "sportfest-2025-3"));
}

// The name is trimmed and a blank veranstalter is stored as an empty text. The empty datum leads
// to 27.06.2026, and the second datum in the form does not replace it. The unknown field "fremd"
// is not stored, and fields not sent get their defaults.
TEST_F(Veranstaltungen, WerteEinerNeuenVeranstaltung) {
  const std::vector<Formularwert> werte{{"veranstaltungsname", "  Herbst  "},
                                        {"veranstalter", "   "},
                                        {"datum", ""},
                                        {"datum", "01.10.2026"},
                                        {"wertungssystem", "wettbewerb"},
                                        {"fremd", "x"}};
  auto eintrag = lege_veranstaltung_an(ablage(), werte, Aktivierung::Ja);
  ASSERT_TRUE(eintrag);
  EXPECT_EQ(json_kompakt(*eintrag),
            R"({"id":"herbst","name":"Herbst","datum":"27.06.2026","erstellt_am":"2026-06-27T09:05:03"})");
  EXPECT_EQ(json_kompakt(*lies_json(veranstaltungen() / "herbst" / "veranstaltung.json")),
            R"({"veranstaltungsname":"Herbst","veranstalter":"","datum":"27.06.2026",)"
            R"("veranstaltungstyp":"Almsportfest","wertungssystem":"wettbewerb","vergleichsgruppe":"klasse"})");
  EXPECT_EQ(aktive_veranstaltung(ablage()), "herbst");

  // A no-break space counts as blank too, so this name is empty after trimming.
  const std::vector<Formularwert> leer{{"veranstaltungsname", " \u00a0"}};
  auto ohne_name = lege_veranstaltung_an(ablage(), leer, Aktivierung::Nein);
  ASSERT_FALSE(ohne_name);
  EXPECT_EQ(ohne_name.error().text(), "Bitte einen Veranstaltungsnamen eingeben.");
}

// Jede Datei unter dem Ordner mit ihrem Inhalt.
std::map<std::string, std::string> dateien_mit_inhalt(const fs::path& wurzel) {
  std::map<std::string, std::string> dateien;
  // Walks all levels, so two snapshots differ when a file is added, removed or changed anywhere
  // below the root.
  for (const auto& eintrag : fs::recursive_directory_iterator(wurzel)) {
    const std::string name = fs::relative(eintrag.path(), wurzel).string();
    // Folders get a marker instead of content. That way a newly created empty folder also shows up
    // in the comparison.
    dateien[name] = eintrag.is_regular_file() ? lies(eintrag.path()) : "<ordner>";
  }
  return dateien;
}

TEST_F(Veranstaltungen, KaputterIndexWirdBeimStartBeiseitegelegtUndNeuGebaut) {
  // A datum that is no text becomes an empty text in the rebuilt entry.
  schreibe(veranstaltungen() / "b-fest" / "veranstaltung.json", R"({"veranstaltungsname": "B", "datum": 0})");
  // An empty name is replaced by the folder's id, here "a-fest". The folder was written second but
  // is expected first in the list.
  schreibe(veranstaltungen() / "a-fest" / "veranstaltung.json", R"({"veranstaltungsname": "", "datum": "1.1."})");
  // This folder and the next two must not appear: one has no settings file, one has a capital
  // letter and so no valid id, and one holds an array instead of an object. That leaves two of
  // five.
  schreibe(veranstaltungen() / "ohne-einstellungen" / "x.txt", "");
  schreibe(veranstaltungen() / "Gross" / "veranstaltung.json", "{}");
  schreibe(veranstaltungen() / "liste-statt-objekt" / "veranstaltung.json", "[]");
  schreibe(veranstaltungen() / "aktiv.json", R"({"id": "b-fest"})");
  schreibe(veranstaltungen() / "index.json", "x");
  // Taken after the setup and before the first read, so that any write by a reading call would
  // show.
  const auto vorher = dateien_mit_inhalt(ablage().datenordner);

  // Lesen zeigt, was der Start bauen wird, und laesst den Datenordner, wie er ist.
  auto liste = lies_veranstaltungsindex(ablage());
  ASSERT_TRUE(liste) << liste.error().text();
  ASSERT_EQ(liste->size(), 2u);
  // The first 45 characters end right after the datum value, so the rest of the entry is not
  // compared.
  EXPECT_EQ(json_kompakt((*liste)[0]).substr(0, 45), R"({"id":"a-fest","name":"a-fest","datum":"1.1.")");
  EXPECT_EQ((*liste)[1]["name"], "B");
  EXPECT_EQ((*liste)[1]["datum"], "");
  EXPECT_EQ(ids().size(), 2u);
  EXPECT_EQ(aktive_veranstaltung(ablage()), "b-fest");
  EXPECT_EQ(dateien_mit_inhalt(ablage().datenordner), vorher);

  // Now the broken file is moved aside under a name with the current time, and the rebuilt list
  // with two entries takes its place. The active event was valid and stays.
  ASSERT_EQ(stelle_aktive_veranstaltung_her(ablage()), "b-fest");
  EXPECT_EQ(lies(veranstaltungen() / "index.json.defekt-2026-06-27_09-05-03"), "x");
  EXPECT_EQ(lies_json(veranstaltungen() / "index.json")->size(), 2u);

  // Noch ein kaputter Index in derselben Sekunde: die erste Kopie bleibt.
  schreibe(veranstaltungen() / "index.json", "{\"id\": 1}");
  // This index is valid JSON but no array, which counts as broken as well. Reading it makes no
  // copy yet; the start does, and adds "_1" because the clock has not moved.
  ASSERT_TRUE(lies_veranstaltungsindex(ablage()));
  EXPECT_FALSE(fs::exists(veranstaltungen() / "index.json.defekt-2026-06-27_09-05-03_1"));
  ASSERT_TRUE(stelle_aktive_veranstaltung_her(ablage()));
  EXPECT_EQ(lies(veranstaltungen() / "index.json.defekt-2026-06-27_09-05-03"), "x");
  EXPECT_EQ(lies(veranstaltungen() / "index.json.defekt-2026-06-27_09-05-03_1"), "{\"id\": 1}");

  // Ein leeres Array ist brauchbar und zeigt keine Veranstaltung, auch wenn Ordner da sind.
  schreibe(veranstaltungen() / "index.json", "[]");
  EXPECT_EQ(ids(), std::vector<std::string>{});
}

// With no index and no folders, reading gives an empty list instead of an error and still creates
// no file.
TEST_F(Veranstaltungen, FehlenderIndexOhneOrdnerBleibtFehlend) {
  auto liste = lies_veranstaltungsindex(ablage());
  ASSERT_TRUE(liste);
  EXPECT_TRUE(liste->empty());
  EXPECT_FALSE(fs::exists(veranstaltungen() / "index.json"));
}

TEST_F(Veranstaltungen, ListeNeuesteZuerstUndVerschwundeneVerborgen) {
  lege_an("Eins");
  // Puts "Zwei" and "Drei" a day after "Eins", so that newest first differs from the order of
  // creation.
  uhr().stelle(kadu_test::zeit(2026, 6, 28));
  lege_an("Zwei");
  lege_an("Drei");
  // Leaves the entry in "index.json" without a folder. The list hides it, while the file still has
  // three entries.
  fs::remove_all(veranstaltungen() / "drei");
  EXPECT_EQ(ids(), (std::vector<std::string>{"zwei", "eins"}));
  EXPECT_EQ(lies_json(veranstaltungen() / "index.json")->size(), 3u);  // bis zum naechsten Schreiben

  auto index = *lies_json(veranstaltungen() / "index.json");
  // New entries are appended, so position 0 is "eins" and position 1 is "zwei". One loses its
  // time, the other gets a number in place of text, and both must sort behind entries with a
  // usable time.
  index[0].erase("erstellt_am");
  index[1]["erstellt_am"] = 5;
  ASSERT_TRUE(schreibe_json(veranstaltungen() / "index.json", index));
  // The folder has to be back before "Vier" is created, because creating writes the index and the
  // entry of "drei" should survive that.
  schreibe(veranstaltungen() / "drei" / "veranstaltung.json", "{}");
  lege_an("Vier");
  // Gleiche Zeit behaelt die Reihenfolge des Index; ohne Text-Zeit ganz hinten.
  EXPECT_EQ(ids(), (std::vector<std::string>{"drei", "vier", "eins", "zwei"}));
}

TEST_F(Veranstaltungen, UngueltigeAktivDateiWirdErsetzt) {
  lege_an("Alt");
  // Makes "neu" the newest and also the last entry, the one the start step is expected to pick.
  uhr().stelle(kadu_test::zeit(2026, 7, 1));
  lege_an("Neu");
  // In turn an id that leaves the folder, an empty id, a valid id without an event, JSON of the
  // wrong type, and no JSON at all.
  for (const char* aktiv : {R"({"id": "../alt"})", R"({"id": ""})", R"({"id": "weg"})", "[]", "kaputt"}) {
    SCOPED_TRACE(aktiv);
    schreibe(veranstaltungen() / "aktiv.json", aktiv);
    // Lesen laesst die Datei, wie sie ist; der Start ersetzt sie.
    EXPECT_FALSE(aktive_veranstaltung(ablage()));
    EXPECT_EQ(lies(veranstaltungen() / "aktiv.json"), aktiv);
    EXPECT_EQ(stelle_aktive_veranstaltung_her(ablage()), "neu");
    EXPECT_EQ(lies(veranstaltungen() / "aktiv.json"), "{\n  \"id\": \"neu\"\n}");
  }
  ASSERT_TRUE(aktiviere_veranstaltung(ablage(), "alt"));
  EXPECT_EQ(aktive_veranstaltung(ablage()), "alt");
  auto fehlt = aktiviere_veranstaltung(ablage(), "gibt-es-nicht");
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().text(), "Die ausgewaehlte Veranstaltung wurde nicht gefunden.");
}

TEST_F(Veranstaltungen, LoeschenDerAktivenWaehltDenLetztenEintrag) {
  lege_an("Eins");
  lege_an("Zwei");
  lege_an("Drei");
  ASSERT_TRUE(aktiviere_veranstaltung(ablage(), "zwei"));
  // Deleting an event that is not active leaves the choice alone.
  ASSERT_TRUE(loesche_veranstaltung(ablage(), "eins"));
  EXPECT_EQ(aktive_veranstaltung(ablage()), "zwei");
  // The active one goes, and "drei" is the last entry left, so it becomes active.
  ASSERT_TRUE(loesche_veranstaltung(ablage(), "zwei"));
  EXPECT_EQ(aktive_veranstaltung(ablage()), "drei");
  EXPECT_FALSE(fs::exists(veranstaltungen() / "zwei"));

  // Die einzige Veranstaltung geloescht: eine neue mit den Vorgaben wird aktiv.
  ASSERT_TRUE(loesche_veranstaltung(ablage(), "drei"));
  EXPECT_EQ(aktive_veranstaltung(ablage()), "almsportfest-2026");
  EXPECT_EQ(ids(), std::vector<std::string>{"almsportfest-2026"});

  // Deleting an unknown event is an error, unlike entferne_veranstaltung below, which accepts that
  // there is nothing to remove.
  auto weg = loesche_veranstaltung(ablage(), "drei");
  ASSERT_FALSE(weg);
  EXPECT_EQ(weg.error().art(), DatenFehlerArt::Veranstaltung);
  // Entfernen einer fehlenden Veranstaltung ist kein Fehler.
  EXPECT_TRUE(entferne_veranstaltung(ablage(), "drei"));
}

// Die Id einer geloeschten Veranstaltung bekommt keine neue: Geraete halten Seiten und
// Werte mit ihr. Der Vermerk ist keine Veranstaltung, auch nicht fuer die aus den
// Ordnern gebaute Liste, und der Start laesst ihn stehen.
TEST_F(Veranstaltungen, DieIdEinerGeloeschtenKommtNieWieder) {
  // Keeps the list from running empty. Otherwise each deletion below would create a default event
  // and change the expected list.
  lege_an("Bleibt");
  EXPECT_EQ(lege_an("Sportfest"), "sportfest");
  ASSERT_TRUE(loesche_veranstaltung(ablage(), "sportfest"));
  EXPECT_EQ(lege_an("Sportfest"), "sportfest-2");
  ASSERT_TRUE(loesche_veranstaltung(ablage(), "sportfest-2"));
  // Trimming and lowercasing lead to the same id as before. Since "sportfest" and "sportfest-2"
  // are both used up, the counter goes on to 3 although neither folder exists.
  EXPECT_EQ(lege_an("  sportfest "), "sportfest-3");

  // Without the index the list has to come from the folders, which is where a record of a deleted
  // id could wrongly turn up as an event.
  fs::remove(veranstaltungen() / "index.json");
  (void)raeume_beim_start_auf(ablage());
  EXPECT_EQ(stelle_aktive_veranstaltung_her(ablage()), "bleibt");
  auto liste = ids();
  // Sorted because the order is not under test here.
  std::sort(liste.begin(), liste.end());
  EXPECT_EQ(liste, (std::vector<std::string>{"bleibt", "sportfest-3"}));
  EXPECT_EQ(lege_an("Sportfest"), "sportfest-4");
  // The used ids are remembered without leaving the old folders in place.
  EXPECT_FALSE(fs::exists(veranstaltungen() / "sportfest"));
  EXPECT_FALSE(fs::exists(veranstaltungen() / "sportfest-2"));
}

TEST_F(Veranstaltungen, PfadeUndKopfdaten) {
  // Works out the paths from the id without touching the disk: the event does not exist, and its
  // folder is still missing afterwards.
  auto pfade = veranstaltungs_pfade(ablage(), "herbst-2025");
  ASSERT_TRUE(pfade);
  EXPECT_EQ(pfade->datenbank, veranstaltungen() / "herbst-2025" / "kadu.db");
  EXPECT_EQ(pfade->unterschrift.filename(), "unterschrift.png");
  EXPECT_FALSE(fs::exists(pfade->ordner));

  // A valid id has lowercase letters and digits in groups joined by single hyphens. Slashes and
  // dots are rejected too, so an id cannot lead out of the folder.
  for (const char* id : {"", "a/b", "-a", "a-", "a--b", "A", "ä", "..", "a_b"}) {
    SCOPED_TRACE(id);
    auto falsch = veranstaltungs_pfade(ablage(), id);
    ASSERT_FALSE(falsch);
    EXPECT_EQ(falsch.error().text(), "Die ausgewaehlte Veranstaltung wurde nicht gefunden.");
  }

  // Without a settings file the header data come from the defaults.
  auto kopf = veranstaltungs_kopfdaten(ablage(), "herbst-2025");
  ASSERT_TRUE(kopf);
  EXPECT_EQ(kopf->veranstaltungsname, "Almsportfest 2026");
  // The stored name is trimmed, null becomes the text "None", the number 3 becomes "3", and the
  // missing veranstaltungstyp falls back to its default.
  schreibe(pfade->konfiguration, R"({"veranstaltungsname": " Herbst ", "veranstalter": null, "datum": 3})");
  kopf = veranstaltungs_kopfdaten(ablage(), "herbst-2025");
  EXPECT_EQ(kopf->veranstaltungsname, "Herbst");
  EXPECT_EQ(kopf->veranstalter, "None");
  EXPECT_EQ(kopf->datum, "3");
  EXPECT_EQ(kopf->veranstaltungstyp, "Almsportfest");
}

TEST_F(Veranstaltungen, DatenordnerUnterEinerDateiGibtDateifehler) {
  schreibe(ordner() / "datei", "x");
  // The data folder lies below a regular file, so it can be neither read nor created. That must be
  // reported as a file error and not as "no active event".
  const Datenablage kaputt = erstelle_datenablage(ordner() / "datei" / "daten", "", uhr().uhr());
  auto id = aktive_veranstaltung(kaputt);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().art(), DatenFehlerArt::Datei);
}

// Gleichzeitige Anlagen im Prozess (Seiten, Sicherungsthread): jede bekommt ihren
// Ordner, und keine geht in "index.json" verloren.
TEST_F(Veranstaltungen, GleichzeitigeAnlagenGebenJeEineVeranstaltung) {
  constexpr int Anzahl = 8;
  // Holds each thread until all eight have arrived, so that the creations really overlap.
  std::latch start(Anzahl);
  // Sized in advance: each thread writes its own element, which needs no lock as long as the
  // vector does not grow.
  std::vector<std::string> neue(Anzahl);
  std::vector<std::thread> threads;
  for (int i = 0; i < Anzahl; ++i) {
    // i is captured by value, since the loop changes it while threads are running. The rest is
    // captured by reference and stays valid until the join below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      neue[i] = lege_an("Sportfest");
    });
  }
  for (auto& t : threads) t.join();
  std::sort(neue.begin(), neue.end());
  // A set drops duplicates, so eight elements mean eight different ids. A failed creation would
  // add an empty string and fail the list comparison that follows.
  EXPECT_EQ(std::set<std::string>(neue.begin(), neue.end()).size(), std::size_t{Anzahl});
  auto ids_im_index = ids();
  std::sort(ids_im_index.begin(), ids_im_index.end());
  EXPECT_EQ(ids_im_index, neue);
  // Also read directly, because ids() hides entries without a folder. The file must hold exactly
  // eight.
  const auto index = lies_json(veranstaltungen() / "index.json");
  ASSERT_TRUE(index && index->is_array());
  EXPECT_EQ(index->size(), std::size_t{Anzahl});
}

// Zwischen Prozessen gibt es keine Sperre: entsteht der Ordner einer Id zwischen
// Pruefen und Anlegen, nimmt die Anlage die naechste freie.
TEST_F(Veranstaltungen, GleichzeitigeProzesseNehmenVerschiedeneOrdner) {
  // A pipe serves as the starting gate. Nothing is ever written to it; read returns in all
  // children once the last writing end is closed. Each child therefore closes its own inherited
  // copy first, or it would keep itself waiting.
  int bereit[2];
  ASSERT_EQ(::pipe(bereit), 0);
  std::vector<std::unique_ptr<kadu_test::Kindprozess>> kinder;
  for (int i = 0; i < 6; ++i) {
    kinder.push_back(std::make_unique<kadu_test::Kindprozess>([&] {
      ::close(bereit[1]);
      char c;
      (void)::read(bereit[0], &c, 1);  // alle zugleich los, wenn das Schreibende zugeht
      const std::vector<Formularwert> werte{{"veranstaltungsname", "Sportfest"}};
      // The exit code carries the result, as a child process cannot hand its value back to the
      // test; warte() returns it to the parent.
      return lege_veranstaltung_an(ablage(), werte, Aktivierung::Nein) ? 0 : 1;
    }));
  }
  ::close(bereit[0]);
  ::close(bereit[1]);
  for (auto& kind : kinder) EXPECT_EQ(kind->warte(), 0);
  // Counts folders with a settings file: six creations must leave six complete events, none
  // sharing a folder. The entries in "index.json" are not compared here.
  std::size_t mit_einstellungen = 0;
  for (const auto& eintrag : fs::directory_iterator(veranstaltungen())) {
    if (eintrag.is_directory() && fs::exists(eintrag.path() / "veranstaltung.json")) ++mit_einstellungen;
  }
  EXPECT_EQ(mit_einstellungen, 6u);
}

// Eine Anlage, die auf voller Platte scheitert, nimmt ihren Ordner wieder weg; die
// Liste bleibt, und spaetere Anlagen bekommen keine immer hoeheren Zaehler.
TEST_F(Veranstaltungen, GescheiterteAnlageLaesstNichtsZurueck) {
  // A copy with the same clock but another data folder, so the fixture's own store stays
  // untouched.
  Datenablage klein_ablage = ablage();
  klein_ablage.datenordner = ordner() / "klein";
  const kadu_test::KleinesDateisystem klein(klein_ablage.datenordner, 64 << 10);
  // Mounting depends on the rights of the environment, so the test is skipped where it is not
  // possible.
  if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  const std::vector<Formularwert> werte{{"veranstaltungsname", "Almsportfest 2026"}};
  // One event is created while there is room. It supplies the index content to compare with and
  // takes the id without a counter.
  ASSERT_TRUE(lege_veranstaltung_an(klein_ablage, werte, Aktivierung::Ja));
  const fs::path index = klein_ablage.datenordner / "veranstaltungen" / "index.json";
  const std::string index_vorher = lies(index);

  klein.fuelle();
  // Several attempts, because a folder left behind would show in the next id: after four failures
  // that left theirs, the creation at the end would get "-6" instead of "-2".
  for (int versuch = 0; versuch < 4; ++versuch) {
    auto eintrag = lege_veranstaltung_an(klein_ablage, werte, Aktivierung::Ja);
    ASSERT_FALSE(eintrag);
    EXPECT_EQ(eintrag.error().art(), DatenFehlerArt::Datei);
  }
  // The exact list of names also rules out leftover temporary files.
  EXPECT_EQ(kadu_test::dateinamen(klein_ablage.datenordner / "veranstaltungen"),
            (std::vector<std::string>{"aktiv.json", "almsportfest-2026", "index.json"}));
  EXPECT_EQ(lies(index), index_vorher);
  klein.leere();
  EXPECT_EQ(lege_veranstaltung_an(klein_ablage, werte, Aktivierung::Nein).value()["id"], "almsportfest-2026-2");
}

// Scheitert erst das Aktivieren, bekommt "index.json" seinen alten Inhalt zurueck.
TEST_F(Veranstaltungen, ScheiterndesAktivierenNimmtAuchDenListeneintragZurueck) {
  lege_an("Erstes");
  const std::string index_vorher = lies(veranstaltungen() / "index.json");
  // Ein Ordner mit Inhalt an der Stelle von "aktiv.json" laesst sich nicht ersetzen.
  schreibe(veranstaltungen() / "aktiv.json" / "x", "");
  const std::vector<Formularwert> werte{{"veranstaltungsname", "Zweites"}};
  // Activation comes after folder and list entry, so this failure has to undo both.
  auto eintrag = lege_veranstaltung_an(ablage(), werte, Aktivierung::Ja);
  ASSERT_FALSE(eintrag);
  EXPECT_EQ(eintrag.error().art(), DatenFehlerArt::Datei);
  EXPECT_FALSE(fs::exists(veranstaltungen() / "zweites"));
  EXPECT_EQ(lies(veranstaltungen() / "index.json"), index_vorher);
}

// Der Haltepunkt des Kindprozesses: melden und stehen bleiben, bis kill -9 kommt.
int ausgetragen_meldeweg = -1;
// A plain function that is handed just the Haltepunkt, which is why the pipe's descriptor reaches
// it through a global variable. Other halting points return at once and let the deletion run on.
void halte_nach_dem_austragen(intern::Haltepunkt punkt) {
  if (punkt != intern::Haltepunkt::VeranstaltungAusgetragen) return;
  (void)::write(ausgetragen_meldeweg, "x", 1);
  // pause returns after a handled signal, so the loop keeps the process here until it is killed.
  for (;;) ::pause();
}

// Erst die Liste, zuletzt der Ordner: nach einem Kill dazwischen zeigt die Liste die
// Veranstaltung nicht mehr, und der naechste Start raeumt Ordner und "aktiv.json" auf.
TEST_F(Veranstaltungen, KillZwischenListeUndOrdnerLaesstNachDemStartNichtsZurueck) {
  lege_an("Bleibt");
  lege_an("Weg");
  // Gives the folder content at two levels, so the cleanup has to remove a filled tree.
  schreibe(veranstaltungen() / "weg" / "kadu.db", "Daten");
  schreibe(veranstaltungen() / "weg" / "urkunden" / "x.png", "Bild");
  // The event to be deleted is the active one. After the kill "aktiv.json" may still name it, and
  // the start step has to choose another.
  ASSERT_TRUE(aktiviere_veranstaltung(ablage(), "weg"));

  int weg[2];
  ASSERT_EQ(::pipe(weg), 0);
  kadu_test::Kindprozess kind([&] {
    ::close(weg[0]);
    // Set in the child alone; the parent's copy keeps its -1.
    ausgetragen_meldeweg = weg[1];
    intern::setze_haltefunktion(halte_nach_dem_austragen);
    // Reached just when the halting point was not hit. The process then ends without writing to
    // the pipe.
    return loesche_veranstaltung(ablage(), "weg") ? 0 : 1;
  });
  ::close(weg[1]);
  char c = 0;
  // Blocks until the child reports or ends. The parent has closed its writing end, so a child that
  // ends early gives 0 instead of a hang, and the check below names the cause.
  const ssize_t n = ::read(weg[0], &c, 1);
  ::close(weg[0]);
  ASSERT_EQ(n, 1) << "der Kindprozess kam nicht bis zum Haltepunkt";
  // The usual code for death by signal: 128 + 9 = 137.
  EXPECT_EQ(kind.toete(), 128 + SIGKILL);

  // The state in between: already out of the list, but the folder is still complete.
  EXPECT_EQ(ids(), std::vector<std::string>{"bleibt"});
  EXPECT_TRUE(fs::exists(veranstaltungen() / "weg" / "kadu.db"));
  (void)raeume_beim_start_auf(ablage());
  EXPECT_FALSE(fs::exists(veranstaltungen() / "weg"));
  EXPECT_EQ(stelle_aktive_veranstaltung_her(ablage()), "bleibt");
  EXPECT_EQ(ids(), std::vector<std::string>{"bleibt"});

  // Ein gewoehnliches Loeschen laesst keinen Vermerk zurueck, auch nicht in der Liste.
  lege_an("Drei");
  // "bleibt" is active at this point, so deleting it also passes activity on to "drei".
  ASSERT_TRUE(loesche_veranstaltung(ablage(), "bleibt"));
  EXPECT_EQ(ids(), std::vector<std::string>{"drei"});
  EXPECT_EQ(aktive_veranstaltung(ablage()), "drei");
  EXPECT_FALSE(fs::exists(veranstaltungen() / "bleibt"));
  EXPECT_FALSE(fs::exists(veranstaltungen() / "drei" / std::string(intern::AnlageVermerk)));
}

// Laesst sich die Liste nicht schreiben, bleibt die Veranstaltung ganz, ohne Vermerk.
TEST_F(Veranstaltungen, ScheiterndeListeLaesstDieVeranstaltungGanz) {
  lege_an("Eins");
  lege_an("Zwei");
  schreibe(veranstaltungen() / "zwei" / "kadu.db", "Daten");
  // The file has to go first so that a folder with content can take its name, which cannot be
  // replaced by a file.
  fs::remove(veranstaltungen() / "index.json");
  schreibe(veranstaltungen() / "index.json" / "x", "");
  ASSERT_FALSE(loesche_veranstaltung(ablage(), "zwei"));
  // Checks the content and not mere existence, since deletion must not have begun before the list
  // was written.
  EXPECT_EQ(lies(veranstaltungen() / "zwei" / "kadu.db"), "Daten");
  EXPECT_FALSE(fs::exists(veranstaltungen() / "zwei" / std::string(intern::AnlageVermerk)));
}

// Anlegen und Bearbeiten zaehlen Zeichen, nicht Bytes; Laengeres wird nie gespeichert.
TEST_F(Veranstaltungen, VeranstaltungsnameHoechstens200Zeichen) {
  // Repeats a piece of text n times. "ä" takes two bytes in UTF-8, so 200 of them are 400 bytes.
  const auto zeichen = [](std::size_t n, std::string_view z) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += z;
    return text;
  };
  struct Fall {
    std::string name;
    bool gut;
  };
  // 200 times "ä" passes with 400 bytes, while 201 times "a" fails with 201 bytes; a limit in
  // bytes would get both wrong. The third value has 204 characters before trimming and 200 after.
  const Fall faelle[] = {
      {zeichen(200, "ä"), true},
      {"  " + zeichen(200, "a") + "  ", true},  // getrimmt
      {zeichen(201, "a"), false},
      {zeichen(201, "ä"), false},
      {zeichen(1 << 20, "a"), false},
  };
  lege_an("Erste");
  auto pfade = veranstaltungs_pfade(ablage(), "erste");
  ASSERT_TRUE(pfade);
  for (const Fall& fall : faelle) {
    // Traces the length, since the longest name would put a megabyte into the output.
    SCOPED_TRACE(fall.name.size());
    const std::vector<Formularwert> werte{{"veranstaltungsname", fall.name}};
    // Creating and saving get the same value and must agree on it, down to the error text.
    auto angelegt = lege_veranstaltung_an(ablage(), werte, Aktivierung::Nein);
    auto gespeichert = speichere_einstellungen(*pfade, werte);
    EXPECT_EQ(angelegt.has_value(), fall.gut);
    EXPECT_EQ(gespeichert.has_value(), fall.gut);
    // Collects the errors of both calls, with nullptr for one that succeeded. The pointers refer
    // to the two results above, which outlive the loop.
    for (const auto* f : {angelegt ? nullptr : &angelegt.error(), gespeichert ? nullptr : &gespeichert.error()}) {
      if (f == nullptr) continue;
      EXPECT_EQ(f->art(), DatenFehlerArt::Veranstaltung);
      EXPECT_EQ(f->text(), "Veranstaltungsname ist zu lang (höchstens 200 Zeichen).");
    }
  }
  // "Erste" plus the two names that fit.
  EXPECT_EQ(ids().size(), 3u);
  // The last accepted name is still stored, trimmed; the three rejected ones after it changed
  // nothing.
  EXPECT_EQ(lade_einstellungen(ablage(), *pfade).veranstaltungsname, zeichen(200, "a"));
  // Ein alter zu langer Name haelt das Speichern anderer Einstellungen nicht auf.
  schreibe(pfade->konfiguration, nlohmann::json{{"veranstaltungsname", zeichen(300, "a")}}.dump());
  // This form has no name field, so the stored name of 300 characters is not held against it.
  const std::vector<Formularwert> jahr{{"wettkampfjahr", "2026"}};
  EXPECT_TRUE(speichere_einstellungen(*pfade, jahr));
}

}  // namespace
}  // namespace kadu_daten
