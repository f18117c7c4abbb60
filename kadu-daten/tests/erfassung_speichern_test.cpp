/*
 * Follows one participation row through saving, history, undo and conflict handling. The fixture
 * creates a pupil with an empty sprint result, and the tests change that row and then read the
 * row, the history and the change counter back from the database. The first half calls the save
 * function directly and looks at what it logs and what it leaves alone inside a transaction or
 * after a failure. The second half sends the same row through autosave, both forms, undo, sample
 * data and plain SQL, and checks that the counter moves exactly with the result. The forms rely on
 * that counter to notice that a value was saved since the page was shown.
 */
#include "kadu-daten/erfassung/speichern.hpp"

#include "erfassung_hilfen.hpp"
#include "kadu-daten/erfassung/formulare.hpp"
#include "kadu-daten/erfassung/wertungen.hpp"
#include "kadu-daten/testdaten/testdaten.hpp"
#include "kadu-daten/verlauf/verlauf_rueckgaengig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kadu_test {
namespace {

using kadu_kern::Messmethode;
using kadu_kern::Wertungssystem;

class ErgebnisSpeichern : public MitErfassung {
 protected:
  // Overriding SetUp replaces the one of the base class, so that one is called explicitly before
  // the first row is inserted. Each row needs the id of an earlier one: the group that of the
  // discipline, the participation those of pupil and group. The resulting ids are 1, which the
  // snapshot texts and the later lookups of group 1 depend on.
  void SetUp() override {
    MitErfassung::SetUp();
    const auto sprint = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
    const auto riege_id = riege(sprint, "5a", 1);
    id_ = teilnahme(schueler("Müller", "Anna", "5a", "W"), riege_id);
  }

