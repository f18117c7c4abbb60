/*
 * Parks import files in a folder of their own below the data folder, each named by a random id
 * plus its ending, and turns failures on the way into text. importdatei_finden hands out a file
 * only if the id is well formed and equals the session's id; importdatei_schreiben creates each
 * file once and does not overwrite. Leftovers go by age through alte_importdateien_loeschen. The
 * methods of SchuelerImportFehler branch on which cause it holds: a system error code, an
 * ImportFehler or a DatenFehler.
 */
#include "kadu-daten/schueler_import/schueler_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "plattform/fernet/fernet.hpp"
#include "plattform/text/text.hpp"

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// Has to run directly after the failed call, since any further system call may change errno.
std::error_code errno_fehler() { return {errno, std::generic_category()}; }

// Die Endung nach ASCII-Kleinschreibung: kein anderes Zeichen wird in Unicode zu
// c, s, v, x, l oder m, das Ergebnis gleicht also dem der vollen Kleinschreibung.
bool endet_klein_auf(std::string_view text, std::string_view endung) {
  // The size check comes first because the subtraction would wrap around for a shorter text.
  // "Liste.CSV" has 9 characters, so the last 4 are taken and lowered to ".csv"; endung itself
  // must already be lower case.
  return text.size() >= endung.size() && textregeln::ascii_klein(text.substr(text.size() - endung.size())) == endung;
}

}  // namespace

std::string SchuelerImportFehler::text() const {
  if (const auto* code = std::get_if<std::error_code>(&ursache_)) {
    const std::string meldung = textregeln::utf8_ersetzt(code->message());
    switch (art_) {
      case SchuelerImportFehlerArt::Importordner: return "Import-Ordner: " + meldung;
      case SchuelerImportFehlerArt::Zwischendatei: return "Zwischendatei: " + meldung;
      default: return meldung;
    }
  }
  if (const auto* lesen = std::get_if<kadu_kern::ImportFehler>(&ursache_)) return lesen->text();
  return std::get<DatenFehler>(ursache_).text();
}

std::string SchuelerImportFehler::diagnose() const {
  // The numeric value of art_ is the index, so the order and number of these names must match the
  // enum. A full disk while writing gives "Zwischendatei(generic:28)" on Linux.
  static constexpr std::string_view Arten[] = {"Importordner", "Zwischendatei", "Datei", "Lesen", "Daten"};
  std::string text(Arten[static_cast<std::size_t>(art_)]);
  if (const auto* code = std::get_if<std::error_code>(&ursache_)) {
    return text + "(" + code->category().name() + ":" + std::to_string(code->value()) + ")";
  }
  if (const auto* lesen = std::get_if<kadu_kern::ImportFehler>(&ursache_)) return text + "(" + lesen->diagnose() + ")";
  return text + "(" + std::get<DatenFehler>(ursache_).diagnose() + ")";
}

bool SchuelerImportFehler::datentraeger_voll() const {
  if (const auto* code = std::get_if<std::error_code>(&ursache_)) return kadu_daten::datentraeger_voll(*code);
  if (const auto* daten = std::get_if<DatenFehler>(&ursache_)) return daten->datentraeger_voll();
  return false;
}

bool SchuelerImportFehler::ungesichert() const {
  const auto* daten = std::get_if<DatenFehler>(&ursache_);
  return daten != nullptr && daten->ungesichert();
}

// For a bare error code, a full disk is told apart from an I/O error here; a read error of the
// ImportFehler kind falls through to Keiner.
Datentraegerfall SchuelerImportFehler::datentraegerfall() const {
  if (const auto* daten = std::get_if<DatenFehler>(&ursache_)) return daten->datentraegerfall();
  if (const auto* code = std::get_if<std::error_code>(&ursache_)) {
    if (kadu_daten::datentraeger_voll(*code)) return Datentraegerfall::Voll;
    if (*code == std::errc::io_error) return Datentraegerfall::NichtBestaetigt;
  }
  return Datentraegerfall::Keiner;
}

// The chmod follows on every successful call, so the owner-only mode does not depend on the umask
// in force when the folder was made.
ImportErgebnisOder<fs::path> importordner(const fs::path& datenordner) {
  const fs::path ordner = datenordner / Importordnername;
  if (auto angelegt = lege_ordner_an(ordner); !angelegt) {
    return std::unexpected(SchuelerImportFehler::importordner(angelegt.error().systemfehler()));
  }
  ::chmod(ordner.c_str(), 0700);  // gelingt das nicht, bleibt der Ordner trotzdem brauchbar
  return ordner;
}

