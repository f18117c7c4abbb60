/*
 * Builds one event with an encrypted database and a running HTTP server, so that page tests can
 * compare what a request answers with what is stored. Control runs in a circle: the insert helpers
 * write rows through the fixture's own connection, a client sends requests to the server, and the
 * reading helpers fetch the stored state again. The server and the helpers thus share the same
 * event, and rows written directly count for the next request. Setup has to finish before a helper
 * is used, because the connection and the server exist only from then on.
 */
#pragma once

// Eine Veranstaltung mit echter verschluesselter Datenbank fuer die Ergebnisseiten:
// Disziplinen aus den eingebauten Regelwerken, Teilnehmer, Riegen und Teilnahmen,
// dazu der Server ueber echtem HTTP.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/seitenclient.hpp"

namespace erfassung_test {

using kadu_daten::SqlNull;
using kadu_daten::SqlWert;
using testclient::enthaelt;

// Derived fixtures call this SetUp first and then add their own rows, since the helpers need the
// open connection. Helpers that return a value report errors with EXPECT, because ASSERT works
// only in functions returning void.
class Erfassungsfest : public rahmen_test::Datenordner {
 protected:
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    id_ = veranstaltung("Sportfest", rahmen_test::SchluesselA);
    auto db = kadu_daten::oeffne_datenbank(datenbank(id_), rahmen_test::SchluesselA);
    // A fatal failure here leaves SetUp early; TearDown still runs and copes with an empty db_ and
    // server_.
    ASSERT_TRUE(db) << db.error().text();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(kadu_daten::erstelle_aenderungsverlauf(*db_));
    einstellungen({{"wertungssystem", "wettkampf"}, {"sprint_messgenauigkeit", "zehntel"}});
    // The server comes last, so its first request already finds the change log and the settings.
    server_ = std::make_unique<rahmen_test::Testserver>(bauen());
  }
  void TearDown() override {
    // The server goes before the connection, and both before the base class tears down its own
    // part.
    server_.reset();
    db_.reset();
    rahmen_test::Datenordner::TearDown();
  }

  const std::string& veranstaltungs_id() const { return id_; }
  kadu_daten::Verbindung& db() { return *db_; }
  // Each call makes a new client. A test that follows a redirect to read its message keeps one
  // client in a variable; a second device is played by another source address such as 127.0.0.2.
  testclient::Seitenclient client(const char* quelle = "127.0.0.1") const {
    return testclient::Seitenclient(server_->port(), quelle);
  }
  std::uint16_t server_port() const { return server_->port(); }
  // Der Zustand des laufenden Servers, etwa fuer eine Naht vor der ersten Anfrage.
  kadu_server::Zustand& serverzustand() const { return server_->zustand(); }
  // Ein neuer Server mit eigenen Einstellungen des Adapters (etwa einer kurzen Wartezeit).
  void server_neu(http_adapter::Einstellungen einstellungen) {
    // Without this reset the old server would still be running while the new one is built, as the
    // assignment replaces it only afterwards. Clients created earlier were given the old port.
    server_.reset();
    server_ = std::make_unique<rahmen_test::Testserver>(bauen(), std::move(einstellungen));
  }

  // Die Einstellungen gelten ab der naechsten Anfrage.
  void einstellungen(std::vector<kadu_daten::Formularwert> werte) {
    auto gespeichert = kadu_daten::speichere_einstellungen(aktive().pfade, werte);
    ASSERT_TRUE(gespeichert) << gespeichert.error().text();
  }

