// Die Veranstaltungsliste, das Anlegen, Wechseln und Loeschen von Veranstaltungen
// ueber echtes HTTP gegen einen Datenordner mit echten verschluesselten Datenbanken,
// eine davon unter einem fremden Schluessel.
#include "kadu-server/seiten/veranstaltungen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-server/seiten/tests/veranstaltung_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using testclient::enthaelt;
using veranstaltung_test::feste_uhr;
using veranstaltung_test::Veranstaltungsseiten;

// Builds a calendar date in the order year, month, day. The chrono part constructors are explicit,
// so the wrapping happens here once and the table below can use plain numbers. Nothing checks that
// the day exists in that month.
std::chrono::year_month_day tag(int j, unsigned m, unsigned t) { return {year(j), month(m), day(t)}; }

// Calls loeschhinweis directly, without server or clock: today is passed in as heute, so each
// boundary can be hit to the day. The hint starts on the anniversary itself: for 15.03.2024 the 14
// March 2025 is still too early and the 15 March 2025 is due.
TEST(Loeschhinweis, ZwoelfMonateNachDemBezugsdatumUndNurMitTeilnehmern) {
  struct Fall {
    std::int64_t schueler;
    const char* datum;
    // Stands in for datum only when datum cannot be read as a date. Rows with a readable datum
    // leave it empty, so their result can come from datum alone.
    std::optional<std::string_view> erstellt_am;
    std::chrono::year_month_day heute;
    bool erwartet;
  };
  // Both the German and the ISO form of datum count as readable. 29.02.2024 has no anniversary in
  // 2025, so the hint is due from 28.02.2025 on. With 0 participants even a date five years back
  // gives no hint. For erstellt_am a bare date, a T or a space before the time are accepted, but
  // hour 24, a German date, or a fraction after the space form make it unreadable, and then there
  // is no hint at all, not even in 2030.
  const Fall faelle[] = {
      {3, "15.03.2024", {}, tag(2025, 3, 15), true},
      {3, "15.03.2024", {}, tag(2025, 3, 14), false},
      {3, "2024-03-15", {}, tag(2026, 1, 1), true},
      {0, "15.03.2020", {}, tag(2025, 3, 15), false},
      {3, "29.02.2024", {}, tag(2025, 2, 28), true},
      {3, "29.02.2024", {}, tag(2025, 2, 27), false},
      // Ohne lesbares Datum zaehlt der Tag von "erstellt_am".
      {3, "bald", "2024-03-15T10:00:00.123456", tag(2025, 3, 15), true},
      {3, "", "2024-03-15T10:00:00", tag(2025, 3, 14), false},
      {3, "", "2024-03-15 23:59:59", tag(2025, 3, 15), true},
      {3, "", "2024-03-15", tag(2025, 3, 15), true},
      {3, "", "2024-03-15T24:00:00", tag(2025, 3, 15), false},
      {3, "", "15.03.2024T10:00:00", tag(2025, 3, 15), false},
      {3, "", "2024-03-15 10:00:00.5", tag(2025, 3, 15), false},
      {3, "", {}, tag(2030, 1, 1), false},
  };
  for (const auto& f : faelle) {
    // Names the row in a failure message, since every row fails at the same line; "-" stands for a
    // row without erstellt_am.
    SCOPED_TRACE(std::string(f.datum) + " / " + std::string(f.erstellt_am.value_or("-")));
    EXPECT_EQ(kadu_server::seiten::loeschhinweis(f.schueler, f.datum, f.erstellt_am, f.heute), f.erwartet);
  }
}

