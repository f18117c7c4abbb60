/*
 * Puts a veranstaltung.json in place, by hand or through speichere_einstellungen, and checks what
 * lade_einstellungen and lade_veranstaltung make of it. The fixture first has the active event
 * restored in a temporary folder with an adjustable clock, and keeps the paths which the tests
 * then overwrite. Raw text goes in through schreibe, so defaults and broken input can be tried
 * apart from saving. The date functions at the end are tested without a fixture, from plain text
 * alone.
 */
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "test_hilfen.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;

class Einstellungen : public kadu_test::TempOrdner {
 protected:
  // The base class comes first because ordner() is used right after it. The id of the restored
  // event then leads to both the paths and the JSON file, so later steps need the earlier ones.
  // Since uhr_ is declared before ablage_, it is destroyed after it.
  void SetUp() override {
    TempOrdner::SetUp();
    ablage_ = erstelle_datenablage(ordner(), "", uhr_.uhr());
    auto id = stelle_aktive_veranstaltung_her(ablage_);
    ASSERT_TRUE(id);
    id_ = *id;
    pfade_ = *veranstaltungs_pfade(ablage_, id_);
    datei_ = ordner() / "veranstaltungen" / *id / "veranstaltung.json";
  }
  const Datenablage& ablage() const { return ablage_; }
  const VeranstaltungsPfade& pfade() const { return pfade_; }
  const fs::path& datei() const { return datei_; }
  VeranstaltungsEinstellungen lade() const { return lade_einstellungen(ablage_, pfade_); }
  // Das Wettkampfjahr, wie die Veranstaltung es beim Laden bestimmt.
  std::int64_t jahr() const {
    // Goes through lade_veranstaltung, not lade(), because the settings hold the year only as text
    // while the event holds the derived number. A failed load is recorded as a test failure and
    // gives 0, so the caller can carry on.
    auto v = lade_veranstaltung(ablage_, id_);
    EXPECT_TRUE(v) << v.error().text();
    return v ? v->wettkampfjahr : 0;
  }

 private:
  kadu_test::StellbareUhr uhr_;
  Datenablage ablage_;
  std::string id_;
  VeranstaltungsPfade pfade_;
  fs::path datei_;
};

TEST_F(Einstellungen, FehlendeSchluesselNehmenDieVorgaben) {
  // Three rules in one file: the name is trimmed, the unknown key is dropped, and missing keys
  // take their defaults. The default of wettkampfjahr is the empty text, not a year.
  schreibe(datei(), R"({"veranstaltungsname": " Herbst ", "unbekannt": 1})");
  EXPECT_EQ(json_kompakt(einstellungen_als_json(lade())),
            R"({"veranstaltungsname":"Herbst","veranstalter":"Velmar für Sport","datum":"27.06.2026",)"
            R"("veranstaltungstyp":"Almsportfest","wertungssystem":"wettkampf","vergleichsgruppe":"klasse",)"
            R"("wettkampfjahr":"","sprint_messgenauigkeit":"zehntel"})");
  // Text that is no JSON does not make loading fail; the default name shows up instead.
  schreibe(datei(), "kaputt");
  EXPECT_EQ(lade().veranstaltungsname, "Almsportfest 2026");

  struct Fall {
    // Raw JSON including its quotes, so that null can be stored as a JSON null and not as the
    // word.
    const char* gespeichert;
    const char* gelesen;
  };
  // The value is trimmed but compared with its case: " hundertstel " is recognised, "Hundertstel"
  // falls back to "zehntel", as null does.
  for (const Fall fall : {Fall{R"("Hundertstel")", "zehntel"}, Fall{R"(" hundertstel ")", "hundertstel"},
                          Fall{"null", "zehntel"}, Fall{R"("zehntel")", "zehntel"}}) {
    SCOPED_TRACE(fall.gespeichert);
    schreibe(datei(), std::string(R"({"sprint_messgenauigkeit": )") + fall.gespeichert + "}");
    EXPECT_EQ(lade().sprint_messgenauigkeit, fall.gelesen);
  }
}

