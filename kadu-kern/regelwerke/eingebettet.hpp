#pragma once

#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

// Die beiden ins Programm eingebauten Regelwerke. Jedes wird beim ersten Gebrauch
// einmal gelesen und gilt dann unveraendert bis zum Ende des Prozesses; alle
// Nutzer leihen es nur lesend.
namespace kadu_kern {

// Schluessel der Regelwerke, zugleich die Ids der beiden Veranstaltungsarten.
inline constexpr std::string_view RegelwerkWettbewerb = "leichtathletik_wettbewerb";
inline constexpr std::string_view RegelwerkWettkampf = "leichtathletik_wettkampf";

const Regelwerk& regelwerk_wettbewerb();
const Regelwerk& regelwerk_wettkampf();
// Das Regelwerk zum Wertungssystem einer Veranstaltung.
const Regelwerk& regelwerk_fuer(Wertungssystem wertungssystem);

// Der eingebettete Text selbst.
std::string_view regelwerk_text(Wertungssystem wertungssystem);

// Ungetypte Sicht auf dieselben Texte: Objekte behalten die Reihenfolge ihrer
// Schluessel, Zahlen ihre Form (eine ganze Zahl bleibt ganz).
const nlohmann::ordered_json& regelwerk_wettbewerb_roh();
const nlohmann::ordered_json& regelwerk_wettkampf_roh();

// Der JSON-Wert des Feldes `feld` ("plausibel_min" oder "plausibel_max") der
// Disziplin `config_key`, unveraendert kopiert: 638 bleibt ganz, 12.0 dezimal.
// Nichts, wenn Disziplin oder Feld fehlen oder der Wert null ist.
std::optional<nlohmann::ordered_json> plausibilitaetsgrenze(Wertungssystem wertungssystem, std::string_view config_key,
                                                            std::string_view feld);

}  // namespace kadu_kern