// Three events created in the order alt_, fremd_, aktiv_. The order matters because the list test
// expects the newest first, and only the last one is created without Aktivierung::Nein, so it is
// the active one.
class Liste : public Veranstaltungsseiten {
 protected:
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    alt_ = anlegen({{"veranstaltungsname", "Altes Fest"}, {"datum", "15.03.2024"}}, rahmen_test::SchluesselA,
                   kadu_daten::Aktivierung::Nein);
    mit_daten(alt_);
    // Dated 2020 and filled with data, so by age alone this event would earn the deletion hint
    // too. It lies under the other key, which is what keeps the hint away.
    fremd_ = anlegen({{"veranstaltungsname", "Fremdes Fest"}, {"datum", "01.01.2020"}}, rahmen_test::SchluesselB,
                     kadu_daten::Aktivierung::Nein);
    // The rows have to be written with the same key the database was created with, hence the
    // second argument.
    mit_daten(fremd_, rahmen_test::SchluesselB);
    aktiv_ = anlegen({{"veranstaltungsname", "Sportfest 2025"}}, rahmen_test::SchluesselA);
  }
  std::string alt_, fremd_, aktiv_;
};

TEST_F(Liste, NeuesteZuerstMitZahlenAktivUndLoeschhinweisNachDerUhr) {
  // Exactly twelve months after the date of alt_, the first day on which its hint may appear.
  starten(feste_uhr(2025, 3, 15));
  auto seite = client().get("/veranstaltungen");
  ASSERT_EQ(seite.status, 200) << seite;
  // Gives the byte position of an event's card in the page, or npos if there is no card. Comparing
  // two positions compares the order in the list.
  const auto stelle = [&](const std::string& id) { return seite.koerper.find("id=\"veranstaltung-" + id + "\""); };
  // Has to be checked before the order: npos is the largest value, so a missing alt_ would still
  // satisfy "fremd_ before alt_". With alt_ found, the two comparisons below also prove that the
  // other cards exist.
  ASSERT_NE(stelle(alt_), std::string::npos) << seite;
  EXPECT_LT(stelle(aktiv_), stelle(fremd_));
  EXPECT_LT(stelle(fremd_), stelle(alt_));
  // The class attribute is matched up to its closing quote, so the card of alt_ two lines further
  // on passes only without the additional word "aktiv".
  EXPECT_TRUE(enthaelt(seite, "id=\"veranstaltung-" + aktiv_ + "\" class=\"veranstaltungs-karte aktiv\""));
  EXPECT_TRUE(enthaelt(seite, "id=\"veranstaltung-" + alt_ + "\" class=\"veranstaltungs-karte\""));
  EXPECT_TRUE(enthaelt(seite, "2 Teilnehmer · 1 Riege · 1 von 2 Ergebnissen erfasst"));
  // Die Datenbank unter dem fremden Schluessel zaehlt 0 und laesst die Seite stehen.
  const auto fremde_karte = seite.koerper.substr(stelle(fremd_), stelle(alt_) - stelle(fremd_));
  // The card text runs from the start of fremd_ to the start of alt_, which relies on the order
  // checked above. Zero takes the plural "Riegen", while the single one of alt_ reads "1 Riege".
  EXPECT_NE(fremde_karte.find("0 Teilnehmer · 0 Riegen"), std::string::npos) << fremde_karte;
  EXPECT_TRUE(enthaelt(seite, "Diese Veranstaltung liegt mehr als 12 Monate zurück und enthält noch Daten von 2 "
                              "Teilnehmern."));
  // First and last occurrence coincide, so the hint is there only once; that it is there at all
  // follows from the text checked before. It belongs to alt_, because fremd_ counts 0 participants
  // and therefore gets none in spite of its age.
  EXPECT_EQ(seite.koerper.find("hinweis-alte-veranstaltung"), seite.koerper.rfind("hinweis-alte-veranstaltung"));
  EXPECT_TRUE(enthaelt(seite, "<p class=\"veranstaltungs-datum\">15.03.2024</p>"));

  // The same folder served with the clock one day earlier: twelve months are not yet complete and
  // the hint disappears, which shows that the page takes today from the clock handed in.
  starten(feste_uhr(2025, 3, 14));
  EXPECT_FALSE(enthaelt(client().get("/veranstaltungen"), "hinweis-alte-veranstaltung"));
}

