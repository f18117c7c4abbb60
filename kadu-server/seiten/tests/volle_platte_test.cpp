// Der ganze Datenordner auf einem vollen tmpfs: die Seiten, die nur lesen, antworten
// weiter aus der Datenbank (die Stationen sehen ihre Riegen), nur Schreiben scheitert,
// mit der Meldung der vollen Platte.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/tests/test_hilfen.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/seitenclient.hpp"

namespace {

using testclient::enthaelt;

class VollePlatte : public rahmen_test::Datenordner {
 protected:
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    klein_ = std::make_unique<kadu_test::KleinesDateisystem>(ordner(), 8 << 20);
    if (!klein_->eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
    id_ = veranstaltung("Sportfest", rahmen_test::SchluesselA);
    netzwerk_vorbereiten();  // vor dem Fuellen: die Stationen kommen herein
    {
      // Die Verbindung ist zu, bevor der Server startet: sonst hielte sie den gemeinsamen
      // Speicher des WAL schon angelegt.
      auto db = kadu_daten::oeffne_datenbank(datenbank(id_), rahmen_test::SchluesselA);
      ASSERT_TRUE(db) << db.error().text();
      const auto* sprint = kadu_kern::regelwerk_fuer(kadu_kern::Wertungssystem::wettkampf).finde_disziplin("sprint_50m_w_9_12");
      ASSERT_NE(sprint, nullptr);
      ASSERT_TRUE(kadu_daten::fuehre_sql_aus(
          *db,
          "INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, kennwert, geschlecht, "
          "altersklasse_von, altersklasse_bis) VALUES (1, 'sprint_50m_w_9_12', ?1, ?2, ?3, ?4, ?5, 'W', 9, 12)",
          {sprint->name, std::string(kadu_kern::grossname(sprint->kategorie)), sprint->einheit,
           std::string(kadu_kern::grossname(sprint->wertungsrichtung)),
           sprint->kennwert ? kadu_daten::SqlWert{*sprint->kennwert} : kadu_daten::SqlWert{kadu_daten::SqlNull{}}}));
      ASSERT_TRUE(db->fuehre_aus(
          "INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) VALUES "
          "(1, 'Anna', 'Vollmer', '5a', 'W', 2015, 0, 1);"
          "INSERT INTO riege (id, disziplin_id, klasse, kriterien, nummer, abgeschlossen) VALUES (1, 1, '5a', NULL, 3, 0);"
          "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, messmethode) VALUES (1, 1, 1, 9.5, 'MANUELL')"));
    }
  }
  void starte() { server_ = std::make_unique<rahmen_test::Testserver>(bauen()); }
  void TearDown() override {
    server_.reset();
    if (klein_) klein_->leere();
    klein_.reset();
    rahmen_test::Datenordner::TearDown();
  }
  testclient::Seitenclient client() const { return testclient::Seitenclient(server_->port(), "127.0.0.2"); }

