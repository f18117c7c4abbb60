/*
 * Stores whether other devices may connect and with which PIN, in two small JSON files, and finds
 * the machine's own IPv4 address. lies_netzwerkzugang gathers both files into a Netzwerkzugang,
 * and zugangsstand condenses that into one digest which changes with the PIN or the access.
 * schreibe_netzwerkdatei writes one of the files back from such a state and empties it if the new
 * content did not arrive. Readers treat an empty file as access off, or as a PIN that is set but
 * matches nobody.
 */
#include "kadu-daten/ordner/netzwerk.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "plattform/fernet/fernet.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// Ein oeffentlicher DNS-Resolver ausserhalb des Schulnetzes; gesendet wird nichts.
constexpr const char* Zieladresse = "1.1.1.1";

fs::path zugriff_pfad(const fs::path& ordner) { return ordner / "netzwerk_zugriff.json"; }
fs::path pin_pfad(const fs::path& ordner) { return ordner / "netzwerk_pin.json"; }

Ergebnis<void> schreibe_einstellung(const fs::path& datenordner, const fs::path& ziel, std::string_view text,
                                    Dateirechte rechte) {
  // The folder may not exist yet at the first setting, and the atomic write needs it for its
  // target.
  if (auto angelegt = lege_ordner_an(datenordner); !angelegt) return angelegt;
  return schreibe_atomar(ziel, text, rechte);
}

std::string zugriffstext(const std::optional<std::string>& stand) {
  // Switching off drops the stand, so the next switching on finds none and draws a new one.
  return stand ? R"({"erlaubt": true, "stand": ")" + *stand + R"("})" : R"({"erlaubt": false})";
}

std::string pintext(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> hash) {
  // The values are pure hex digits, so they can go between the quotes without JSON escaping.
  return R"({"salt": ")" + textregeln::als_hex(salt) + R"(", "hash": ")" + textregeln::als_hex(hash) + R"("})";
}

std::optional<std::vector<std::uint8_t>> hex_mitglied(const JsonWert& objekt, const char* schluessel) {
  const auto it = objekt.find(schluessel);
  // The type is checked first because get_ref throws when the value is not a string.
  if (it == objekt.end() || !it->is_string()) return std::nullopt;
  return textregeln::hex_bytes(it->get_ref<const std::string&>());
}

}  // namespace

namespace {

constexpr std::size_t ZugriffsstandBytes = 16;

// Der Stand des eingeschalteten Zugriffs: "stand" als Text, leer ohne; nichts, wenn der Zugriff aus ist.
std::optional<std::string> zugriffsstand(const fs::path& datenordner) {
  const auto wert = lies_json(zugriff_pfad(datenordner));
  if (!wert || !wert->is_object()) return std::nullopt;
  const auto erlaubt = wert->find("erlaubt");
  if (erlaubt == wert->end() || !json_wahr(*erlaubt)) return std::nullopt;
  const auto stand = wert->find("stand");
  // Three answers are possible: nothing for access off, an empty text for access on without a
  // stand, otherwise the stand. A file with just {"erlaubt": true} gives the empty text.
  return stand != wert->end() && stand->is_string() ? stand->get<std::string>() : std::string();
}

}  // namespace

// Tests for presence, not for content: an empty stand still means that access is on.
bool netzwerk_zugriff_erlaubt(const fs::path& datenordner) { return zugriffsstand(datenordner).has_value(); }

Netzwerkzugang lies_netzwerkzugang(const fs::path& datenordner) {
  // pin_gesetzt comes from the existence of the file, pin from its content. True together with an
  // empty pin marks a file that cannot be read, a case that zugangsstand and
  // schreibe_netzwerkdatei treat separately.
  return {.zugriff = zugriffsstand(datenordner),
          .pin_gesetzt = netzwerk_pin_gesetzt(datenordner),
          .pin = lies_netzwerk_pin(datenordner)};
}

