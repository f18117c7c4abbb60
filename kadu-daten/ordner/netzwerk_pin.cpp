/*
 * Turns a PIN into a salt and a derived digest, and checks a candidate by deriving again with the
 * stored salt. Setting and checking both go through pin_hash, so changing PinRunden or
 * PinHashLaenge would make PINs that are already stored stop matching.
 */
#include "kadu-daten/ordner/netzwerk_pin.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
#include "plattform/fernet/fernet.hpp"

#include <stdexcept>

namespace kadu_daten {

namespace fs = std::filesystem;

std::vector<std::uint8_t> pin_hash(std::string_view pin, std::span<const std::uint8_t> salt) {
  auto hash = fernet::pbkdf2_sha256(pin, salt, PinRunden, PinHashLaenge);
  // Mit festen Runden und einer PIN aus einem Formular (hoechstens die Koerpergrenze)
  // scheitert libcrypto hier nur an sich selbst.
  if (!hash) throw std::runtime_error("PBKDF2 der Netzwerk-PIN: " + hash.error().text + " " + hash.error().detail);
  return std::move(*hash);
}

Ergebnis<NetzwerkPin> neue_netzwerk_pin(std::string_view pin) {
  auto salt = zufallsbytes(PinSaltLaenge);
  if (!salt) return fehler(DatenFehler::datei(salt.error()));
  // Derive first, move afterwards: the next line empties salt into the result.
  auto hash = pin_hash(pin, *salt);
  return NetzwerkPin{std::move(*salt), std::move(hash)};
}

Ergebnis<void> setze_netzwerk_pin(const fs::path& datenordner, std::string_view pin) {
  auto neu = neue_netzwerk_pin(pin);
  if (!neu) return fehler(std::move(neu.error()));
  return schreibe_netzwerk_pin(datenordner, neu->salt, neu->hash);
}

bool netzwerk_pin_stimmt(const NetzwerkPin& gesetzt, std::string_view pin) {
  return fernet::gleich_in_konstanter_zeit(pin_hash(pin, gesetzt.salt), gesetzt.hash);
}

bool netzwerk_pin_stimmt(const fs::path& datenordner, std::string_view pin) {
  // Nothing read means false straight away, without a derivation; the && also guards the
  // dereference of gesetzt.
  const auto gesetzt = lies_netzwerk_pin(datenordner);
  return gesetzt && netzwerk_pin_stimmt(*gesetzt, pin);
}

}  // namespace kadu_daten
