#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"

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

// Salt und Digest fuer die PIN, so wie sie kommt, mit frischem Salt. Ohne Zufall des
// Systems ein Dateifehler.
Ergebnis<NetzwerkPin> neue_netzwerk_pin(std::string_view pin);
// neue_netzwerk_pin und schreibe_netzwerk_pin (Modus 0600); legt den Datenordner an.
Ergebnis<void> setze_netzwerk_pin(const std::filesystem::path& datenordner, std::string_view pin);

// Ob die PIN, Byte fuer Byte wie gesendet, zu Salt und Digest passt, verglichen in
// konstanter Zeit.
bool netzwerk_pin_stimmt(const NetzwerkPin& gesetzt, std::string_view pin);
// Dasselbe gegen die Datei (lies_netzwerk_pin): eine fehlende oder unlesbare Datei, ein
// kaputtes "salt" oder ein "hash", das nicht so geschrieben ist, passt nie.
bool netzwerk_pin_stimmt(const std::filesystem::path& datenordner, std::string_view pin);

}  // namespace kadu_daten
