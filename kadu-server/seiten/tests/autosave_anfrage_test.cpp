/*
 * Checks how the JSON body of an autosave request is turned into typed input. The tables feed one
 * body per row to lies_autosave_anfrage and compare the field that was read together with
 * werte_lesbar. The two results are independent: a field can come back empty while the request
 * stays readable, and an unreadable field leaves the others as they were read.
 */
#include "kadu-server/seiten/gemeinsam.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kadu_server::seiten {
namespace {

TEST(AutosaveAnfrage, IdsUndWerteAusDemJson) {
  // Eine Zahl, die keine ganze ist, oder ein Wahrheitswert naennte eine andere Teilnahme:
  // die Anfrage ist ungueltig (400), wie bei Teilnehmer und Disziplin.
  struct Fall {
    std::string json;
    std::optional<std::int64_t> id;
    // Readable is the default, so the rows spell out just the exceptions.
    bool lesbar = true;
  };
  // The type decides, not the content: the number 893.5 makes the request invalid, while the text
  // "893.5" merely names no Teilnahme. A number above the 64-bit signed range is clamped to its
  // maximum. An unreadable schueler_id or disziplin_id leaves the teilnahme_id at 1.
  const Fall faelle[] = {
      {R"({"teilnahme_id": " 42 "})", 42},
      {R"({"teilnahme_id": "17"})", 17},
      {R"({"teilnahme_id": 893})", 893},
      {R"({"teilnahme_id": 18446744073709551615})", std::numeric_limits<std::int64_t>::max()},
      {R"({"teilnahme_id": 893.5})", std::nullopt, false},
      {R"({"teilnahme_id": 893.0})", std::nullopt, false},
      {R"({"teilnahme_id": -42.9})", std::nullopt, false},
      {R"({"teilnahme_id": 1e300})", std::nullopt, false},
      {R"({"teilnahme_id": true})", std::nullopt, false},
      {R"({"teilnahme_id": null})", std::nullopt},
      {R"({"teilnahme_id": "abc"})", std::nullopt},
      {R"({"teilnahme_id": "893.5"})", std::nullopt},
      {R"({"teilnahme_id": [1]})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"teilnahme_id": 1, "schueler_id": 7.5})", 1, false},
      {R"({"teilnahme_id": 1, "disziplin_id": 2.0})", 1, false},
      {R"({"teilnahme_id": 1, "schueler_id": false})", 1, false},
      {R"({"teilnahme_id": 1, "schueler_id": "7", "disziplin_id": 2})", 1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.json);
    const auto anfrage = lies_autosave_anfrage(nlohmann::json::parse(f.json));
    EXPECT_EQ(anfrage.eingabe.teilnahme_id, f.id);
    EXPECT_EQ(anfrage.werte_lesbar, f.lesbar);
  }

  // An event id sent as a number arrives as the text "12", and the unknown key "x" does no harm.
  const auto voll = lies_autosave_anfrage(
      nlohmann::json::parse(R"({"wert": "12,34", "messmethode": "manuell", "veranstaltungs_id": 12, "x": 1})"));
  EXPECT_EQ(voll.eingabe.wert, "12,34");
  EXPECT_EQ(voll.eingabe.messmethode, "manuell");
  EXPECT_EQ(voll.veranstaltungs_id, "12");
  EXPECT_TRUE(voll.werte_lesbar);
  const auto nichts = lies_autosave_anfrage(nlohmann::json::parse(R"({"wert": null, "veranstaltungs_id": null})"));
  EXPECT_EQ(nichts.eingabe.wert, std::nullopt);
  EXPECT_EQ(nichts.veranstaltungs_id, std::nullopt);
  EXPECT_TRUE(nichts.werte_lesbar);
  // A number as wert is refused and not converted, because the input is expected as typed text.
  EXPECT_FALSE(lies_autosave_anfrage(nlohmann::json::parse(R"({"wert": 12.5})")).werte_lesbar);
  EXPECT_FALSE(lies_autosave_anfrage(nlohmann::json::parse(R"({"messmethode": true})")).werte_lesbar);
}

// Die Aenderungsmarke: eine Ganzzahl oder der Text einer; null oder fehlend heisst
// ohne Marke; alles andere macht die Anfrage ungueltig.
TEST(AutosaveAnfrage, Aenderungsmarke) {
  struct Fall {
    std::string json;
    std::optional<std::int64_t> marke;
    bool lesbar;
  };
  // The mark is stricter than the teilnahme_id: "zwei" and [1] make the request invalid here,
  // where the id would just be empty.
  const Fall faelle[] = {
      {R"({"aenderung": 7})", 7, true},
      {R"({"aenderung": 0})", 0, true},
      {R"({"aenderung": " 12 "})", 12, true},
      {R"({"aenderung": null})", std::nullopt, true},
      {R"({})", std::nullopt, true},
      {R"({"aenderung": 1.5})", std::nullopt, false},
      {R"({"aenderung": true})", std::nullopt, false},
      {R"({"aenderung": "zwei"})", std::nullopt, false},
      {R"({"aenderung": [1]})", std::nullopt, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.json);
    const auto anfrage = lies_autosave_anfrage(nlohmann::json::parse(f.json));
    EXPECT_EQ(anfrage.eingabe.aenderung, f.marke);
    EXPECT_EQ(anfrage.werte_lesbar, f.lesbar);
  }
}

}  // namespace
}  // namespace kadu_server::seiten
