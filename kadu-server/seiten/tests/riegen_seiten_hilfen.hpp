#pragma once

// Gemeinsames der Tests von Disziplinen-Matrix und Riegenseiten: eine Veranstaltung
// mit echter verschluesselter Datenbank, der Server mit allen Seitenrouten und an
// Stelle der Verwaltungsseite ein Ziel, das die Meldungen der Sitzung als Text
// zeigt (auch die der Riegen-Karte, die der Seitenrahmen auslaesst).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/seitenclient.hpp"

namespace riegen_seiten_test {

// "kategorie: text" je Meldung, eine Zeile je Meldung, in ihrer Reihenfolge.
inline kadu_server::Antwort meldungen_als_text(kadu_server::Seite& seite) {
  std::string text;
  for (const auto& [kategorie, meldung] : seite.sitzung().flash_nehmen()) text += kategorie + ": " + meldung + "\n";
  return kadu_server::Antwort::text(std::move(text));
}

class MitVeranstaltung : public rahmen_test::Datenordner {
 protected:
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    id_ = veranstaltung("Sportfest", rahmen_test::SchluesselA);
  }
  void TearDown() override {
    server_.reset();
    rahmen_test::Datenordner::TearDown();
  }

  // Vor dem Start: eine Einstellung der Veranstaltung.
  void einstellung(const std::string& schluessel, const std::string& wert) {
    const kadu_daten::Formularwert paar[] = {{schluessel, wert}};
    auto gespeichert = kadu_daten::speichere_einstellungen(aktive().pfade, paar);
    ASSERT_TRUE(gespeichert) << gespeichert.error().text();
  }

  // Ohne `mit_verwaltungsseite` zeigt "/veranstaltung" nur die Meldungen als Text.
  void starten(bool mit_verwaltungsseite = false) {
    std::vector<kadu_server::Route> eigene;
    if (!mit_verwaltungsseite) {
      eigene.push_back({.endpunkt = "veranstaltungen.veranstaltung_verwalten",
                        .regeln = {"/veranstaltung"},
                        .methoden = {"GET"},
                        .handler = meldungen_als_text});
    }
    server_ = std::make_unique<rahmen_test::Testserver>(
        bauen(rahmen_test::SchluesselA, 2026, rahmen_test::programm_routen(std::move(eigene))));
  }

  testclient::Seitenclient client(const char* quelle = "127.0.0.1") {
    return testclient::Seitenclient(server_->port(), quelle);
  }

  // Eine eigene Verbindung zur Datenbank der Veranstaltung, wie ein zweiter Nutzer.
  kadu_daten::Verbindung db() {
    auto verbindung = kadu_daten::oeffne_datenbank(datenbank(id_), rahmen_test::SchluesselA);
    if (!verbindung) throw std::runtime_error(verbindung.error().text());
    return std::move(*verbindung);
  }
  void sql(std::string_view text) {
    auto verbindung = db();
    auto lauf = verbindung.fuehre_aus(text);
    ASSERT_TRUE(lauf) << text << ": " << lauf.error().text();
  }
  std::int64_t zahl(std::string_view abfrage) {
    auto verbindung = db();
    auto wert = kadu_daten::frage_ganzzahl(verbindung, abfrage);
    EXPECT_TRUE(wert) << abfrage;
    return wert.value_or(-1);
  }

  const std::string& id() const { return id_; }

 private:
  std::string id_;
  std::unique_ptr<rahmen_test::Testserver> server_;
};

}  // namespace riegen_seiten_test
