/*
 * Checks how an input field is described to the user interface. wirksame_konfiguration first
 * derives the configuration in force from the Regelwerk entry, the Wertungsmodus and the
 * Messmethode; eingabeformat_beschreiben and eingabemaske_kopieren then turn a configuration into
 * a description and a mask, which are compared as JSON text. The disciplines come from the
 * embedded Regelwerke, so a changed mask, hint or limit there shows up here too.
 */
#include "kadu-kern/eingabeformat.hpp"

#include "kadu-kern/regelwerke/eingebettet.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kadu_kern {
namespace {

// Throws on an unknown key, so a renamed discipline ends the test with its name in the message
// instead of a null dereference. The result refers into the Regelwerk, which therefore has to
// outlive the call.
const DisziplinKonfiguration& disziplin(Wertungssystem system, std::string_view config_key) {
  const auto* k = regelwerk_fuer(system).finde_disziplin(config_key);
  if (k == nullptr) throw std::logic_error("Disziplin fehlt im Regelwerk: " + std::string(config_key));
  return *k;
}

TEST(Eingabeformat, SprintformatNachZeitnahme) {
  struct Fall {
    std::string genauigkeit;
    Wertungssystem system;
    std::optional<Messmethode> methode;
    std::string format;
    std::uint32_t stellen;
  };
  // Electronic timing forces two decimals only in the wettkampf; in the wettbewerb "zehntel" stays
  // at one decimal whatever the Messmethode. "hundertstel" gives two decimals in both systems,
  // even with manual timing. A missing Messmethode leaves the setting alone to decide.
  const Fall faelle[] = {
      {"zehntel", Wertungssystem::wettkampf, Messmethode::manuell, "0,0", 1},
      {"zehntel", Wertungssystem::wettkampf, Messmethode::elektronisch, "0,00", 2},
      {"zehntel", Wertungssystem::wettkampf, std::nullopt, "0,0", 1},
      {"zehntel", Wertungssystem::wettbewerb, Messmethode::elektronisch, "0,0", 1},
      {"hundertstel", Wertungssystem::wettbewerb, Messmethode::manuell, "0,00", 2},
      {"hundertstel", Wertungssystem::wettkampf, std::nullopt, "0,00", 2},
      // Andere Texte der Einstellung: das Regelwerk gilt, nur elektronisch im Wettkampf nicht.
      {"ZEHNTEL", Wertungssystem::wettkampf, Messmethode::manuell, "0,0", 1},
      {"", Wertungssystem::wettkampf, Messmethode::elektronisch, "0,00", 2},
      {"", Wertungssystem::wettbewerb, Messmethode::elektronisch, "0,0", 1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.genauigkeit + (f.system == Wertungssystem::wettbewerb ? " wettbewerb" : " wettkampf"));
    const auto system = f.system;
    // Each system knows only its own keys, so the 50m sprint has to be looked up under a different
    // one for each.
    const auto& basis =
        disziplin(system, system == Wertungssystem::wettbewerb ? "sprint_50m_klasse_5_6" : "sprint_50m_w_9_12");
    const Wertungsmodus modus{.sprint_messgenauigkeit = f.genauigkeit, .wertungssystem = system};
    const auto wirksam = wirksame_konfiguration(basis, Kategorie::sprint, modus, f.methode);
    // Mask and number of decimals are separate fields and must change together: "0,00" with one
    // decimal would show a digit that rounding then drops.
    EXPECT_EQ(wirksam.eingabemaske.format, f.format);
    EXPECT_EQ(wirksam.nachkommastellen, f.stellen);
    // Nur Format und Stellen folgen der Zeitnahme.
    EXPECT_EQ(wirksam.plausibel_min, basis.plausibel_min);
    EXPECT_EQ(wirksam.eingabemaske.typ, basis.eingabemaske.typ);
  }

  // Wurf und Sprung bleiben, wie das Regelwerk sie hat; es zaehlt die Kategorie der Zeile.
  const Wertungsmodus hundertstel{.sprint_messgenauigkeit = "hundertstel"};
  const auto& wurf = disziplin(Wertungssystem::wettkampf, "schlagballwurf_80g_w_9_11");
  EXPECT_EQ(wirksame_konfiguration(wurf, Kategorie::wurf, hundertstel, Messmethode::elektronisch).eingabemaske.format,
            "0,0");
  // The same sprint entry passed with Kategorie::sprung keeps its single decimal, although
  // hundredths and electronic timing would each give a sprint two. The Kategorie argument decides,
  // not the key.
  const auto& sprint = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12");
  EXPECT_EQ(wirksame_konfiguration(sprint, Kategorie::sprung, hundertstel, Messmethode::elektronisch).nachkommastellen,
            1u);
}

TEST(Eingabeformat, BeschreibungUndMaskeDerBeispiele) {
  const Wertungsmodus modus{.sprint_messgenauigkeit = "zehntel"};
  const auto sprint = wirksame_konfiguration(disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12"),
                                             Kategorie::sprint, modus, Messmethode::manuell);
  // Comparing the dumped text rather than parsed objects also pins the order of the keys and the
  // spelling of numbers. The description says "decimal" where the mask below keeps the Regelwerk's
  // own "dezimal".
  EXPECT_EQ(eingabeformat_als_json(eingabeformat_beschreiben(Wertungssystem::wettkampf, "sprint_50m_w_9_12", sprint))
                .dump(),
            R"j({"nachkommastellen":1,"anzeige_einheit":"s","hinweis":"Ziffern eingeben, das Komma steht schon fest.",)j"
            R"j("format":"decimal","plausibel_min":7.8,"plausibel_max":18.2})j");
  EXPECT_EQ(eingabemaske_als_json(eingabemaske_kopieren(sprint)).dump(),
            R"j({"typ":"dezimal","format":"0,0","trennzeichen":",","vorlaufend":"0","nachlaufend":"0",)j"
            R"j("hinweis":"Ziffern eingeben, das Komma steht schon fest."})j");

  // Der Lauf nimmt den kurzen Hinweis der Maske; seine Grenzen stehen dezimal im Regelwerk.
  const auto& lauf = disziplin(Wertungssystem::wettkampf, "ausdauer_800m_w_9_99");
  // The entry goes in straight from the Regelwerk, since the timing setting only concerns sprints.
  // The limits are seconds even though the field is typed as minutes and seconds: 180.0 is 3:00
  // and 540.0 is 9:00.
  EXPECT_EQ(eingabeformat_als_json(eingabeformat_beschreiben(Wertungssystem::wettkampf, "ausdauer_800m_w_9_99", lauf))
                .dump(),
            R"j({"nachkommastellen":0,"anzeige_einheit":"min","hinweis":"Minuten und Sekunden eingeben (z.B. 4:23)",)j"
            R"j("format":"mmss","plausibel_min":180.0,"plausibel_max":540.0})j");

  // Ganze Grenzen bleiben ganz, null gibt keine, ohne Hinweis ist er leer.
  const auto zehn_minuten = eingabeformat_beschreiben(Wertungssystem::wettbewerb, "lauf_ueber_10_minuten_klasse_1_2",
                                                      disziplin(Wertungssystem::wettbewerb,
                                                                "lauf_ueber_10_minuten_klasse_1_2"));
  // The expected limit is built explicitly as an int64, so that it is written as 638 and not as
  // 638.0 like the decimal limits of the 800m run.
  EXPECT_EQ(zehn_minuten.plausibel_min, Grenzwert{std::int64_t{638}});
  EXPECT_EQ(eingabeformat_als_json(zehn_minuten).dump(),
            R"j({"nachkommastellen":0,"anzeige_einheit":"m","hinweis":"","format":"decimal",)j"
            R"j("plausibel_min":638,"plausibel_max":2662})j");
  const auto spruenge = eingabeformat_beschreiben(Wertungssystem::wettbewerb, "kleine_spruenge_klasse_1_2",
                                                  disziplin(Wertungssystem::wettbewerb, "kleine_spruenge_klasse_1_2"));
  // A missing limit has to stay distinct from a limit of 0, which would be a real bound.
  EXPECT_EQ(spruenge.plausibel_min, std::nullopt);
  EXPECT_EQ(spruenge.plausibel_max, std::nullopt);
  EXPECT_EQ(spruenge.hinweis, "");
}

}  // namespace
}  // namespace kadu_kern
