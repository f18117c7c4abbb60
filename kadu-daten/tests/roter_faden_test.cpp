/*
 * Checks how times are stamped into roter_faden.json, a JSON file in an event's own folder. The
 * fixture builds a data store on an adjustable clock, looks up the active event once and keeps it,
 * and the stamping calls work on that kept event. The tests change the file, the clock or the
 * active event in between and compare the resulting text, so key order counts as well as values.
 */
#include "kadu-daten/ordner/roter_faden.hpp"

#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "test_hilfen.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;

// Stamps take their time from uhr, so moving the clock changes later ones; until then they read
// 2026-06-27T09:05:03. The ASSERTs in SetUp stop it before an empty id or event is dereferenced.
class RoterFaden : public kadu_test::TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    ablage_ = erstelle_datenablage(ordner(), "", uhr.uhr());
    auto id = stelle_aktive_veranstaltung_her(ablage_);
    ASSERT_TRUE(id);
    auto v = lade_veranstaltung(ablage_, *id);
    ASSERT_TRUE(v);
    veranstaltung_ = std::move(*v);
    datei_ = ordner() / "veranstaltungen" / *id / "roter_faden.json";
  }
  const Datenablage& ablage() const { return ablage_; }
  // Die Veranstaltung, wie eine Anfrage sie beim Start bestimmt.
  const Veranstaltung& v() const { return veranstaltung_; }
  const fs::path& datei() const { return datei_; }
  kadu_test::StellbareUhr uhr;

 private:
  Datenablage ablage_;
  Veranstaltung veranstaltung_;
  fs::path datei_;
};

TEST(IsoZeit, BruchteilErstAbEinerMikrosekunde) {
  using namespace std::chrono;
  EXPECT_EQ(iso_zeit_text(kadu_test::zeit(2025, 6, 27, 9, 5, 3)), "2025-06-27T09:05:03");
  // 999 ns hold no whole microsecond, so the fraction is dropped entirely and not written as
  // .000000.
  EXPECT_EQ(iso_zeit_text(kadu_test::zeit(2025, 6, 27, 9, 5, 3, nanoseconds(999))), "2025-06-27T09:05:03");
  EXPECT_EQ(iso_zeit_text(kadu_test::zeit(2025, 6, 27, 9, 5, 3, milliseconds(250))), "2025-06-27T09:05:03.250000");
  // 1999 ns are cut to 1 microsecond, not rounded to 2.
  EXPECT_EQ(iso_zeit_text(kadu_test::zeit(2025, 6, 27, 9, 5, 3, nanoseconds(1999))), "2025-06-27T09:05:03.000001");
}

TEST_F(RoterFaden, StempelBehaltenReihenfolgeUndUnbekanntes) {
  EXPECT_EQ(lies_roter_faden(v()), JsonWert::object());
  schreibe(datei(), R"({"aktiv": false, "fremd": [1]})");
  ASSERT_TRUE(setze_roter_faden_zeitpunkt(ablage(), v(), "bericht_erstellt_am"));
  uhr.stelle(kadu_test::zeit(2026, 6, 28, 10, 0, 0, std::chrono::milliseconds(250)));
  ASSERT_TRUE(setze_roter_faden_zeitpunkt(ablage(), v(), "veranstaltung_konfiguriert_am"));
  // Stamping the same key again replaces 09:05:03 with the new time but leaves the key in its
  // place, ahead of veranstaltung_konfiguriert_am.
  ASSERT_TRUE(setze_roter_faden_zeitpunkt(ablage(), v(), "bericht_erstellt_am"));
  EXPECT_EQ(lies(datei()),
            "{\n"
            "  \"aktiv\": false,\n"
            "  \"fremd\": [\n"
            "    1\n"
            "  ],\n"
            "  \"bericht_erstellt_am\": \"2026-06-28T10:00:00.250000\",\n"
            "  \"veranstaltung_konfiguriert_am\": \"2026-06-28T10:00:00.250000\"\n"
            "}");
  EXPECT_EQ(json_kompakt(lies_roter_faden(v())).substr(0, 14), R"({"aktiv":false)");
}

TEST_F(RoterFaden, UrkundenUndSicherung) {
  // A text where an object belongs is replaced by an object; the second certificate then joins the
  // first.
  schreibe(datei(), R"({"urkunden_gedruckt": "ja"})");
  ASSERT_TRUE(merke_urkunden_gedruckt(ablage(), v(), "ehrenurkunde"));
  ASSERT_TRUE(merke_urkunden_gedruckt(ablage(), v(), "siegerurkunde"));
  EXPECT_EQ(json_kompakt(lies_roter_faden(v())),
            R"({"urkunden_gedruckt":{"ehrenurkunde":"2026-06-27T09:05:03","siegerurkunde":"2026-06-27T09:05:03"}})");

  // Nur die aktive Veranstaltung wird als gesichert gestempelt.
  const std::vector<Formularwert> werte{{"veranstaltungsname", "Andere"}};
  ASSERT_TRUE(lege_veranstaltung_an(ablage(), werte, Aktivierung::Nein));
  // The call succeeds although it writes nothing: "andere" exists but was not activated.
  ASSERT_TRUE(merke_sicherung_erstellt(ablage(), v(), "andere"));
  EXPECT_FALSE(fs::exists(ordner() / "veranstaltungen" / "andere" / "roter_faden.json"));
  EXPECT_FALSE(lies_roter_faden(v()).contains("backup_erstellt_am"));
  ASSERT_TRUE(merke_sicherung_erstellt(ablage(), v(), "almsportfest-2026"));
  EXPECT_EQ((lies_roter_faden(v()))["backup_erstellt_am"], "2026-06-27T09:05:03");

  // Content that is not JSON counts as empty, so the next stamp starts a new object.
  schreibe(datei(), "kaputt");
  ASSERT_TRUE(setze_roter_faden_zeitpunkt(ablage(), v(), "x"));
  EXPECT_EQ(json_kompakt(lies_roter_faden(v())), R"({"x":"2026-06-27T09:05:03"})");
}

TEST_F(RoterFaden, StempelGehtInDieBeimLesenAktiveVeranstaltung) {
  // Die Aenderung selbst wechselt die aktive Veranstaltung: geschrieben wird trotzdem
  // in den Eintrag, der gelesen wurde.
  const std::vector<Formularwert> werte{{"veranstaltungsname", "Andere"}};
  ASSERT_TRUE(lege_veranstaltung_an(ablage(), werte, Aktivierung::Nein));
  ASSERT_TRUE(aendere_roter_faden(v(), [&](JsonWert& eintrag) {
    // An ASSERT returns only from the lambda, which must therefore return void.
    ASSERT_TRUE(aktiviere_veranstaltung(ablage(), "andere"));
    eintrag["aktiv"] = true;
  }));
  EXPECT_EQ(lies(datei()), "{\n  \"aktiv\": true\n}");
  EXPECT_FALSE(fs::exists(ordner() / "veranstaltungen" / "andere" / "roter_faden.json"));
}

TEST_F(RoterFaden, SchreibfehlerWirdGemeldet) {
  // A non-empty directory under the file's name cannot be replaced by a file, so writing fails
  // even with full access rights.
  fs::create_directory(datei());
  schreibe(datei() / "drin", "");
  auto e = setze_roter_faden_zeitpunkt(ablage(), v(), "bericht_erstellt_am");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().art(), DatenFehlerArt::Datei);
}

}  // namespace
}  // namespace kadu_daten