  // Speichert wie die Seiten: die gespeicherte Zeile mit neuen Werten.
  void speichere(std::optional<double> leistung, Messmethode methode = Messmethode::manuell,
                 std::optional<bool> prothese = std::nullopt,
                 const kadu_daten::Aenderungsquelle& quelle = AmHauptrechner) {
    // The row is kept twice: as it was read, and with the new values. The save function takes the
    // difference between the two as the change to be written.
    const kadu_daten::Teilnahme gelesen = zeile(id_);
    kadu_daten::Teilnahme t = gelesen;
    t.leistung = leistung;
    t.messmethode = methode;
    t.ohne_sportprothese = prothese;
    // The time depends on the result: for an empty result it is empty too, so clearing a value
    // also clears its time.
    t.erfasst_am = kadu_daten::erfasst_am_jetzt(leistung, ablage());
    auto gespeichert = kadu_daten::leistung_speichern(db(), gelesen, t, quelle);
    // ASSERT leaves only this helper, not the calling test, so a test goes on after a failed save
    // and may report further failures that follow from it.
    ASSERT_TRUE(gespeichert) << gespeichert.error().text();
    // Success alone does not mean that a row was hit: the inner value is false when the
    // participation does not exist.
    EXPECT_TRUE(*gespeichert);
  }
  std::int64_t id_ = 0;
};

// Works through one row step by step; each save starts from what the one before it left, so the
// history counts 1, 2 and 3 hold only in this order.
TEST_F(ErgebnisSpeichern, VerlaufNurBeiEchterAenderung) {
  speichere(12.3);
  auto eintraege = verlauf();
  ASSERT_EQ(eintraege.size(), 1u);
  EXPECT_EQ(eintraege[0].art, "ergebnis");
  EXPECT_EQ(eintraege[0].zeitpunkt, "2026-06-27 09:05:03");
  EXPECT_EQ(eintraege[0].quelle, "Hauptrechner");
  // U+202F is a narrow no-break space between number and unit. The escape takes exactly four hex
  // digits, so the s after it is still the unit.
  EXPECT_EQ(eintraege[0].beschreibung, "Müller, Anna (5a), Sprint: leer → 12,3\u202Fs");
  // The row keeps microseconds, while the history entry above shows the same moment in whole
  // seconds.
  EXPECT_EQ(zeile(id_).erfasst_am, "2026-06-27 09:05:03.000000");

  // Derselbe Wert noch einmal: die Zeile bekommt die neue Zeit, der Verlauf nichts.
  uhr().stelle(zeit(2026, 6, 27, 9, 7, 0, std::chrono::microseconds(250)));
  speichere(12.3);
  EXPECT_EQ(verlauf().size(), 1u);
  EXPECT_EQ(zeile(id_).erfasst_am, "2026-06-27 09:07:00.000250");

  // Nur die Messmethode: gleicher Wert auf beiden Seiten des Pfeils.
  speichere(12.3, Messmethode::elektronisch, std::nullopt, {"2026-06-27 09:08:00", "Gerät 127.0.0.2"});
  eintraege = verlauf();
  ASSERT_EQ(eintraege.size(), 2u);
  // The list starts with the newest entry, so index 0 is now the change of method and no longer
  // the first save.
  EXPECT_EQ(eintraege[0].beschreibung, "Müller, Anna (5a), Sprint: 12,3\u202Fs → 12,3\u202Fs");
  EXPECT_EQ(eintraege[0].quelle, "Gerät 127.0.0.2");

  // Prothesenangabe: NULL und 0 sind gleich, 0 und 1 nicht.
  speichere(12.3, Messmethode::elektronisch, false);
  EXPECT_EQ(verlauf().size(), 2u);
  speichere(12.3, Messmethode::elektronisch, true);
  EXPECT_EQ(verlauf().size(), 3u);

  // Geleert: "leer" hinter dem Pfeil, keine Erfassungszeit.
  speichere(std::nullopt, Messmethode::elektronisch, true);
  EXPECT_EQ(verlauf()[0].beschreibung, "Müller, Anna (5a), Sprint: 12,3\u202Fs → leer");
  EXPECT_EQ(zeile(id_).erfasst_am, std::nullopt);
  EXPECT_EQ(zeile(id_).leistung, std::nullopt);
}

TEST_F(ErgebnisSpeichern, SchnappschuesseFuerDasRueckgaengigmachen) {
  speichere(12.3);
  // Reads both columns as raw text, so that key order, number format and explicit nulls are
  // compared as well. Undo later works from these two snapshots.
  auto zeilen = kadu_daten::zeile_als_json(db(), "SELECT davor, danach FROM aenderungsverlauf");
  ASSERT_TRUE(zeilen);
  ASSERT_EQ(zeilen->size(), 1u);
  // Before the first save the result and its time are present as null rather than left out, which
  // lets a snapshot say that a field was empty.
  EXPECT_EQ((*zeilen)[0]["davor"],
            R"({"teilnahme_id":1,"leistung":null,"messmethode":"MANUELL","ohne_sportprothese":null,"erfasst_am":null,)"
            R"("schueler_id":1,"riege_id":1})");
  EXPECT_EQ((*zeilen)[0]["danach"],
            R"({"teilnahme_id":1,"leistung":12.3,"messmethode":"MANUELL","ohne_sportprothese":null,)"
            R"("erfasst_am":"2026-06-27 09:05:03.000000","schueler_id":1,"riege_id":1})");
}

TEST_F(ErgebnisSpeichern, InDerTransaktionDesAufrufersGehtAllesZurueck) {
  {
    auto transaktion = kadu_daten::Transaktion::beginne(db());
    ASSERT_TRUE(transaktion);
    speichere(12.3);
    // The save joined the open transaction and did not commit it. Had it committed, the rollback
    // at the end of the block could no longer take the value back.
    EXPECT_TRUE(db().in_transaktion());
    // Ohne commit rollt die Transaktion zurueck: Wert und Verlaufseintrag.
  }
  EXPECT_EQ(zeile(id_).leistung, std::nullopt);
  EXPECT_EQ(verlauf().size(), 0u);
}

TEST_F(ErgebnisSpeichern, GescheiterterVerlaufseintragLaesstNichtsGespeichert) {
  // The trigger needs an existing table, so the table is created by hand. Without IF NOT EXISTS
  // this works only as long as no save has created it, so it has to stay ahead of any save in this
  // test.
  sql("CREATE TABLE aenderungsverlauf (id INTEGER PRIMARY KEY AUTOINCREMENT, zeitpunkt TEXT, art TEXT, "
      "beschreibung TEXT, quelle TEXT, davor TEXT, danach TEXT, rueckgaengig_am TEXT)");
  // In SQLite, RAISE(ABORT) undoes only the failing INSERT and keeps the transaction with its
  // earlier changes open. The result can therefore only be gone afterwards if the save function
  // rolls back itself.
  sql("CREATE TRIGGER kein_verlauf BEFORE INSERT ON aenderungsverlauf BEGIN SELECT RAISE(ABORT, 'voll'); END");
  kadu_daten::Teilnahme t = zeile(id_);
  t.leistung = 12.3;
  // Calls the save function directly, because the helper of the fixture insists on success.
  auto gespeichert = kadu_daten::leistung_speichern(db(), zeile(id_), t, AmHauptrechner);
  ASSERT_FALSE(gespeichert);
  EXPECT_EQ(gespeichert.error().text(), "Datenbankfehler: voll");
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zeile(id_).leistung, std::nullopt);
}

