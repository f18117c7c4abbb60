/*
 * Tests the state behind the preview: a version number, a type and an optional layout. Each change
 * returns the new version, and lesen returns all three values together. The first test goes
 * through the changes one after the other, the second lets several threads change the same object
 * and compares the versions they were given.
 */
#include "kadu-server/vorschauzustand.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using kadu_daten::JsonWert;
using kadu_server::Vorschauzustand;

TEST(Vorschauzustand, JedeAenderungHebtDieVersionUmEinsUndDerTypBleibt) {
  Vorschauzustand vorschau;
  const auto frisch = vorschau.lesen();
  EXPECT_EQ(frisch.version, 0u);
  EXPECT_EQ(frisch.typ, "");
  EXPECT_EQ(frisch.layout, nullptr);

  EXPECT_EQ(vorschau.bild_geaendert(), 1u);
  EXPECT_EQ(vorschau.bild_geaendert(), 2u);
  EXPECT_EQ(vorschau.layout_melden(JsonWert{{"sieger", {{"seite", 1}}}}, "sieger"), 3u);
  auto stand = vorschau.lesen();
  EXPECT_EQ(stand.version, 3u);
  EXPECT_EQ(stand.typ, "sieger");
  ASSERT_NE(stand.layout, nullptr);
  EXPECT_EQ(stand.layout->dump(), R"({"sieger":{"seite":1}})");

  // Ein unbekannter oder leerer Typ ersetzt nur das Layout.
  EXPECT_EQ(vorschau.layout_melden(JsonWert::object(), "urkunde"), 4u);
  EXPECT_EQ(vorschau.layout_melden(JsonWert::object(), ""), 5u);
  EXPECT_EQ(vorschau.lesen().typ, "sieger");
  EXPECT_EQ(*vorschau.lesen().layout, JsonWert::object());

  // Zuruecksetzen verwirft das Layout, der Typ bleibt; eine gelesene Kopie bleibt, wie sie war.
  EXPECT_EQ(vorschau.zuruecksetzen(), 6u);
  stand = vorschau.lesen();
  EXPECT_EQ(stand.version, 6u);
  EXPECT_EQ(stand.typ, "sieger");
  EXPECT_EQ(stand.layout, nullptr);
}

TEST(Vorschauzustand, GleichzeitigeAenderungenZaehlenJedeGenauEinmal) {
  Vorschauzustand vorschau;
  constexpr int Threads = 8;
  constexpr int JeThread = 500;
  // Each thread writes only to its own inner vector, and the outer one is not resized while they
  // run, so no lock is needed.
  std::vector<std::vector<std::uint64_t>> versionen(Threads);
  {
    // A jthread joins when it is destroyed. The end of this block therefore waits for all threads
    // before the versions are read.
    std::vector<std::jthread> laeufer;
    for (int t = 0; t < Threads; ++t) {
      laeufer.emplace_back([&vorschau, &versionen, t] {
        for (int i = 0; i < JeThread; ++i) {
          // Adding t shifts the sequence, so neighbouring threads start with different calls:
          // thread 0 with bild_geaendert, thread 1 with zuruecksetzen.
          switch ((t + i) % 3) {
            case 0:
              versionen[t].push_back(vorschau.bild_geaendert());
              break;
            case 1:
              versionen[t].push_back(vorschau.zuruecksetzen());
              break;
            default:
              versionen[t].push_back(vorschau.layout_melden(JsonWert{{"i", i}}, "ehren"));
              break;
          }
        }
      });
    }
  }
  std::vector<std::uint64_t> alle;
  for (const auto& v : versionen) alle.insert(alle.end(), v.begin(), v.end());
  std::sort(alle.begin(), alle.end());
  ASSERT_EQ(alle.size(), std::size_t{Threads * JeThread});
  // After sorting, the 4000 versions must read 1, 2, 3 and so on. A lost update would show up as a
  // duplicate.
  for (std::size_t i = 0; i < alle.size(); ++i) ASSERT_EQ(alle[i], i + 1) << "jede Version genau einmal vergeben";
  EXPECT_EQ(vorschau.lesen().version, std::uint64_t{Threads * JeThread});
  EXPECT_EQ(vorschau.lesen().typ, "ehren");
}

}  // namespace
