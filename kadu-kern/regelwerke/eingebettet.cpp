/*
 * Provides the two embedded rule texts in three forms: as text, as typed Regelwerk and as untyped
 * JSON. A Wertungssystem selects the file name, eingebettet fetches its text, and either
 * lade_regelwerk or lies_roh parses it. The typed and the raw form are parsed and kept separately,
 * so using one does not load or check the other. plausibilitaetsgrenze reads from the raw form to
 * keep the number type of the text.
 */
#include "kadu-kern/regelwerke/eingebettet.hpp"

#include "plattform/einbettung/einbettung.hpp"

#include <nlohmann/json.hpp>

#include <span>
#include <stdexcept>
#include <string>

namespace kadu_kern {

namespace regelwerk_daten {
std::span<const einbettung::Datei> dateien();
}  // namespace regelwerk_daten

namespace {

std::string_view eingebettet(std::string_view datei) {
  const auto inhalt = einbettung::finde(regelwerk_daten::dateien(), datei);
  // A missing file is a logic_error and thus distinct from a text that is present but cannot be
  // parsed.
  if (!inhalt) throw std::logic_error("Regelwerk nicht eingebettet: " + std::string(datei));
  return *inhalt;
}

// Checks JSON syntax only, not the fields. The library's exception becomes a runtime_error that
// starts with the given name, so the message tells which text failed.
nlohmann::ordered_json lies_roh(std::string_view text, const char* name) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string(name) + ": " + e.what());
  }
}

}  // namespace

std::string_view regelwerk_text(Wertungssystem wertungssystem) {
  // Any value other than wettbewerb selects the wettkampf text; regelwerk_fuer and
  // plausibilitaetsgrenze choose the same way.
  return wertungssystem == Wertungssystem::wettbewerb ? eingebettet("leichtathletik_wettbewerb.json")
                                                      : eingebettet("leichtathletik_wettkampf.json");
}

// Statische lokale Variablen: der erste Aufruf liest, gleichzeitige warten darauf,
// und scheitert das Lesen mit einer Ausnahme, versucht es der naechste Aufruf neu.
const Regelwerk& regelwerk_wettbewerb() {
  static const Regelwerk regelwerk =
      lade_regelwerk(RegelwerkWettbewerb, regelwerk_text(Wertungssystem::wettbewerb));
  return regelwerk;
}

const Regelwerk& regelwerk_wettkampf() {
  static const Regelwerk regelwerk =
      lade_regelwerk(RegelwerkWettkampf, regelwerk_text(Wertungssystem::wettkampf));
  return regelwerk;
}

const Regelwerk& regelwerk_fuer(Wertungssystem wertungssystem) {
  return wertungssystem == Wertungssystem::wettbewerb ? regelwerk_wettbewerb() : regelwerk_wettkampf();
}

const nlohmann::ordered_json& regelwerk_wettbewerb_roh() {
  static const nlohmann::ordered_json roh =
      lies_roh(regelwerk_text(Wertungssystem::wettbewerb), "Regelwerk Wettbewerb lesbar");
  return roh;
}

const nlohmann::ordered_json& regelwerk_wettkampf_roh() {
  static const nlohmann::ordered_json roh =
      lies_roh(regelwerk_text(Wertungssystem::wettkampf), "Regelwerk Wettkampf lesbar");
  return roh;
}

// Walks sportarten, each sport, disziplinen, config_key and feld, and treats an unexpected shape
// as absent instead of throwing for it. It uses find because operator[] on a const object requires
// the key to exist.
std::optional<nlohmann::ordered_json> plausibilitaetsgrenze(Wertungssystem wertungssystem, std::string_view config_key,
                                                            std::string_view feld) {
  const auto& wurzel =
      wertungssystem == Wertungssystem::wettbewerb ? regelwerk_wettbewerb_roh() : regelwerk_wettkampf_roh();
  if (!wurzel.is_object()) return std::nullopt;
  const auto sportarten = wurzel.find("sportarten");
  if (sportarten == wurzel.end() || !sportarten->is_object()) return std::nullopt;
  for (const auto& sportart : *sportarten) {
    if (!sportart.is_object()) continue;
    const auto disziplinen = sportart.find("disziplinen");
    if (disziplinen == sportart.end() || !disziplinen->is_object()) continue;
    const auto disziplin = disziplinen->find(config_key);
    // A sport without this key does not end the search; the next one may have it.
    if (disziplin == disziplinen->end()) continue;
    // Die erste Sportart mit dem Schluessel entscheidet, auch wenn dort nichts steht.
    if (!disziplin->is_object()) return std::nullopt;
    const auto wert = disziplin->find(feld);
    if (wert == disziplin->end() || wert->is_null()) return std::nullopt;
    return *wert;
  }
  return std::nullopt;
}

}  // namespace kadu_kern