TEST_F(Liste, EinAnderesGeraetSiehtDieListeMitBackupUndOhneDieAktionenDesHauptrechners) {
  starten();
  auto eigene = client().get("/veranstaltungen");
  // The main computer is checked first as a counter-test. Without it a mistyped path would make
  // the "not present" checks for the other device pass unnoticed. The closing quote in each text
  // means that the attribute has to end there.
  for (const char* aktion : {"/wechseln\"", "/loeschen\"", "/backup-wiederherstellen\"", "/veranstaltungen/neu\"",
                             "/veranstaltungen/import\"", "/export\""}) {
    EXPECT_TRUE(enthaelt(eigene, aktion)) << aktion;
  }
  // A second loopback address plays the other device; the server sees a sender that differs from
  // the main computer's.
  auto fremd = client("127.0.0.2").get("/veranstaltungen");
  ASSERT_EQ(fremd.status, 200) << fremd;
  EXPECT_TRUE(enthaelt(fremd, "Du bist über ein anderes Gerät im Netzwerk verbunden."));
  // The same actions as above except the export, which remains available to the other device and
  // is checked separately.
  for (const char* aktion : {"/wechseln\"", "/loeschen\"", "/backup-wiederherstellen\"", "/veranstaltungen/neu\"",
                             "/veranstaltungen/import\""}) {
    EXPECT_FALSE(enthaelt(fremd, aktion)) << aktion;
  }
  EXPECT_TRUE(enthaelt(fremd, "href=\"/veranstaltungen/" + alt_ + "/export\""));
  EXPECT_TRUE(enthaelt(fremd, ">Aktiv</span>"));
  EXPECT_TRUE(enthaelt(fremd, ">Verwalten</a>"));
}

// Uses the base fixture directly, so the folder holds no event before the first start.
TEST_F(Veranstaltungsseiten, OhneVeranstaltungLegtErstDerNaechsteStartDieNeueAn) {
  starten();
  // Der Start legt schon eine an; danach verschwindet alles, etwa von Hand geloescht.
  fs::remove_all(ordner() / "veranstaltungen");
  // Eine Anfrage liest nur: sie meldet das Fehlen und legt nichts an.
  auto ohne = client().get("/veranstaltungen");
  EXPECT_EQ(ohne.status, 500) << ohne;
  EXPECT_TRUE(enthaelt(ohne, "Keine aktive Veranstaltung ausgewählt.")) << ohne;
  // The folder name the default event would receive: "Almsportfest 2026" becomes
  // almsportfest-2026. Its absence shows that the failed request wrote nothing.
  EXPECT_FALSE(fs::exists(ordner() / "veranstaltungen" / "almsportfest-2026"));
  starten();
  EXPECT_TRUE(enthaelt(client().get("/veranstaltungen"), "<h2>Almsportfest 2026</h2>"));
}

// Starts with one existing, active event. A folder count of 1 after a request therefore means that
// nothing was created, and bisher_ is the id that has to stay active after a failure.
class Anlegen : public Veranstaltungsseiten {
 protected:
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    bisher_ = anlegen({{"veranstaltungsname", "Bisher"}}, rahmen_test::SchluesselA);
  }
  std::size_t anzahl_ordner() const {
    // Counts directories only, because index.json lies in the same folder. The empty braces become
    // a default directory_iterator, which is the end marker. The cast turns the signed count into
    // the unsigned type the tests compare with. A missing folder throws.
    return static_cast<std::size_t>(std::count_if(fs::directory_iterator(ordner() / "veranstaltungen"), {},
                                                  [](const auto& e) { return e.is_directory(); }));
  }
  std::string bisher_;
};

