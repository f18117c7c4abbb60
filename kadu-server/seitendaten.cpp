/*
 * Thin helpers between the pages and kadu_daten that join error texts, locate and delete the
 * marker file and sort pupils in place.
 */
#include "kadu-server/seitendaten.hpp"

#include "kadu-daten/auswertung/auswertung.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

namespace kadu_server {

std::string datenfehler_text(const kadu_daten::DatenFehler& fehler) { return fehler.diagnose() + "\n" + fehler.text(); }

std::filesystem::path testdaten_markierung_pfad(const kadu_daten::VeranstaltungsPfade& pfade) {
  return pfade.testdaten_markierung;
}

void testdaten_markierung_entfernen(const kadu_daten::VeranstaltungsPfade& pfade) {
  // Passing an error_code selects the overload of remove that reports file system errors through
  // it instead of throwing.
  std::error_code ignoriert;
  std::filesystem::remove(testdaten_markierung_pfad(pfade), ignoriert);
}

void schueler_einfuegesortierung(std::vector<kadu_daten::Schueler>& schueler) {
  kadu_daten::sortiere_schueler(schueler);
}

}  // namespace kadu_server
