#pragma once

#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Plaetze im Wertungssystem "wettbewerb": Wettkampfrangfolge 1, 2, 2, 4 mit
// exakter Gleichheit, innerhalb einer Vergleichsgruppe.
namespace kadu_kern {

// Je Eingabe ihr Platz an derselben Stelle; ohne Leistung kein Platz.
std::vector<std::optional<std::uint64_t>> platzierungen(std::span<const std::optional<double>> leistungen,
                                                        bool kleiner_ist_besser);

// Raenge von Leistungen, die schon in Rangfolge stehen.
std::vector<std::uint64_t> rangfolge(std::span<const double> sortiert);

// Der Text der Vergleichsgruppe: nach Jahrgang die Klassenstufe als Dezimalzahl,
// sonst der Klassentext unveraendert. Nichts, wenn sich keiner bilden laesst.
std::optional<std::string> vergleichsgruppe_schluessel(std::optional<std::string_view> klasse,
                                                       Vergleichsgruppe vergleichsgruppe);

}  // namespace kadu_kern
