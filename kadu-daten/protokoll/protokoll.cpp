/*
 * Appends timestamped lines to a size-limited log with up to four older files, and condenses
 * repeated disturbances into one closing line. The first occurrence opens an entry,
 * stoerung_berichtet adds its report identifier, and later ones are only counted until the entry
 * has been quiet long enough or the log is destroyed. The entries and all appending are guarded by
 * sperre_; anhaengen and stoerungen_beenden do not lock and expect the caller to hold it.
 * lies_protokoll reads the files without that lock.
 */
#include "kadu-daten/protokoll/protokoll.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "plattform/text/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

constexpr const char* Dateiname = "kadu-tool.log";

bool vorhanden(const fs::path& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0;
}

// Schiebt .3 -> .4, .2 -> .3, .1 -> .2 und die aktuelle Datei nach .1.
bool rotiere(const fs::path& pfad) {
  // Counts down so that each target is free before its file moves; counting up would push one file
  // through all the numbers. What was .4 is deleted, and gaps in the numbering are skipped.
  for (int k = 3; k >= 1; --k) {
    const fs::path alt = protokoll_name_mit_nummer(pfad, k);
    if (!vorhanden(alt)) continue;
    const fs::path neu = protokoll_name_mit_nummer(pfad, k + 1);
    ::unlink(neu.c_str());
    if (::rename(alt.c_str(), neu.c_str()) != 0) return false;
  }
  const fs::path eins = protokoll_name_mit_nummer(pfad, 1);
  ::unlink(eins.c_str());
  return ::rename(pfad.c_str(), eins.c_str()) == 0;
}

}  // namespace

// Without a path nothing is ever written. An empty clock is replaced by the system clock, so
// jetzt_ can be called without a test.
Protokoll::Protokoll(std::optional<fs::path> pfad, Uhr jetzt, std::uint64_t max_groesse)
    : pfad_(std::move(pfad)), jetzt_(jetzt ? std::move(jetzt) : systemuhr()), max_groesse_(max_groesse) {}

Protokoll::~Protokoll() {
  const std::lock_guard sperre(sperre_);
  // Closes entries that are not yet quiet as well, otherwise their counts would be lost with the
  // object.
  stoerungen_beenden(jetzt_(), true);
}

namespace {

std::string zeile_von(LokaleZeit zeit, std::string_view stufe, std::string_view ziel, std::string_view text) {
  std::string zeile = zeit_text(zeit, "%Y-%m-%d %H:%M:%S");
  zeile.append(" ").append(stufe).append(" [").append(ziel).append("] ").append(text).append("\n");
  return zeile;
}

}  // namespace

void Protokoll::anhaengen(const std::string& zeile) const {
  if (!pfad_) return;
  const fs::path& pfad = *pfad_;
  struct stat st {};
  // Rotates before the line would reach the limit: at 1000, a file of 950 bytes rotates for a
  // 50-byte line but not for 49. An empty file is not rotated, so a line longer than the limit is
  // still written.
  if (::stat(pfad.c_str(), &st) == 0 && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) + zeile.size() >= max_groesse_) {
    // Misslingt das Rotieren, geht diese Zeile verloren; die naechste versucht es erneut.
    if (!rotiere(pfad)) return;
  }
  // After a rotation the path no longer exists, and O_CREAT starts the new file.
  const int fd = ::open(pfad.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Eine einzige write-Anweisung: andere Griffe auf dieselbe Datei schieben sich nicht hinein.
  [[maybe_unused]] const ssize_t n = ::write(fd, zeile.data(), zeile.size());
  ::close(fd);
}

void Protokoll::stoerungen_beenden(LokaleZeit jetzt, bool alle) const {
  std::erase_if(stoerungen_, [&](const Stoerung& s) {
    // Quiet time is measured from the latest occurrence, so a long series stays one entry as long
    // as the gaps are shorter than StoerungRuhe.
    if (!alle && jetzt - s.letzte < StoerungRuhe) return false;
    // The first occurrence is not counted, so a single one leaves no line; three give "2 weitere
    // Antworten".
    if (s.gezaehlt > 0) {
      // Goes straight to anhaengen, since schreibe_protokollzeile would take sperre_ again and
      // re-enter this method.
      anhaengen(zeile_von(jetzt, "ERROR", "kadu_tool",
                          "Stoerung " + s.art + " vorbei: " + std::to_string(s.gezaehlt) +
                              (s.gezaehlt == 1 ? " weitere Antwort" : " weitere Antworten") + " von " +
                              zeit_text(s.beginn, "%Y-%m-%d %H:%M:%S") + " bis " +
                              zeit_text(s.letzte, "%Y-%m-%d %H:%M:%S") + " nur gezaehlt, erster Bericht " +
                              (s.bericht.empty() ? std::string("-") : s.bericht) + " in error.log"));
    }
    return true;
  });
}