TEST_F(Anlegen, EinLeererNameZeigtDasFormularMitDenWertenWieder) {
  starten();
  auto hauptrechner = client();
  auto leer = hauptrechner.get("/veranstaltungen/neu");
  ASSERT_EQ(leer.status, 200) << leer;
  // Ein Datumsfeld nimmt nur die ISO-Form an; das deutsche Vorgabedatum liesse es leer.
  EXPECT_TRUE(enthaelt(leer, "<input type=\"date\" id=\"datum\" name=\"datum\" value=\"2026-06-18\">")) << leer;
  EXPECT_TRUE(enthaelt(leer, "value=\"Almsportfest 2026\""));
  EXPECT_TRUE(enthaelt(leer, "value=\"Velmar für Sport\""));
  // Counter-test for the rejection below: a form opened for the first time carries no error
  // message.
  EXPECT_FALSE(enthaelt(leer, "fehler-meldung"));

  // Three spaces count as an empty name. All other fields differ from what a fresh form would show
  // or need escaping, so their return proves that the submitted values are used.
  auto abgelehnt = hauptrechner.post("/veranstaltungen/neu", {{"veranstaltungsname", "   "},
                                                              {"veranstalter", "TSV <Nord>"},
                                                              {"veranstaltungstyp", "Wettbewerb Leichtathletik"},
                                                              {"wertungssystem", "wettbewerb"},
                                                              {"vergleichsgruppe", "jahrgang"}});
  // A rejection answers with the form itself and not with a redirect; only that way can the
  // entered values reappear.
  ASSERT_EQ(abgelehnt.status, 200) << abgelehnt;
  EXPECT_TRUE(enthaelt(abgelehnt, "<p class=\"fehler-meldung\" role=\"alert\">Bitte einen Veranstaltungsnamen eingeben.</p>"));
  EXPECT_TRUE(enthaelt(abgelehnt, "value=\"TSV &lt;Nord&gt;\""));
  EXPECT_TRUE(enthaelt(abgelehnt, "name=\"wertungssystem\" value=\"wettbewerb\""));
  EXPECT_TRUE(enthaelt(abgelehnt, "<option value=\"jahrgang\" selected>"));
  // The message stands inside the form, so it must not also appear as a flash message.
  EXPECT_FALSE(enthaelt(abgelehnt, "flash-error"));
  EXPECT_EQ(anzahl_ordner(), 1u);
}

TEST_F(Anlegen, EinZuLangerNameZeigtDasFormularMitGekuerztemNamenUndDerMeldung) {
  starten();
  auto hauptrechner = client();
  std::string name;
  // Each "ä" takes two bytes in UTF-8, so the name has 100000 characters and 200000 bytes. This
  // tells a limit in characters from one in bytes.
  for (int i = 0; i < 100000; ++i) name += "ä";
  auto abgelehnt = hauptrechner.post("/veranstaltungen/neu", {{"veranstaltungsname", name}});
  // Prints only the status on failure, because the body could contain the very long name.
  ASSERT_EQ(abgelehnt.status, 200) << abgelehnt.status;
  EXPECT_TRUE(enthaelt(abgelehnt, "<p class=\"fehler-meldung\" role=\"alert\">Veranstaltungsname ist zu lang "
                                  "(höchstens 200 Zeichen).</p>"));
  // The limit is 200 characters, which are 400 bytes here, followed by the ellipsis. Cutting at
  // 200 bytes would leave only 100 characters and fail.
  EXPECT_TRUE(enthaelt(abgelehnt, "value=\"" + name.substr(0, 400) + "…\""));
  // The whole page is smaller than the 200000 bytes sent, so the full name is not repeated
  // anywhere in it.
  EXPECT_LT(abgelehnt.koerper.size(), name.size());
  EXPECT_EQ(anzahl_ordner(), 1u);
}