TEST_F(Einstellungen, SpeichernSchreibtGenauDieAchtSchluessel) {
  schreibe(datei(), R"({"fremd": true, "wettkampfjahr": 2024, "veranstalter": "Schule", "wertungssystem": "wettbewerb"})");
  // The first pair of a repeated key wins, so "hundertstel" stays, and "andere" is not written.
  // Keys that were not sent keep what the file held, hence "Schule" and the number 2024. If the
  // file lacks them too, they become empty, except vergleichsgruppe, which becomes "klasse".
  const std::vector<Formularwert> werte{
      {"sprint_messgenauigkeit", "hundertstel"}, {"sprint_messgenauigkeit", "zehntel"}, {"datum", " 01.07.2026 "},
      {"andere", "x"}};
  ASSERT_TRUE(speichere_einstellungen(pfade(), werte));
  EXPECT_EQ(lies(datei()),
            "{\n"
            "  \"veranstaltungsname\": \"\",\n"
            "  \"veranstalter\": \"Schule\",\n"
            "  \"datum\": \" 01.07.2026 \",\n"
            "  \"veranstaltungstyp\": \"\",\n"
            "  \"wertungssystem\": \"wettbewerb\",\n"
            "  \"vergleichsgruppe\": \"klasse\",\n"
            "  \"wettkampfjahr\": 2024,\n"
            "  \"sprint_messgenauigkeit\": \"hundertstel\"\n"
            "}");
  const auto e = lade();
  EXPECT_EQ(e.veranstaltungsname, "");  // gespeichert leer, nicht die Vorgabe
  // Spaces are saved as sent and removed only on reading, so file and loaded value differ here.
  EXPECT_EQ(e.datum, "01.07.2026");
  // The JSON number 2024 is read as text; jahr() turns it back into a number.
  EXPECT_EQ(e.wettkampfjahr, "2024");
  EXPECT_EQ(jahr(), 2024);
}

TEST_F(Einstellungen, Wettkampfjahr) {
  struct Fall {
    const char* jahr;
    const char* datum;
    std::int64_t erwartet;
  };
  // A whole number in wettkampfjahr wins, even a negative one with spaces around it. Otherwise the
  // year of the date counts, so "abc" with 03.07.2025 gives 2025. If the date cannot be read
  // either, as with "3.7.2025", the current year 2026 is used.
  const Fall faelle[] = {
      {"2023", "03.07.2025", 2023},
      {"abc", "03.07.2025", 2025},
      {"", "2025-07-03", 2025},
      {"", "3.7.2025", 2026},
      {"", "\u0660\u0663.\u0660\u0667.\u0662\u0660\u0662\u0664", 2024},  // arabisch-indische Ziffern
      // Adlam-Ziffern sind Unicode-Ziffern, aber keine bekannten: das laufende Jahr, nicht 0.
      {"", "03.07.\U0001E952\U0001E950\U0001E952\U0001E954", 2026},
      {" -5 ", "", -5},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.datum);
    // Both keys are sent in each case, because a key left out would keep the value of the case
    // before.
    const std::vector<Formularwert> werte{{"wettkampfjahr", fall.jahr}, {"datum", fall.datum}};
    ASSERT_TRUE(speichere_einstellungen(pfade(), werte));
    EXPECT_EQ(jahr(), fall.erwartet);
  }
}

TEST(Datum, LiesDatumUndDeutschesDatum) {
  using namespace std::chrono;
  struct Fall {
    const char* text;
    std::optional<year_month_day> datum;
  };
  // Day and month need two digits, and the day must exist: 29 February passes in 2024 but not in
  // 2023. Year 0 is refused, year 1 accepted. Whitespace around the date is ignored, any other
  // trailing character is not.
  const Fall faelle[] = {
      {"2024-02-29", 2024y / 2 / 29},
      {"2023-02-29", std::nullopt},
      {"31.04.2025", std::nullopt},
      {"00.01.2025", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"0001-01-01", 1y / 1 / 1},
      {" 03.07.2025\n", 2025y / 7 / 3},
      {"\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0661", 2024y / 5 / 1},
      {"3.7.2025", std::nullopt},
      {"2025-7-03", std::nullopt},
      {"2025-07-03x", std::nullopt},
      {"2025/07/03", std::nullopt},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.text);
    EXPECT_EQ(lies_datum(fall.text), fall.datum);
  }
  EXPECT_EQ(deutsches_datum_text("2025-07-03"), "03.07.2025");
  EXPECT_EQ(deutsches_datum_text("03.07.2025"), "03.07.2025");
  EXPECT_EQ(deutsches_datum_text("0001-02-03"), "03.02.0001");
  // Text that is no date comes back untouched, with its spaces, whereas iso_datum_text below gives
  // an empty text for it.
  EXPECT_EQ(deutsches_datum_text(" morgen "), " morgen ");
  EXPECT_EQ(deutsches_datum_text(std::nullopt), "");
  // Fuer das Datumsfeld des Browsers: nur die ISO-Form, sonst leer.
  EXPECT_EQ(iso_datum_text("16.12.2026"), "2026-12-16");
  EXPECT_EQ(iso_datum_text(" 2026-12-16 "), "2026-12-16");
  EXPECT_EQ(iso_datum_text("03.02.0001"), "0001-02-03");
  EXPECT_EQ(iso_datum_text("31.04.2025"), "");
  EXPECT_EQ(iso_datum_text(std::nullopt), "");
}

}  // namespace
}  // namespace kadu_daten