// Nur die Spalten, die sich gegenueber der gelesenen Zeile aendern, werden geschrieben.
TEST_F(ErgebnisSpeichern, SchreibtNurGeaenderteSpalten) {
  sql("UPDATE teilnahme SET leistung = 9.5, messmethode = 'ELEKTRONISCH' WHERE id = " + std::to_string(id_));
  // Was die Aktion nicht aendert, schreibt sie auch nicht zurueck, selbst wenn die
  // gelesene Zeile einen anderen Stand hatte.
  kadu_daten::Teilnahme gelesen = zeile(id_);
  // Plays a page with an outdated reading: the row holds 9.5, but both structs carry 7.0. As they
  // agree, the result does not count as changed and 9.5 survives; only the method differs and is
  // written.
  gelesen.leistung = 7.0;
  kadu_daten::Teilnahme neu = gelesen;
  neu.messmethode = Messmethode::manuell;
  ASSERT_TRUE(kadu_daten::leistung_speichern(db(), gelesen, neu, AmHauptrechner));
  EXPECT_EQ(zeile(id_).leistung, 9.5);
  EXPECT_EQ(zeile(id_).messmethode, Messmethode::manuell);
}

TEST_F(ErgebnisSpeichern, FehlendeTeilnahmeSchreibtNichts) {
  kadu_daten::Teilnahme weg = zeile(id_);
  // Both structs get the unknown id, so the save looks for a row 99 that does not exist. This
  // counts as success with the value false, not as an error, and leaves no history entry.
  weg.id = 99;
  weg.leistung = 12.3;
  kadu_daten::Teilnahme gelesen = zeile(id_);
  gelesen.id = 99;
  auto gespeichert = kadu_daten::leistung_speichern(db(), gelesen, weg, AmHauptrechner);
  ASSERT_TRUE(gespeichert);
  EXPECT_FALSE(*gespeichert);
  EXPECT_EQ(verlauf().size(), 0u);
}

