#pragma once

#include "kadu-kern/punkte.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// Behinderungsklassen im Wertungssystem "wettkampf": die Leistung wird mit einem
// Faktor je Disziplinart, Geschlecht und Klasse multipliziert, bevor die Formel
// sie in Punkte umrechnet. Wo der Faktor fehlt, ist die Disziplin der Klasse verschlossen.
namespace kadu_kern {

// Index 0 bis 11 einer Behinderungsklasse, in dieser Reihenfolge.
inline constexpr std::array<std::string_view, 12> Behinderungsklassen{
    "A1", "A2", "A3", "A4", "A5", "A6", "B1", "B2", "C1", "C2", "D", "E"};

// Der Index eines Klassencodes; nur genau einer der zwoelf Codes.
std::optional<std::uint8_t> behinderungsklasse_index(std::string_view code);

// Faktorgruppen: 0 Sprint, 1 Ausdauer, 2 Hochsprung, 3 Weitsprung, 4 Kugelstoß,
// 5 andere Wuerfe.
struct Faktortabelle {
  std::array<std::optional<double>, 12> weiblich;
  std::array<std::optional<double>, 12> maennlich;
};

const std::array<Faktortabelle, 6>& inklusionsfaktoren();

struct Wertungsteilnahme {
  std::optional<double> leistung;
  Wertungsdisziplin disziplin;
  std::uint32_t nachkommastellen = 0;  // Stellen des Eingabeformats der Disziplin
  bool elektronisch = false;
  bool maennlich = false;  // Geschlecht des Teilnehmers: waehlt die Haelfte der Faktortabelle
  bool ohne_sportprothese = false;
  std::optional<std::uint8_t> behinderungsklasse;  // Index 0 bis 11
};

std::optional<std::uint8_t> inklusionsgruppe(const Wertungsdisziplin& disziplin);

// Der Faktor fuer Gruppe, Geschlecht und Klasse, oder nichts.
std::optional<double> inklusionsfaktor(std::uint8_t gruppe, bool maennlich, std::uint8_t klasse);

// Wahr, wenn die Disziplin keine Faktorgruppe hat oder die Tabelle fuer
// Geschlecht und Klasse keinen Faktor kennt.
bool inklusionsfaktor_fehlt(const Wertungsdisziplin& disziplin, bool maennlich, std::uint8_t klasse);

std::optional<std::int64_t> punkte_mit_inklusion(const Wertungsteilnahme& teilnahme);

}  // namespace kadu_kern
