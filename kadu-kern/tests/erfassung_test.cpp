/*
 * Covers the path of a typed result into storage: konfiguration_der_disziplin finds the rules for
 * a stored discipline, and an Erfassungsregel built from them reads text, merges a field input
 * with the stored state and formats the result for display. The merge also reports when another
 * device has saved something the user has not seen. The precision follows the Messmethode
 * throughout, so the same number may round and print differently.
 */
#include "kadu-kern/erfassung.hpp"

#include "kadu-kern/regelwerke/eingebettet.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kadu_kern {
namespace {

// Builds a discipline row with only the two fields set here; the rest keep their defaults. The
// Kategorie defaults to sprint because the lookups below depend on the key.
Disziplin zeile(std::string config_key, Kategorie kategorie = Kategorie::sprint) {
  Disziplin d;
  d.config_key = std::move(config_key);
  d.kategorie = kategorie;
  return d;
}

TEST(Erfassungsregel, KonfigurationNurZuEinemBekanntenSchluessel) {
  EXPECT_NE(konfiguration_der_disziplin(Wertungssystem::wettkampf, zeile("sprint_50m_w_9_12")), nullptr);
  // The key exists, but in the other Wertungssystem. The result is a null pointer, not a fallback
  // to the wettkampf entry, so callers have to test it before use.
  EXPECT_EQ(konfiguration_der_disziplin(Wertungssystem::wettbewerb, zeile("sprint_50m_w_9_12")), nullptr);
  EXPECT_EQ(konfiguration_der_disziplin(Wertungssystem::wettkampf, zeile("")), nullptr);
}

// Der Wert gegen den inzwischen gespeicherten: mit Marke Aenderungen, sonst gerundete Werte.
TEST(Erfassungsregel, UebernahmeRundetUndErkenntDenFremdenWert) {
  const auto* sprint = konfiguration_der_disziplin(Wertungssystem::wettkampf, zeile("sprint_50m_w_9_12"));
  ASSERT_NE(sprint, nullptr);
  // The tenths setting matters for the cases below: manual values round to one decimal, electronic
  // ones keep two.
  const Erfassungsregel regel(*sprint, Kategorie::sprint, Wertungsmodus{.sprint_messgenauigkeit = "zehntel"});
  constexpr auto Hand = Messmethode::manuell;
  constexpr auto Elektronisch = Messmethode::elektronisch;
  using Bisher = std::optional<std::optional<std::string>>;
  struct Fall {
    const char* name;
    Leistungsstand gespeichert;
    // Its four members are the new value, the Messmethode, the value shown before and the mark
    // seen. For the value, a bare nullopt means that none was sent, while an empty
    // std::optional<double>() means the field was cleared.
    Feldeingabe eingabe;
    Leistungsstand neu;
    // nullopt means no conflict. An empty string is a conflict too: the other device cleared the
    // value, so there is no number to show.
    std::optional<std::string> fremd;
  };
  // Without a mark, the shown text is rounded like the stored value and compared with it. Stored
  // 12.3 against shown "12,5" is a conflict when 12.6 arrives, while shown "12,34" rounds to 12.3
  // and is none. If the new value itself rounds to the stored one, as 12.34 does, there is nothing
  // to overwrite and so no conflict. With a mark, a stored 4 against a seen 3 is a conflict unless
  // value and Messmethode already match.
  const Fall faelle[] = {
      {"gleicher Wert nach dem Runden", {12.3, Hand},
       {std::optional<double>(12.34), std::nullopt, Bisher("12,5"), std::nullopt},
       {12.3, Hand}, std::nullopt},
      {"anderes Geraet war schneller", {12.3, Hand},
       {std::optional<double>(12.6), std::nullopt, Bisher("12,5"), std::nullopt},
       {12.6, Hand}, "12,3"},
      {"bisher gerundet gleich", {12.3, Hand},
       {std::optional<double>(12.8), std::nullopt, Bisher("12,34"), std::nullopt},
       {12.8, Hand}, std::nullopt},
      {"leer gezeigt, inzwischen gespeichert", {12.3, Hand},
       {std::optional<double>(12.8), std::nullopt, Bisher(""), std::nullopt},
       {12.8, Hand}, "12,3"},
      {"unlesbar gezeigt", {12.3, Hand}, {std::optional<double>(12.8), std::nullopt, Bisher("abc"), std::nullopt},
       {12.8, Hand}, "12,3"},
      {"aeltere Seite ohne bisher", {12.3, Hand},
       {std::optional<double>(12.8), std::nullopt, std::nullopt, std::nullopt},
       {12.8, Hand}, std::nullopt},
      {"nichts gespeichert, nichts gezeigt", {std::nullopt, Hand},
       {std::optional<double>(9.0), std::nullopt, Bisher(""), std::nullopt},
       {9.0, Hand}, std::nullopt},
      {"nur die Zeitnahme: neu gerundet, nie fremd", {12.35, Elektronisch},
       {std::nullopt, Hand, Bisher("1"), std::nullopt},
       {12.4, Hand}, std::nullopt},
      {"geleert", {12.3, Hand}, {std::optional<double>(), std::nullopt, Bisher("12,3"), std::nullopt},
       {std::nullopt, Hand}, std::nullopt},
      // Mit Marke zaehlen Aenderungen, nicht Werte; "bisher" daneben zaehlt nicht.
      {"Marke wie gesehen", {12.3, Hand, 3}, {std::optional<double>(12.8), std::nullopt, Bisher("9,9"), 3},
       {12.8, Hand, 3}, std::nullopt},
      {"Marke bewegt", {12.3, Hand, 4}, {std::optional<double>(12.8), std::nullopt, Bisher("12,3"), 3},
       {12.8, Hand, 4}, "12,3"},
      {"gesetzt und wieder geleert", {std::nullopt, Hand, 2}, {std::optional<double>(4.1), std::nullopt, Bisher(""), 0},
       {4.1, Hand, 2}, ""},
      {"Marke bewegt, derselbe Wert", {12.8, Hand, 5}, {std::optional<double>(12.8), std::nullopt, std::nullopt, 3},
       {12.8, Hand, 5}, std::nullopt},
      {"Marke bewegt, nur die Zeitnahme", {12.35, Elektronisch, 5}, {std::nullopt, Hand, std::nullopt, 3},
       {12.4, Hand, 5}, std::nullopt},
      // Wert mit Zeitnahme: dieselbe Zahl in der anderen Zeitnahme ist noch nicht gespeichert.
      {"Marke bewegt, dieselbe Zahl mit anderer Zeitnahme", {8.8, Elektronisch, 5},
       {std::optional<double>(8.8), Hand, std::nullopt, 3}, {8.8, Hand, 5}, "8,80"},
      {"Marke wie gesehen, Wert mit Zeitnahme", {std::nullopt, Elektronisch, 5},
       {std::optional<double>(8.8), Hand, std::nullopt, 5}, {8.8, Hand, 5}, std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto uebernahme = regel.uebernimm(f.gespeichert, f.eingabe);
    // The whole state is compared, so a mark that changed during the merge would fail too. In the
    // cases above it keeps its stored number, such as 4, even when the input carries 3.
    EXPECT_EQ(uebernahme.neu, f.neu);
    // The foreign value is formatted with its own stored Messmethode: 8.8 taken electronically
    // reads "8,80" even if the new input is manual.
    EXPECT_EQ(uebernahme.fremder_wert, f.fremd);
  }

  // The setting says tenths, yet the stored Messmethode is electronic, so both text and mask show
  // hundredths.
  const auto anzeige = regel.anzeige({12.35, Elektronisch});
  EXPECT_EQ(anzeige.formatiert, "12,35");
  EXPECT_EQ(anzeige.eingabemaske.format, "0,00");
  EXPECT_EQ(regel.anzeige({std::nullopt, Hand}).formatiert, "");
}

// Die Grenzen der Meldung folgen den Stellen, die das Feld mit der Zeitnahme zeigt.
TEST(Erfassungsregel, MeldungMitDenStellenDerZeitnahme) {
  const auto* sprint = konfiguration_der_disziplin(Wertungssystem::wettkampf, zeile("sprint_100m_w_15_99"));
  ASSERT_NE(sprint, nullptr);
  const Erfassungsregel regel(*sprint, Kategorie::sprint, Wertungsmodus{.sprint_messgenauigkeit = "zehntel"});
  const std::string Anfang = "Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen ";
  // 2,16 keeps its second decimal although the field shows tenths, because 2,2 would name a limit
  // that is not the one applied. 136 is only padded, to 136,0 here and to 136,00 with electronic
  // timing.
  EXPECT_EQ(regel.lies("1", Messmethode::manuell).error(), Anfang + "2,16 und 136,0).");
  EXPECT_EQ(regel.lies("1", Messmethode::elektronisch).error(), Anfang + "2,16 und 136,00).");

  const auto* lauf = konfiguration_der_disziplin(Wertungssystem::wettkampf, zeile("ausdauer_3000m_w_16_99"));
  ASSERT_NE(lauf, nullptr);
  const Erfassungsregel ausdauer(*lauf, Kategorie::ausdauer, Wertungsmodus{.sprint_messgenauigkeit = "zehntel"});
  // The limits are 135 s and 10125 s, printed as minutes and seconds: 10125 = 168 × 60 + 45.
  // Minutes are not carried into hours.
  EXPECT_EQ(ausdauer.lies("0:01", Messmethode::manuell).error(), Anfang + "2:15 und 168:45).");
}

}  // namespace
}  // namespace kadu_kern
