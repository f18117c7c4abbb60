/*
 * Compares the two embedded Regelwerke with tables written out in this file. Each discipline is
 * looked at twice: in the typed form that the loader produces, and in the raw ordered JSON, which
 * still shows number format, null values and the order of the keys. The tables must follow the
 * order of the embedded text, because the rows are matched by index and the key is checked
 * afterwards. Fields that follow from others, such as direction, mask or weight, are derived in
 * the tests instead of being listed. Further tests cover the lookup of single limits and the first
 * access from several threads.
 */
#include "kadu-kern/regelwerke/eingebettet.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Die eingebetteten Regelwerke Zeile fuer Zeile gegen eigene Tabellen. Die Zahlen
// stehen hier als Text, so wie das Regelwerk sie schreiben muss (180.0 mit
// Nachkommastelle, 638 ohne); verglichen wird mit der ungetypten Sicht.
namespace kadu_kern {
namespace {

// Short names for the input masks that pruefe_maske spells out: M1 and M2 are decimals with one or
// two places, M0 is a whole number and MT is minutes and seconds.
enum class Maske { M1, M2, M0, MT };

// The rows are filled by position. Neighbouring fields of the same type, such as ak_von and ak_bis
// or the two limits, can be swapped without any complaint from the compiler, so take care when
// adding a column.
struct WettkampfZeile {
  const char* config_key;
  const char* name;
  Kategorie kategorie;
  std::optional<std::string_view> kennwert;
  // Each row stands for one sex, and the test expects a list with exactly this one entry. A
  // discipline open to both therefore has two rows with different keys.
  Geschlecht geschlecht;
  std::int64_t ak_von;
  std::int64_t ak_bis;
  const char* einheit;
  const char* anzeige_einheit;
  std::uint32_t nachkommastellen;
  // Limits are text because "180.0" and "180" are equal as numbers but not as JSON text, and
  // pruefe_schranke compares both forms.
  const char* plausibel_min;
  const char* plausibel_max;
  Maske maske;
  const char* mt_beispiel;  // Beispielzeit im Hinweis der Maske MM:SS
  const char* hinweis;      // Kennung H1 bis H7
};

// The ages in a key are not the ages that apply: sprint_50m_w_9_12 runs from 8 to 13, and
// sprint_75m_w_13_14 from 13 to 15. The columns are the reference here, so ak_von and ak_bis must
// not be derived from the key as they are for the other table. mt_beispiel is nullptr wherever the
// mask is not MT.
const WettkampfZeile WettkampfTabelle[] = {
    {"sprint_50m_w_9_12", "Sprint", Kategorie::sprint, "50m", Geschlecht::weiblich, 8, 13, "sekunden", "s", 1, "7.8", "18.2", Maske::M1, nullptr, "H1"},
    {"sprint_75m_w_13_14", "Sprint", Kategorie::sprint, "75m", Geschlecht::weiblich, 13, 15, "sekunden", "s", 1, "9.2", "22.8", Maske::M1, nullptr, "H1"},
    {"sprint_100m_w_15_99", "Sprint", Kategorie::sprint, "100m", Geschlecht::weiblich, 15, 99, "sekunden", "s", 1, "10.8", "27.2", Maske::M1, nullptr, "H1"},
    {"schlagballwurf_80g_w_9_11", "Schlagballwurf", Kategorie::wurf, "80g", Geschlecht::weiblich, 8, 13, "meter", "m", 1, "8.9", "44.1", Maske::M1, nullptr, "H2"},
    {"ballwurf_200g_w_12_99", "Ballwurf", Kategorie::wurf, "200g", Geschlecht::weiblich, 14, 18, "meter", "m", 1, "11.9", "53.1", Maske::M1, nullptr, "H2"},
    {"weitsprung_w_9_99", "Weitsprung", Kategorie::sprung, std::nullopt, Geschlecht::weiblich, 8, 99, "meter", "m", 2, "1.75", "6.25", Maske::M2, nullptr, "H3"},
    {"ausdauer_800m_w_9_99", "Ausdauerlauf", Kategorie::ausdauer, "800m", Geschlecht::weiblich, 8, 99, "sekunden", "min", 0, "180.0", "540.0", Maske::MT, "4:23", "H4"},
    {"sprint_50m_m_9_12", "Sprint", Kategorie::sprint, "50m", Geschlecht::maennlich, 8, 13, "sekunden", "s", 1, "7.8", "18.2", Maske::M1, nullptr, "H1"},
    {"sprint_75m_m_13_14", "Sprint", Kategorie::sprint, "75m", Geschlecht::maennlich, 13, 15, "sekunden", "s", 1, "9.2", "22.8", Maske::M1, nullptr, "H1"},
    {"sprint_100m_m_15_99", "Sprint", Kategorie::sprint, "100m", Geschlecht::maennlich, 15, 99, "sekunden", "s", 1, "10.8", "27.2", Maske::M1, nullptr, "H1"},
    {"schlagballwurf_80g_m_9_10", "Schlagballwurf", Kategorie::wurf, "80g", Geschlecht::maennlich, 8, 11, "meter", "m", 1, "8.9", "44.1", Maske::M1, nullptr, "H2"},
    {"ballwurf_200g_m_11_99", "Ballwurf", Kategorie::wurf, "200g", Geschlecht::maennlich, 11, 18, "meter", "m", 1, "11.9", "53.1", Maske::M1, nullptr, "H2"},
    {"weitsprung_m_9_99", "Weitsprung", Kategorie::sprung, std::nullopt, Geschlecht::maennlich, 8, 99, "meter", "m", 2, "1.88", "7.12", Maske::M2, nullptr, "H3"},
    {"ausdauer_800m_m_10_99", "Ausdauerlauf", Kategorie::ausdauer, "800m", Geschlecht::maennlich, 10, 99, "sekunden", "min", 0, "180.0", "540.0", Maske::MT, "4:23", "H4"},
    {"ausdauer_2000m_w_10_15", "Ausdauerlauf", Kategorie::ausdauer, "2000m", Geschlecht::weiblich, 10, 15, "sekunden", "min", 0, "450.0", "1350.0", Maske::MT, "11:00", "H5"},
    {"ausdauer_3000m_w_16_99", "Ausdauerlauf", Kategorie::ausdauer, "3000m", Geschlecht::weiblich, 16, 99, "sekunden", "min", 0, "675.0", "2025.0", Maske::MT, "16:30", "H6"},
    {"ausdauer_1000m_m_9_99", "Ausdauerlauf", Kategorie::ausdauer, "1000m", Geschlecht::maennlich, 8, 99, "sekunden", "min", 0, "225.0", "675.0", Maske::MT, "5:30", "H7"},
    {"ausdauer_2000m_m_10_13", "Ausdauerlauf", Kategorie::ausdauer, "2000m", Geschlecht::maennlich, 10, 13, "sekunden", "min", 0, "450.0", "1350.0", Maske::MT, "11:00", "H5"},
    {"ausdauer_3000m_m_14_99", "Ausdauerlauf", Kategorie::ausdauer, "3000m", Geschlecht::maennlich, 14, 99, "sekunden", "min", 0, "675.0", "2025.0", Maske::MT, "16:30", "H6"},
    {"kugelstoss_3kg_w_12_17", "Kugelstoß", Kategorie::wurf, "3kg", Geschlecht::weiblich, 12, 17, "meter", "m", 1, "4.9", "22.1", Maske::M1, nullptr, "H2"},
    {"kugelstoss_4kg_w_18_99", "Kugelstoß", Kategorie::wurf, "4kg", Geschlecht::weiblich, 18, 99, "meter", "m", 1, "4.9", "22.1", Maske::M1, nullptr, "H2"},
    {"schleuderball_1kg_w_14_99", "Schleuderball", Kategorie::wurf, "1kg", Geschlecht::weiblich, 14, 99, "meter", "m", 1, "12.6", "70.4", Maske::M1, nullptr, "H2"},
    {"kugelstoss_3kg_m_12_13", "Kugelstoß", Kategorie::wurf, "3kg", Geschlecht::maennlich, 12, 13, "meter", "m", 1, "4.9", "22.1", Maske::M1, nullptr, "H2"},
    {"kugelstoss_4kg_m_14_15", "Kugelstoß", Kategorie::wurf, "4kg", Geschlecht::maennlich, 14, 15, "meter", "m", 1, "4.9", "22.1", Maske::M1, nullptr, "H2"},
    {"kugelstoss_5kg_m_16_17", "Kugelstoß", Kategorie::wurf, "5kg", Geschlecht::maennlich, 16, 17, "meter", "m", 1, "4.9", "22.1", Maske::M1, nullptr, "H2"},
    {"kugelstoss_6kg_m_18_19", "Kugelstoß", Kategorie::wurf, "6kg", Geschlecht::maennlich, 18, 19, "meter", "m", 1, "4.9", "22.1", Maske::M1, nullptr, "H2"},
    {"kugelstoss_7_26kg_m_20_99", "Kugelstoß", Kategorie::wurf, "7,26kg", Geschlecht::maennlich, 20, 99, "meter", "m", 1, "4.9", "22.1", Maske::M1, nullptr, "H2"},
    {"schleuderball_1kg_m_14_99", "Schleuderball", Kategorie::wurf, "1kg", Geschlecht::maennlich, 14, 99, "meter", "m", 1, "12.6", "70.4", Maske::M1, nullptr, "H2"},
    {"hochsprung_w_9_99", "Hochsprung", Kategorie::sprung, std::nullopt, Geschlecht::weiblich, 8, 99, "meter", "m", 2, "0.71", "1.99", Maske::M2, nullptr, "H3"},
    {"hochsprung_m_9_99", "Hochsprung", Kategorie::sprung, std::nullopt, Geschlecht::maennlich, 8, 99, "meter", "m", 2, "0.75", "2.25", Maske::M2, nullptr, "H3"},
};

// Shorter than WettkampfZeile, because the rest follows from rules in the test: the class range
// comes from the key, the display unit and direction from einheit, and the mask from
// nachkommastellen. Both sexes are expected for each row.
struct WettbewerbZeile {
  const char* config_key;
  const char* name;
  Kategorie kategorie;
  std::optional<std::string_view> kennwert;
  const char* einheit;
  std::uint32_t nachkommastellen;
  // The text "null" stands for a JSON null, meaning that no limit is set; a nullptr would not do,
  // since the text is compared with the dumped value.
  const char* plausibel_min;
  const char* plausibel_max;
};

// Sorted by class range, from 1_2 up to 9_10. Names repeat between the ranges, so the key alone
// identifies a row: "Drehwurf" occurs five times, with an upper limit that grows from 35.1 to
// 70.1.
const WettbewerbZeile WettbewerbTabelle[] = {
    {"sprint_30m_klasse_1_2", "Sprint", Kategorie::sprint, "30m", "sekunden", 1, "5.4", "13.6"},
    {"hindernissprint_30m_klasse_1_2", "Hindernissprint", Kategorie::sprint, "30m", "sekunden", 1, "7.5", "22.5"},
    {"wendesprint_hindernisse_slalom_2x15m_klasse_1_2", "Wendesprint mit Hindernissen und Slalomlauf", Kategorie::sprint, "2x15m", "sekunden", 1, "12.0", "36.0"},
    {"kleine_spruenge_klasse_1_2", "Kleine Sprünge", Kategorie::sprung, std::nullopt, "punkte", 0, "null", "null"},
    {"hoch_weitsprung_klasse_1_2", "Hoch-Weitsprung", Kategorie::sprung, std::nullopt, "punkte", 0, "null", "null"},
    {"zielweitsprung_klasse_1_2", "Zielweitsprung", Kategorie::sprung, std::nullopt, "punkte", 0, "null", "null"},
    {"weitsprung_zone_klasse_1_2", "Weitsprung in die Zone", Kategorie::sprung, std::nullopt, "meter", 2, "1.06", "4.44"},
    {"fensterwurf_klasse_1_2", "Fensterwurf", Kategorie::wurf, std::nullopt, "punkte", 0, "null", "null"},
    {"schlagwurf_klasse_1_2", "Schlagwurf", Kategorie::wurf, std::nullopt, "meter", 1, "5.9", "35.1"},
    {"beidarmiger_stoss_klasse_1_2", "Beidarmiger Stoß", Kategorie::wurf, std::nullopt, "meter", 1, "2.3", "13.2"},
    {"drehwurf_klasse_1_2", "Drehwurf", Kategorie::wurf, std::nullopt, "meter", 1, "5.9", "35.1"},
    {"lauf_ueber_10_minuten_klasse_1_2", "Lauf über 10 Minuten", Kategorie::ausdauer, "10min", "meter", 0, "638", "2662"},
    {"biathlon_klasse_1_2", "Biathlon", Kategorie::ausdauer, std::nullopt, "punkte", 0, "null", "null"},
    {"transportlauf_klasse_1_2", "Transportlauf", Kategorie::ausdauer, std::nullopt, "punkte", 0, "null", "null"},
    {"crosslauf_klasse_1_2", "Crosslauf", Kategorie::ausdauer, std::nullopt, "sekunden", 0, "null", "null"},
    {"sprint_40m_klasse_3_4", "Sprint", Kategorie::sprint, "40m", "sekunden", 1, "6.6", "16.4"},
    {"hindernissprint_30_40m_klasse_3_4", "Hindernissprint", Kategorie::sprint, "30-40m", "sekunden", 1, "9.0", "27.0"},
    {"wendesprint_hindernisse_slalom_2x20m_klasse_3_4", "Wendesprint mit Hindernissen und Slalomlauf", Kategorie::sprint, "2x20m", "sekunden", 1, "14.4", "40.6"},
    {"weitsprung_zone_klasse_3_4", "Weitsprung in die Zone", Kategorie::sprung, std::nullopt, "meter", 2, "1.19", "5.31"},
    {"hoch_weitsprung_klasse_3_4", "Hoch-Weitsprung", Kategorie::sprung, std::nullopt, "punkte", 0, "null", "null"},
    {"wechselspruenge_klasse_3_4", "Wechselsprünge", Kategorie::sprung, std::nullopt, "punkte", 0, "null", "null"},
    {"schlagwurf_klasse_3_4", "Schlagwurf", Kategorie::wurf, std::nullopt, "meter", 1, "7.1", "43.9"},
    {"medizinball_stoss_klasse_3_4", "Medizinball-Stoß", Kategorie::wurf, std::nullopt, "meter", 1, "2.3", "13.2"},
    {"drehwurf_klasse_3_4", "Drehwurf", Kategorie::wurf, std::nullopt, "meter", 1, "7.1", "43.9"},
    {"lauf_ueber_15_minuten_klasse_3_4", "Lauf über 15 Minuten", Kategorie::ausdauer, "15min", "meter", 0, "1000", "4000"},
    {"transportlauf_klasse_3_4", "Transportlauf", Kategorie::ausdauer, std::nullopt, "punkte", 0, "null", "null"},
    {"crosslauf_klasse_3_4", "Crosslauf", Kategorie::ausdauer, std::nullopt, "sekunden", 0, "null", "null"},
    {"sprint_50m_klasse_5_6", "Sprint", Kategorie::sprint, "50m", "sekunden", 1, "7.8", "18.2"},
    {"hindernissprint_40_50m_klasse_5_6", "Hindernissprint", Kategorie::sprint, "40-50m", "sekunden", 1, "10.5", "31.5"},
    {"wendesprint_hindernisse_slalom_2x25m_klasse_5_6", "Wendesprint mit Hindernissen und Slalomlauf", Kategorie::sprint, "2x25m", "sekunden", 1, "17.4", "49.6"},
    {"weitsprung_zone_klasse_5_6", "Weitsprung in die Zone", Kategorie::sprung, std::nullopt, "meter", 2, "1.31", "6.19"},
    {"scher_hochsprung_klasse_5_6", "(Scher-) Hochsprung", Kategorie::sprung, std::nullopt, "meter", 2, "0.51", "1.79"},
    {"fuenfsprung_klasse_5_6", "Fünfsprung", Kategorie::sprung, std::nullopt, "meter", 2, "2.75", "13.25"},
    {"stab_weitsprung_klasse_5_6", "Stab-Weitsprung", Kategorie::sprung, std::nullopt, "meter", 2, "1.44", "7.06"},
    {"schlagwurf_klasse_5_6", "Schlagwurf", Kategorie::wurf, std::nullopt, "meter", 1, "8.4", "52.6"},
    {"medizinball_stoss_klasse_5_6", "Medizinball-Stoß", Kategorie::wurf, std::nullopt, "meter", 1, "2.9", "17.6"},
    {"drehwurf_klasse_5_6", "Drehwurf", Kategorie::wurf, std::nullopt, "meter", 1, "8.4", "52.6"},
    {"lauf_ueber_30_minuten_klasse_5_6", "Lauf über 30 Minuten", Kategorie::ausdauer, "30min", "meter", 0, "1875", "7125"},
    {"transportlauf_klasse_5_6", "Transportlauf", Kategorie::ausdauer, std::nullopt, "punkte", 0, "null", "null"},
    {"zeit_schaetzlauf_klasse_5_6", "Zeit-Schätzlauf", Kategorie::ausdauer, std::nullopt, "sekunden", 0, "null", "null"},
    {"crosslauf_klasse_5_6", "Crosslauf", Kategorie::ausdauer, std::nullopt, "sekunden", 0, "null", "null"},
    {"sprint_60m_klasse_7_8", "Sprint", Kategorie::sprint, "60m", "sekunden", 1, "9.1", "21.9"},
    {"hindernissprint_50m_klasse_7_8", "Hindernissprint", Kategorie::sprint, "50m", "sekunden", 1, "10.5", "31.5"},
    {"wendesprint_hindernisse_slalom_2x30m_klasse_7_8", "Wendesprint mit Hindernissen und Slalomlauf", Kategorie::sprint, "2x30m", "sekunden", 1, "20.4", "58.6"},
    {"weitsprung_zone_klasse_7_8", "Weitsprung in die Zone", Kategorie::sprung, std::nullopt, "meter", 2, "1.44", "7.06"},
    {"risiko_hochsprung_klasse_7_8", "Risiko-Hochsprung", Kategorie::sprung, std::nullopt, "meter", 2, "0.62", "1.98"},
    {"fuenfsprung_klasse_7_8", "Fünfsprung", Kategorie::sprung, std::nullopt, "meter", 2, "3.38", "17.62"},
    {"stab_weitsprung_klasse_7_8", "Stab-Weitsprung", Kategorie::sprung, std::nullopt, "meter", 2, "1.69", "8.81"},
    {"schlagwurf_klasse_7_8", "Schlagwurf", Kategorie::wurf, std::nullopt, "meter", 1, "9.6", "61.4"},
    {"kugel_stoss_klasse_7_8", "Kugel-Stoß", Kategorie::wurf, std::nullopt, "meter", 1, "3.4", "17.6"},
    {"drehwurf_klasse_7_8", "Drehwurf", Kategorie::wurf, std::nullopt, "meter", 1, "9.6", "61.4"},
    {"lauf_ueber_30_oder_45_minuten_klasse_7_8", "Lauf über 30 oder 45 Minuten", Kategorie::ausdauer, "30/45min", "meter", 0, "2375", "10625"},
    {"transportlauf_klasse_7_8", "Transportlauf", Kategorie::ausdauer, std::nullopt, "punkte", 0, "null", "null"},
    {"crosslauf_klasse_7_8", "Crosslauf", Kategorie::ausdauer, std::nullopt, "sekunden", 0, "null", "null"},
    {"sprint_75m_klasse_9_10", "Sprint", Kategorie::sprint, "75m", "sekunden", 1, "10.5", "25.5"},
    {"hindernissprint_60m_klasse_9_10", "Hindernissprint", Kategorie::sprint, "60m", "sekunden", 1, "12.0", "36.0"},
    {"wendesprint_hindernisse_slalom_2x40m_klasse_9_10", "Wendesprint mit Hindernissen und Slalomlauf", Kategorie::sprint, "2x40m", "sekunden", 1, "25.8", "72.2"},
    {"weitsprung_zone_klasse_9_10", "Weitsprung in die Zone", Kategorie::sprung, std::nullopt, "meter", 2, "1.56", "7.94"},
    {"risiko_hochsprung_klasse_9_10", "Risiko-Hochsprung", Kategorie::sprung, std::nullopt, "meter", 2, "0.65", "2.15"},
    {"stab_weitsprung_klasse_9_10", "Stab-Weitsprung", Kategorie::sprung, std::nullopt, "meter", 2, "1.94", "10.56"},
    {"schlagwurf_klasse_9_10", "Schlagwurf", Kategorie::wurf, std::nullopt, "meter", 1, "10.9", "70.1"},
    {"kugel_stoss_klasse_9_10", "Kugel-Stoß", Kategorie::wurf, std::nullopt, "meter", 1, "4.0", "22.0"},
    {"drehwurf_klasse_9_10", "Drehwurf", Kategorie::wurf, std::nullopt, "meter", 1, "10.9", "70.1"},
    {"lauf_ueber_60_minuten_klasse_9_10", "Lauf über 60 Minuten", Kategorie::ausdauer, "60min", "meter", 0, "3750", "14250"},
    {"transportlauf_klasse_9_10", "Transportlauf", Kategorie::ausdauer, std::nullopt, "punkte", 0, "null", "null"},
    {"crosslauf_klasse_9_10", "Crosslauf", Kategorie::ausdauer, std::nullopt, "sekunden", 0, "null", "null"},
};

// Expected texts for the field hinweis of a discipline, shared by many rows. They are compared
// character by character, including "für" in H4 and "fuer" in H5 to H7, so a change of spelling
// has to be made here and in the Regelwerk together.
const std::map<std::string, std::string> WettkampfHinweise{
    {"H1", "Ziffern eingeben, das Komma steht schon fest."},
    {"H2", "Ziffern eingeben, das Komma steht schon fest (Dezimeter)."},
    {"H3", "Ziffern eingeben, das Komma steht schon fest (Zentimeter)."},
    {"H4", "Minuten und Sekunden eingeben (z.B. 4:23 für 4 Minuten 23 Sekunden)."},
    {"H5", "Minuten und Sekunden eingeben (z.B. 11:00 fuer 11 Minuten 00 Sekunden)."},
    {"H6", "Minuten und Sekunden eingeben (z.B. 16:30 fuer 16 Minuten 30 Sekunden)."},
    {"H7", "Minuten und Sekunden eingeben (z.B. 5:30 fuer 5 Minuten 30 Sekunden)."},
};

// Compares all fields of a mask with the fixed set for the expected kind. mt_beispiel is read in
// the MT branch alone and must not be nullptr there; the other branches ignore it.
void pruefe_maske(const Eingabemaske& m, Maske erwartet, const char* mt_beispiel) {
  switch (erwartet) {
    case Maske::M1:
    case Maske::M2:
      EXPECT_EQ(m.typ, "dezimal");
      // The one difference between the two decimal masks: "0,0" for one place, "0,00" for two.
      EXPECT_EQ(m.format, erwartet == Maske::M1 ? "0,0" : "0,00");
      EXPECT_EQ(m.trennzeichen, ",");
      EXPECT_EQ(m.vorlaufend, "0");
      EXPECT_EQ(m.nachlaufend, "0");
      // This is the hint of the mask itself, which is separate from the hint of the discipline. A
      // sprint in the Wettkampf table has the latter and still no hint here.
      EXPECT_FALSE(m.hinweis);
      break;
    case Maske::M0:
      EXPECT_EQ(m.typ, "ganzzahl");
      EXPECT_EQ(m.format, "0");
      EXPECT_EQ(m.trennzeichen, "");
      EXPECT_EQ(m.vorlaufend, "");
      EXPECT_EQ(m.nachlaufend, "");
      EXPECT_FALSE(m.hinweis);
      break;
    case Maske::MT:
      EXPECT_EQ(m.typ, "mmss");
      EXPECT_EQ(m.format, "MM:SS");
      EXPECT_EQ(m.trennzeichen, ":");
      EXPECT_EQ(m.vorlaufend, "");
      EXPECT_EQ(m.nachlaufend, "");
      // The hint is built from the example time of the row, so "4:23" gives "... (z.B. 4:23)". It
      // is shorter than H4 to H7, which spell the time out in words.
      EXPECT_EQ(m.hinweis, "Minuten und Sekunden eingeben (z.B. " + std::string(mt_beispiel) + ")");
      break;
  }
}

// Eine Schranke: im Text genau in der erwarteten Form, getypt als derselbe Wert.
void pruefe_schranke(const nlohmann::ordered_json& roh, const std::optional<double>& getypt,
                     std::string_view erwartet) {
  // dump() writes a float with its decimal place and an integer without one, so 180.0 and 638 are
  // told apart here. Comparing values would let a changed number type through.
  EXPECT_EQ(roh.dump(), erwartet);
  // For a null limit the typed side must be empty, and there is no number to parse.
  if (erwartet == "null") {
    EXPECT_FALSE(getypt);
    return;
  }
  double zahl = 0.0;
  // from_chars ignores the locale, so the point in "7.8" is read the same everywhere. It yields
  // the double nearest to the text, which is why the exact comparison that follows works without a
  // tolerance.
  std::from_chars(erwartet.data(), erwartet.data() + erwartet.size(), zahl);
  EXPECT_EQ(getypt, zahl);
}

// Collects the keys in the order in which they stand in the text. This relies on ordered_json; the
// usual nlohmann::json sorts its keys, and the comparisons of the order would then mean nothing.
std::vector<std::string> schluessel(const nlohmann::ordered_json& objekt) {
  std::vector<std::string> s;
  for (const auto& [k, v] : objekt.items()) s.push_back(k);
  return s;
}

TEST(EingebetteteRegelwerke, KoepfeUndUrkunden) {
  const Regelwerk& wb = regelwerk_wettbewerb();
  EXPECT_EQ(wb.name, "Almsportfest Wettbewerb");
  EXPECT_EQ(wb.version, "1.1");
  EXPECT_EQ(wb.beschreibung, "Leichtathletik-Wettbewerb nach Klassenstufen 1 bis 10");
  EXPECT_EQ(wb.wertungssystem, Wertungssystem::wettbewerb);
  EXPECT_EQ(wb.urkunden.ehren_prozent, 0.2);
  EXPECT_EQ(wb.urkunden.sieger_prozent, 0.5);
  EXPECT_EQ(wb.urkunden.min_ehrenurkunden, 1);
  EXPECT_EQ(wb.urkunden.min_siegerurkunden, 1);
  // The two Regelwerke use opposite halves of urkunden: this one has shares and minimum numbers
  // but no schwellenwerte, while the other, checked further down, has schwellenwerte and none of
  // the four numbers.
  EXPECT_FALSE(wb.urkunden.schwellenwerte);
  // Has to be an ASSERT, because the next lines access element 0.
  ASSERT_EQ(wb.sportarten.size(), 1u);
  EXPECT_EQ(wb.sportarten[0].first, "leichtathletik");
  EXPECT_EQ(wb.sportarten[0].second.name, "Leichtathletik");
  EXPECT_EQ(wb.sportarten[0].second.beschreibung, "Wettbewerbsdisziplinen nach Klassenstufe");
  // 66 and, for the other Regelwerk, 30 are also the lengths of the tables above; a new discipline
  // needs a new row there and a new number here.
  EXPECT_EQ(wb.sportarten[0].second.disziplinen.size(), 66u);

  const Regelwerk& wk = regelwerk_wettkampf();
  EXPECT_EQ(wk.name, "Leichtathletik Wettkampf");
  EXPECT_EQ(wk.version, "1.0");
  EXPECT_EQ(wk.beschreibung, "Standard-Disziplinen für Leichtathletik-Wettkämpfe (Klassen 5-16)");
  EXPECT_EQ(wk.wertungssystem, Wertungssystem::wettkampf);
  EXPECT_FALSE(wk.urkunden.ehren_prozent);
  EXPECT_FALSE(wk.urkunden.sieger_prozent);
  EXPECT_FALSE(wk.urkunden.min_ehrenurkunden);
  EXPECT_FALSE(wk.urkunden.min_siegerurkunden);
  ASSERT_TRUE(wk.urkunden.schwellenwerte);
  EXPECT_EQ(wk.urkunden.schwellenwerte->quelle, "Amtliche DLV-Tabelle");
  EXPECT_EQ(wk.urkunden.schwellenwerte->beschreibung,
            "Feste Schwellenwerte für Sieger- und Ehrenurkunden nach Altersklasse");
  ASSERT_EQ(wk.sportarten.size(), 1u);
  EXPECT_EQ(wk.sportarten[0].first, "leichtathletik");
  EXPECT_EQ(wk.sportarten[0].second.name, "Leichtathletik");
  EXPECT_EQ(wk.sportarten[0].second.beschreibung, "Vier Grunddisziplinen für alle Altersklassen");
  EXPECT_EQ(wk.sportarten[0].second.disziplinen.size(), 30u);

  // Die Rohform beginnt mit den sechs Schluesseln in fester Reihenfolge.
  const std::vector<std::string> kopf{"name", "version", "beschreibung", "wertungssystem", "urkunden", "sportarten"};
  EXPECT_EQ(schluessel(regelwerk_wettbewerb_roh()), kopf);
  EXPECT_EQ(schluessel(regelwerk_wettkampf_roh()), kopf);
  // Compared as compact text, which covers the order, the number format and the absence of further
  // fields in one step.
  EXPECT_EQ(regelwerk_wettbewerb_roh()["urkunden"].dump(),
            R"({"ehren_prozent":0.2,"sieger_prozent":0.5,"min_ehrenurkunden":1,"min_siegerurkunden":1})");
  // The addresses are compared, not the contents: regelwerk_fuer has to hand out the same object
  // as the direct functions and not a second copy.
  EXPECT_EQ(&regelwerk_fuer(Wertungssystem::wettbewerb), &wb);
  EXPECT_EQ(&regelwerk_fuer(Wertungssystem::wettkampf), &wk);
}

TEST(EingebetteteRegelwerke, WettkampfZeileFuerZeile) {
  const auto& disziplinen = regelwerk_wettkampf().sportarten[0].second.disziplinen;
  const auto& roh = regelwerk_wettkampf_roh()["sportarten"]["leichtathletik"]["disziplinen"];
  // Both sizes are checked with ASSERT before the loop, since the index i is used on the table as
  // well as on the list of disciplines.
  ASSERT_EQ(disziplinen.size(), std::size(WettkampfTabelle));
  ASSERT_EQ(roh.size(), std::size(WettkampfTabelle));
  for (std::size_t i = 0; i < disziplinen.size(); ++i) {
    const WettkampfZeile& z = WettkampfTabelle[i];
    SCOPED_TRACE(z.config_key);
    const auto& [key, d] = disziplinen[i];
    // Stops at the first wrong key. If a row is missing or moved, all later rows would be compared
    // with the wrong discipline and bury the real cause.
    ASSERT_EQ(key, z.config_key);
    EXPECT_EQ(d.name, z.name);
    EXPECT_EQ(d.kategorie, z.kategorie);
    EXPECT_EQ(d.kennwert, z.kennwert);
    EXPECT_EQ(d.geschlecht, std::vector<Geschlecht>{z.geschlecht});
    EXPECT_EQ(d.ak_von, z.ak_von);
    EXPECT_EQ(d.ak_bis, z.ak_bis);
    EXPECT_EQ(d.einheit, z.einheit);
    EXPECT_EQ(d.anzeige_einheit, z.anzeige_einheit);
    EXPECT_EQ(d.nachkommastellen, z.nachkommastellen);
    // at() throws for an unknown code, so a typing error in the last column of the table shows
    // itself instead of adding an empty text to the map.
    EXPECT_EQ(d.hinweis, WettkampfHinweise.at(z.hinweis));
    pruefe_maske(d.eingabemaske, z.maske, z.mt_beispiel);
    // The direction follows from the unit: with seconds the smaller value wins, with metres the
    // larger. The string_view is needed because comparing the char pointer with a literal would
    // compare addresses.
    EXPECT_EQ(d.wertungsrichtung, std::string_view(z.einheit) == "sekunden"
                                      ? Wertungsrichtung::kleiner_ist_besser
                                      : Wertungsrichtung::groesser_ist_besser);

    const bool lauf = z.kategorie == Kategorie::sprint || z.kategorie == Kategorie::ausdauer;
    // The kennwert is repeated in a field that depends on the category. A sprint with "50m" has
    // distanz "50m" and no gewicht, a throw with "80g" has gewicht "80g" and no distanz, and a
    // jump has neither.
    EXPECT_EQ(d.distanz, lauf ? z.kennwert : std::nullopt);
    EXPECT_EQ(d.gewicht, z.kategorie == Kategorie::wurf ? z.kennwert : std::nullopt);
    EXPECT_EQ(d.format, z.kategorie == Kategorie::ausdauer ? std::optional<std::string>("mmss") : std::nullopt);
    // Checks the table against itself: the MT mask and the category ausdauer must occur together,
    // because the expected format "mmss" is derived from the category and the mask from its own
    // column.
    EXPECT_EQ(z.maske == Maske::MT, z.kategorie == Kategorie::ausdauer);

    // Looks the raw row up by key, not by index, and at() throws if the key is not there.
    const auto& r = roh.at(z.config_key);
    pruefe_schranke(r.at("plausibel_min"), d.plausibel_min, z.plausibel_min);
    pruefe_schranke(r.at("plausibel_max"), d.plausibel_max, z.plausibel_max);
    // Builds the expected key order for this category. distanz or gewicht follows kennwert, and
    // format stands between hinweis and eingabemaske. An endurance run thus has 16 keys, a sprint
    // or throw 15 and a jump 14. An additional, missing or moved key makes the comparison fail.
    std::vector<std::string> felder{"name", "kategorie", "kennwert"};
    if (lauf) felder.push_back("distanz");
    if (z.kategorie == Kategorie::wurf) felder.push_back("gewicht");
    for (const char* f : {"einheit", "nachkommastellen", "anzeige_einheit", "geschlecht", "ak_von", "ak_bis",
                          "plausibel_min", "plausibel_max", "hinweis"}) {
      felder.push_back(f);
    }
    if (z.kategorie == Kategorie::ausdauer) felder.push_back("format");
    felder.push_back("eingabemaske");
    felder.push_back("wertungsrichtung");
    EXPECT_EQ(schluessel(r), felder);
  }
}

TEST(EingebetteteRegelwerke, WettbewerbZeileFuerZeile) {
  const auto& disziplinen = regelwerk_wettbewerb().sportarten[0].second.disziplinen;
  const auto& roh = regelwerk_wettbewerb_roh()["sportarten"]["leichtathletik"]["disziplinen"];
  ASSERT_EQ(disziplinen.size(), std::size(WettbewerbTabelle));
  ASSERT_EQ(roh.size(), std::size(WettbewerbTabelle));
  // One list serves all rows, because no optional key depends on the category here. kennwert and
  // the two limits are present even where their value is null.
  const std::vector<std::string> felder{"name", "kategorie", "kennwert", "einheit", "nachkommastellen",
                                        "anzeige_einheit", "geschlecht", "ak_von", "ak_bis", "plausibel_min",
                                        "plausibel_max", "eingabemaske", "wertungsrichtung"};
  // Counts the rows per class range, for the total check after the loop.
  std::map<std::string, int> baender;
  for (std::size_t i = 0; i < disziplinen.size(); ++i) {
    const WettbewerbZeile& z = WettbewerbTabelle[i];
    SCOPED_TRACE(z.config_key);
    const auto& [key, d] = disziplinen[i];
    ASSERT_EQ(key, z.config_key);
    EXPECT_EQ(d.name, z.name);
    EXPECT_EQ(d.kategorie, z.kategorie);
    EXPECT_EQ(d.kennwert, z.kennwert);
    EXPECT_EQ(d.einheit, z.einheit);
    EXPECT_EQ(d.nachkommastellen, z.nachkommastellen);

    // Die Klassenstufen stehen am Ende des Schluessels: "..._klasse_5_6".
    const std::string k = z.config_key;
    // rfind takes the last occurrence, so the range is read from the end of the key whatever
    // stands before it.
    const auto klasse = k.rfind("_klasse_");
    // Needed before the next step: adding 8 to npos would wrap round to a small position and read
    // a wrong range.
    ASSERT_NE(klasse, std::string::npos);
    // 8 is the length of "_klasse_". From "sprint_75m_klasse_9_10" this leaves "9_10", which the
    // next lines split at the underscore into 9 and 10; numbers with two digits therefore work
    // too.
    const std::string band = k.substr(klasse + 8);
    ++baender[band];
    EXPECT_EQ(d.ak_von, std::stoll(band.substr(0, band.find('_'))));
    EXPECT_EQ(d.ak_bis, std::stoll(band.substr(band.find('_') + 1)));

    // The order counts, as vectors are compared element by element: weiblich comes first.
    EXPECT_EQ(d.geschlecht, (std::vector<Geschlecht>{Geschlecht::weiblich, Geschlecht::maennlich}));
    const std::string einheit = z.einheit;
    // Seconds are shown as "s", metres as "m" and anything else, here points, as "P". Wrapping the
    // pointer in a std::string in the line before makes these comparisons look at the text.
    EXPECT_EQ(d.anzeige_einheit, einheit == "sekunden" ? "s" : einheit == "meter" ? "m" : "P");
    EXPECT_EQ(d.wertungsrichtung, einheit == "sekunden" ? Wertungsrichtung::kleiner_ist_besser
                                                        : Wertungsrichtung::groesser_ist_besser);
    // The number of decimal places alone decides the mask. Crosslauf is timed in seconds with 0
    // places and so gets the whole-number mask, not minutes and seconds; MT does not occur here,
    // hence the nullptr.
    pruefe_maske(d.eingabemaske, z.nachkommastellen == 1 ? Maske::M1 : z.nachkommastellen == 2 ? Maske::M2 : Maske::M0,
                 nullptr);
    // These four are filled in the other Regelwerk, where they depend on the category or hold the
    // hint. Here they must be empty, even for a run with a kennwert such as "30m".
    EXPECT_FALSE(d.distanz);
    EXPECT_FALSE(d.gewicht);
    EXPECT_FALSE(d.hinweis);
    EXPECT_FALSE(d.format);
    // Points have no limits, and neither do times in whole seconds. Metres without decimal places
    // do have them: the ten-minute run goes from 638 to 2662.
    const bool ohne_schranken = einheit == "punkte" || (einheit == "sekunden" && z.nachkommastellen == 0);
    // Tests the table column for the lower limit; both limits are compared with the Regelwerk by
    // the two calls that follow.
    EXPECT_EQ(std::string_view(z.plausibel_min) == "null", ohne_schranken);

    const auto& r = roh.at(z.config_key);
    pruefe_schranke(r.at("plausibel_min"), d.plausibel_min, z.plausibel_min);
    pruefe_schranke(r.at("plausibel_max"), d.plausibel_max, z.plausibel_max);
    EXPECT_EQ(schluessel(r), felder);
  }
  // The five numbers add up to the 66 rows. A row filed under the wrong range would change two of
  // them, even if its own ages match its key.
  EXPECT_EQ(baender, (std::map<std::string, int>{{"1_2", 15}, {"3_4", 12}, {"5_6", 14}, {"7_8", 13}, {"9_10", 12}}));
}

TEST(EingebetteteRegelwerke, SchluesselSindEindeutigUndGetrennt) {
  const auto* wb = regelwerk_wettbewerb().finde_disziplin("sprint_30m_klasse_1_2");
  ASSERT_NE(wb, nullptr);
  EXPECT_EQ(wb->kennwert, "30m");
  // Each Regelwerk finds its own keys alone, so a key from the other one gives nullptr instead of
  // a discipline with a different scoring.
  EXPECT_EQ(regelwerk_wettkampf().finde_disziplin("sprint_30m_klasse_1_2"), nullptr);
  EXPECT_EQ(regelwerk_wettbewerb().finde_disziplin("sprint_50m_w_9_12"), nullptr);
  // One direction is enough: a key present in both would be found from either side.
  for (const auto& [key, d] : regelwerk_wettkampf().sportarten[0].second.disziplinen) {
    EXPECT_EQ(regelwerk_wettbewerb().finde_disziplin(key), nullptr) << key;
  }
}

TEST(EingebetteteRegelwerke, Plausibilitaetsgrenze) {
  const auto grenze =
      plausibilitaetsgrenze(Wertungssystem::wettbewerb, "lauf_ueber_10_minuten_klasse_1_2", "plausibel_max");
  ASSERT_TRUE(grenze);
  // The number type from the text has to survive the lookup: 2662 stays an integer and is not
  // turned into 2662.0. The third lookup shows the opposite, where 225.0 stays a float with its
  // decimal place.
  EXPECT_TRUE(grenze->is_number_integer());
  EXPECT_EQ(grenze->get<std::int64_t>(), 2662);

  const auto lauf60 =
      plausibilitaetsgrenze(Wertungssystem::wettbewerb, "lauf_ueber_60_minuten_klasse_9_10", "plausibel_max");
  ASSERT_TRUE(lauf60);
  EXPECT_TRUE(lauf60->is_number_integer());
  EXPECT_EQ(lauf60->dump(), "14250");

  const auto dezimal = plausibilitaetsgrenze(Wertungssystem::wettkampf, "ausdauer_1000m_m_9_99", "plausibel_min");
  ASSERT_TRUE(dezimal);
  EXPECT_TRUE(dezimal->is_number_float());
  EXPECT_EQ(dezimal->dump(), "225.0");

  const auto wendesprint = plausibilitaetsgrenze(Wertungssystem::wettbewerb,
                                                 "wendesprint_hindernisse_slalom_2x15m_klasse_1_2", "plausibel_min");
  ASSERT_TRUE(wendesprint);
  EXPECT_EQ(wendesprint->dump(), "12.0");

  // Several causes give the same empty result: a limit that is null, a key that belongs to the
  // other Regelwerk, a key that exists nowhere and a field name that does not exist. A caller
  // cannot tell them apart.
  EXPECT_FALSE(
      plausibilitaetsgrenze(Wertungssystem::wettbewerb, "kleine_spruenge_klasse_1_2", "plausibel_min"));  // null
  EXPECT_FALSE(
      plausibilitaetsgrenze(Wertungssystem::wettkampf, "sprint_30m_klasse_1_2", "plausibel_max"));  // anderes Regelwerk
  EXPECT_FALSE(plausibilitaetsgrenze(Wertungssystem::wettbewerb, "sprint_50m_w_9_12", "plausibel_max"));
  EXPECT_FALSE(plausibilitaetsgrenze(Wertungssystem::wettbewerb, "gibt_es_nicht", "plausibel_max"));
  EXPECT_FALSE(plausibilitaetsgrenze(Wertungssystem::wettkampf, "weitsprung_w_9_99", "gibt_es_nicht"));
  // Jeder Feldname wird nachgeschlagen und unveraendert kopiert.
  EXPECT_EQ(plausibilitaetsgrenze(Wertungssystem::wettkampf, "weitsprung_w_9_99", "geschlecht")->dump(), R"(["w"])");
}

// Lets eight threads ask for the same Regelwerk in both forms and expects them all to see one
// object of each.
TEST(EingebetteteRegelwerke, ErsterGebrauchAusVielenThreads) {
  // Sized in advance so that each thread writes to its own element. Growing the vectors inside the
  // threads would need a lock.
  std::vector<const Regelwerk*> gesehen(8);
  std::vector<const nlohmann::ordered_json*> roh(8);
  {
    // The jthread destructors wait for the threads at the end of this block, so all the pointers
    // are written before the comparison starts. The inner scope must stay for that reason.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < gesehen.size(); ++i) {
      // i is captured by value, because the loop goes on changing it while the threads run; the
      // vectors are captured by reference and outlive the threads.
      threads.emplace_back([&, i] {
        gesehen[i] = &regelwerk_wettkampf();
        roh[i] = &regelwerk_wettkampf_roh();
      });
    }
  }
  for (std::size_t i = 1; i < gesehen.size(); ++i) {
    // Equal addresses show that no thread was given a copy or a second instance.
    EXPECT_EQ(gesehen[i], gesehen[0]);
    EXPECT_EQ(roh[i], roh[0]);
  }
}

}  // namespace
}  // namespace kadu_kern
