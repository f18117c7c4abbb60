/*
 * Carries out the start steps that need no window: taking the key out of the environment, finding
 * the data folder, getting the key details and waiting for the port. A failing step hands back a
 * finished text in std::expected, and starte_nicht takes such a text, prints it, leaves a report
 * and ends the process. Later errors of the automatic backup reach the program log only once
 * setze_globaler_datenordner has run.
 */
#include "app/start.hpp"

#include "plattform/prozess/prozess.hpp"
#include "app/server_faden.hpp"
#include "app/zenity.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-daten/ordner/schluessel.hpp"
#include "plattform/text/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace app {

namespace fs = std::filesystem;

namespace {

// Null until the first setze_globaler_datenordner. The path behind it is never changed or freed
// afterwards, so a pointer once read stays valid until the process ends.
std::atomic<const fs::path*> datenordner_zelle{nullptr};

// Der Bereich, den /proc/<pid>/environ zeigt: der Umgebungsblock, den der Kern beim
// Start auf den Stapel legte (Felder 50 und 51 von /proc/self/stat).
std::optional<std::pair<char*, char*>> urspruenglicher_umgebungsblock() {
  const std::string stat = kadu_daten::lies_datei(fs::path("/proc/self/stat")).value_or("");
  // The name in parentheses may itself contain spaces and ')', so only the last ')' reliably marks
  // its end. A file that could not be read gives an empty text and ends here as nullopt.
  const std::size_t klammer = stat.rfind(')');
  if (klammer == std::string::npos) return std::nullopt;
  // Nach dem Namen in Klammern steht Feld 3; gesucht sind die Felder 50 und 51.
  std::vector<std::string_view> felder;
  std::string_view rest = std::string_view(stat).substr(klammer + 1);
  while (!rest.empty()) {
    const std::size_t anfang = rest.find_first_not_of(" \n");
    if (anfang == std::string_view::npos) break;
    rest.remove_prefix(anfang);
    const std::size_t ende = rest.find_first_of(" \n");
    felder.push_back(rest.substr(0, ende));
    if (ende == std::string_view::npos) break;
    rest.remove_prefix(ende);
  }
  // felder[0] is field 3, so field n sits at index n - 3: field 50 at 47 and field 51 at 48, which
  // needs at least 49 entries.
  if (felder.size() < 49) return std::nullopt;
  const auto zahl = [](std::string_view text) -> std::optional<std::uintptr_t> {
    std::uintptr_t wert = 0;
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      wert = wert * 10 + static_cast<std::uintptr_t>(c - '0');
    }
    return wert;
  };
  const auto anfang = zahl(felder[47]);
  const auto ende = zahl(felder[48]);
  // The kernel shows 0 for addresses it withholds. A zero, empty or reversed range must not become
  // pointers, because loesche_werte writes through them.
  if (!anfang || !ende || *anfang == 0 || *ende <= *anfang) return std::nullopt;
  return std::pair{reinterpret_cast<char*>(*anfang), reinterpret_cast<char*>(*ende)};
}

// Ueberschreibt den Wert jedes Eintrags "<name>=..." zwischen `anfang` und `ende` mit Nullen.
void loesche_werte(char* anfang, char* ende, std::string_view name) {
  for (char* eintrag = anfang; eintrag < ende;) {
    // Without a NUL before `ende` the entry reaches up to `ende`. That is the normal case for
    // single entries of `environ`, whose range stops just before their NUL.
    char* const schluss = static_cast<char*>(std::memchr(eintrag, '\0', static_cast<std::size_t>(ende - eintrag)));
    char* const grenze = schluss != nullptr ? schluss : ende;
    const std::string_view text(eintrag, static_cast<std::size_t>(grenze - eintrag));
    // The '=' directly after the name keeps longer names apart: for the name AB, "AB=1" matches
    // and "ABC=1" stays untouched.
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
      char* const wert = eintrag + name.size() + 1;
      ::explicit_bzero(wert, static_cast<std::size_t>(grenze - wert));
    }
    eintrag = grenze + 1;
  }
}

}  // namespace

std::optional<std::string> nimm_schluessel_aus_umgebung() {
  const std::string name(kadu_daten::SchluesselVariable);
  const char* wert = std::getenv(name.c_str());
  if (wert == nullptr) return std::nullopt;
  // The copy has to come first, because `wert` points at the very bytes that are overwritten
  // below.
  std::string schluessel(wert);
  // unsetenv nimmt nur den Zeiger aus `environ`: die Bytes stehen weiter im Block, den
  // jeder Prozess des Benutzers in /proc/<pid>/environ liest. Erst dort und in jedem
  // Eintrag von `environ` (auch einem doppelten) den Wert mit Nullen ueberschreiben.
  if (auto block = urspruenglicher_umgebungsblock()) loesche_werte(block->first, block->second, name);
  // Entries added after the start can lie outside the original block, so the list itself is walked
  // too. An entry already wiped in the block now reads as "<name>=" with an empty value, and
  // wiping it again changes nothing.
  for (char** eintrag = environ; eintrag != nullptr && *eintrag != nullptr; ++eintrag) {
    loesche_werte(*eintrag, *eintrag + std::strlen(*eintrag), name);
  }
  ::unsetenv(name.c_str());
  return schluessel;
}

std::expected<fs::path, std::string> ermittle_startordner() {
  auto ordner = app::ermittle_datenordner(zenity_verzeichnis, zenity_frage);
  if (!ordner) return std::unexpected("Datenordner nicht verfuegbar: " + ordner.error());
  return ordner;
}