// Works as far as it gets: if the folder cannot be listed it returns silently, and a file that
// cannot be deleted is simply met again on the next call. File names play no part, only type and
// age.
void alte_importdateien_loeschen(const fs::path& ordner, std::chrono::system_clock::time_point jetzt) {
  std::error_code fehler;
  fs::directory_iterator eintraege(ordner, fehler);
  if (fehler) return;
  for (const fs::directory_iterator ende; eintraege != ende; eintraege.increment(fehler)) {
    if (fehler) return;
    const fs::path pfad = eintraege->path();
    struct stat daten {};
    // lstat does not follow links, so links and folders are skipped, as is an entry that has
    // vanished since the listing.
    if (::lstat(pfad.c_str(), &daten) != 0 || !S_ISREG(daten.st_mode)) continue;
    const auto geaendert = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(daten.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(daten.st_mtim.tv_nsec)));
    // A file exactly ImportdateiHoechstalter old still stays; only an older one goes.
    if (geaendert + ImportdateiHoechstalter < jetzt) ::unlink(pfad.c_str());
  }
}

std::optional<std::string> neue_importkennung() {
  auto bytes = zufallsbytes(24);
  if (!bytes) return std::nullopt;
  // 24 Bytes sind genau 32 Zeichen: es gibt nichts aufzufuellen.
  return fernet::base64_kodiere(*bytes, fernet::Alphabet::UrlSicher);
}

// The id becomes part of a file name in importdatei_finden. Without "/" and "." among the allowed
// characters it cannot point out of the import folder. The 32 characters from neue_importkennung
// lie within the limits of 20 and 64.
bool ist_importkennung(std::string_view kennung) {
  if (kennung.size() < 20 || kennung.size() > 64) return false;
  for (const char zeichen : kennung) {
    const auto c = static_cast<unsigned char>(zeichen);
    const bool erlaubt = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!erlaubt) return false;
  }
  return true;
}

// The view returned refers to a literal, not to dateiname, so it outlives the argument and is
// lower case even for "Liste.XLSX".
std::optional<std::string_view> importendung(std::string_view dateiname) {
  for (const std::string_view endung : {".csv", ".xlsx", ".xlsm"}) {
    if (endet_klein_auf(dateiname, endung)) return endung;
  }
  return std::nullopt;
}

bool ist_xlsx_datei(const fs::path& pfad) {
  const std::string text = textregeln::utf8_ersetzt(pfad.string());
  return endet_klein_auf(text, ".xlsx") || endet_klein_auf(text, ".xlsm");
}

// An error means only that the folder could not be provided. A missing or malformed id, a foreign
// session and a file that is gone all give the same empty result.
ImportErgebnisOder<std::optional<fs::path>> importdatei_finden(const fs::path& datenordner,
                                                               const std::optional<std::string>& sitzungskennung,
                                                               const std::optional<std::string>& kennung) {
  if (!kennung || !ist_importkennung(*kennung)) return std::nullopt;
  if (!sitzungskennung || *sitzungskennung != *kennung) return std::nullopt;
  auto ordner = importordner(datenordner);
  if (!ordner) return std::unexpected(std::move(ordner.error()));
  // These endings must cover those importendung returns, or a stored file would not be found. If
  // one id has several files, the first ending in this order wins.
  for (const std::string_view endung : {".csv", ".xlsx", ".xlsm"}) {
    const fs::path pfad = *ordner / (*kennung + std::string(endung));
    struct stat daten {};
    if (::stat(pfad.c_str(), &daten) == 0 && S_ISREG(daten.st_mode)) return pfad;
  }
  return std::nullopt;
}

ImportErgebnisOder<void> importdatei_schreiben(const fs::path& pfad, std::string_view bytes) {
  // O_EXCL makes an existing name an error instead of overwriting it, and O_NOFOLLOW refuses a
  // link in its place.
  Deskriptor fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.offen()) return std::unexpected(SchuelerImportFehler::zwischendatei(errno_fehler()));
  std::size_t geschrieben = 0;
  while (geschrieben < bytes.size()) {
    // write may take fewer bytes than offered: if 4 of 10 are accepted, the next round offers the
    // remaining 6 from offset 4.
    const ssize_t n = ::write(fd.get(), bytes.data() + geschrieben, bytes.size() - geschrieben);
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      // Saved before unlink, which may overwrite errno.
      const auto fehler = errno_fehler();
      ::unlink(pfad.c_str());  // eine halbe Datei importiert niemand
      return std::unexpected(SchuelerImportFehler::zwischendatei(fehler));
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kadu_daten