TEST_F(Anlegen, EinGueltigesFormularLegtVerschluesseltAnUndFuehrtZurDisziplinauswahl) {
  starten();
  auto hauptrechner = client();
  // The name is sent twice and the first one counts, as the id herbstfest shows below. Scoring
  // system and comparison group are left out on purpose, so the defaults wettkampf and klasse have
  // to be filled in.
  auto angelegt = hauptrechner.post("/veranstaltungen/neu", {{"veranstaltungsname", "Herbstfest"},
                                                             {"veranstaltungsname", "Zweitname"},
                                                             {"datum", "2026-09-20"}});
  ASSERT_EQ(angelegt.status, 302) << angelegt;
  EXPECT_EQ(angelegt.feld("location"), "/veranstaltung#disziplinen-auswahl-section");
  EXPECT_EQ(nlohmann::json::parse(aktiv()), (nlohmann::json{{"id", "herbstfest"}}));
  const auto einstellungen = nlohmann::json::parse(testhilfen::lies(ordner_von("herbstfest") / "veranstaltung.json"));
  EXPECT_EQ(einstellungen["wertungssystem"], "wettkampf");
  EXPECT_EQ(einstellungen["vergleichsgruppe"], "klasse");
  // Gespeichert wie das Vorgabedatum, und das Wettkampfjahr ist das des Datums.
  EXPECT_EQ(einstellungen["datum"], "20.09.2026");
  const auto index = nlohmann::json::parse(testhilfen::lies(ordner() / "veranstaltungen" / "index.json"));
  // A new event is appended at the end of the index, so back() is the one just created. The index
  // keeps its own copy of the date, which must have the same German form as the settings file.
  EXPECT_EQ(index.back()["datum"], "20.09.2026");
  // Opening with the right key succeeds and with another key fails as FalscherSchluessel. Only
  // both together show that the file is really encrypted under the server's key.
  EXPECT_TRUE(kadu_daten::pruefe_datenbank(datenbank("herbstfest"), rahmen_test::SchluesselA));
  auto fremd = kadu_daten::oeffne_datenbank(datenbank("herbstfest"), rahmen_test::SchluesselB);
  ASSERT_FALSE(fremd);
  EXPECT_EQ(fremd.error().art(), kadu_daten::DatenFehlerArt::FalscherSchluessel);

  auto seite = hauptrechner.folgen(angelegt);
  EXPECT_TRUE(enthaelt(seite, "Neue Veranstaltung angelegt. Bitte die gewünschten Disziplinen unter &#34;Verfügbare "
                              "Disziplinen auswählen&#34; hinzufügen."))
      << seite;
  // A flash message is shown once: following the redirect has used it up, so the next request no
  // longer contains it.
  EXPECT_FALSE(enthaelt(hauptrechner.get("/veranstaltung"), "Neue Veranstaltung angelegt."));
}

// Laesst sich die neue Datenbank nicht anlegen, bleibt von der Anlage nichts: ein
// zweiter Versuch legt keine zweite Veranstaltung an, die bisherige bleibt aktiv.
TEST_F(Anlegen, ScheitertDieDatenbankBleibtNichtsZurueck) {
  starten();
  // Set on the state of the running server, after starten, so that the start itself still runs
  // with a normal key and only the creation fails.
  zustand().schluessel.nur_fuer_diesen_lauf = true;  // dann darf keine Datenbankdatei entstehen
  auto hauptrechner = client();
  // Leftovers of the first attempt would show up in the second as an additional folder or index
  // entry.
  for (int versuch = 0; versuch < 2; ++versuch) {
    auto antwort = hauptrechner.post("/veranstaltungen/neu", {{"veranstaltungsname", "Herbstfest"}});
    EXPECT_EQ(antwort.status, 500) << antwort;
  }
  EXPECT_EQ(anzahl_ordner(), 1u);
  // Folder count, active id and index are checked separately because creating an event touches all
  // three, and each has to be back at its previous state.
  EXPECT_EQ(nlohmann::json::parse(aktiv()), (nlohmann::json{{"id", bisher_}}));
  const auto index = nlohmann::json::parse(testhilfen::lies(ordner() / "veranstaltungen" / "index.json"));
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0]["id"], bisher_);
}

