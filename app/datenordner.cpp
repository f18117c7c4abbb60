/*
 * Decides which directory holds the program's data and returns it once a test file could be
 * written there. A directory named in the environment is final; otherwise the settings files are
 * read in order, with a default path as fallback, and a failed write test leads into a loop that
 * asks the user until a choice passes or is cancelled. A directory chosen in that loop is stored
 * in the settings, and this happens after the optional copy of the old data, so a failed copy
 * leaves the settings as they were. The state lives in the file system and in the environment
 * values passed in, not in this code.
 */
#include "app/datenordner.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ProgrammOrdner = "Kadu-Tool";
constexpr std::string_view EinstellungsDatei = "einstellungen.json";
constexpr std::string_view EinstellungsSchluessel = "datenordner";
constexpr std::string_view SchreibtestPraefix = ".schreibtest-";

std::optional<std::string> umgebung(const char* name) {
  const char* wert = std::getenv(name);
  if (wert == nullptr) return std::nullopt;
  return std::string(wert);
}

// A HOME that is set but empty still wins over USERPROFILE. The result is then an empty path, and
// what is built on it is relative to the working directory, just as with the final ".".
fs::path heimordner(const DatenordnerUmgebung& u) {
  if (u.home) return *u.home;
  if (u.userprofile) return *u.userprofile;
  return ".";
}

std::string text(const fs::path& pfad) { return pfad.string(); }

// Reads errno, so it has to run directly after the failed call, before another system call can
// change the value.
std::error_code letzter_fehler() { return {errno, std::system_category()}; }

// Die Bestandteile ohne leere Stuecke und "." (ausser am Anfang), wie "a/./b/" = "a/b".
std::vector<fs::path> bestandteile(const fs::path& pfad) {
  std::vector<fs::path> teile;
  for (const fs::path& teil : pfad) {
    if (teil.empty()) continue;
    if (teil == "." && !teile.empty()) continue;
    teile.push_back(teil);
  }
  return teile;
}

// The comparison is purely textual: "a/b/" equals "a/b", but "./a" and "a", or a link and its
// target, count as different.
bool gleicher_pfad(const fs::path& a, const fs::path& b) { return bestandteile(a) == bestandteile(b); }

// Der letzte Namensbestandteil; nichts bei "/" oder ".".
std::optional<fs::path> letzter_name(const fs::path& pfad) {
  const auto teile = bestandteile(pfad);
  if (teile.empty()) return std::nullopt;
  const fs::path& letzter = teile.back();
  // The root directory "/" is its own root_directory(), whereas an ordinary name has an empty one
  // and passes.
  if (letzter == "." || letzter == ".." || letzter == letzter.root_directory()) return std::nullopt;
  return letzter;
}

// Tests the prefix without the process number, so remains left by other processes are recognised
// too.
bool ist_schreibtest(const fs::path& name) { return name.string().starts_with(SchreibtestPraefix); }

void setze_privat(const fs::path& ordner) { ::chmod(ordner.c_str(), 0700); }

// Der Ordner aus einer Einstellungsdatei, wenn sie ein Objekt mit nicht leerem Text darin ist.
std::optional<fs::path> ordner_aus_einstellungen(const fs::path& datei) {
  const auto json = kadu_daten::lies_json(datei);
  if (!json || !json->is_object()) return std::nullopt;
  const auto it = json->find(EinstellungsSchluessel);
  // The type check must come before get_ref, which throws when the value is not a string.
  if (it == json->end() || !it->is_string()) return std::nullopt;
  const auto& wert = it->get_ref<const std::string&>();
  if (wert.empty()) return std::nullopt;
  return fs::path(wert);
}

// Schreibt die Wahl in die erste Einstellungsdatei, die sich schreiben laesst.
void speichere_wahl(const std::vector<fs::path>& dateien, const fs::path& ordner) {
  std::string letzter_fehler_text = "keine Einstellungsdatei";
  for (const fs::path& datei : dateien) {
    auto objekt = kadu_daten::lies_json(datei);
    // Existing settings are kept and just the one key is replaced; if no object could be read, an
    // empty one is the starting point.
    if (!objekt || !objekt->is_object()) objekt = kadu_daten::JsonWert::object();
    (*objekt)[std::string(EinstellungsSchluessel)] = textregeln::utf8_ersetzt(text(ordner));
    if (auto angelegt = kadu_daten::lege_ordner_an(datei.parent_path()); !angelegt) {
      letzter_fehler_text = angelegt.error().text();
      continue;
    }
    auto geschrieben = kadu_daten::schreibe_atomar(datei, kadu_daten::json_eingerueckt(*objekt));
    // The first successful write ends the search, and later files stay untouched.
    if (geschrieben) return;
    letzter_fehler_text = geschrieben.error().text();
  }
  // A failure here is reported but does not stop the start: the chosen directory is still used for
  // this run.
  std::fprintf(stderr, "Datenordner konnte nicht in den Einstellungen gespeichert werden: %s\n",
               letzter_fehler_text.c_str());
}

