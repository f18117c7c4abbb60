/*
 * Tables of cases for the decisions behind the entry forms, called directly without a database.
 * They settle whether a sent field is unchanged, changed or in conflict with another save, which
 * value a form delivers for a key, and how far a Riege has come.
 */
#include "kadu-daten/erfassung/formulare.hpp"

#include "kadu-daten/erfassung/uebersicht.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kadu_daten {
namespace {

using A = Feldaenderung;

TEST(Formulare, KonfliktpruefungAlsTabelle) {
  using M = std::optional<Aenderungsmarken>;
  // One field of a form: gesendet is what arrived, gezeigt what the page had displayed,
  // gespeichert what is stored now. A missing optional differs from an empty text, which is a
  // cleared field. In marken the first number is the state the page saw, the second the present
  // one.
  struct Fall {
    std::optional<std::string> gesendet, gezeigt;
    std::string gespeichert;
    Feldvergleich erwartet;
    M marken = std::nullopt;
    std::optional<std::string> umgestellt = std::nullopt;
  };
  // A field not sent, or sent as shown, is unchanged. So is one equal to the stored value,
  // provided a shown value came along: "12,8" without one counts as changed although "12,8" is
  // stored. Only then is a conflict looked for, by the marks if there are any, otherwise by
  // comparing shown with stored. Comparison ignores surrounding whitespace, including the no-break
  // space and \x1F. A conflict carries the stored text, or "leer" if there is none.
  const Fall faelle[] = {
      {std::nullopt, "12,3", "12,5", {A::Unveraendert, {}}},
      {"12,8", std::nullopt, "12,8", {A::Geaendert, {}}},
      // Unberuehrt: auch wenn inzwischen anders gespeichert, bleibt der fremde Wert.
      {" 12,3 ", "12,3", "12,5", {A::Unveraendert, {}}},
      // Schon gespeichert, etwa vom automatischen Speichern.
      {"12,5", "12,3", "12,5", {A::Unveraendert, {}}},
      {"12,8", "12,3", " 12,3\u00A0", {A::Geaendert, {}}},
      {"12,8", "12,3", "12,5", {A::Konflikt, "12,5"}},
      {"12,8", "12,3", "", {A::Konflikt, "leer"}},
      {"", "12,3", "12,5", {A::Konflikt, "12,5"}},
      {"\x1F", "", "", {A::Unveraendert, {}}},
      // Mit Marken zaehlt die Aenderung: gesetzt und wieder geleert ist ein Konflikt,
      // obwohl gezeigt und gespeichert gleich aussehen.
      {"4,10", "", "", {A::Konflikt, "leer"}, Aenderungsmarken{3, 5}},
      {"4,10", "", "", {A::Geaendert, {}}, Aenderungsmarken{5, 5}},
      {"4,10", std::nullopt, "3,95", {A::Geaendert, {}}, Aenderungsmarken{5, 5}},
      {"4,10", std::nullopt, "3,95", {A::Konflikt, "3,95"}, Aenderungsmarken{4, 5}},
      // Unberuehrt oder schon so gespeichert: nie ein Konflikt.
      {"12,3", "12,3", "12,5", {A::Unveraendert, {}}, Aenderungsmarken{4, 5}},
      {"12,5", "12,3", "12,5", {A::Unveraendert, {}}, Aenderungsmarken{4, 5}},
      // Eine Marke, die sich nicht lesen liess, sah nichts: jede Aenderung ist fremd.
      {"4,10", "", "", {A::Konflikt, "leer"}, Aenderungsmarken{std::nullopt, 0}},
      // Die Zeitnahme umgestellt: gespeichert 7,25 elektronisch, die Seite zeigte "7,25";
      // gesendet wie in der neuen Zeitnahme gerundet ist schon gespeichert.
      {"7,3", "7,25", "7,25", {A::Unveraendert, {}}, Aenderungsmarken{5, 5}, "7,3"},
      {"7,3", "7,20", "7,25", {A::Unveraendert, {}}, Aenderungsmarken{4, 5}, "7,3"},
      {"7,4", "7,20", "7,25", {A::Konflikt, "7,25"}, Aenderungsmarken{4, 5}, "7,3"},
      {"7,4", "7,25", "7,25", {A::Geaendert, {}}, std::nullopt, "7,3"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.gesendet.value_or("<fehlt>") + " | " + f.gezeigt.value_or("<fehlt>") + " | " + f.gespeichert);
    // The views borrow the strings of f, which is a reference into faelle, so they stay valid
    // throughout the call.
    const std::optional<std::string_view> gesendet = f.gesendet ? std::optional<std::string_view>(*f.gesendet) : std::nullopt;
    const std::optional<std::string_view> gezeigt = f.gezeigt ? std::optional<std::string_view>(*f.gezeigt) : std::nullopt;
    const std::optional<std::string_view> umgestellt =
        f.umgestellt ? std::optional<std::string_view>(*f.umgestellt) : std::nullopt;
    EXPECT_EQ(konflikt_pruefen(gesendet, gezeigt, f.gespeichert, f.marken, umgestellt), f.erwartet);
  }
}

TEST(Formulare, FormularwertNimmtDasErstePaarUnveraendert) {
  const std::vector<Formularwert> paare{{"a", " 1 "}, {"a", "2"}, {"b", ""}};
  EXPECT_EQ(formularwert(paare, "a"), " 1 ");
  // An empty value is found and returned as such; only an absent key gives nullopt. The conflict
  // check relies on this difference to tell a cleared field from one that was not sent.
  EXPECT_EQ(formularwert(paare, "b"), "");
  EXPECT_EQ(formularwert(paare, "A"), std::nullopt);
}

TEST(Riegenstand, StatusUndFortschritt) {
  using W = std::vector<std::optional<double>>;
  struct Fall {
    bool abgeschlossen;
    W werte;
    Riegenstatus status;
  };
  // An empty Riege has no gaps, so it is gruen once closed, but rot while open, because nothing
  // has been entered. A single missing value turns a closed one hellgruen and an open one orange.
  // With all values present it is gruen even without being closed.
  const Fall faelle[] = {
      {true, {}, Riegenstatus::gruen},           {true, {1.0, 2.0}, Riegenstatus::gruen},
      {true, {1.0, std::nullopt}, Riegenstatus::hellgruen}, {false, {}, Riegenstatus::rot},
      {false, {std::nullopt}, Riegenstatus::rot}, {false, {1.0, std::nullopt}, Riegenstatus::orange},
      {false, {1.0}, Riegenstatus::gruen},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.abgeschlossen) + " " + std::to_string(f.werte.size()));
    EXPECT_EQ(riegen_status(f.abgeschlossen, f.werte), f.status);
  }
  EXPECT_EQ(riegen_status_text(Riegenstatus::hellgruen), "abgeschlossen, aber nicht alle Ergebnisse erfasst");
  // Closing is enough to count as finished, even with results missing.
  EXPECT_TRUE(riege_fertig(true, Riegenstatus::hellgruen));
  EXPECT_FALSE(riege_fertig(false, Riegenstatus::orange));

  // Genau halb geht zur geraden Zahl.
  const std::tuple<int, int, int> prozente[] = {{1, 8, 12}, {3, 8, 38}, {5, 8, 62}, {1, 3, 33}, {2, 3, 67},
                                                {0, 0, 0},  {8, 8, 100}, {1, 200, 0}, {3, 200, 2}};
  // 1 of 8 is 12,5 and gives 12, while 3 of 8 is 37,5 and gives 38; likewise 1 of 200 gives 0 and
  // 3 of 200 gives 2. With 0 of 0 the result is 0, so an empty total needs no check by the caller.
  for (const auto& [fertig, gesamt, prozent] : prozente) {
    EXPECT_EQ(fortschritt_prozent(fertig, gesamt), prozent) << fertig << " von " << gesamt;
  }
}

}  // namespace
}  // namespace kadu_daten
