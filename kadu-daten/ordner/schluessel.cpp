/*
 * Decides which key opens the databases and maintains the key file that holds it.
 * schluessel_beim_start asks the environment value first, then the key file, and draws a new key
 * only when neither yields one. That key reaches the disk only if no database is found, because it
 * could not open an existing one. Another start may be working on the same folder at the same
 * time, so the file is looked at more than once and its content read back at the end.
 */
#include "kadu-daten/ordner/schluessel.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "plattform/text/text.hpp"

#include <cstring>
#include <sys/stat.h>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view UngueltigText =
    "Das ist kein gültiger Datenbank-Schlüssel (muss aus genau 64 Hex-Zeichen bestehen, wie er z. B. beim "
    "Schlüssel anzeigen erscheint).";
constexpr std::string_view UmgebungsQuelle = "Umgebungsvariable KADU_DB_KEY";

// An empty value or one that is not UTF-8 counts as not set. A value of whitespace alone does
// count as set, and then fails the format check in lade_schluessel because trimming leaves
// nothing.
bool ist_nutzbare_variable(const char* wert) { return wert != nullptr && *wert != '\0' && textregeln::ist_utf8(wert); }

void setze_privat(const fs::path& pfad) { ::chmod(pfad.c_str(), 0600); }

// Looks in the data folder itself and in the direct subfolders of "veranstaltungen", no deeper. If
// that folder does not exist, the iterator starts at its end and the answer is false.
bool datenbank_vorhanden(const fs::path& datenordner) {
  std::error_code f;
  if (fs::exists(datenordner / "kadu.db", f)) return true;
  for (fs::directory_iterator it(datenordner / "veranstaltungen", f), ende; !f && it != ende; it.increment(f)) {
    // An error code of its own, so that trouble with a single entry does not end the loop, which
    // stops on f.
    std::error_code g;
    if (it->is_directory(g) && fs::exists(it->path() / "kadu.db", g)) return true;
  }
  return false;
}

}  // namespace