std::string ordnerwahl_titel(const fs::path& ordner, const std::error_code& fehler) {
  return "Das Kadu-Tool darf im Ordner\n" + text(ordner) + "\nkeine Daten speichern (" + fehler.message() +
         "). Bitte einen anderen Ordner wählen, z. B. in Dokumente.";
}

}  // namespace

DatenordnerUmgebung DatenordnerUmgebung::aus_prozess() {
  return {
      .datenordner = umgebung("KADU_DATENORDNER"),
      .einstellungen = umgebung("KADU_EINSTELLUNGEN"),
      .xdg_config_home = umgebung("XDG_CONFIG_HOME"),
      .xdg_data_home = umgebung("XDG_DATA_HOME"),
      .home = umgebung("HOME"),
      .userprofile = umgebung("USERPROFILE"),
  };
}

std::vector<fs::path> einstellungsdateien(const DatenordnerUmgebung& u) {
  if (u.einstellungen) return {fs::path(*u.einstellungen)};
  // With HOME=/home/a and nothing else set, the list is
  // /home/a/.config/Kadu-Tool/einstellungen.json, then /home/a/.kadu-tool/einstellungen.json.
  const fs::path konfiguration = u.xdg_config_home ? fs::path(*u.xdg_config_home) : heimordner(u) / ".config";
  return {konfiguration / ProgrammOrdner / EinstellungsDatei, heimordner(u) / ".kadu-tool" / EinstellungsDatei};
}

fs::path standard_datenordner(const DatenordnerUmgebung& u) {
  const fs::path daten = u.xdg_data_home ? fs::path(*u.xdg_data_home) : heimordner(u) / ".local" / "share";
  return daten / ProgrammOrdner;
}

std::expected<fs::path, std::string> ermittle_datenordner(const Ordnerwahl& ordnerwahl, const Rueckfrage& rueckfrage,
                                                         const DatenordnerUmgebung& u) {
  // Ein ausdruecklich genannter Ordner gilt allein: keine Einstellungen, kein Dialog.
  if (u.datenordner) {
    const fs::path ordner(*u.datenordner);
    if (auto f = pruefe_schreibbar(ordner)) return std::unexpected(text(ordner) + ": " + f.message());
    setze_privat(ordner);
    return ordner;
  }

  const std::vector<fs::path> dateien = einstellungsdateien(u);
  std::optional<fs::path> aus_datei;
  for (const fs::path& datei : dateien) {
    // Assigns and tests in one step. The first file with a usable value wins; if none has one, the
    // last assignment leaves aus_datei empty.
    if ((aus_datei = ordner_aus_einstellungen(datei))) break;
  }
  fs::path ordner = aus_datei ? *aus_datei : standard_datenordner(u);

  std::error_code fehler = pruefe_schreibbar(ordner);
  // A directory that passes straight away is not written to the settings, so the default does not
  // become a stored choice.
  if (!fehler) {
    setze_privat(ordner);
    return ordner;
  }

  // Remembered before the loop, because ordner is overwritten with each choice. It stays empty if
  // the old directory is unreadable or has nothing to take along.
  std::optional<fs::path> bisher;
  if (hat_inhalt(ordner)) bisher = ordner;
  for (;;) {
    const auto gewaehlt = ordnerwahl ? ordnerwahl(ordnerwahl_titel(ordner, fehler)) : std::nullopt;
    if (!gewaehlt) {
      // Reached on cancel and also when no dialog function was supplied. Text and error belong to
      // the directory tried last, not necessarily the first.
      return std::unexpected("Kein beschreibbarer Datenordner: " + text(ordner) + " (" + fehler.message() + ")");
    }
    const auto name = letzter_name(*gewaehlt);
    // Choosing /home/a/Dokumente gives /home/a/Dokumente/Kadu-Tool, while choosing
    // /home/a/Kadu-Tool/ is taken as it is, so the name is not nested twice.
    ordner = name && *name == ProgrammOrdner ? *gewaehlt : *gewaehlt / ProgrammOrdner;
    fehler = pruefe_schreibbar(ordner);
    if (!fehler) break;
  }

  // The question comes last, so the user is not asked when source and target are the same, the
  // target already has an event database or the old directory is now empty. Answering no continues
  // without copying.
  if (bisher && !gleicher_pfad(*bisher, ordner) && !enthaelt_veranstaltungen(ordner) && hat_inhalt(*bisher) &&
      rueckfrage && rueckfrage(*bisher, ordner)) {
    if (auto kopiert = verschiebe_datenordner(*bisher, ordner); !kopiert) {
      return std::unexpected("Die Dateien konnten nicht von " + text(*bisher) + " nach " + text(ordner) +
                             " kopiert werden: " + kopiert.error());
    }
  }

  // Must follow the copy: the error return above leaves the old setting in force, and the next
  // start begins with the old directory again.
  speichere_wahl(dateien, ordner);
  setze_privat(ordner);
  return ordner;
}

