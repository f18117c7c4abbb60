#include "kadu-daten/intern/temp_ordner.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kadu_daten::intern {

namespace fs = std::filesystem;

Ergebnis<TemporaererOrdner> TemporaererOrdner::lege_an(std::string_view praefix) {
  std::error_code f;
  // TMPDIR, sonst /tmp (und die anderen ueblichen Variablen, wie die Standardbibliothek sie kennt).
  const fs::path basis = fs::temp_directory_path(f);
  if (f) return fehler(DatenFehler::datei(f, basis));
  std::string muster = (basis / (std::string(praefix) + "XXXXXX")).string();
  if (::mkdtemp(muster.data()) == nullptr) return fehler(DatenFehler::datei_errno(errno, muster));
  return TemporaererOrdner(fs::path(muster));
}

TemporaererOrdner::~TemporaererOrdner() {
  if (pfad_.empty()) return;
  std::error_code ignoriert;
  fs::remove_all(pfad_, ignoriert);
}

}  // namespace kadu_daten::intern
