#include "kadu-daten/erfassung/leistung_lesen.hpp"

#include "kadu-daten/erfassung/autosave.hpp"
#include "kadu-daten/erfassung/konfiguration.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace kadu_daten {
namespace {

using kadu_kern::DisziplinKonfiguration;
using Gelesen = std::variant<std::optional<double>, std::string>;

DisziplinKonfiguration maske(std::string typ, std::optional<double> min = std::nullopt,
                             std::optional<double> max = std::nullopt) {
  DisziplinKonfiguration k;
  k.eingabemaske.typ = std::move(typ);
  k.plausibel_min = min;
  k.plausibel_max = max;
  return k;
}

Gelesen lies(std::optional<std::string_view> text, const DisziplinKonfiguration& k) {
  auto wert = lies_leistung(text, k);
  if (wert) return *wert;
  return wert.error();
}

TEST(LeistungLesen, EingabenUndMeldungen) {
  const std::string ArabischDreiKommaFuenf = "\u0663,\u0665";
  struct Fall {
    std::optional<std::string> text;
    std::string typ;
    Gelesen ergebnis;
  };
  const Fall faelle[] = {
      {" 12,5 ", "dezimal", 12.5},
      {"12.5", "dezimal", 12.5},
      {ArabischDreiKommaFuenf, "dezimal", 3.5},
      {"\uFF11\uFF12", "ganzzahl", 12.0},  // Vollbreite
      {",5", "dezimal", 0.5},
      {"5,", "dezimal", 5.0},
      {"\x1C 7,25\u3000\x1F", "dezimal", 7.25},
      {"0", "dezimal", std::string(NichtPositivText)},
      {"0,0", "dezimal", std::string(NichtPositivText)},
      {"-3", "dezimal", std::string(NichtPositivText)},
      {"0," + std::string(400, '0') + "1", "dezimal", std::string(NichtPositivText)},
      {"-2,5", "ganzzahl", std::string(KeineGanzeZahlText)},
      {"3,0", "ganzzahl", 3.0},
      {"+5", "dezimal", std::string(UngueltigeZahlText)},
      {"1 2", "dezimal", std::string(UngueltigeZahlText)},
      {"1,2,3", "dezimal", std::string(UngueltigeZahlText)},
      {",", "dezimal", std::string(UngueltigeZahlText)},
      {"-", "dezimal", std::string(UngueltigeZahlText)},
      {"--5", "dezimal", std::string(UngueltigeZahlText)},
      {"1e5", "dezimal", std::string(UngueltigeZahlText)},
      {"1" + std::string(400, '0'), "dezimal", std::string(UngueltigeZahlText)},
      {"4:23", "mmss", 263.0},
      {" 4 : 23 ", "mmss", 263.0},
      {"4:60", "mmss", std::string(UngueltigeZeitText)},
      {"-1:30", "mmss", std::string(UngueltigeZeitText)},
      {"4:-5", "mmss", std::string(UngueltigeZeitText)},
      {"423", "mmss", std::string(MinutenSekundenText)},
      {"4:23:10", "mmss", std::string(MinutenSekundenText)},
      {"0:00", "mmss", std::string(NichtPositivText)},
      // Minuten x 60 liefe ueber int64 hinaus: keine Zeitangabe statt undefiniertem Verhalten.
      {"153722867280912931:00", "mmss", std::string(MinutenSekundenText)},
      {"153722867280912930:07", "mmss", 9223372036854775807.0},
      {"", "dezimal", std::nullopt},
      {"   ", "mmss", std::nullopt},
      {std::nullopt, "ganzzahl", std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text.value_or("(fehlt)") + " als " + f.typ);
    EXPECT_EQ(lies(f.text, maske(f.typ)), f.ergebnis);
  }
}

TEST(LeistungLesen, HarteGrenzenNurMitBeidenGrenzen) {
  const std::string Sprint = "Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1.08 und 68).";
  const auto sprint = maske("dezimal", 5.4, 13.6);
  EXPECT_EQ(lies("1,08", sprint), Gelesen{Sprint});
  EXPECT_EQ(lies("68", sprint), Gelesen{Sprint});
  EXPECT_EQ(lies("1,09", sprint), Gelesen{1.09});
  EXPECT_EQ(lies("67,9", sprint), Gelesen{67.9});
  // Ausserhalb der weichen Grenzen, innerhalb der harten: angenommen.
  EXPECT_EQ(lies("20", sprint), Gelesen{20.0});

  // Die Grenzen in der gespeicherten Einheit, auch beim Lauf in Minuten und Sekunden.
  const auto lauf = maske("mmss", 180.0, 540.0);
  EXPECT_EQ(lies("0:30", lauf),
            Gelesen{"Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 36 und 2700)."});

  EXPECT_EQ(lies("100000", maske("ganzzahl")), Gelesen{100000.0});
  EXPECT_EQ(lies("0,001", maske("dezimal", std::nullopt, 13.6)), Gelesen{0.001});
}

Disziplin zeile(std::string config_key, kadu_kern::Kategorie kategorie = kadu_kern::Kategorie::sprint) {
  Disziplin d;
  d.id = 7;
  d.config_key = std::move(config_key);
  d.name = "Sprint";
  d.kategorie = kategorie;
  return d;
}

TEST(Konfiguration, FehlendeVerknuepfungMitIdUndName) {
  const auto leer = disziplin_konfiguration(kadu_kern::Wertungssystem::wettkampf, zeile(""));
  ASSERT_FALSE(leer);
  EXPECT_EQ(leer.error().art(), DatenFehlerArt::Veranstaltung);
  EXPECT_EQ(leer.error().text(),
            "Die Disziplin ist nicht mit der JSON-Konfiguration verknüpft: id=7, name=Sprint. Bitte einen config_key "
            "setzen.");
  // Derselbe Schluessel gilt im einen Regelwerk und fehlt im anderen.
  EXPECT_TRUE(disziplin_konfiguration(kadu_kern::Wertungssystem::wettkampf, zeile("sprint_50m_w_9_12")));
  const auto fremd = disziplin_konfiguration(kadu_kern::Wertungssystem::wettbewerb, zeile("sprint_50m_w_9_12"));
  ASSERT_FALSE(fremd);
  EXPECT_EQ(fremd.error().text(),
            "Der config_key sprint_50m_w_9_12 der Disziplin 7 existiert nicht in der aktiven Regelwerk-JSON.");
}

TEST(Konfiguration, GespeichertWirdHalbVonNullWegAufDemKuerzestenText) {
  const kadu_kern::Wertungsmodus zehntel{.sprint_messgenauigkeit = "zehntel"};
  const auto sprint = zeile("sprint_50m_w_9_12");
  const auto speichern = [&](double wert, kadu_kern::Messmethode methode,
                             const Disziplin& d) -> std::optional<double> {
    auto gespeichert = leistung_fuer_speicherung(wert, zehntel, d, methode);
    EXPECT_TRUE(gespeichert) << (gespeichert ? "" : gespeichert.error().text());
    return gespeichert.value_or(std::nullopt);
  };
  EXPECT_EQ(speichern(12.34, kadu_kern::Messmethode::manuell, sprint), 12.3);
  EXPECT_EQ(speichern(12.35, kadu_kern::Messmethode::manuell, sprint), 12.4);
  EXPECT_EQ(speichern(12.345, kadu_kern::Messmethode::elektronisch, sprint), 12.35);
  // Kein Sprint: wie eingegeben, auch ohne Verknuepfung zum Regelwerk.
  EXPECT_EQ(speichern(4.567, kadu_kern::Messmethode::manuell, zeile("", kadu_kern::Kategorie::sprung)), 4.567);
  EXPECT_FALSE(leistung_fuer_speicherung(12.3, zehntel, zeile(""), kadu_kern::Messmethode::manuell));
  EXPECT_EQ(leistung_fuer_speicherung(std::nullopt, zehntel, zeile(""), kadu_kern::Messmethode::manuell).value(),
            std::nullopt);
}

TEST(AutosaveAnfrage, IdsUndWerteAusDemJson) {
  struct Fall {
    std::string json;
    std::optional<std::int64_t> id;
  };
  const Fall faelle[] = {
      {R"({"teilnahme_id": " 42 "})", 42},
      {R"({"teilnahme_id": "17"})", 17},
      {R"({"teilnahme_id": 42.9})", 42},
      {R"({"teilnahme_id": -42.9})", -42},
      {R"({"teilnahme_id": 1e300})", std::numeric_limits<std::int64_t>::max()},
      {R"({"teilnahme_id": 18446744073709551615})", std::numeric_limits<std::int64_t>::max()},
      {R"({"teilnahme_id": true})", 1},
      {R"({"teilnahme_id": null})", std::nullopt},
      {R"({"teilnahme_id": "abc"})", std::nullopt},
      {R"({"teilnahme_id": [1]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.json);
    EXPECT_EQ(lies_autosave_eingabe(nlohmann::json::parse(f.json)).teilnahme_id, f.id);
  }

  const auto voll = lies_autosave_eingabe(
      nlohmann::json::parse(R"({"wert": "12,34", "messmethode": "manuell", "veranstaltungs_id": 12, "x": 1})"));
  EXPECT_EQ(voll.wert, "12,34");
  EXPECT_EQ(voll.messmethode, "manuell");
  EXPECT_EQ(voll.veranstaltungs_id, "12");
  EXPECT_TRUE(voll.werte_lesbar);
  const auto nichts = lies_autosave_eingabe(nlohmann::json::parse(R"({"wert": null, "veranstaltungs_id": null})"));
  EXPECT_EQ(nichts.wert, std::nullopt);
  EXPECT_EQ(nichts.veranstaltungs_id, std::nullopt);
  EXPECT_TRUE(nichts.werte_lesbar);
  EXPECT_FALSE(lies_autosave_eingabe(nlohmann::json::parse(R"({"wert": 12.5})")).werte_lesbar);
  EXPECT_FALSE(lies_autosave_eingabe(nlohmann::json::parse(R"({"messmethode": true})")).werte_lesbar);

  EXPECT_EQ(messmethode_aus_anfrage("elektronisch"), kadu_kern::Messmethode::elektronisch);
  EXPECT_EQ(messmethode_aus_anfrage("MANUELL"), std::nullopt);
}

}  // namespace
}  // namespace kadu_daten
