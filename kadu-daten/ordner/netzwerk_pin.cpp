#include "kadu-daten/ordner/netzwerk_pin.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
#include "plattform/fernet/fernet.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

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

Ergebnis<void> setze_netzwerk_pin(const fs::path& datenordner, std::string_view pin) {
  auto salt = zufallsbytes(PinSaltLaenge);
  if (!salt) return fehler(DatenFehler::datei(salt.error()));
  return schreibe_netzwerk_pin(datenordner, *salt, pin_hash(pin, *salt));
}

bool netzwerk_pin_stimmt(const fs::path& datenordner, std::string_view pin) {
  const auto datei = lies_json(datenordner / "netzwerk_pin.json");
  if (!datei || !datei->is_object()) return false;
  const auto salt_text = datei->find("salt");
  const auto hash_text = datei->find("hash");
  if (salt_text == datei->end() || !salt_text->is_string() || hash_text == datei->end() || !hash_text->is_string()) {
    return false;
  }
  const auto salt = textregeln::hex_bytes(salt_text->get_ref<const std::string&>());
  if (!salt) return false;
  const std::string berechnet = textregeln::als_hex(pin_hash(pin, *salt));
  const std::string& gespeichert = hash_text->get_ref<const std::string&>();
  return fernet::gleich_in_konstanter_zeit(
      std::span(reinterpret_cast<const std::uint8_t*>(berechnet.data()), berechnet.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(gespeichert.data()), gespeichert.size()));
}

}  // namespace kadu_daten
