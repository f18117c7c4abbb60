/*
 * Checks which existing assignments of a pupil still fit after the pupil's data change, and how
 * lookups behave for a group id that does not exist. The table test stores two disciplines and one
 * pupil, forms groups once, then edits copies of the pupil in memory and compares the fit per
 * discipline in both scoring systems. Groups must be formed before checking, because the fit also
 * depends on the criteria used in that last formation.
 */
#include "kadu-daten/riegen/zuordnungen.hpp"

#include "kadu-daten/riegen/riegenbildung.hpp"

#include "riegen_hilfen.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

namespace kadu_daten {
namespace {

// Fixed, so ages do not move with the calendar: born in 2014 is always 11 here.
constexpr std::int64_t Jahr = 2025;

class Zuordnungen : public kadu_test::MitRiegen {
 protected:
  Schueler gespeichert(std::int64_t id) {
    // EXPECT instead of ASSERT, because ASSERT can only return from a void function. After a
    // failure the test goes on with an empty Schueler.
    auto s = finde_schueler(db(), id);
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : Schueler{};
  }
  // Je Zuordnung (Disziplin, passt), in der Reihenfolge der Karte.
  std::vector<std::pair<std::int64_t, bool>> passungen(const Schueler& s, kadu_kern::Wertungssystem system) {
    auto z = pruefe_zuordnungen(db(), s, Jahr, system);
    EXPECT_TRUE(z) << (z ? "" : z.error().text());
    std::vector<std::pair<std::int64_t, bool>> liste;
    for (const auto& e : z.value_or(std::vector<Zuordnung>{})) liste.emplace_back(e.teilnahme.disziplin.id, e.passt);
    return liste;
  }
};

TEST_F(Zuordnungen, WasNochPasst) {
  disziplin(1, "Hochsprung", "SPRUNG", "W", 5, 11);
  disziplin(2, "Sprint", "SPRINT", "W", 5, 11, "50m");
  schueler(1, "Abel", "5a", "W", 2014);  // 11 Jahre, Klassenstufe 5
  ASSERT_TRUE(bilde_riegen(db(), {"altersklasse"}, Jahr, kadu_kern::Wertungssystem::wettkampf));  // Schluessel "Jahrgang 2014"
  using P = std::vector<std::pair<std::int64_t, bool>>;
  struct Fall {
    std::string titel;
    kadu_kern::Wertungssystem system;
    std::function<void(Schueler&)> aendere;
    P erwartet;
  };
  // Both disciplines accept ages 5 to 11. Born in 2013 gives 2025 - 2013 = 12, so too old. Born in
  // 2015 gives 10, which is in range, but the pupil no longer matches the group key of 2014. With
  // the smallest int64 the subtraction itself would overflow, and that must count as not fitting.
  const Fall faelle[] = {
      {"unveraendert", kadu_kern::Wertungssystem::wettkampf, [](Schueler&) {}, {{1, true}, {2, true}}},
      {"anderes Geschlecht", kadu_kern::Wertungssystem::wettkampf, [](Schueler& s) { s.geschlecht = kadu_kern::Geschlecht::maennlich; },
       {{1, false}, {2, false}}},
      {"divers zaehlt nicht", kadu_kern::Wertungssystem::wettkampf, [](Schueler& s) { s.divers = true; }, {{1, true}, {2, true}}},
      {"Klasse zaehlt im wettkampf nicht", kadu_kern::Wertungssystem::wettkampf, [](Schueler& s) { s.klasse = "12a"; },
       {{1, true}, {2, true}}},
      {"zu alt", kadu_kern::Wertungssystem::wettkampf, [](Schueler& s) { s.geburtsjahr = 2013; }, {{1, false}, {2, false}}},
      {"im Bereich, aber anderer Gruppenschluessel", kadu_kern::Wertungssystem::wettkampf, [](Schueler& s) { s.geburtsjahr = 2015; },
       {{1, false}, {2, false}}},
      {"Alter liefe ueber", kadu_kern::Wertungssystem::wettkampf,
       [](Schueler& s) { s.geburtsjahr = std::numeric_limits<std::int64_t>::min(); }, {{1, false}, {2, false}}},
      // A3 hat beim Hochsprung keinen Faktor, beim Sprint einen.
      {"Behinderungsklasse ohne Faktor", kadu_kern::Wertungssystem::wettkampf, [](Schueler& s) { s.behinderungsklasse = 2; },
       {{1, false}, {2, true}}},
      {"im wettbewerb zaehlt die Klassenstufe", kadu_kern::Wertungssystem::wettbewerb, [](Schueler& s) { s.klasse = "12a"; },
       {{1, false}, {2, false}}},
      {"im wettbewerb weder Alter noch Behinderungsklasse", kadu_kern::Wertungssystem::wettbewerb,
       [](Schueler& s) {
         s.klasse = "5b";
         s.behinderungsklasse = 2;
       },
       {{1, true}, {2, true}}},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.titel);
    // Loaded anew for each case, so one case's change cannot leak into the next.
    Schueler s = gespeichert(1);
    fall.aendere(s);
    EXPECT_EQ(passungen(s, fall.system), fall.erwartet);
  }

  // Lassen sich die Kriterien der letzten Bildung nicht erschliessen, passt alles.
  sql("UPDATE riege SET kriterien = NULL, klasse = klasse || ' - w'");
  Schueler anders = gespeichert(1);
  // The same change gave false for both disciplines in the table above, while the criteria were
  // still known.
  anders.geschlecht = kadu_kern::Geschlecht::maennlich;
  EXPECT_EQ(passungen(anders, kadu_kern::Wertungssystem::wettkampf), (P{{1, true}, {2, true}}));
}

// Die Seite schreibt den Verlauf auch, wenn die Riege nicht mehr zu lesen ist.
TEST_F(Zuordnungen, FehlendeRiegeIstEinFehler) {
  // No group is formed in this test. The name lookup must report an error, while the JSON lookup
  // succeeds with an empty value.
  auto fehlt = disziplinname_der_riege(db(), 7);
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().art(), DatenFehlerArt::Sqlite);
  auto keine = teilnahme_als_json(db(), 7);
  ASSERT_TRUE(keine);
  EXPECT_FALSE(*keine);
}

}  // namespace
}  // namespace kadu_daten