// One event for each outcome of switching: fremd_ cannot be opened with the server's key, ohne_db_
// has no database because no key was given, and aktiv_ is the starting point.
class Wechseln : public Veranstaltungsseiten {
 protected:
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    fremd_ = anlegen({{"veranstaltungsname", "Fremd"}}, rahmen_test::SchluesselB, kadu_daten::Aktivierung::Nein);
    ohne_db_ = anlegen({{"veranstaltungsname", "Ohne Datenbank"}}, std::nullopt, kadu_daten::Aktivierung::Nein);
    aktiv_ = anlegen({{"veranstaltungsname", "Aktiv"}}, rahmen_test::SchluesselA);
  }
  std::string fremd_, ohne_db_, aktiv_;
};

TEST_F(Wechseln, FremderSchluesselFuehrtZurUebernahmeSonstZuDenTeilnehmern) {
  starten();
  auto hauptrechner = client();
  auto fremd = hauptrechner.post("/veranstaltungen/" + fremd_ + "/wechseln");
  ASSERT_EQ(fremd.status, 302) << fremd;
  EXPECT_EQ(fremd.feld("location"), "/veranstaltungen/" + fremd_ + "/schluessel-uebernehmen");
  // The failed switch must leave the active event as it was; otherwise the following pages would
  // work on a database that cannot be opened.
  EXPECT_EQ(nlohmann::json::parse(aktiv())["id"], aktiv_);
  // This request also uses up the error message. The check for an empty flash area after the next
  // switch depends on it.
  auto liste = hauptrechner.get("/veranstaltungen");
  EXPECT_TRUE(enthaelt(liste, "Diese Veranstaltung konnte nicht geöffnet werden: " +
                                  kadu_daten::DatenFehler::falscher_schluessel().text() +
                                  " Vermutlich wurde sie mit einem anderen Datenbank-Schlüssel verschlüsselt"))
      << liste;

  auto ohne_db = hauptrechner.post("/veranstaltungen/" + ohne_db_ + "/wechseln");
  ASSERT_EQ(ohne_db.status, 302) << ohne_db;
  EXPECT_EQ(ohne_db.feld("location"), "/schueler");
  EXPECT_EQ(nlohmann::json::parse(aktiv())["id"], ohne_db_);
  // Switching created the missing database, and under the server's own key.
  EXPECT_TRUE(kadu_daten::pruefe_datenbank(datenbank(ohne_db_), rahmen_test::SchluesselA));
  EXPECT_FALSE(enthaelt(hauptrechner.get("/veranstaltungen"), "flash flash-"));

  // Die schon aktive: dieselben Schritte, dasselbe Ziel.
  EXPECT_EQ(hauptrechner.post("/veranstaltungen/" + ohne_db_ + "/wechseln").feld("location"), "/schueler");
}

TEST_F(Wechseln, UnbekannteOderUngueltigeIdsSindNichtGefunden) {
  starten();
  auto hauptrechner = client();
  // An upper-case letter, a dot, and a well-formed id that does not exist. The malformed ones get
  // the same answer as the unknown one.
  for (const char* id : {"Gross", "mit.punkt", "gibt-es-nicht"}) {
    SCOPED_TRACE(id);
    auto antwort = hauptrechner.post(std::string("/veranstaltungen/") + id + "/wechseln");
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), "/veranstaltungen");
    EXPECT_TRUE(enthaelt(hauptrechner.folgen(antwort),
                         "<div class=\"flash flash-error\">Die ausgewählte Veranstaltung wurde nicht gefunden.</div>"));
  }
  EXPECT_EQ(nlohmann::json::parse(aktiv())["id"], aktiv_);
}