bool ist_schluessel(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Ergebnis<std::string> pruefe_schluessel(std::string_view text) {
  const std::string_view getrimmt = textregeln::trimme(text);
  if (!ist_schluessel(getrimmt)) return fehler(DatenFehler::schluessel(std::string(UngueltigText)));
  return std::string(getrimmt);
}

Ergebnis<std::string> lade_schluessel(const fs::path& schluesseldatei, const char* umgebungswert) {
  std::string kandidat;
  std::string quelle;
  if (ist_nutzbare_variable(umgebungswert)) {
    // Die Variable gewinnt immer, auch mit ungueltigem Inhalt: nie still auf die Datei ausweichen.
    kandidat = textregeln::trimme(umgebungswert);
    quelle = UmgebungsQuelle;
  } else {
    struct stat st {};
    // A file that stat cannot find gives a key error naming the path. One that is there but cannot
    // be read, or is not UTF-8, gives a file error instead, so callers can tell the two apart.
    if (::stat(schluesseldatei.c_str(), &st) != 0) {
      return fehler(
          DatenFehler::schluessel("Kein Datenbank-Schluessel gefunden (" + schluesseldatei.string() + " fehlt)."));
    }
    auto inhalt = lies_datei(schluesseldatei);
    if (!inhalt) return fehler(inhalt.error());
    if (!textregeln::ist_utf8(*inhalt)) {
      return fehler(DatenFehler::datei(std::make_error_code(std::errc::illegal_byte_sequence), schluesseldatei));
    }
    kandidat = textregeln::trimme(*inhalt);
    quelle = schluesseldatei.string();
  }
  if (!ist_schluessel(kandidat)) {
    return fehler(DatenFehler::schluessel("Der Datenbank-Schluessel aus " + quelle +
                                          " hat nicht das erwartete Format (64 Hex-Zeichen)."));
  }
  return kandidat;
}

Ergebnis<std::string> erzeuge_schluessel() {
  auto bytes = zufallsbytes(32);
  if (!bytes) return fehler(DatenFehler::schluessel("Kein Zufall verfuegbar: " + bytes.error().message()));
  return textregeln::als_hex(*bytes);
}

Ergebnis<std::optional<fs::path>> ersetze_schluesseldatei(const fs::path& schluesseldatei,
                                                          std::string_view neuer_schluessel, const Uhr& jetzt) {
  // Checked before anything is touched: an invalid key leaves the folder and the old file as they
  // were.
  auto schluessel = pruefe_schluessel(neuer_schluessel);
  if (!schluessel) return fehler(schluessel.error());

  const fs::path ordner = schluesseldatei.parent_path();
  if (auto angelegt = lege_ordner_an(ordner); !angelegt) return fehler(std::move(angelegt.error()));
  // A path ending in a separator has no file name; the copy and the temporary file then use the
  // default name.
  const std::string name =
      schluesseldatei.has_filename() ? schluesseldatei.filename().string() : std::string(SchluesselDateiname);

  std::optional<fs::path> kopie;
  struct stat st {};
  if (::stat(schluesseldatei.c_str(), &st) == 0) {
    auto alt = lies_datei(schluesseldatei);
    // If the old content cannot be read or set aside, the function ends with the old key file
    // still in place. The new key is written only once the copy exists.
    if (!alt) return fehler(alt.error());
    // Von Anfang an 0600, und nie ueber eine aeltere Kopie derselben Sekunde:
    // sonst liessen sich Datenbanken mit dem aelteren Schluessel nicht mehr oeffnen.
    auto geschrieben = schreibe_neue_datei(
        kopie_mit_zaehler(ordner / (name + ".vorherig-" + zeit_text(jetzt(), "%Y-%m-%d_%H-%M-%S"))), *alt,
        Dateirechte::Privat);
    if (!geschrieben) return fehler(geschrieben.error());
    setze_privat(*geschrieben);
    kopie = *geschrieben;
  }

  // Next to the target, so that moving it into place need not cross file systems; the random part
  // keeps two runs from sharing a name.
  const fs::path temporaer = ordner / (name + ".neu-" + zufalls_hex8());
  if (auto f = schreibe_ueber_temporaer(schluesseldatei, temporaer, *schluessel + "\n", Dateirechte::Privat); !f) {
    return fehler(f.error());
  }
  setze_privat(schluesseldatei);
  return kopie;
}

Ergebnis<StartSchluessel> schluessel_beim_start(const fs::path& datenordner, const Uhr& jetzt,
                                                const char* umgebungswert) {
  const fs::path datei = datenordner / std::string(SchluesselDateiname);
  if (ist_nutzbare_variable(umgebungswert)) {
    // With a usable variable an invalid value ends the start with an error, and neither the key
    // file nor the databases are looked at.
    auto schluessel = lade_schluessel(datei, umgebungswert);
    if (!schluessel) return fehler(schluessel.error());
    return StartSchluessel{.schluessel = std::move(*schluessel), .aus_umgebung = true};
  }
  // Gibt es eine Schluesseldatei mit Inhalt, gilt sie; sonst nichts.
  const auto gespeichert = [&]() -> std::optional<Ergebnis<StartSchluessel>> {
    // Three outcomes: nothing means go on towards a new key, a value is the key that applies, and
    // an error ends the start. Unreadable content, text that is not UTF-8 and pure whitespace give
    // nothing. Other content that is not a key gives the error, so a damaged key is not replaced
    // by a new one.
    auto inhalt = lies_datei(datei);
    if (!inhalt || !textregeln::ist_utf8(*inhalt)) return std::nullopt;
    setze_privat(datei);
    if (textregeln::trimme(*inhalt).empty()) return std::nullopt;
    auto schluessel = lade_schluessel(datei, nullptr);
    if (!schluessel) return fehler(schluessel.error());
    return StartSchluessel{.schluessel = std::move(*schluessel)};
  };
  // Erst nachsehen, ob es die Datei gibt, dann lesen: schreibt ein gleichzeitiger
  // Start sie dazwischen, liest dieser Start sie, statt sie als leer zu ersetzen.
  std::error_code f;
  // symlink_status does not follow links, so a link to a missing target counts as an existing
  // entry.
  const bool ohne_datei = !fs::exists(fs::symlink_status(datei, f));
  if (auto vorhanden = gespeichert()) return std::move(*vorhanden);

  auto neu = erzeuge_schluessel();
  if (!neu) return fehler(neu.error());
  if (datenbank_vorhanden(datenordner)) {
    // Ein Start daneben kann Datei und Datenbank eben erst angelegt haben.
    if (auto vorhanden = gespeichert()) return std::move(*vorhanden);
    return StartSchluessel{.schluessel = std::move(*neu), .nur_fuer_diesen_lauf = true};
  }
  // Otherwise the entry was there but gave no key, for example a file with only a line break.
  // ersetze_schluesseldatei then keeps the old content as a copy.
  if (ohne_datei) {
    // Die erste Schluesseldatei ersetzt nie eine, die ein gleichzeitiger Start
    // schon geschrieben hat: dessen Datenbanken gehoeren zu ihr, also gilt sie.
    if (auto angelegt = lege_ordner_an(datei.parent_path()); !angelegt) return fehler(std::move(angelegt.error()));
    const fs::path temporaer = datei.parent_path() / (datei.filename().string() + ".neu-" + zufalls_hex8());
    auto angelegt = schreibe_ohne_ersetzen(datei, temporaer, *neu + "\n", Dateirechte::Privat);
    if (!angelegt) return fehler(angelegt.error());
    setze_privat(datei);
  } else if (auto ersetzt = ersetze_schluesseldatei(datei, *neu, jetzt); !ersetzt) {
    return fehler(ersetzt.error());
  }
  // Read back instead of returning neu: if another start wrote the file first, its key applies and
  // differs from the one drawn here.
  auto gelesen = lade_schluessel(datei, nullptr);
  if (!gelesen) return fehler(gelesen.error());
  return StartSchluessel{.schluessel = std::move(*gelesen)};
}

}  // namespace kadu_daten
