/*
 * Pins down two steps between an entered result and the database: finding a discipline's rules
 * through its config_key, and rounding the value before it is stored. All rows are built in
 * memory, so neither step needs a database here. The lookup reports a missing key and an unknown
 * key with different texts.
 */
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


// The id 7 and the name Sprint come back word for word in the expected error texts, so a change
// here has to be made there too.
Disziplin zeile(std::string config_key, kadu_kern::Kategorie kategorie = kadu_kern::Kategorie::sprint) {
  Disziplin d;
  d.id = 7;
  d.config_key = std::move(config_key);
  d.name = "Sprint";
  d.kategorie = kategorie;
  return d;
}

TEST(Konfiguration, FehlendeVerknuepfungMitIdUndName) {
  // With no key to quote, the message identifies the row by id and name instead.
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
    // On an error the lambda reports the failure and returns an empty value; it returns a value,
    // and gtest's ASSERT macros need a void function.
    return gespeichert.value_or(std::nullopt);
  };
  EXPECT_EQ(speichern(12.34, kadu_kern::Messmethode::manuell, sprint), 12.3);
  // As a double, 12.35 lies just below the half (12.34999...), so rounding the binary value would
  // give 12.3. Reaching 12.4 takes rounding on the decimal text.
  EXPECT_EQ(speichern(12.35, kadu_kern::Messmethode::manuell, sprint), 12.4);
  EXPECT_EQ(speichern(12.345, kadu_kern::Messmethode::elektronisch, sprint), 12.35);
  // Kein Sprint: wie eingegeben, auch ohne Verknuepfung zum Regelwerk.
  EXPECT_EQ(speichern(4.567, kadu_kern::Messmethode::manuell, zeile("", kadu_kern::Kategorie::sprung)), 4.567);
  // A sprint needs its rule set for rounding, so the empty key is an error here; with no value
  // there is nothing to round, and the same row passes.
  EXPECT_FALSE(leistung_fuer_speicherung(12.3, zehntel, zeile(""), kadu_kern::Messmethode::manuell));
  EXPECT_EQ(leistung_fuer_speicherung(std::nullopt, zehntel, zeile(""), kadu_kern::Messmethode::manuell).value(),
            std::nullopt);
}

TEST(AutosaveAnfrage, Messmethode) {
  EXPECT_EQ(messmethode_aus_anfrage("elektronisch"), kadu_kern::Messmethode::elektronisch);
  // The upper-case spelling belongs to the stored form, as the history snapshots show it, and is
  // refused in a request.
  EXPECT_EQ(messmethode_aus_anfrage("MANUELL"), std::nullopt);
}

}  // namespace
}  // namespace kadu_daten
