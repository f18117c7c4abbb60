#pragma once

// Gemeinsames der Tests der Veranstaltungsseiten: Veranstaltungen mit Einstellungen
// und echten verschluesselten Datenbanken, Daten darin, und ein Server ueber dem
// Datenordner, auf Wunsch mit eigener Uhr.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/seitenclient.hpp"

namespace veranstaltung_test {

namespace fs = std::filesystem;
using testclient::enthaelt;

// Der Koerper ohne Leerraum zwischen zwei Tags: so lassen sich Tabellenzeilen als Ganzes suchen.
inline std::string ohne_leerraum_zwischen_tags(const std::string& html) {
  static const std::regex leerraum(">\\s+<");
  return std::regex_replace(html, leerraum, "><");
}

// Eine Uhr, die immer dieselbe Ortszeit nennt.
inline kadu_daten::Uhr feste_uhr(int jahr, unsigned monat, unsigned tag) {
  using namespace std::chrono;
  const kadu_daten::LokaleZeit zeit(local_days{year(jahr) / month(monat) / day(tag)} + hours(9));
  return [zeit] { return zeit; };
}

class Veranstaltungsseiten : public rahmen_test::Datenordner {
 protected:
  void TearDown() override {
    server_.reset();
    rahmen_test::Datenordner::TearDown();
  }

  // Legt eine Veranstaltung mit Einstellungen an, auf Wunsch mit Datenbank unter dem Schluessel.
  std::string anlegen(std::vector<kadu_daten::Formularwert> werte, std::optional<std::string> db_schluessel,
                      kadu_daten::Aktivierung aktivierung = kadu_daten::Aktivierung::Ja) {
    auto eintrag = kadu_daten::lege_veranstaltung_an(ablage(), werte, aktivierung);
    EXPECT_TRUE(eintrag) << eintrag.error().text();
    const std::string id = (*eintrag)["id"].get<std::string>();
    if (db_schluessel) {
      auto db = testhilfen::migrierte_datenbank(datenbank(id), *db_schluessel);
      EXPECT_TRUE(db) << db.error().text();
    }
    return id;
  }

  // Rohes SQL in der Datenbank einer Veranstaltung.
  void sql(const std::string& id, std::string_view text, const std::string& schluessel = rahmen_test::SchluesselA) {
    auto db = kadu_daten::oeffne_datenbank(datenbank(id), schluessel);
    ASSERT_TRUE(db) << db.error().text();
    auto lauf = db->fuehre_aus(text);
    ASSERT_TRUE(lauf) << text << ": " << lauf.error().text();
  }
  std::int64_t zahl(const std::string& id, std::string_view abfrage) {
    auto db = kadu_daten::oeffne_datenbank(datenbank(id), rahmen_test::SchluesselA);
    EXPECT_TRUE(db) << db.error().text();
    if (!db) return -1;
    auto wert = kadu_daten::frage_ganzzahl(*db, abfrage);
    EXPECT_TRUE(wert) << abfrage << ": " << (wert ? "" : wert.error().text());
    return wert.value_or(-1);
  }

  // Zwei Teilnehmer, eine Disziplin, eine Riege, zwei Teilnahmen (eine mit Ergebnis).
  void mit_daten(const std::string& id, const std::string& schluessel = rahmen_test::SchluesselA) {
    sql(id,
        "INSERT INTO disziplin VALUES (1, 'sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', "
        "'50m', 'W', 8, 13);"
        "INSERT INTO schueler VALUES (1, 'Ada', 'Ahn', '5a', 'W', 2015, 0, NULL, NULL, 1);"
        "INSERT INTO schueler VALUES (2, 'Bea', 'Berg', '5a', 'W', 2015, 0, NULL, NULL, 2);"
        "INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 1);"
        "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, punkte) VALUES (1, 1, 1, 8.4, 320);"
        "INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (2, 2, 1);",
        schluessel);
  }

  // Der Server ueber dem Datenordner; ohne Uhr die laufende der Ablagen.
  rahmen_test::Testserver& starten(kadu_daten::Uhr uhr = {}) {
    auto a = ablage();
    if (uhr) a.jetzt = std::move(uhr);
    netzwerk_vorbereiten();
    auto zustand = kadu_server::baue_zustand(std::move(a), angaben(), rahmen_test::programm_routen());
    server_ = std::make_unique<rahmen_test::Testserver>(std::move(zustand));
    return *server_;
  }
  kadu_server::Zustand& zustand() { return server_->zustand(); }
  testclient::Seitenclient client(const char* quelle = "127.0.0.1") { return testclient::Seitenclient(server_->port(), quelle); }

  std::string aktiv() const { return testhilfen::lies(ordner() / "veranstaltungen" / "aktiv.json"); }
  fs::path ordner_von(const std::string& id) const { return ordner() / "veranstaltungen" / id; }

 private:
  std::unique_ptr<rahmen_test::Testserver> server_;
};

}  // namespace veranstaltung_test