Ergebnis<std::string> stand_zum_einschalten(const std::optional<std::string>& bisher) {
  // A well-formed stand of 32 hex digits (16 bytes) is kept, so switching on twice leaves the
  // zugangsstand unchanged. Anything else, including the empty text, is replaced by fresh random
  // bytes.
  if (bisher && bisher->size() == 2 * ZugriffsstandBytes && textregeln::hex_bytes(*bisher)) return *bisher;
  auto zufall = zufallsbytes(ZugriffsstandBytes);
  if (!zufall) return fehler(DatenFehler::datei(zufall.error()));
  return textregeln::als_hex(*zufall);
}

Ergebnis<void> schreibe_zugriffsstand(const fs::path& datenordner, const std::optional<std::string>& stand) {
  return schreibe_einstellung(datenordner, zugriff_pfad(datenordner), zugriffstext(stand), Dateirechte::Normal);
}

Ergebnis<void> schreibe_netzwerk_zugriff(const fs::path& datenordner, bool erlaubt) {
  if (!erlaubt) return schreibe_zugriffsstand(datenordner, std::nullopt);
  // Reads the current file first: access that is already on keeps its stand, access that is off
  // gets a new one.
  auto stand = stand_zum_einschalten(zugriffsstand(datenordner));
  if (!stand) return fehler(std::move(stand.error()));
  return schreibe_zugriffsstand(datenordner, *stand);
}

std::string zugangsstand(const Netzwerkzugang& zugang) {
  // The text to be hashed. Without a PIN and with access off it is "pin:\nzugang:"; with access on
  // and no stand it ends in "an:", so the two differ. Any change to this layout changes the
  // digests, and stands saved with earlier sessions would no longer match.
  std::string grundlage = "pin:";
  if (zugang.pin) {
    grundlage += textregeln::als_hex(zugang.pin->salt) + ":" + textregeln::als_hex(zugang.pin->hash);
  } else if (zugang.pin_gesetzt) {
    grundlage += "unlesbar";  // mit ihr bestaetigt niemand: der Vergleich der PIN scheitert
  }
  grundlage += "\nzugang:";
  if (zugang.zugriff) grundlage += "an:" + *zugang.zugriff;
  auto digest = fernet::sha256({reinterpret_cast<const std::uint8_t*>(grundlage.data()), grundlage.size()});
  // Ueber einen kurzen Text scheitert libcrypto nur an sich selbst.
  if (!digest) throw std::runtime_error("SHA-256 des Zugangsstands: " + digest.error().text);
  return textregeln::als_hex(*digest);
}

std::string zugangsstand(const fs::path& datenordner) { return zugangsstand(lies_netzwerkzugang(datenordner)); }

bool netzwerk_pin_gesetzt(const fs::path& datenordner) {
  // lstat: auch ein Verweis, der ins Leere zeigt, ist ein Eintrag dieses Namens;
  // als "keine PIN" liesse er jedes Geraet ohne PIN herein.
  struct stat st {};
  return ::lstat(pin_pfad(datenordner).c_str(), &st) == 0;
}

std::optional<NetzwerkPin> lies_netzwerk_pin(const fs::path& datenordner) {
  const auto wert = lies_json(pin_pfad(datenordner));
  if (!wert || !wert->is_object()) return std::nullopt;
  auto salt = hex_mitglied(*wert, "salt");
  auto hash = hex_mitglied(*wert, "hash");
  if (!salt || !hash) return std::nullopt;
  // The hash must come out of als_hex exactly as it stands in the file; another spelling of the
  // same bytes counts as unreadable. The find cannot miss, because hex_mitglied has already found
  // a string under this key.
  if (textregeln::als_hex(*hash) != wert->find("hash")->get_ref<const std::string&>()) return std::nullopt;
  return NetzwerkPin{std::move(*salt), std::move(*hash)};
}

Ergebnis<void> schreibe_netzwerk_pin(const fs::path& datenordner, std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> hash) {
  return schreibe_einstellung(datenordner, pin_pfad(datenordner), pintext(salt, hash), Dateirechte::Privat);
}

Ergebnis<void> entferne_netzwerk_pin(const fs::path& datenordner) { return entferne_dauerhaft(pin_pfad(datenordner)); }

