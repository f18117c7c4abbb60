#pragma once

#include "kadu-daten/datenbank.hpp"
#include "kadu-daten/schema.hpp"
#include "kadu-daten/verbindung.hpp"

#include "test_hilfen.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kadu_test {

inline const std::string SchluesselA(64, 'a');
inline const std::string SchluesselB = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// Ein temporaerer Ordner mit einer frisch migrierten Datenbank "kadu.db" unter SchluesselA.
class MitDatenbank : public TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    pfad_ = ordner() / "kadu.db";
    auto verbindung = kadu_daten::oeffne_datenbank(pfad_, SchluesselA);
    ASSERT_TRUE(verbindung) << verbindung.error().text();
    ASSERT_TRUE(kadu_daten::migriere_schema(*verbindung, kadu_daten::ohne_fortschritt));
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