std::expected<kadu_server::SchluesselAngaben, std::string> ermittle_schluessel(const fs::path& datenordner,
                                                                               const char* umgebungswert) {
  auto start = kadu_daten::schluessel_beim_start(datenordner, kadu_daten::systemuhr(), umgebungswert);
  if (!start) return std::unexpected("Datenbank-Schluessel nicht verfuegbar: " + start.error().text());
  return kadu_server::schluessel_angaben(std::move(*start), datenordner);
}

fs::path temporaerer_ordner() {
  // An empty TMPDIR counts as unset; otherwise the report folder would become a path relative to
  // the working directory.
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
}

fs::path fehlerlog_von(const fs::path& datenordner) { return datenordner / "protokoll" / "error.log"; }

Startfehlerbericht startfehlerbericht(std::string_view meldung, const app::DatenordnerUmgebung& umgebung,
                                      const fs::path& temporaer) {
  auto ordner = app::ermittle_datenordner(app::ohne_ordnerwahl, app::ohne_rueckfrage, umgebung);
  Startfehlerbericht bericht{ordner ? *ordner : temporaer / "Kadu-Tool", {}, !ordner};
  std::error_code f;
  // The overload with error_code does not throw on a file system error; such an error simply reads
  // as "nein" in the report.
  const bool erreichbar = fs::is_directory(bericht.ordner, f);
  bericht.text = std::string(meldung) + "\n\nBitte diesen Bericht per E-Mail an " + std::string(Supportadresse) +
                 " schicken.\n\nDatenordner ist erreichbar: " + (erreichbar ? "ja" : "nein");
  return bericht;
}

void melde_startfehler(std::string_view meldung) {
  const Startfehlerbericht bericht =
      startfehlerbericht(meldung, app::DatenordnerUmgebung::aus_prozess(), temporaerer_ordner());
  // Im gemeinsamen temporaeren Ordner nur in einem eigenen, privaten Ordner: kein
  // Verweis, den ein anderer Benutzer dort hingelegt hat, kein fremder Ordner.
  if (bericht.im_temporaeren_ordner) {
    if (auto privat = kadu_daten::privater_ordner(bericht.ordner); !privat) {
      std::fprintf(stderr, "Kein Startfehlerbericht geschrieben: %s\n", privat.error().text().c_str());
      return;
    }
  }
  kadu_daten::berichte_fehler(bericht.ordner, kadu_daten::FehlerberichtArt::Programmstart, {}, bericht.text);
  // A value in f means that xdg-open could not be started. The report has been handed over by
  // then, so a line on stderr is enough.
  if (auto f = prozess::starte_ohne_warten({"xdg-open", fehlerlog_von(bericht.ordner).string()})) {
    std::fprintf(stderr, "error.log konnte nicht geoeffnet werden: %s\n", f.message().c_str());
  }
}

void starte_nicht(std::string_view meldung) {
  // A string_view need not end in NUL, so the length is passed along as the precision.
  std::fprintf(stderr, "Kadu-Tool kann nicht starten: %.*s\n", static_cast<int>(meldung.size()), meldung.data());
  std::fflush(stderr);
  melde_startfehler(meldung);
  // _Exit does not flush the stdio buffers, so whatever is still waiting in them has to go out
  // here.
  std::fflush(nullptr);
  // Ohne Aufraeumen: es koennen schon Threads laufen (etwa der, der xdg-open abwartet).
  std::_Exit(1);
}

void setze_globaler_datenordner(fs::path ordner) {
  static std::once_flag einmal;
  // The first call wins and later ones are ignored without notice. The release store pairs with
  // the acquire load in globaler_datenordner, so a thread that sees the pointer also sees the
  // finished path.
  std::call_once(einmal, [&] { datenordner_zelle.store(new fs::path(std::move(ordner)), std::memory_order_release); });
}

const fs::path* globaler_datenordner() { return datenordner_zelle.load(std::memory_order_acquire); }

void melde_sicherungsfehler(const kadu_daten::DatenFehler& fehler) {
  const std::string text = "Automatische Sicherung fehlgeschlagen: " + fehler.text();
  std::fprintf(stderr, "%s\n", text.c_str());
  if (const fs::path* ordner = globaler_datenordner()) {
    const kadu_daten::Protokoll protokoll = kadu_daten::protokoll_oeffnen(*ordner);
    kadu_daten::schreibe_protokollzeile(protokoll, "ERROR", "kadu_tool.sicherung", text);
  }
}

bool warte_auf_server(std::uint16_t port, std::chrono::milliseconds frist, std::chrono::milliseconds takt) {
  // steady_clock keeps the deadline unaffected when the system time is changed while waiting.
  const auto ende = std::chrono::steady_clock::now() + frist;
  for (;;) {
    const auto jetzt = std::chrono::steady_clock::now();
    if (jetzt > ende) return false;
    // Rounding up, with 1 ms as the floor, keeps a try just before the deadline from getting a
    // timeout of zero: 0.3 ms left becomes 1 ms.
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(ende - jetzt);
    if (verbindet(port, std::max(rest, std::chrono::milliseconds(1)))) return true;
    // The pause is not cut to the time left, so `false` can come about one `takt` after the
    // deadline.
    std::this_thread::sleep_for(takt);
  }
}

std::string fenster_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

}  // namespace app
