#pragma once

#include "kadu-kern/modell.hpp"

#include <array>
#include <cstdint>
#include <optional>

// Die eingebauten Urkundenschwellen im Wertungssystem "wettkampf": ab wie vielen
// Punkten es je Alter und Geschlecht eine Sieger- und eine Ehrenurkunde gibt.
// Die Auswertung vergibt danach die Urkunden, die Testdaten zielen auf sie.
namespace kadu_kern {

struct Urkundenschwellen {
  std::int64_t sieger = 0;  // S
  std::int64_t ehren = 0;   // E

  friend bool operator==(const Urkundenschwellen&, const Urkundenschwellen&) = default;
};

struct Urkundenschwellenzeile {
  std::int64_t alter;
  Urkundenschwellen weiblich;
  Urkundenschwellen maennlich;
};

inline constexpr std::int64_t UrkundenschwellenAbAlter = 8;
inline constexpr std::int64_t UrkundenschwellenBisAlter = 20;

// Eine Zeile je Alter von 8 bis 20, aufsteigend.
inline constexpr std::array<Urkundenschwellenzeile, 13> URKUNDENSCHWELLEN{{
    {8, {475, 625}, {450, 575}},
    {9, {550, 725}, {525, 675}},
    {10, {625, 825}, {600, 775}},
    {11, {700, 900}, {675, 875}},
    {12, {775, 975}, {750, 975}},
    {13, {825, 1025}, {825, 1050}},
    {14, {850, 1050}, {900, 1125}},
    {15, {875, 1075}, {975, 1225}},
    {16, {900, 1100}, {1050, 1325}},
    {17, {925, 1125}, {1125, 1400}},
    {18, {950, 1150}, {1200, 1475}},
    {19, {950, 1150}, {1275, 1550}},
    {20, {950, 1150}, {1275, 1550}},
}};

// Die Schwellen genau dieses Alters; nichts ausserhalb von 8 bis 20. Wer aelter
// ist, nimmt vorher die Zeile von 20 (das entscheidet der Aufrufer).
std::optional<Urkundenschwellen> urkundenschwellen(std::int64_t alter, Geschlecht geschlecht);

}  // namespace kadu_kern
