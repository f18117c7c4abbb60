/*
 * Keeps confirmed sessions of other devices in a JSON file across restarts. Reading goes through
 * stages that each may end with an empty list: lies_begrenzt fetches a regular file of limited
 * size, then come the depth check, the parser and eintrag, which tests one entry at a time. A bad
 * file is reported through the callback, a bad entry is dropped silently. Writing replaces the
 * whole file, so the caller passes the full set of sessions each time.
 */
#include "kadu-daten/ordner/geraetesitzungen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "plattform/fernet/fernet.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unordered_set>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

fs::path pfad(const fs::path& datenordner) { return datenordner / GeraetesitzungenDatei; }

bool ist_schluessel(std::string_view text) {
  // The form sitzungsschluessel produces: 32 bytes of SHA-256 as 64 lowercase hex digits.
  // Uppercase digits do not pass.
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Eine Adresse aus sichtbaren ASCII-Zeichen, wie sie die Gegenstelle liefert.
bool ist_client(std::string_view text) {
  // The bounds leave out the space (0x20) and DEL (0x7f). Bytes from 0x80 up fail as well, whether
  // char is signed or not.
  return !text.empty() && text.size() <= ClientHoechstlaenge &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

std::optional<GespeicherteSitzung> eintrag(const nlohmann::json& wert) {
  if (!wert.is_object()) return std::nullopt;
  const auto schluessel = wert.find("schluessel");
  const auto client = wert.find("client");
  const auto zuletzt = wert.find("zuletzt");
  const auto stand = wert.find("stand");
  if (schluessel == wert.end() || client == wert.end() || zuletzt == wert.end() || stand == wert.end()) {
    return std::nullopt;
  }
  // The types are checked before get, which would throw on a mismatch; one odd entry must not end
  // the whole reading.
  if (!schluessel->is_string() || !client->is_string() || !zuletzt->is_number_integer() || !stand->is_string()) {
    return std::nullopt;
  }
  GespeicherteSitzung s{schluessel->get<std::string>(), client->get<std::string>(), zuletzt->get<std::int64_t>(),
                        stand->get<std::string>()};
  // The stand has the same form as a key, because zugangsstand also returns a SHA-256 in hex.
  if (!ist_schluessel(s.schluessel) || !ist_client(s.client) || !ist_schluessel(s.stand)) return std::nullopt;
  return s;
}

void auf_stderr(const std::string& zeile) { std::fprintf(stderr, "%s\n", zeile.c_str()); }

// Die Zeile, wenn der Start die Ablage nicht liest, mit dem Grund.
void ungelesen_melden(const Sitzungsmeldung& melden, const std::string& grund) {
  melden(std::string(GeraetesitzungenDatei) + " bleibt ungelesen (" + grund +
         "); die anderen Geraete geben die PIN neu ein.");
}

// Der Inhalt, wenn unter dem Namen eine gewoehnliche Datei bis zur Grenze steht; ein
// Verweis wird nicht verfolgt, eine FIFO nicht abgewartet, ein Geraet nicht geoeffnet.
std::optional<std::string> lies_begrenzt(const fs::path& datei, const Sitzungsmeldung& melden) {
  const auto ungelesen = [&](const std::string& grund) -> std::optional<std::string> {
    ungelesen_melden(melden, grund);
    return std::nullopt;
  };
  const auto systemfehler = [] { return std::error_code(errno, std::generic_category()).message(); };
  struct stat st {};
  // Looks at the name before opening it, so a FIFO or device is turned away without an open. A
  // missing file is the normal case without sessions and gives no message.
  if (::lstat(datei.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;  // nichts abgelegt
    return ungelesen(systemfehler());
  }
  if (!S_ISREG(st.st_mode)) return ungelesen("keine gewoehnliche Datei");
  // The name may have changed since lstat: O_NOFOLLOW makes a link fail, and O_NONBLOCK keeps the
  // open of a FIFO from waiting for a writer.
  const Deskriptor fd(::open(datei.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.offen()) return ungelesen(systemfehler());
  // Asks the opened descriptor again, since only this answer surely belongs to the file that is
  // read below; its size also sets the buffer.
  if (::fstat(fd.get(), &st) != 0) return ungelesen(systemfehler());
  if (!S_ISREG(st.st_mode)) return ungelesen("keine gewoehnliche Datei");
  const std::string zu_gross = "groesser als " + std::to_string(GeraetesitzungenHoechstgroesse) + " Bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > GeraetesitzungenHoechstgroesse) return ungelesen(zu_gross);
  // Ein Byte ueber der Groesse: waechst die Datei beim Lesen, sieht das der naechste Schritt.
  std::string inhalt(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t gelesen = 0;
  while (gelesen <= GeraetesitzungenHoechstgroesse) {
    // A full buffer means the file holds more than fstat said. With 100 bytes reported the buffer
    // has 101; if all are filled, it grows once to the limit plus one byte. The loop ends when
    // that is full, so read never gets a length of 0.
    if (gelesen == inhalt.size()) inhalt.resize(GeraetesitzungenHoechstgroesse + 1);
    const ssize_t n = ::read(fd.get(), inhalt.data() + gelesen, inhalt.size() - gelesen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ungelesen(systemfehler());
    if (n == 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  if (gelesen > GeraetesitzungenHoechstgroesse) return ungelesen(zu_gross);  // waehrend des Lesens gewachsen
  inhalt.resize(gelesen);
  return inhalt;
}

}  // namespace

std::optional<std::string> sitzungsschluessel(std::string_view id) {
  auto digest = fernet::sha256({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()});
  if (!digest) return std::nullopt;
  return textregeln::als_hex(*digest);
}

std::vector<GespeicherteSitzung> lies_geraetesitzungen(const fs::path& datenordner, const Sitzungsmeldung& melden) {
  // The conditional yields a temporary std::function, which the const reference keeps alive until
  // the function returns.
  const Sitzungsmeldung& meldung = melden ? melden : Sitzungsmeldung(auf_stderr);
  std::vector<GespeicherteSitzung> sitzungen;
  const auto inhalt = lies_begrenzt(pfad(datenordner), meldung);
  if (!inhalt) return sitzungen;
  const auto kaputt = [&] {
    ungelesen_melden(meldung, "kein gueltiger Inhalt");
    return std::vector<GespeicherteSitzung>{};
  };
  // Das Programm schreibt drei Ebenen; die Objekte des Parsers suchen in einer Baumkarte,
  // so waechst die Zeit auch mit vielen Schluesseln in einem Objekt nicht quadratisch.
  constexpr int Tiefe = 3;
  // Checked before parsing, so deep nesting never reaches the parser. The three levels are the
  // outer object, the list and one entry.
  if (kadu_daten::json_tiefer_als(*inhalt, Tiefe)) return kaputt();
  // The false turns exceptions off: a syntax error gives a discarded value, which the next line
  // catches.
  const auto wert = nlohmann::json::parse(*inhalt, nullptr, false);
  if (wert.is_discarded() || !wert.is_object()) return kaputt();
  const auto liste = wert.find("sitzungen");
  if (liste == wert.end() || !liste->is_array()) return kaputt();
  std::unordered_set<std::string> gesehen;
  for (const auto& e : *liste) {
    auto s = eintrag(e);
    // The key is recorded only after eintrag accepts the entry, so an invalid one does not block a
    // later valid one with the same key.
    if (!s || !gesehen.insert(s->schluessel).second) continue;  // doppelt: der erste gilt
    sitzungen.push_back(std::move(*s));
  }
  // Cut only after bad and duplicate entries are gone, so they take no places. Newest first, and
  // equal times keep their file order; a list within the limit is not sorted at all.
  if (sitzungen.size() > GeraetesitzungenHoechstens) {
    std::stable_sort(sitzungen.begin(), sitzungen.end(),
                     [](const auto& a, const auto& b) { return a.zuletzt > b.zuletzt; });
    sitzungen.resize(GeraetesitzungenHoechstens);
  }
  return sitzungen;
}

Ergebnis<void> schreibe_geraetesitzungen(const fs::path& datenordner, std::span<const GespeicherteSitzung> sitzungen) {
  // No sessions means no file, which lies_geraetesitzungen reads as an empty list without a
  // message.
  if (sitzungen.empty()) return entferne_dauerhaft(pfad(datenordner));
  JsonWert liste = JsonWert::array();
  for (const auto& s : sitzungen) {
    JsonWert e = JsonWert::object();
    e["schluessel"] = s.schluessel;
    e["client"] = s.client;
    e["zuletzt"] = s.zuletzt;
    e["stand"] = s.stand;
    liste.push_back(std::move(e));
  }
  JsonWert inhalt = JsonWert::object();
  inhalt["sitzungen"] = std::move(liste);
  return schreibe_atomar(pfad(datenordner), json_eingerueckt(inhalt), Dateirechte::Privat);
}

}  // namespace kadu_daten
