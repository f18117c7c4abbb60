/*
 * Works out how a discipline's value is typed in and turns the result into JSON. A sprint
 * configuration is copied and given the format that the timing settings call for, while other
 * categories pass through as they are. The description takes its limits from the rulebook's JSON
 * text and the rest from the configuration it is handed, so a caller that wants the sprint format
 * has to resolve the configuration first.
 */
#include "kadu-kern/eingabeformat.hpp"

#include "kadu-kern/regelwerke/eingebettet.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace kadu_kern {

namespace {

// Das Sprintformat der Zeitnahme; nichts, wo das Regelwerk gilt. Die Texte der
// Einstellung werden genau verglichen, "ZEHNTEL" ist also keine Angabe.
std::optional<std::string_view> sprintformat(const Wertungsmodus& modus, std::optional<Messmethode> messmethode) {
  // An absent messmethode compares unequal to elektronisch, so it takes the same path as hand
  // timing.
  const bool elektronisch_im_wettkampf =
      modus.wertungssystem == Wertungssystem::wettkampf && messmethode == Messmethode::elektronisch;
  // Electronic timing in a Wettkampf overrides "zehntel" and yields "0,00"; hand timing, or any
  // timing in a Wettbewerb, yields "0,0".
  if (modus.sprint_messgenauigkeit == "zehntel") return elektronisch_im_wettkampf ? "0,00" : "0,0";
  if (modus.sprint_messgenauigkeit == "hundertstel") return "0,00";
  if (elektronisch_im_wettkampf) return "0,00";
  return std::nullopt;
}

std::optional<Grenzwert> grenzwert(const std::optional<nlohmann::ordered_json>& wert) {
  if (!wert || !wert->is_number()) return std::nullopt;
  // is_number_integer is also true for unsigned numbers, so this test has to come first; otherwise
  // a value above the int64 range would be forced into int64 instead of falling back to double.
  if (wert->is_number_unsigned()) {
    const auto zahl = wert->get<std::uint64_t>();
    if (zahl <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Grenzwert{static_cast<std::int64_t>(zahl)};
    }
    return Grenzwert{static_cast<double>(zahl)};
  }
  if (wert->is_number_integer()) return Grenzwert{wert->get<std::int64_t>()};
  return Grenzwert{wert->get<double>()};
}

nlohmann::ordered_json grenze_als_json(const std::optional<Grenzwert>& grenze) {
  if (!grenze) return nullptr;
  return std::visit([](auto zahl) { return nlohmann::ordered_json(zahl); }, *grenze);
}

}  // namespace

DisziplinKonfiguration wirksame_konfiguration(const DisziplinKonfiguration& konfiguration, Kategorie kategorie,
                                              const Wertungsmodus& modus, std::optional<Messmethode> messmethode) {
  DisziplinKonfiguration wirksam = konfiguration;
  if (kategorie != Kategorie::sprint) return wirksam;
  const auto format = sprintformat(modus, messmethode);
  // When the format already matches, nachkommastellen keeps the rulebook's value and is not
  // derived again.
  if (!format || *format == wirksam.eingabemaske.format) return wirksam;
  wirksam.eingabemaske.format = std::string(*format);
  const auto komma = format->find(',');
  // Counts the characters after the comma: "0,00" has size 4 with the comma at 1, giving 4 - 1 - 1
  // = 2, and "0,0" gives 1.
  wirksam.nachkommastellen = static_cast<std::uint32_t>(komma == std::string_view::npos ? 0 : format->size() - komma - 1);
  return wirksam;
}

std::string eingabehinweis(const DisziplinKonfiguration& konfiguration) {
  // A mask hint that is set but empty still wins over the discipline's own hint.
  if (konfiguration.eingabemaske.hinweis) return *konfiguration.eingabemaske.hinweis;
  return konfiguration.hinweis.value_or(std::string{});
}

Eingabemaske eingabemaske_kopieren(const DisziplinKonfiguration& konfiguration) {
  Eingabemaske maske = konfiguration.eingabemaske;
  maske.hinweis = eingabehinweis(konfiguration);
  return maske;
}

Eingabeformat eingabeformat_beschreiben(Wertungssystem wertungssystem, std::string_view config_key,
                                        const DisziplinKonfiguration& konfiguration) {
  return Eingabeformat{
      .anzeige_einheit = konfiguration.anzeige_einheit,
      .hinweis = eingabehinweis(konfiguration),
      .format = konfiguration.eingabemaske.typ == "mmss" ? "mmss" : "decimal",
      .plausibel_min = grenzwert(plausibilitaetsgrenze(wertungssystem, config_key, "plausibel_min")),
      .plausibel_max = grenzwert(plausibilitaetsgrenze(wertungssystem, config_key, "plausibel_max")),
      .nachkommastellen = konfiguration.nachkommastellen,
  };
}

nlohmann::ordered_json eingabeformat_als_json(const Eingabeformat& format) {
  nlohmann::ordered_json wert = nlohmann::ordered_json::object();
  wert["nachkommastellen"] = format.nachkommastellen;
  wert["anzeige_einheit"] = format.anzeige_einheit;
  wert["hinweis"] = format.hinweis;
  wert["format"] = format.format;
  wert["plausibel_min"] = grenze_als_json(format.plausibel_min);
  wert["plausibel_max"] = grenze_als_json(format.plausibel_max);
  return wert;
}

nlohmann::ordered_json eingabemaske_als_json(const Eingabemaske& maske) {
  nlohmann::ordered_json wert = nlohmann::ordered_json::object();
  wert["typ"] = maske.typ;
  wert["format"] = maske.format;
  wert["trennzeichen"] = maske.trennzeichen;
  wert["vorlaufend"] = maske.vorlaufend;
  wert["nachlaufend"] = maske.nachlaufend;
  wert["hinweis"] = maske.hinweis.value_or(std::string{});
  return wert;
}

}  // namespace kadu_kern