// Created in the order erstes_, fremd_, aktiv_, which is also their order in the index. When
// aktiv_ is deleted, fremd_ is the last one left and thus the next active event.
class Loeschen : public Veranstaltungsseiten {
 protected:
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    erstes_ = anlegen({{"veranstaltungsname", "Erstes"}}, rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
    fremd_ = anlegen({{"veranstaltungsname", "Fremd"}}, rahmen_test::SchluesselB, kadu_daten::Aktivierung::Nein);
    mit_daten(fremd_, rahmen_test::SchluesselB);
    // Quotes and a tag in the name show whether the confirmation text is escaped inside its
    // attribute.
    aktiv_ = anlegen({{"veranstaltungsname", "Fest \"<b>\""}}, rahmen_test::SchluesselA);
  }
  std::string erstes_, fremd_, aktiv_;
};

TEST_F(Loeschen, DieRueckfrageNenntDieZahlenMitIhrenEinzahlen) {
  struct Fall {
    const char* daten;
    const char* warnung;  // nullptr: keine Warnung
  };
  // The rows build on each other, because each one adds its SQL to the same database: first
  // nothing, then 1 participant, then 2 with 1 group and 1 result, finally 2 groups and 2 results.
  // Reordering them would change the numbers. Without groups the sentence leaves out that part
  // altogether.
  const Fall faelle[] = {
      {"", nullptr},
      {"INSERT INTO schueler VALUES (1, 'A', 'A', '5a', 'W', 2015, 0, NULL, NULL, 1);",
       "⚠ Diese Veranstaltung enthält aktuell 1 Teilnehmer - alles davon"},
      {"INSERT INTO schueler VALUES (2, 'B', 'B', '5a', 'W', 2015, 0, NULL, NULL, 2);"
       "INSERT INTO disziplin VALUES (1, 'x', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', '50m', 'W', 8, 13);"
       "INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0);"
       "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung) VALUES (1, 1, 1, 8.0);",
       "⚠ Diese Veranstaltung enthält aktuell 2 Teilnehmer und 1 Riege mit 1 bereits erfassten Ergebnis - alles "
       "davon geht beim Löschen unwiderruflich verloren."},
      {"INSERT INTO riege VALUES (2, 1, '5b', NULL, 2, 0);"
       "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung) VALUES (2, 2, 2, 8.1);",
       "2 Teilnehmer und 2 Riegen mit 2 bereits erfassten Ergebnissen - alles"},
  };
  starten();
  auto hauptrechner = client();
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.daten);
    // Written while the server is running; the page fetched next has to count the new rows.
    sql(aktiv_, f.daten);
    auto seite = hauptrechner.get("/veranstaltungen/" + aktiv_ + "/loeschen");
    ASSERT_EQ(seite.status, 200) << seite;
    if (f.warnung == nullptr) {
      EXPECT_FALSE(enthaelt(seite, "⚠ Diese Veranstaltung enthält")) << seite;
    } else {
      EXPECT_TRUE(enthaelt(seite, f.warnung)) << seite;
    }
  }
  auto seite = hauptrechner.get("/veranstaltungen/" + aktiv_ + "/loeschen");
  // Der Name steht in der Rueckfrage nur als Text.
  EXPECT_TRUE(enthaelt(seite, "data-bestaetigen=\"Veranstaltung „Fest &#34;&lt;b&gt;&#34;“ WIRKLICH KOMPLETT LÖSCHEN?"));
  // Checks the whole page, so the name must be escaped wherever it appears, not just in the
  // confirmation.
  EXPECT_FALSE(enthaelt(seite, "<b>"));
  // Unter fremdem Schluessel: Zahlen 0, keine Warnung, und loeschen laesst sie sich trotzdem.
  auto fremd = hauptrechner.get("/veranstaltungen/" + fremd_ + "/loeschen");
  ASSERT_EQ(fremd.status, 200) << fremd;
  EXPECT_FALSE(enthaelt(fremd, "⚠ Diese Veranstaltung enthält"));
  EXPECT_EQ(hauptrechner.post("/veranstaltungen/" + fremd_ + "/loeschen", {{"bestaetigung", "veranstaltung-loeschen"}})
                .feld("location"),
            "/veranstaltungen");
  EXPECT_FALSE(fs::exists(ordner_von(fremd_)));

  auto unbekannt = hauptrechner.get("/veranstaltungen/gibt-es-nicht/loeschen");
  EXPECT_EQ(unbekannt.feld("location"), "/veranstaltungen");
  EXPECT_TRUE(enthaelt(hauptrechner.folgen(unbekannt), "Veranstaltung nicht gefunden."));
}