// Die Aenderungsmarke zaehlt jede gespeicherte Aenderung des Ergebnisses, gleich
// welcher Schreiber sie macht; was nichts am Ergebnis aendert, laesst sie stehen.
class Aenderungsmarke : public ErgebnisSpeichern {
 protected:
  std::int64_t marke() { return zeile(id_).aenderung; }
  // Die Schnappschuesse des neuesten Verlaufseintrags.
  std::pair<std::optional<kadu_daten::JsonWert>, std::optional<kadu_daten::JsonWert>> letzter_eintrag() {
    auto zeilen =
        kadu_daten::zeile_als_json(db(), "SELECT davor, danach FROM aenderungsverlauf ORDER BY id DESC LIMIT 1");
    // The function returns a value, so it can only use EXPECT, which carries on after a failure;
    // the check on the next line keeps the index access away from an empty list.
    EXPECT_TRUE(zeilen && zeilen->size() == 1u);
    if (!zeilen || zeilen->empty()) return {};
    // The snapshots are stored as text, so each one is taken out as a string and parsed once more
    // to get an object.
    return {nlohmann::json::parse((*zeilen)[0]["davor"].get<std::string>()),
            nlohmann::json::parse((*zeilen)[0]["danach"].get<std::string>())};
  }
};

TEST_F(Aenderungsmarke, JederSchreiberBewegtSieNurBeiEinerAenderung) {
  const kadu_kern::Wertungsmodus modus{.sprint_messgenauigkeit = "zehntel"};
  const auto autosave = [&](std::optional<std::string> wert, std::optional<std::string> methode) {
    // The group is loaded afresh on each call because it is moved into the request below.
    auto riege = kadu_daten::riege_laden(db(), 1);
    ASSERT_TRUE(riege && *riege);
    // Neither an earlier value nor a counter is sent along; the steps below expect such a request
    // to be stored all the same.
    kadu_daten::AutosaveEingabe eingabe{.teilnahme_id = id_, .wert = std::move(wert), .messmethode = std::move(methode),
                                        .bisher = std::nullopt, .aenderung = std::nullopt};
    auto antwort = autosave_speichern(db(), ablage(), {kadu_daten::VonRiegenseite{std::move(**riege)}, eingabe, modus,
                                                       AmHauptrechner});
    ASSERT_TRUE(antwort) << antwort.error().diagnose();
    // The page needs the counter as it stands after its own save; an older one would make its next
    // entry look like a conflict.
    EXPECT_EQ(antwort->aenderung, marke()) << "die Antwort nennt die neue Marke";
  };
  struct Schritt {
    const char* name;
    std::function<void()> schreiben;
    // By how much the counter has to grow in this step; 0 means that the result itself stays the
    // same.
    std::int64_t schritte;
  };
  // The steps share one row and depend on their order. The unchanged autosave is unchanged only
  // because 9,8 was stored two steps earlier, and undo takes back the newest entry, the autosaved
  // switch to manuell. The last step is a bare UPDATE that does not mention the counter, so
  // counting cannot be left to the C++ writers.
  const Schritt schritte[] = {
      {"ein Wert", [&] { speichere(12.3); }, 1},
      {"derselbe Wert mit neuer Zeit", [&] { speichere(12.3); }, 0},
      {"die Messmethode", [&] { speichere(12.3, Messmethode::elektronisch); }, 1},
      {"die Prothesenangabe", [&] { speichere(12.3, Messmethode::elektronisch, true); }, 1},
      {"Punkte und Plaetze", [&] { ASSERT_TRUE(kadu_daten::berechne_wertungen(db(), modus, std::vector{id_})); }, 0},
      {"automatisch gespeichert", [&] { autosave("9,8", std::nullopt); }, 1},
      {"automatisch nur die Messmethode", [&] { autosave(std::nullopt, "manuell"); }, 1},
      {"automatisch unveraendert", [&] { autosave("9,8", std::nullopt); }, 0},
      {"rueckgaengig",
       [&] {
         // Undo works on the snapshots of the newest history entry, so a logged step inserted
         // before this one changes what is taken back.
         const auto [davor, danach] = letzter_eintrag();
         auto zurueck = kadu_daten::rueckgaengig_ergebnis(db(), davor, danach);
         ASSERT_TRUE(zurueck) << zurueck.error().text();
         EXPECT_EQ(zurueck->meldung(), "Ergebnis zurückgesetzt.");
       },
       1},
      {"Beispielergebnisse",
       [&] {
         // Accounts for one of the two expected counter steps; the generated result is the other.
         sql("UPDATE teilnahme SET leistung = NULL WHERE id = " + std::to_string(id_));
         kadu_daten::Zufallsgenerator generator(7);
         ASSERT_TRUE(kadu_daten::erzeuge_testergebnisse(db(), Wertungssystem::wettbewerb,
                                                         kadu_kern::Vergleichsgruppe::klasse, 2026, generator));
         EXPECT_NE(zeile(id_).leistung, std::nullopt);
       },
       2},
      {"alle Ergebnisse geleert", [&] { ASSERT_TRUE(kadu_daten::setze_leistungen_zurueck(db())); }, 1},
      {"leer noch einmal geleert", [&] { ASSERT_TRUE(kadu_daten::setze_leistungen_zurueck(db())); }, 0},
      {"von Hand in der Datenbank", [&] { sql("UPDATE teilnahme SET leistung = 3 WHERE id = " + std::to_string(id_)); },
       1},
  };
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.name);
    const std::int64_t vorher = marke();
    s.schreiben();
    // Compares with the reading just before the step, so one wrong step does not make all later
    // ones fail as well.
    EXPECT_EQ(marke(), vorher + s.schritte);
  }
}