  // Eine Disziplinzeile, wie die Disziplin-Matrix sie aus dem Regelwerk schreibt.
  std::int64_t disziplin(kadu_kern::Wertungssystem system, std::string_view config_key, std::string_view geschlecht) {
    const auto* k = kadu_kern::regelwerk_fuer(system).finde_disziplin(config_key);
    EXPECT_NE(k, nullptr) << config_key;
    // The EXPECT above does not stop the function, so this return prevents the null access below.
    if (k == nullptr) return -1;
    return disziplin_zeile(config_key, k->name, kadu_kern::grossname(k->kategorie), k->einheit,
                           kadu_kern::grossname(k->wertungsrichtung), k->kennwert, geschlecht);
  }
  std::int64_t disziplin_zeile(std::string_view config_key, std::string_view name, std::string_view kategorie,
                               std::string_view einheit, std::string_view richtung,
                               const std::optional<std::string>& kennwert, std::string_view geschlecht) {
    // The age range is fixed at 9 to 12, whatever the key says: weitsprung_w_9_99 also gets 9 to
    // 12. A missing kennwert is stored as NULL, not as empty text.
    return einfuegen("INSERT INTO disziplin (config_key, name, kategorie, einheit, wertungsrichtung, kennwert, "
                     "geschlecht, altersklasse_von, altersklasse_bis) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 9, 12)",
                     {std::string(config_key), std::string(name), std::string(kategorie), std::string(einheit),
                      std::string(richtung), kennwert ? SqlWert{*kennwert} : SqlWert{SqlNull{}},
                      std::string(geschlecht)});
  }
  // The surname comes first here, but the statement binds the first name as ?1.
  std::int64_t schueler(std::string_view nachname, std::string_view vorname, std::string_view klasse = "5a",
                        std::string_view geschlecht = "W", std::optional<std::string> behinderung = std::nullopt,
                        std::int64_t nummer = 0) {
    return einfuegen("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                     "behinderungsklasse, nur_zwei_disziplinen_moeglich, nummer) VALUES (?1, ?2, ?3, ?4, 2015, 0, ?5, "
                     "NULL, ?6)",
                     {std::string(vorname), std::string(nachname), std::string(klasse), std::string(geschlecht),
                      behinderung ? SqlWert{*behinderung} : SqlWert{SqlNull{}}, nummer});
  }
  // Ohne Gruppe eine eigene je Nummer (eine Gruppe hat je Disziplin nur eine Riege).
  std::int64_t riege(std::int64_t disziplin_id, std::int64_t nummer, bool abgeschlossen = false,
                     std::optional<std::string> gruppe = std::nullopt) {
    // Number 7 without a group gives "Gruppe 7". A second riege with the same number in one
    // discipline therefore needs its own group, such as "5b".
    const std::string klasse = gruppe.value_or("Gruppe " + std::to_string(nummer));
    return einfuegen("INSERT INTO riege (disziplin_id, klasse, kriterien, nummer, abgeschlossen) "
                     "VALUES (?1, ?2, NULL, ?3, ?4)",
                     {disziplin_id, klasse, nummer, std::int64_t{abgeschlossen ? 1 : 0}});
  }
  // Writes past the server, so nothing is rounded: 9.25 is stored as 9.25. No result means NULL,
  // which differs from 0.
  std::int64_t teilnahme(std::int64_t schueler_id, std::int64_t riege_id, std::optional<double> leistung = std::nullopt,
                         std::string_view messmethode = "MANUELL") {
    return einfuegen("INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode) VALUES (?1, ?2, ?3, ?4)",
                     {schueler_id, riege_id, leistung ? SqlWert{*leistung} : SqlWert{SqlNull{}},
                      std::string(messmethode)});
  }

  void sql(std::string_view anweisung, std::initializer_list<SqlWert> werte = {}) {
    auto lauf = kadu_daten::fuehre_sql_aus(db(), anweisung, werte);
    ASSERT_TRUE(lauf) << anweisung << ": " << lauf.error().text();
  }
  std::int64_t zahl(std::string_view abfrage) {
    auto wert = kadu_daten::frage_ganzzahl(db(), abfrage);
    EXPECT_TRUE(wert) << abfrage << ": " << (wert ? "" : wert.error().text());
    // On an error -1 comes back, which no COUNT can yield, so a comparison with an expected count
    // fails too.
    return wert.value_or(-1);
  }
  kadu_daten::Teilnahme zeile(std::int64_t teilnahme_id) {
    // Reads everything afresh on each call, so a test sees what the last request stored. The row
    // is returned as a copy, because the list lives only as long as the loop.
    auto alle = kadu_daten::lade_teilnahmen(db());
    EXPECT_TRUE(alle) << (alle ? "" : alle.error().text());
    for (const auto& t : alle.value_or(std::vector<kadu_daten::Teilnahme>{})) {
      if (t.id == teilnahme_id) return t;
    }
    ADD_FAILURE() << "keine Teilnahme " << teilnahme_id;
    return {};
  }
  std::vector<kadu_daten::AenderungsEintrag> verlauf() {
    auto eintraege = kadu_daten::lade_aenderungen(db(), std::nullopt);
    EXPECT_TRUE(eintraege) << (eintraege ? "" : eintraege.error().text());
    return eintraege.value_or(std::vector<kadu_daten::AenderungsEintrag>{});
  }

 private:
  // Shared path of the insert helpers. The id has to be read straight after the insert on the same
  // connection, since a further insert would replace it.
  std::int64_t einfuegen(std::string_view anweisung, std::initializer_list<SqlWert> werte) {
    auto lauf = kadu_daten::fuehre_sql_aus(db(), anweisung, werte);
    EXPECT_TRUE(lauf) << anweisung << ": " << (lauf ? "" : lauf.error().text());
    return db().letzte_zeilen_id();
  }

  std::string id_;
  std::optional<kadu_daten::Verbindung> db_;
  std::unique_ptr<rahmen_test::Testserver> server_;
};

// Der Koerper als JSON (ein kaputter wird zum Text, damit die Meldung ihn zeigt).
inline nlohmann::json json_von(const testclient::Antwort& antwort) {
  // The false turns exceptions off, so a broken body yields a discarded value instead of ending
  // the test. It then becomes a JSON string, and a comparison with an expected object fails while
  // printing the text.
  auto wert = nlohmann::json::parse(antwort.koerper, nullptr, false);
  return wert.is_discarded() ? nlohmann::json(antwort.koerper) : wert;
}

}  // namespace erfassung_test
