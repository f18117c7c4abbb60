#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

// Die Netzwerk-PIN: festlegen und pruefen gegen "netzwerk_pin.json" im Datenordner
// (Salt und PBKDF2-HMAC-SHA256 der PIN, je als Hex). Die PIN selbst wird nie gespeichert.
namespace kadu_daten {

inline constexpr std::uint32_t PinRunden = 200000;
// In Unicode-Zeichen, nach dem Trimmen.
inline constexpr std::size_t PinMindestlaenge = 6;

// PBKDF2-HMAC-SHA256 der UTF-8-Bytes mit den rohen Salt-Bytes, PinRunden Runden, 32 Bytes.
std::vector<std::uint8_t> pin_hash(std::string_view pin, std::span<const std::uint8_t> salt);

// Schreibt die PIN so, wie sie kommt, mit frischem Salt (Modus 0600); legt den
// Datenordner an. Ohne Zufall des Systems ein Dateifehler.
Ergebnis<void> setze_netzwerk_pin(const std::filesystem::path& datenordner, std::string_view pin);

// Ob die PIN, Byte fuer Byte wie gesendet, zur Datei passt: der Hex-Text ihres
// Hashs gleich lang und gleich dem gespeicherten "hash", verglichen in konstanter
// Zeit. Eine fehlende oder unlesbare Datei, ein kaputtes "salt" oder ein fehlendes
// "hash" passt nie.
bool netzwerk_pin_stimmt(const std::filesystem::path& datenordner, std::string_view pin);

}  // namespace kadu_daten