TEST_F(Aenderungsmarke, EineNeueTeilnahmeBeginntBeiNull) {
  speichere(12.3);
  // One save, one step from 0. The second participation, in the same group, still starts at 0, so
  // the counter belongs to the row and not to the group.
  EXPECT_EQ(marke(), 1);
  const auto andere = teilnahme(schueler("Zander", "Ben", "5a", "W"), zeile(id_).riege_id);
  EXPECT_EQ(zeile(andere).aenderung, 0);
}

// Das Formular der Riege und das des Teilnehmers schreiben nie ueber einen Wert, der
// gespeichert wurde, seit die Seite die Zeile sah: die Zeile wird als Konflikt
// genannt, und der gespeicherte Wert samt Messmethode bleibt. Die Meldung nennt auch
// Messmethode und Prothesenangabe, wo das Formular anderes sendet als gespeichert ist.
TEST_F(Aenderungsmarke, FormulareBehaltenEinenFremdenWert) {
  const kadu_kern::Wertungsmodus modus{.sprint_messgenauigkeit = "zehntel"};
  const std::string id = std::to_string(id_);
  std::vector<std::pair<std::string, std::string>> meldungen;
  const kadu_daten::Melden melden = [&](std::string_view kategorie, std::string text) {
    meldungen.emplace_back(std::string(kategorie), std::move(text));
  };
  // Builds what the page would send: the entry, the value it had shown, the counter it had seen,
  // and the method. The method has to stay the last element, because a later case replaces it
  // through back().
  const auto formular = [&](std::string gesendet, std::string gezeigt, std::int64_t marke) {
    return std::vector<kadu_daten::Formularwert>{{"leistung_" + id, std::move(gesendet)},
                                                 {"leistung_orig_" + id, std::move(gezeigt)},
                                                 {"aenderung_" + id, std::to_string(marke)},
                                                 {"messmethode_" + id, "elektronisch"}};
  };
  const std::string Bleiben =
      "Nicht gespeichert: Diese Werte hat inzwischen ein anderes Gerät gespeichert; sie bleiben, wie sie sind: ";

  speichere(12.3);
  // The page saw counter 1; the save of 12.5 raises it to 2. The form then arrives with 1, so its
  // 12,8 is refused.
  const std::int64_t gesehen = marke();
  speichere(12.5);  // ein anderes Geraet
  auto riege = kadu_daten::riegenformular_speichern(db(), ablage(), modus, kadu_daten::Riegenwahl::nach_nummer(1), formular("12,8", "12,3", gesehen),
                                                    AmHauptrechner, melden);
  ASSERT_TRUE(riege && *riege);
  // Per participation the conflict holds the refused entry first and the stored value second, both
  // as text with a decimal comma.
  EXPECT_EQ((*riege)->konflikte, (std::map<std::int64_t, kadu_daten::KonfliktEingabe>{{id_, {"12,8", "12,5"}}}));
  EXPECT_EQ(zeile(id_).leistung, 12.5);
  // The form sent elektronisch, but a conflict holds back the whole row, not just the result.
  EXPECT_EQ(zeile(id_).messmethode, Messmethode::manuell);
  EXPECT_EQ(meldungen, (decltype(meldungen){{"error", Bleiben + "Müller, Anna 12,5, Messmethode manuell (deine "
                                                        "Eingabe 12,8, elektronisch)"}}));

  // Ein anderes Geraet setzte die Prothesenangabe; das Formular sendet die Zeitnahme wie gespeichert.
  meldungen.clear();
  // No WHERE is needed, as the fixture has created just one pupil.
  sql("UPDATE schueler SET behinderungsklasse = 'A1'");
  const std::int64_t vor_prothese = marke();
  speichere(12.5, Messmethode::manuell, true);
  // Shown and stored value are both 12,5 here, so comparing values would find nothing; only the
  // older counter gives the conflict away.
  auto mit_prothese = formular("12,8", "12,5", vor_prothese);
  mit_prothese.back().second = "manuell";
  // An empty field means that the question is still open, which the message words as "noch nicht
  // festgelegt".
  mit_prothese.emplace_back("ohne_sportprothese_" + id, "");
  riege = kadu_daten::riegenformular_speichern(db(), ablage(), modus, kadu_daten::Riegenwahl::nach_nummer(1),
                                               mit_prothese, AmHauptrechner, melden);
  ASSERT_TRUE(riege && *riege);
  EXPECT_EQ(zeile(id_).ohne_sportprothese, true);
  EXPECT_EQ(meldungen, (decltype(meldungen){{"error", Bleiben + "Müller, Anna 12,5, ohne Sportprothese ja (deine "
                                                        "Eingabe 12,8, ohne Sportprothese noch nicht festgelegt)"}}));

  // Gesetzt und wieder geleert: gezeigt und gespeichert sind beide leer, die Marke nicht.
  meldungen.clear();
  speichere(std::nullopt);
  const std::int64_t leer_gesehen = marke();
  // These two saves put the counter two steps past the one the page saw, though the result is
  // empty again.
  speichere(9.5);
  speichere(std::nullopt);
  // The pupil's form succeeds as a call even though nothing is stored; the conflict travels only
  // through the message, which names the discipline where the group form names the pupil.
  ASSERT_TRUE(kadu_daten::ergebnisse_speichern(db(), ablage(), modus, zeile(id_).schueler_id,
                                                formular("10,1", "", leer_gesehen), AmHauptrechner, melden));
  EXPECT_EQ(zeile(id_).leistung, std::nullopt);
  // Nur der Konflikt: "Keine Änderungen." stimmte nicht, es wurde ja etwas eingegeben.
  EXPECT_EQ(meldungen,
            (decltype(meldungen){{"error", Bleiben + "Sprint leer, Messmethode manuell (deine Eingabe 10,1, elektronisch)"}}));

  // Mit der Marke, die gespeichert ist, gilt die Eingabe, samt Messmethode.
  meldungen.clear();
  riege = kadu_daten::riegenformular_speichern(db(), ablage(), modus, kadu_daten::Riegenwahl::nach_nummer(1), formular("10,1", "", marke()),
                                               AmHauptrechner, melden);
  ASSERT_TRUE(riege && *riege);
  EXPECT_TRUE((*riege)->konflikte.empty());
  EXPECT_EQ(zeile(id_).leistung, 10.1);
  EXPECT_EQ(zeile(id_).messmethode, Messmethode::elektronisch);
  EXPECT_TRUE(meldungen.empty());
}

}  // namespace
}  // namespace kadu_test
