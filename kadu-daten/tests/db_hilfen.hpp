#pragma once

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"
#include "testhilfen/datenbank.hpp"

#include "test_hilfen.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kadu_test {

using testhilfen::SchluesselA;
using testhilfen::SchluesselB;

// Die aktive Veranstaltung der Ablage, wie der Start sie herstellt (ohne eine die erste
// mit den Vorgaben), jetzt gelesen.
inline kadu_daten::Veranstaltung veranstaltung_wie_beim_start(const kadu_daten::Datenablage& ablage) {
  auto id = kadu_daten::stelle_aktive_veranstaltung_her(ablage);
  EXPECT_TRUE(id) << (id ? "" : id.error().text());
  auto v = kadu_daten::lade_veranstaltung(ablage, id.value_or(""));
  EXPECT_TRUE(v) << (v ? "" : v.error().text());
  return v.value_or(kadu_daten::Veranstaltung{});
}

// Ein temporaerer Ordner mit einer frisch migrierten Datenbank "kadu.db" unter SchluesselA.
class MitDatenbank : public TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    pfad_ = ordner() / "kadu.db";
    auto verbindung = testhilfen::migrierte_datenbank(pfad_, SchluesselA);
    ASSERT_TRUE(verbindung) << verbindung.error().text();
    db_.emplace(std::move(*verbindung));
  }
  void TearDown() override {
    db_.reset();
    TempOrdner::TearDown();
  }
  kadu_daten::Verbindung& db() { return *db_; }
  const std::filesystem::path& pfad() const { return pfad_; }
  // Rohes SQL fuer Testdaten; ein Fehler bricht den Test ab.
  void sql(std::string_view text) {
    auto lauf = db().fuehre_aus(text);
    ASSERT_TRUE(lauf) << text << ": " << lauf.error().text();
  }
  std::int64_t zahl(std::string_view abfrage) {
    auto wert = kadu_daten::frage_ganzzahl(db(), abfrage);
    EXPECT_TRUE(wert) << abfrage << ": " << (wert ? "" : wert.error().text());
    return wert.value_or(-1);
  }

 private:
  std::filesystem::path pfad_;
  std::optional<kadu_daten::Verbindung> db_;
};

}  // namespace kadu_test
