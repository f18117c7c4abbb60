/*
 * Packs a database key into a text protected by a passphrase and unpacks it again. Both directions
 * derive the Fernet key through leite_ab, so an import works only with the passphrase of the
 * export and the salt stored beside the token. The salt stands in the text unencrypted, the
 * database key only inside the token. The functions take and return text; reading and storing the
 * file is up to the caller.
 */
#include "kadu-daten/ordner/schluessel_export.hpp"

#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/ordner/schluessel.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "plattform/fernet/fernet.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {

namespace {

// The number of rounds is not stored in the key file. Changing SchluesseldateiRunden while keeping
// the name in SchluesseldateiVerfahren would make existing files fail as if the passphrase were
// wrong.
Ergebnis<fernet::Schluessel> leite_ab(std::string_view passphrase, std::span<const std::uint8_t> salt) {
  auto schluessel = fernet::leite_schluessel_ab(passphrase, salt, SchluesseldateiRunden);
  if (!schluessel) {
    return fehler(DatenFehler::schluessel("Die Schluesselableitung ist fehlgeschlagen: " + schluessel.error().text +
                                          " " + schluessel.error().detail));
  }
  return *schluessel;
}

// Points into objekt, so the result holds only while objekt lives unchanged. A missing member and
// one that is not a string both give nullptr.
const std::string* text_mitglied(const JsonWert& objekt, const char* name) {
  const auto it = objekt.find(name);
  if (it == objekt.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

Ergebnis<std::string> fernet_schluessel(std::string_view passphrase, std::span<const std::uint8_t> salt) {
  auto schluessel = leite_ab(passphrase, salt);
  if (!schluessel) return fehler(schluessel.error());
  return schluessel->als_text();
}

Ergebnis<std::string> erzeuge_schluesseldatei(std::string_view schluessel, std::string_view passphrase) {
  // Both inputs are checked before the costly derivation. The key has to arrive trimmed, since
  // ist_schluessel accepts no whitespace.
  if (passphrase.empty()) return fehler(DatenFehler::schluessel(std::string(ExportPassphraseFehltText)));
  if (!ist_schluessel(schluessel)) return fehler(DatenFehler::schluessel(std::string(UngueltigerExportSchluesselText)));
  auto salt = fernet::zufallsbytes(SchluesseldateiSaltLaenge);
  if (!salt) return fehler(DatenFehler::schluessel("Kein Zufall verfuegbar: " + salt.error().detail));
  auto fernet_schl = leite_ab(passphrase, *salt);
  if (!fernet_schl) return fehler(fernet_schl.error());
  auto token = fernet::verschluessle(*fernet_schl, schluessel);
  if (!token) {
    const std::string grund = token.error().detail.empty() ? token.error().text : token.error().detail;
    // Encrypting needs randomness too, for the initialisation vector of the token, so this failure
    // is worded like the one for the salt.
    if (token.error().art == fernet::FehlerArt::Zufall) {
      return fehler(DatenFehler::schluessel("Kein Zufall verfuegbar: " + grund));
    }
    return fehler(DatenFehler::schluessel("Die Verschluesselung ist fehlgeschlagen: " + grund));
  }
  // Die Werte bestehen nur aus Buchstaben, Ziffern und Base64-Zeichen: kein Escape noetig.
  return "{\"verfahren\": \"" + std::string(SchluesseldateiVerfahren) + "\", \"salt\": \"" +
         fernet::base64_kodiere(*salt, fernet::Alphabet::Standard) + "\", \"daten\": \"" + *token + "\"}";
}

std::string schluesseldatei_name(LokaleZeit zeit) {
  return "kadu-schluessel_" + zeit_text(zeit, DateinamenZeitformat) + std::string(SchluesseldateiEndung);
}

Ergebnis<std::string> importiere_schluesseldatei(std::string_view inhalt, std::string_view passphrase) {
  const auto abgelehnt = [](std::string_view text) { return fehler(DatenFehler::schluessel(std::string(text))); };
  if (passphrase.empty()) return abgelehnt(PassphraseFehltText);

  // lies_json_text verlangt gueltiges UTF-8 und genau einen Wert mit Leerraum drumherum.
  const auto json = lies_json_text(inhalt);
  if (!json || !json->is_object()) return abgelehnt(KeineSchluesseldateiText);
  const std::string* verfahren = text_mitglied(*json, "verfahren");
  const std::string* salt_text = text_mitglied(*json, "salt");
  const std::string* daten = text_mitglied(*json, "daten");
  // A different procedure name is turned away here, before any rounds are spent on deriving a key
  // that could not fit.
  if (verfahren == nullptr || *verfahren != SchluesseldateiVerfahren || salt_text == nullptr || daten == nullptr) {
    return abgelehnt(KeineSchluesseldateiText);
  }
  auto salt = fernet::base64_dekodiere(*salt_text, fernet::Alphabet::Standard);
  if (!salt) return abgelehnt(KeineSchluesseldateiText);

  auto fernet_schl = leite_ab(passphrase, *salt);
  if (!fernet_schl) return fehler(fernet_schl.error());
  // Ohne Hoechstalter; nur Token aus der Zukunft lehnt die Fernet-Schicht ab.
  auto klartext = fernet::entschluessle(*fernet_schl, *daten);
  // Fernet checks the signature with the derived key, so a wrong passphrase and an altered token
  // look the same; hence one text for both.
  if (!klartext) return abgelehnt(FalschePassphraseText);
  // A genuine token can still hold something else, for example 63 characters, so the content is
  // checked as well.
  if (!ist_schluessel(*klartext)) return abgelehnt(KeinSchluesselImInhaltText);
  return std::move(*klartext);
}

}  // namespace kadu_daten