std::expected<fs::path, std::string> ermittle_datenordner(const Ordnerwahl& ordnerwahl, const Rueckfrage& rueckfrage) {
  return ermittle_datenordner(ordnerwahl, rueckfrage, DatenordnerUmgebung::aus_prozess());
}

std::optional<fs::path> ohne_ordnerwahl(const std::string&) { return std::nullopt; }

bool ohne_rueckfrage(const fs::path&, const fs::path&) { return false; }

bool enthaelt_veranstaltungen(const fs::path& ordner) {
  std::error_code f;
  if (fs::exists(ordner / "kadu.db", f)) return true;
  // If the directory is missing, the iterator reports an error and the loop does not run. An entry
  // that cannot be checked does not end the search.
  for (fs::directory_iterator it(ordner / "veranstaltungen", f), ende; !f && it != ende; it.increment(f)) {
    std::error_code g;
    if (fs::exists(it->path() / "kadu.db", g)) return true;
  }
  return false;
}

std::error_code pruefe_schreibbar(const fs::path& ordner) {
  // Alles Gespeicherte haengt am Namen des Datenordners: er steht vor allem anderen auf der Platte.
  if (auto angelegt = kadu_daten::lege_ordner_an(ordner); !angelegt) return angelegt.error().systemfehler();
  std::error_code f;
  // The process number keeps two programs testing at the same time from deleting each other's
  // file.
  const fs::path probe = ordner / (std::string(SchreibtestPraefix) + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return letzter_fehler();
  std::string_view rest = "ok";
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close and unlink, since both may overwrite errno.
      f = letzter_fehler();
      ::close(fd);
      ::unlink(probe.c_str());
      return f;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a write error only on closing, so this result counts as part of the
  // test.
  if (::close(fd) != 0) {
    f = letzter_fehler();
    ::unlink(probe.c_str());
    return f;
  }
  // A directory where files can be created but not removed fails as well.
  if (::unlink(probe.c_str()) != 0) return letzter_fehler();
  return {};
}

bool hat_inhalt(const fs::path& ordner) {
  std::error_code f;
  for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
    if (!ist_schreibtest(it->path().filename())) return true;
  }
  return false;
}

std::expected<Kopiermenge, std::error_code> kopiere_ordner(const fs::path& quelle, const fs::path& ziel) {
  std::error_code f;
  fs::create_directories(ziel, f);
  if (f) return std::unexpected(f);
  Kopiermenge menge;
  fs::directory_iterator it(quelle, f);
  if (f) return std::unexpected(f);
  for (const fs::directory_iterator ende; it != ende; it.increment(f)) {
    if (f) return std::unexpected(f);
    const fs::path name = it->path().filename();
    if (ist_schreibtest(name)) continue;
    // Ohne Verweisen zu folgen: ein Verweis auf einen Ordner wird nicht durchlaufen.
    const fs::file_status art = it->symlink_status(f);
    if (f) return std::unexpected(f);
    if (fs::is_directory(art)) {
      auto unter = kopiere_ordner(it->path(), ziel / name);
      if (!unter) return unter;
      menge.dateien += unter->dateien;
      menge.bytes += unter->bytes;
      continue;
    }
    // copy_file follows a link to a file and copies its content. A link to a directory is not a
    // regular file, so it ends the whole copy with an error.
    fs::copy_file(it->path(), ziel / name, fs::copy_options::overwrite_existing, f);
    if (f) return std::unexpected(f);
    const std::uintmax_t groesse = fs::file_size(ziel / name, f);
    if (f) return std::unexpected(f);
    menge.dateien += 1;
    menge.bytes += groesse;
  }
  // After a failed increment the iterator equals the end and the loop stops normally; without this
  // check a half-read directory would pass as fully copied.
  if (f) return std::unexpected(f);
  return menge;
}

std::expected<void, std::string> verschiebe_datenordner(const fs::path& bisher, const fs::path& neu) {
  auto kopiert = kopiere_ordner(bisher, neu);
  if (!kopiert) return std::unexpected(kopiert.error().message());

  Kopiermenge vorhanden;
  std::error_code f;
  fs::recursive_directory_iterator it(neu, f);
  for (const fs::recursive_directory_iterator ende; !f && it != ende; it.increment(f)) {
    std::error_code g;
    if (fs::is_directory(it->symlink_status(g))) continue;
    // Counts everything in the target that is not a directory, including files that were there
    // before: 3 copied plus 1 older file gives 4 and fails the comparison.
    vorhanden.dateien += 1;
    const std::uintmax_t groesse = fs::file_size(it->path(), g);
    if (!g) vorhanden.bytes += groesse;
  }
  if (f) return std::unexpected(f.message());
  if (vorhanden.dateien != kopiert->dateien || vorhanden.bytes != kopiert->bytes) {
    return std::unexpected(std::string("Die kopierten Dateien stimmen nicht mit dem Original ueberein"));
  }
  return {};
}

}  // namespace app
