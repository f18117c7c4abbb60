/*
 * Writes, copies, reads and removes files so that a reader or a power cut does not meet
 * half-written content under the final name. The writers share one path: create a temporary file
 * exclusively beside the target, lock it, write and fsync it, rename it, then fsync the folder.
 * The order carries the guarantee, since a rename before the fsync could publish a name whose data
 * is not yet on disk. An open descriptor tells the cleanup code that the temporary file belongs to
 * this call. The remaining functions create folders step by step and supply random bytes for the
 * names.
 */
#include "kadu-daten/grundlagen/dateien.hpp"

#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "kadu-daten/intern/ordnersperre.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// Call it directly after the failed system call, because any later call may overwrite errno.
std::error_code letzter_fehler() { return {errno, std::system_category()}; }

// write may accept fewer bytes than offered. If it takes 6 of 10, the view is cut to the last 4
// and the loop goes on. Empty input makes no call at all.
std::error_code schreibe_alles(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return letzter_fehler();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code synchronisiere_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return letzter_fehler();
  }
  return {};
}

// Both modes still pass through the process's umask: with 022, Normal becomes 0644.
mode_t modus(Dateirechte rechte) { return rechte == Dateirechte::Privat ? 0600 : 0666; }

// Legt eine Datei neu und exklusiv an und sperrt sie, bis der Deskriptor zu ist:
// das Aufraeumen liegengebliebener Reste laesst eine gesperrte Datei stehen.
std::error_code lege_neu_an(const fs::path& pfad, Dateirechte rechte, Deskriptor& fd) {
  // O_EXCL makes an existing name fail instead of opening somebody else's file, so an open
  // descriptor afterwards proves that this call created it. O_CLOEXEC keeps started programs from
  // inheriting the descriptor and, with it, the lock.
  fd = Deskriptor(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modus(rechte)));
  if (!fd.offen()) return letzter_fehler();
  intern::sperre(fd.get(), LOCK_EX);
  return {};
}

// Nach einem rename oder unlink: der neue Stand gilt schon, dauerhaft ist er erst mit
// dem fsync des Ordners. Scheitert das, ist es festgeschrieben, aber ungesichert, nie
// "nicht geschrieben".
Ergebnis<void> ordner_nach_aenderung_sichern(const fs::path& datei);

// The fsync runs only once all bytes were accepted; the first error ends the sequence.
std::error_code schreibe_und_synchronisiere(const Deskriptor& fd, std::string_view bytes) {
  if (auto f = schreibe_alles(fd.get(), bytes)) return f;
  return synchronisiere_fd(fd.get());
}

// Schreibt alle Bytes in eine neu und exklusiv angelegte Datei und bringt sie auf den
// Datentraeger. Angelegt wird unter der geteilten Sperre des Ordners: das Aufraeumen
// liegengebliebener Temporaerdateien sieht sie so nie zwischen Anlegen und Sperren.
std::error_code schreibe_neu(const fs::path& pfad, std::string_view bytes, Dateirechte rechte, Deskriptor& fd) {
  {
    // The inner block ends the folder lock before the slow write and fsync. From then on the lock
    // on the file itself marks it as in use.
    const intern::Ordnersperre ordner(pfad.parent_path(), intern::Ordnersperre::Art::Geteilt);
    if (auto f = lege_neu_an(pfad, rechte, fd)) return f;
  }
  return schreibe_und_synchronisiere(fd, bytes);
}

// The temporary file must lie in the target's folder, because rename cannot cross file systems.
// For "d/a.json" the result looks like "d/.a.json.0f3c9a12.tmp"; ziel_der_temporaerdatei takes
// this form apart again, so the two must change together.
fs::path temporaer_neben(const fs::path& ziel) {
  return ziel.parent_path() / ("." + textregeln::utf8_ersetzt(ziel.filename().string()) + "." + zufalls_hex8() + ".tmp");
}

