/*
 * Creates working directories with unique names and removes them with their contents when the
 * owning object is destroyed. Both factories share mkdtemp_in(); lege_gesperrt_an() also syncs and
 * keeps a shared lock through an open descriptor. After benenne_um() the object still owns the
 * directory under its new name, so behalten() has to be called if the directory is to outlive the
 * object.
 */
#include "kadu-daten/intern/temp_ordner.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/ordnersperre.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kadu_daten::intern {

namespace fs = std::filesystem;

namespace {

Ergebnis<fs::path> mkdtemp_in(const fs::path& basis, std::string_view praefix) {
  std::string muster = (basis / (std::string(praefix) + "XXXXXX")).string();
  if (::mkdtemp(muster.data()) == nullptr) return fehler(DatenFehler::datei_errno(errno, muster));
  return fs::path(muster);
}

}  // namespace

Ergebnis<TemporaererOrdner> TemporaererOrdner::lege_an(std::string_view praefix) {
  std::error_code f;
  // TMPDIR, sonst /tmp (und die anderen ueblichen Variablen, wie die Standardbibliothek sie kennt).
  const fs::path basis = fs::temp_directory_path(f);
  if (f) return fehler(DatenFehler::datei(f, basis));
  auto pfad = mkdtemp_in(basis, praefix);
  if (!pfad) return fehler(std::move(pfad.error()));
  return TemporaererOrdner(std::move(*pfad), Deskriptor());
}

Ergebnis<TemporaererOrdner> TemporaererOrdner::lege_gesperrt_an(const fs::path& basis, std::string_view praefix) {
  if (auto angelegt = lege_ordner_an(basis); !angelegt) return fehler(std::move(angelegt.error()));
  // Lives until the function returns, so it spans both the creation and the locking of the new
  // directory.
  const Ordnersperre anlegen(basis, Ordnersperre::Art::Geteilt);
  auto pfad = mkdtemp_in(basis, praefix);
  if (!pfad) return fehler(std::move(pfad.error()));
  std::error_code f;
  Deskriptor sperre(::open(pfad->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sperre.offen()) {
    // Saved first, because the calls inside remove_all can overwrite errno.
    const int nummer = errno;
    fs::remove_all(*pfad, f);
    return fehler(DatenFehler::datei_errno(nummer, *pfad));
  }
  // Ein Vermerk, der den Arbeitsordner nennt, soll ihn nach einem Stromausfall auch finden.
  if (auto sync = synchronisiere_ordner_von(*pfad); !sync) {
    fs::remove_all(*pfad, f);
    return fehler(std::move(sync.error()));
  }
  // Geteilt: wer darin schreibt, nimmt beim Anlegen seine eigene geteilte Sperre des Ordners.
  intern::sperre(sperre.get(), LOCK_SH);
  return TemporaererOrdner(std::move(*pfad), std::move(sperre));
}

std::error_code TemporaererOrdner::benenne_um(const fs::path& ziel) {
  // On failure pfad_ keeps the old name, so the destructor still removes the right directory.
  if (auto f = benenne_um_ohne_ersetzen(pfad_, ziel)) return f;
  pfad_ = ziel;
  return {};
}

void TemporaererOrdner::behalten() {
  pfad_.clear();
  // The move assignment swaps, so the old descriptor is closed with the temporary at the end of
  // this statement.
  sperre_ = Deskriptor();
}

TemporaererOrdner::~TemporaererOrdner() {
  if (pfad_.empty()) return;
  // sperre_ is destroyed after this body, so the descriptor stays open until the removal has
  // finished.
  std::error_code ignoriert;
  fs::remove_all(pfad_, ignoriert);
}

}  // namespace kadu_daten::intern