TEST_F(Loeschen, NurDasGenaueWortLoeschtUndDieLetzteDerListeWirdAktiv) {
  starten();
  auto hauptrechner = client();
  // Four forms that must not delete: no field, a capital letter, a leading space, and an empty
  // value before the right one. The last shows that only the first value of a repeated field
  // counts.
  for (const auto& formular : std::vector<testclient::Paare>{
           {}, {{"bestaetigung", "Veranstaltung-loeschen"}}, {{"bestaetigung", " veranstaltung-loeschen"}},
           {{"bestaetigung", ""}, {"bestaetigung", "veranstaltung-loeschen"}}}) {
    auto antwort = hauptrechner.post("/veranstaltungen/" + aktiv_ + "/loeschen", formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), "/veranstaltungen/" + aktiv_ + "/loeschen");
    EXPECT_TRUE(enthaelt(hauptrechner.folgen(antwort), "Bitte das Löschen dieser Veranstaltung bestätigen."));
  }
  EXPECT_TRUE(fs::exists(ordner_von(aktiv_)));

  // Die aktive, zwei bleiben: die letzte der Indexdatei wird aktiv und ihre Datenbank
  // geoeffnet (hier neu angelegt, die fremde Datei ist weg).
  fs::remove(datenbank(fremd_));
  auto aktiv_geloescht =
      hauptrechner.post("/veranstaltungen/" + aktiv_ + "/loeschen", {{"bestaetigung", "veranstaltung-loeschen"}});
  EXPECT_EQ(aktiv_geloescht.feld("location"), "/veranstaltungen");
  EXPECT_TRUE(enthaelt(hauptrechner.folgen(aktiv_geloescht),
                       "<div class=\"flash flash-success\">Veranstaltung gelöscht.</div>"));
  EXPECT_FALSE(fs::exists(ordner_von(aktiv_)));
  EXPECT_EQ(nlohmann::json::parse(aktiv())["id"], fremd_);
  // fremd_ was created under SchluesselB, so success with SchluesselA proves that this is a newly
  // created database.
  EXPECT_TRUE(kadu_daten::pruefe_datenbank(datenbank(fremd_), rahmen_test::SchluesselA));

  // Eine nicht aktive: die aktive bleibt.
  auto erstes = hauptrechner.post("/veranstaltungen/" + erstes_ + "/loeschen", {{"bestaetigung", "veranstaltung-loeschen"}});
  EXPECT_EQ(erstes.feld("location"), "/veranstaltungen");
  EXPECT_FALSE(fs::exists(ordner_von(erstes_)));
  EXPECT_EQ(nlohmann::json::parse(aktiv())["id"], fremd_);

  // Die einzige: eine neue mit den Vorgaben wird aktiv.
  hauptrechner.post("/veranstaltungen/" + fremd_ + "/loeschen", {{"bestaetigung", "veranstaltung-loeschen"}});
  const auto neu = nlohmann::json::parse(aktiv())["id"].get<std::string>();
  EXPECT_EQ(neu, "almsportfest-2026");
  EXPECT_TRUE(fs::exists(datenbank(neu)));
}

}  // namespace