bool ist_kleines_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// getrandom may deliver fewer bytes than asked, so the loop continues behind those already filled.
// A count of 0 returns an empty vector without a call.
std::expected<std::vector<std::uint8_t>, std::error_code> zufallsbytes(std::size_t anzahl) {
  std::vector<std::uint8_t> bytes(anzahl);
  std::size_t gefuellt = 0;
  while (gefuellt < anzahl) {
    const ssize_t n = ::getrandom(bytes.data() + gefuellt, anzahl - gefuellt, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(letzter_fehler());
    }
    gefuellt += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string zufalls_hex8() {
  auto bytes = zufallsbytes(4);
  // The fixed name is still usable: exclusive creation lets a second writer with the same name
  // fail instead of sharing the file.
  if (!bytes) return "00000000";
  return textregeln::als_hex(*bytes);
}

Ergebnis<void> schreibe_atomar(const fs::path& ziel, std::string_view bytes, Dateirechte rechte) {
  return schreibe_ueber_temporaer(ziel, temporaer_neben(ziel), bytes, rechte);
}

std::optional<std::string_view> ziel_der_temporaerdatei(std::string_view name) {
  constexpr std::string_view Ende = ".tmp";
  constexpr std::size_t Hex = 8;
  // The shortest valid name has 1 + 1 + 1 + 8 + 4 = 15 characters, such as ".a.0123abcd.tmp".
  // Testing the length first keeps the subtractions below from wrapping round.
  if (name.size() < 1 + 1 + 1 + Hex + Ende.size() || name.front() != '.' || !name.ends_with(Ende)) return std::nullopt;
  // ".a.json.0123abcd.tmp" loses its first dot and the ending and becomes "a.json.0123abcd". The
  // last 8 characters must be lower-case hex with a dot before them; "a.json" remains. The result
  // is a view into name and lives no longer than its characters.
  const std::string_view ohne = name.substr(1, name.size() - 1 - Ende.size());
  const std::string_view hex = ohne.substr(ohne.size() - Hex);
  if (!std::all_of(hex.begin(), hex.end(), ist_kleines_hex) || ohne[ohne.size() - Hex - 1] != '.') return std::nullopt;
  return ohne.substr(0, ohne.size() - Hex - 1);
}

// The returned descriptor is the one opened for the temporary file, so the lock is held without a
// gap from creation on. If the folder's fsync fails, the new name is unlinked and the plain error
// returned, whereas schreibe_atomar leaves the new file in place and reports it as unsecured.
Ergebnis<Deskriptor> schreibe_gesperrt(const fs::path& ziel, std::string_view bytes, Ersetzen ersetzen) {
  const fs::path temporaer = temporaer_neben(ziel);
  Deskriptor fd;
  std::error_code f = schreibe_neu(temporaer, bytes, Dateirechte::Normal, fd);
  if (!f) {
    if (ersetzen == Ersetzen::Ja) {
      if (::rename(temporaer.c_str(), ziel.c_str()) != 0) f = letzter_fehler();
    } else {
      f = benenne_um_ohne_ersetzen(temporaer, ziel);
    }
  }
  if (f) {
    // A closed descriptor means the temporary name was already taken or could not be created; a
    // file of that name is not ours to delete.
    if (fd.offen()) {
      std::error_code ignoriert;
      fs::remove(temporaer, ignoriert);
    }
    return fehler(DatenFehler::datei(f, ziel));
  }
  // Die Sperre haengt an der Datei selbst und bleibt ueber das Umbenennen bestehen.
  if (auto sync = synchronisiere_ordner_von(ziel); !sync) {
    // Ein Vermerk, der nicht sicher steht, soll auch keinen Neustart leiten.
    ::unlink(ziel.c_str());
    return fehler(std::move(sync.error()));
  }
  return fd;
}

// The source is opened first, so a missing source leaves no temporary file behind. The content
// passes through a fixed 64 KiB buffer, so memory use does not grow with the file.
Ergebnis<void> kopiere_atomar(const fs::path& von, const fs::path& nach) {
  const Deskriptor quelle(::open(von.c_str(), O_RDONLY | O_CLOEXEC));
  if (!quelle.offen()) return fehler(DatenFehler::datei(letzter_fehler(), von));
  const fs::path temporaer = temporaer_neben(nach);
  Deskriptor fd;
  std::error_code f;
  {
    const intern::Ordnersperre ordner(temporaer.parent_path(), intern::Ordnersperre::Art::Geteilt);
    f = lege_neu_an(temporaer, Dateirechte::Normal, fd);
  }
  // Nothing was created in this case, so there is nothing to remove.
  if (f) return fehler(DatenFehler::datei(f, nach));
  char puffer[65536];
  // f carries the first error through the rest of the function: it ends the loop, and fsync and
  // rename run only while it is empty.
  while (!f) {
    const ssize_t n = ::read(quelle.get(), puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      f = letzter_fehler();
    } else if (n == 0) {
      break;
    } else {
      f = schreibe_alles(fd.get(), std::string_view(puffer, static_cast<std::size_t>(n)));
    }
  }
  if (!f) f = synchronisiere_fd(fd.get());
  if (!f && ::rename(temporaer.c_str(), nach.c_str()) != 0) f = letzter_fehler();
  if (f) {
    std::error_code ignoriert;
    fs::remove(temporaer, ignoriert);
    return fehler(DatenFehler::datei(f, nach));
  }
  return ordner_nach_aenderung_sichern(nach);
}

// An empty path stands for the current folder, because parent_path of a bare "a.json" is empty.
// Opening read-only is enough for fsync and is the only way to open a folder.
Ergebnis<void> synchronisiere(const fs::path& pfad) {
  const Deskriptor fd(::open(pfad.empty() ? "." : pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.offen()) return fehler(DatenFehler::datei(letzter_fehler(), pfad));
  if (auto f = synchronisiere_fd(fd.get())) return fehler(DatenFehler::datei(f, pfad));
  return {};
}

namespace {

// Turns the folder's fsync error into a different kind, so that callers can tell "changed but not
// yet durable" from "not changed". Use it only after the rename or unlink has succeeded.
Ergebnis<void> ordner_nach_aenderung_sichern(const fs::path& datei) {
  auto sync = synchronisiere_ordner_von(datei);
  if (sync) return {};
  return fehler(DatenFehler::ungesichert("fsync des Ordners nach dem Umbenennen oder Entfernen von " +
                                         textregeln::als_literal(datei.string()) + ": " + sync.error().diagnose()));
}

}  // namespace

Ergebnis<void> synchronisiere_ordner_von(const fs::path& datei) {
  const fs::path ordner = datei.parent_path();
  // A value other than 0 is an errno to be reported in place of the real fsync; 0 lets the call
  // proceed.
  if (const int vorgetaeuscht = intern::vorgetaeuschter_fehler(intern::Fehlerstelle::OrdnerSichern)) {
    return fehler(DatenFehler::datei_errno(vorgetaeuscht, ordner));
  }
  auto sync = synchronisiere(ordner);
  if (sync) intern::zaehle_ordnersynchronisierung(ordner);
  return sync;
}

namespace {

// stat follows symbolic links, so a link to a folder counts as one. A failing stat, for instance
// for lack of access, counts as no folder.
bool ist_ordner(const fs::path& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// mkdir tests and creates in one step, so of two simultaneous callers only one gets true. EEXIST
// also occurs when the name belongs to a file, so false does not prove that a folder is there.
Ergebnis<bool> lege_neuen_ordner_an(const fs::path& ordner) {
  if (::mkdir(ordner.c_str(), 0777) != 0) {
    if (errno == EEXIST) return false;
    return fehler(DatenFehler::datei(letzter_fehler(), ordner));
  }
  // The new entry stands in the parent, so the parent is synchronised and not the new folder
  // itself.
  if (auto sync = synchronisiere_ordner_von(ordner); !sync) {
    ::rmdir(ordner.c_str());
    return fehler(std::move(sync.error()));
  }
  return true;
}

// For "d/a/b" with only "d" present, the list collects "d/a/b" and then "d/a"; walking it
// backwards creates "d/a" first.
Ergebnis<void> lege_ordner_an(const fs::path& ordner) {
  if (ordner.empty() || ist_ordner(ordner)) return {};
  // Die fehlenden Stufen, von unten nach oben gesammelt.
  fs::path stufe = ordner.lexically_normal();
  if (!stufe.has_filename()) stufe = stufe.parent_path();  // "a/b/" ist "a/b"
  std::vector<fs::path> fehlend;
  while (!stufe.empty() && !ist_ordner(stufe)) {
    fehlend.push_back(stufe);
    fs::path eltern = stufe.parent_path();
    // The parent of a root path is the path itself; without this exit the loop would not end.
    if (eltern == stufe) break;
    stufe = std::move(eltern);
  }
  for (auto it = fehlend.rbegin(); it != fehlend.rend(); ++it) {
    auto neu = lege_neuen_ordner_an(*it);
    if (!neu) return fehler(std::move(neu.error()));
    if (*neu) continue;
    // The name was taken when mkdir ran, so only now is it checked whether a folder or something
    // else holds it.
    if (!ist_ordner(*it)) return fehler(DatenFehler::datei(std::make_error_code(std::errc::not_a_directory), *it));
    // Eben von einem anderen angelegt: sein fsync steht vielleicht noch aus.
    if (auto sync = synchronisiere_ordner_von(*it); !sync) return sync;
  }
  return {};
}

Ergebnis<void> entferne_dauerhaft(const fs::path& datei) {
  // A missing file passes on to the fsync. With other errors nothing was removed, so they are
  // reported as plain file errors.
  if (::unlink(datei.c_str()) != 0 && errno != ENOENT) return fehler(DatenFehler::datei(letzter_fehler(), datei));
  return ordner_nach_aenderung_sichern(datei);
}

// The caller must choose a temporary path on the target's file system, otherwise the rename fails.
Ergebnis<void> schreibe_ueber_temporaer(const fs::path& ziel, const fs::path& temporaer, std::string_view bytes,
                                        Dateirechte rechte) {
  Deskriptor fd;
  std::error_code f = schreibe_neu(temporaer, bytes, rechte, fd);
  if (!f && ::rename(temporaer.c_str(), ziel.c_str()) != 0) f = letzter_fehler();
  if (f) {
    // Nur eine selbst angelegte temporaere Datei entfernen.
    if (fd.offen()) {
      std::error_code ignoriert;
      fs::remove(temporaer, ignoriert);
    }
    return fehler(DatenFehler::datei(f, ziel));
  }
  // Die Daten sind synchronisiert und umbenannt; ein Fehler beim Schliessen aendert daran nichts mehr.
  return ordner_nach_aenderung_sichern(ziel);
}

// Three outcomes: true for a new file, false for a target that already existed, an error for the
// rest. A failed folder fsync is an error although the file is already in place.
Ergebnis<bool> schreibe_ohne_ersetzen(const fs::path& ziel, const fs::path& temporaer, std::string_view bytes,
                                      Dateirechte rechte) {
  Deskriptor fd;
  std::error_code f = schreibe_neu(temporaer, bytes, rechte, fd);
  if (!f) f = benenne_um_ohne_ersetzen(temporaer, ziel);
  if (!f) {
    if (auto sync = ordner_nach_aenderung_sichern(ziel); !sync) return fehler(std::move(sync.error()));
    return true;
  }
  if (fd.offen()) {
    std::error_code ignoriert;
    fs::remove(temporaer, ignoriert);
  }
  // file_exists can come from two steps. With an open descriptor the rename met an existing
  // target, which gives false; with a closed one the temporary name itself was taken, which is an
  // error.
  if (f == std::errc::file_exists && fd.offen()) return false;
  return fehler(DatenFehler::datei(f, ziel));
}

// Reads until read returns 0 instead of relying on a size asked beforehand, so a file that grows
// meanwhile is no problem. An empty file gives an empty string, not an error.
Ergebnis<std::string> lies_datei(const fs::path& pfad) {
  Deskriptor fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.offen()) return fehler(DatenFehler::datei(letzter_fehler(), pfad));
  std::string inhalt;
  char puffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fehler(DatenFehler::datei(letzter_fehler(), pfad));
    }
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  return inhalt;
}

std::optional<JsonWert> lies_json(const fs::path& pfad) {
  auto inhalt = lies_datei(pfad);
  if (!inhalt) return std::nullopt;
  return lies_json_text(*inhalt);
}

Ergebnis<void> schreibe_json(const fs::path& ziel, const JsonWert& wert) {
  return schreibe_atomar(ziel, json_eingerueckt(wert), Dateirechte::Normal);
}

Ergebnis<void> privater_ordner(const fs::path& ordner) {
  std::error_code ignoriert;
  // Errors here may be ignored because the mkdir below then fails and reports the cause. Parents
  // created this way get the usual permissions; only the last level is private.
  if (ordner.has_parent_path()) fs::create_directories(ordner.parent_path(), ignoriert);
  if (::mkdir(ordner.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fehler(DatenFehler::datei(letzter_fehler(), ordner));
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and judge its destination instead.
  if (::lstat(ordner.c_str(), &st) != 0) return fehler(DatenFehler::datei(letzter_fehler(), ordner));
  const auto abgelehnt = [&](std::errc grund) {
    return fehler(DatenFehler::datei(std::make_error_code(grund), ordner));
  };
  if (S_ISLNK(st.st_mode)) return abgelehnt(std::errc::too_many_symbolic_link_levels);
  if (!S_ISDIR(st.st_mode)) return abgelehnt(std::errc::not_a_directory);
  if (st.st_uid != ::geteuid()) return abgelehnt(std::errc::operation_not_permitted);
  // The mask includes the setuid, setgid and sticky bits, so a folder with 02700 is also set back
  // to 0700. A folder that already fits is left untouched.
  if ((st.st_mode & 07777) != 0700 && ::chmod(ordner.c_str(), 0700) != 0) {
    return fehler(DatenFehler::datei(letzter_fehler(), ordner));
  }
  return {};
}

std::error_code benenne_um_ohne_ersetzen(const fs::path& von, const fs::path& nach) {
  if (::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Saved at once, because the link call below may overwrite errno.
  const int nummer = errno;
  // Only these three codes mean that the flag is not supported. Others, above all EEXIST for a
  // taken name, are real answers and go back to the caller without the detour.
  if (nummer != EINVAL && nummer != ENOSYS && nummer != ENOTSUP) return {nummer, std::system_category()};
  // Dateisysteme ohne RENAME_NOREPLACE: ein harter Link ersetzt ebenfalls nie.
  if (::link(von.c_str(), nach.c_str()) == 0) {
    ::unlink(von.c_str());
    return {};
  }
  // link also reports a taken name as EEXIST, so callers can test for file_exists whichever way
  // was used.
  return letzter_fehler();
}

// The content is written and synchronised once; only the rename is repeated under further names.
// The names should stay on one file system, as the temporary file lies beside name(0).
Ergebnis<fs::path> schreibe_neue_datei(const std::function<fs::path(unsigned)>& name, std::string_view bytes,
                                       Dateirechte rechte) {
  const fs::path erster = name(0);
  const fs::path temporaer = temporaer_neben(erster);
  Deskriptor fd;
  const std::error_code f = schreibe_neu(temporaer, bytes, rechte, fd);
  if (f) {
    if (fd.offen()) {
      std::error_code ignoriert;
      fs::remove(temporaer, ignoriert);
    }
    return fehler(DatenFehler::datei(f, erster));
  }
  intern::halte_an(intern::Haltepunkt::NeueDateiVorUmbenennen);
  for (unsigned versuch = 0;; ++versuch) {
    fs::path ziel = versuch == 0 ? erster : name(versuch);
    const std::error_code umbenannt = benenne_um_ohne_ersetzen(temporaer, ziel);
    if (!umbenannt) {
      if (auto sync = ordner_nach_aenderung_sichern(ziel); !sync) return fehler(std::move(sync.error()));
      return ziel;
    }
    // Only a taken name leads to another attempt. Counting from 0 to 10000 allows 10001 names
    // before the function gives up and removes its temporary file.
    if (umbenannt != std::errc::file_exists || versuch >= 10000) {
      std::error_code ignoriert;
      fs::remove(temporaer, ignoriert);
      return fehler(DatenFehler::datei(umbenannt, ziel));
    }
  }
}

// The returned function owns its copy of basis and can outlive the caller. The number goes behind
// the whole name, extension included: "a.json" becomes "a.json_1".
std::function<fs::path(unsigned)> kopie_mit_zaehler(fs::path basis) {
  return [basis = std::move(basis)](unsigned versuch) {
    if (versuch == 0) return basis;
    fs::path p = basis;
    p += "_" + std::to_string(versuch);
    return p;
  };
}

}  // namespace kadu_daten