Stoerungsmeldung melde_stoerung(const Protokoll& protokoll, std::string_view art) {
  const LokaleZeit jetzt = protokoll.jetzt_();
  const std::lock_guard sperre(protokoll.sperre_);
  // Must run before the search: an old entry of the same kind is closed first, and this occurrence
  // then opens a new series instead of extending it.
  protokoll.stoerungen_beenden(jetzt, false);
  for (auto& s : protokoll.stoerungen_) {
    if (s.art != art) continue;
    ++s.gezaehlt;
    s.letzte = jetzt;
    // The identifier is still empty if the first report has not been recorded yet.
    return {.erste = false, .bericht = s.bericht};
  }
  protokoll.stoerungen_.push_back({.art = std::string(art), .beginn = jetzt, .letzte = jetzt, .gezaehlt = 0, .bericht = {}});
  return {};
}

void stoerung_berichtet(const Protokoll& protokoll, std::string_view art, std::string_view bericht) {
  const std::lock_guard sperre(protokoll.sperre_);
  for (auto& s : protokoll.stoerungen_) {
    // Only an empty field is filled, so the first identifier stays. If the entry has already been
    // closed, nothing happens.
    if (s.art == art && s.bericht.empty()) s.bericht = std::string(bericht);
  }
}

Protokoll protokoll_oeffnen(const fs::path& datenordner, Uhr jetzt) {
  const fs::path ordner = datenordner / "protokoll";
  // If the folder cannot be created, the caller still gets a usable object: lines are dropped, but
  // disturbances are still counted.
  if (!lege_ordner_an(ordner)) return Protokoll(std::nullopt, std::move(jetzt));
  return Protokoll(ordner / Dateiname, std::move(jetzt));
}

fs::path protokoll_name_mit_nummer(const fs::path& pfad, int nummer) {
  fs::path mit = pfad;
  // Appends to the file name itself, where "/" would start a new path component: "kadu-tool.log"
  // becomes "kadu-tool.log.2".
  mit += "." + std::to_string(nummer);
  return mit;
}

void schreibe_protokollzeile(const Protokoll& protokoll, std::string_view stufe, std::string_view ziel,
                             std::string_view text) {
  if (!protokoll.pfad_) return;
  const LokaleZeit jetzt = protokoll.jetzt_();
  const std::string zeile = zeile_von(jetzt, stufe, ziel, text);
  const std::lock_guard sperre(protokoll.sperre_);
  // Due closing lines go in before the new line.
  protokoll.stoerungen_beenden(jetzt, false);
  protokoll.anhaengen(zeile);
}

std::string lies_protokoll(const fs::path& datenordner) {
  const fs::path pfad = datenordner / "protokoll" / Dateiname;
  std::string text;
  // Runs from the oldest file to the current one, so the newest lines end up last, which the error
  // report's tail relies on. The 4 has to match the highest number rotiere creates.
  for (int nummer = 4; nummer >= 0; --nummer) {
    const fs::path datei = nummer == 0 ? pfad : protokoll_name_mit_nummer(pfad, nummer);
    std::error_code f;
    if (!fs::is_regular_file(datei, f)) continue;
    auto inhalt = lies_datei(datei);
    if (inhalt) {
      text += textregeln::utf8_ersetzt(*inhalt);
    } else {
      const auto* datei_fehler = std::get_if<DateiFehler>(&inhalt.error().variante());
      // An unreadable file leaves a visible line in its place, so the reader notices the gap; a
      // missing one is skipped silently.
      text += "(Datei " + textregeln::utf8_ersetzt(datei.filename().string()) + " nicht lesbar: " +
              (datei_fehler != nullptr ? datei_fehler->code.message() : inhalt.error().text()) + ")\n";
    }
  }
  return text;
}

}  // namespace kadu_daten
