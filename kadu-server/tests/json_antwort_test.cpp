/*
 * Checks the exact bytes that json_antwort puts into a response body: indented objects and arrays,
 * keys sorted by byte, pure ASCII text and one closing line break. The first test also compares
 * status and header. The others go through text(), which builds a response with status 200 and
 * hands back its body without that line break.
 */
#include "kadu-server/antwort.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Der Koerper ohne sein Zeilenende.
std::string text(const nlohmann::json& wert) {
  // pop_back drops one character unseen, so this relies on the body ending in a line break; the
  // first test compares that ending directly.
  std::string koerper(kadu_server::json_antwort(200, wert).koerper.daten());
  koerper.pop_back();
  return koerper;
}

TEST(JsonAntwort, SchreibtDieFesteByteform) {
  nlohmann::json wert = {{"b", {1, 2.5}}, {"a", "M\xC3\xBCller/\xC3\x9F\n"}};
  auto antwort = kadu_server::json_antwort(200, wert);
  EXPECT_EQ(antwort.status, 200u);
  ASSERT_EQ(antwort.kopfzeilen.size(), 1u);
  EXPECT_EQ(antwort.kopfzeilen[0].name, "content-type");
  EXPECT_EQ(antwort.kopfzeilen[0].wert, "application/json");
  EXPECT_EQ(antwort.koerper.daten(),
            "{\n  \"a\": \"M\\u00fcller/\\u00df\\n\",\n  \"b\": [\n    1,\n    2.5\n  ]\n}\n");

  EXPECT_EQ(text({{"a", nlohmann::json::array()}, {"b", nlohmann::json::object()}}), "{\n  \"a\": [],\n  \"b\": {}\n}");
  EXPECT_EQ(kadu_server::json_antwort(404, "x").koerper.daten(), "\"x\"\n");
  EXPECT_EQ(text({{"fehler", "Nicht gefunden"}, {"ok", false}, {"n", nullptr}}),
            "{\n  \"fehler\": \"Nicht gefunden\",\n  \"n\": null,\n  \"ok\": false\n}");
}

TEST(JsonAntwort, SortiertSchluesselNachBytes) {
  // ordered_json keeps insertion order, while parsing its dump into a plain json sorts by key.
  // Byte order gives B (0x42), a (0x61), aa, then the two-byte letter starting with 0xC3.
  nlohmann::ordered_json geordnet = {{"\xC3\x84", 1}, {"aa", 2}, {"a", 3}, {"B", 4}};
  EXPECT_EQ(text(nlohmann::json::parse(geordnet.dump())),
            "{\n  \"B\": 4,\n  \"a\": 3,\n  \"aa\": 2,\n  \"\\u00c4\": 1\n}");
}

TEST(JsonAntwort, MaskiertAllesAusserdruckbaremAscii) {
  // The four-byte character U+1F600 lies beyond 16 bits and becomes the surrogate pair d83d, de00.
  // Slash and space stay as they are.
  EXPECT_EQ(text("\x7F\x1B/\"\\\b\t\f\r \xF0\x9F\x98\x80"),
            "\"\\u007f\\u001b/\\\"\\\\\\b\\t\\f\\r \\ud83d\\ude00\"");
  // Ungueltiges UTF-8 wird zum Ersatzzeichen.
  EXPECT_EQ(text("a\xFF"), "\"a\\ufffd\"");
}

TEST(JsonAntwort, SchreibtZahlen) {
  struct Fall {
    nlohmann::json wert;
    std::string text;
  };
  // Positional notation holds from 0.00001 up to 1e15; 0.000001 and 1e16 switch to an exponent.
  // Whole doubles keep ".0", integers do not, and NaN and infinity become null.
  const Fall faelle[] = {
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {2.5e20, "2.5e+20"},
      {0.001234, "0.001234"},
      {123.456, "123.456"},
      {100.0, "100.0"},
      {3.0, "3.0"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-12.5, "-12.5"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(text(f.wert), f.text);
  }
}

}  // namespace