namespace {

// Leert die Datei an ihrem Platz (legt sie leer an, wenn sie fehlt). Ein Verweis wird
// nicht verfolgt; was hier scheitert, aendert am Fehler des Schreibens nichts.
void leere(const fs::path& ziel, Dateirechte rechte) {
  // O_TRUNC empties the file during the open, without the temporary file and renaming of an atomic
  // write. The mode applies only if the file is created here; an existing one keeps its rights.
  const Deskriptor fd(::open(ziel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                             rechte == Dateirechte::Privat ? 0600 : 0666));
  if (!fd.offen()) return;
  (void)::fsync(fd.get());
  (void)synchronisiere_ordner_von(ziel);
}

// Wie schreibe_einstellung; steht danach nicht der neue Inhalt da, wird die Datei geleert.
Ergebnis<void> schreibe_oder_leere(const fs::path& datenordner, const fs::path& ziel, std::string_view text,
                                   Dateirechte rechte) {
  // The error of this write is returned in every failing case below, even when the new content is
  // in place or the file was emptied.
  auto geschrieben = schreibe_einstellung(datenordner, ziel, text, rechte);
  if (geschrieben) return geschrieben;
  // Umbenannt, nur ihr Ordner nicht sicher: der neue Inhalt steht schon da.
  if (auto steht = lies_datei(ziel); steht && *steht == text) return geschrieben;
  // The old content must not stay in force: after a failed switching off, the file could still say
  // that access is allowed. Empty, it reads as off, and an empty PIN file still counts as set.
  leere(ziel, rechte);
  return geschrieben;
}

}  // namespace

Ergebnis<void> schreibe_netzwerkdatei(const fs::path& datenordner, Netzwerkdatei datei, const Netzwerkzugang& zugang) {
  // The access file has just one path. The PIN file has three: write a readable PIN, remove the
  // file when none is set, or leave it untouched when it is set but unreadable.
  if (datei == Netzwerkdatei::Zugriff) {
    return schreibe_oder_leere(datenordner, zugriff_pfad(datenordner), zugriffstext(zugang.zugriff),
                               Dateirechte::Normal);
  }
  if (zugang.pin) {
    return schreibe_oder_leere(datenordner, pin_pfad(datenordner), pintext(zugang.pin->salt, zugang.pin->hash),
                               Dateirechte::Privat);
  }
  // Laesst sie sich nicht entfernen, ist das enger als ohne: dann fragt das PIN-Tor weiter.
  if (!zugang.pin_gesetzt) return entferne_netzwerk_pin(datenordner);
  return {};
}

std::optional<std::string> lokale_adresse() {
  // Connecting a UDP socket sends no packet; the kernel only picks a route and with it the local
  // address, which getsockname then reads.
  Deskriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return std::nullopt;
  sockaddr_in lokal{};
  lokal.sin_family = AF_INET;
  lokal.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&lokal), sizeof lokal) != 0) return std::nullopt;
  // Half a second, as 500000 microseconds.
  const timeval frist{.tv_sec = 0, .tv_usec = 500000};
  if (::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &frist, sizeof frist) != 0) return std::nullopt;

  sockaddr_in ziel{};
  ziel.sin_family = AF_INET;
  ziel.sin_port = htons(80);
  ::inet_pton(AF_INET, Zieladresse, &ziel.sin_addr);
  // Repeats only when a signal interrupted the call. Any other error, such as a missing route,
  // means there is no address to report.
  while (::connect(s.get(), reinterpret_cast<const sockaddr*>(&ziel), sizeof ziel) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  sockaddr_storage gewaehlt{};
  socklen_t laenge = sizeof gewaehlt;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&gewaehlt), &laenge) != 0) return std::nullopt;
  if (gewaehlt.ss_family != AF_INET) return std::nullopt;
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(gewaehlt);
  // 0.0.0.0: die Route fuehrt ueber eine Schnittstelle ohne eigene IPv4-Adresse.
  if ((ntohl(v4.sin_addr.s_addr) >> 24) == 127 || v4.sin_addr.s_addr == htonl(INADDR_ANY)) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace kadu_daten