  std::string id_;
  std::unique_ptr<kadu_test::KleinesDateisystem> klein_;
  std::unique_ptr<rahmen_test::Testserver> server_;
};

TEST_F(VollePlatte, LeseseitenAntwortenNurSchreibenScheitertAnDerPlatte) {
  starte();
  klein_->fuelle();
  auto station = client();
  struct Seite {
    const char* pfad;
    const char* teil;
  };
  const Seite seiten[] = {
      {"/erfassung", "/erfassung/3"},         // Riegenuebersicht
      {"/erfassung/riege/1", "Vollmer"},       // Riege erfassen (Riege 3)
      {"/schueler", "Vollmer"},                // Teilnehmerliste
      {"/bestenliste", "Bestenliste"},         // Bestenlisten
      {"/dashboard", "Dashboard"},
  };
  for (const auto& s : seiten) {
    const auto antwort = station.get(s.pfad);
    EXPECT_EQ(antwort.status, 200) << s.pfad << "\n" << antwort;
    EXPECT_TRUE(enthaelt(antwort, s.teil)) << s.pfad << ": " << s.teil << "\n" << antwort;
  }

  const std::string speichern = R"({"teilnahme_id": "1", "wert": "9,1"})";
  testing::internal::CaptureStderr();
  const auto abgelehnt = station.post_json("/erfassung/3/autosave", speichern);
  const std::string bericht = testing::internal::GetCapturedStderr();
  EXPECT_EQ(abgelehnt.status, 507) << abgelehnt;
  EXPECT_EQ(nlohmann::json::parse(abgelehnt.koerper, nullptr, false),
            (nlohmann::json{{"fehler", kadu_daten::DatentraegerVollText}, {"ok", false}}))
      << abgelehnt;
  EXPECT_TRUE(enthaelt(station.get("/erfassung/riege/1"), "9,5"));
  // Die Einzelheiten stehen im Bericht (auf voller Platte nur auf der Fehlerausgabe).
  EXPECT_TRUE(bericht.contains("code: " + std::to_string(ENOSPC))) << bericht;

  klein_->leere();
  const auto gespeichert = station.post_json("/erfassung/3/autosave", speichern);
  EXPECT_EQ(gespeichert.status, 200) << gespeichert;
  EXPECT_TRUE(enthaelt(station.get("/erfassung/riege/1"), "9,1"));
}

// Jede Formularaktion, die auf voller Platte scheitert, sagt es auf ihrer Seite,
// statt der allgemeinen Fehlerseite mit dem Text der Engine; gespeichert ist nichts.
TEST_F(VollePlatte, FormularaktionenSagenDassDerDatentraegerVollIst) {
  starte();
  auto haupt = testclient::Seitenclient(server_->port());
  // Ein Eintrag im Verlauf, solange noch Platz ist.
  ASSERT_EQ(haupt.post_json("/erfassung/3/autosave", R"({"teilnahme_id": "1", "wert": "9,3"})").status, 200);
  klein_->fuelle();

  struct Aktion {
    const char* name;
    const char* pfad;
    testclient::Paare formular;
  };
  const Aktion aktionen[] = {
      {"Riege speichern", "/erfassung/3",
       {{"leistung_1", "9,1"}, {"leistung_orig_1", "9,3"}, {"aktion", "speichern"}}},
      {"Teilnehmer anlegen", "/schueler/neu",
       {{"vorname", "Ben"}, {"nachname", "Berg"}, {"klasse", "5a"}, {"geschlecht", "m"}, {"geburtsjahr", "2015"}}},
      {"Rückgängig", "/verlauf/1/rueckgaengig", {}},
  };
  for (const auto& a : aktionen) {
    SCOPED_TRACE(a.name);
    const auto antwort = haupt.post(a.pfad, a.formular);
    EXPECT_EQ(antwort.status, 507) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "Der Datenträger ist voll: bitte Platz schaffen (zum Beispiel alte Sicherungen "
                                  "löschen) und erneut speichern. Es wurde nichts gespeichert."))
        << antwort;
    EXPECT_FALSE(enthaelt(antwort, "Datei(Os")) << antwort;
    EXPECT_FALSE(enthaelt(antwort, "Es ist ein Fehler aufgetreten")) << antwort;
  }
  klein_->leere();
  EXPECT_TRUE(enthaelt(haupt.get("/erfassung/riege/1"), "9,3"));
  EXPECT_FALSE(enthaelt(haupt.get("/schueler"), "Berg"));
}

// Auch ein Start auf voller Platte oeffnet die Veranstaltung (ohne Problemseite); der
// Selbsttest meldet die volle Platte.
TEST_F(VollePlatte, StartAufVollerPlatteOeffnetDieVeranstaltung) {
  klein_->fuelle();
  starte();
  EXPECT_FALSE(server_->zustand().datenbank_problem);
  EXPECT_TRUE(server_->zustand().startmeldung.kopie().value_or("").contains("Schreiben nicht möglich"));
  const auto antwort = client().get("/erfassung/riege/1");
  EXPECT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Vollmer")) << antwort;
}

}  // namespace
