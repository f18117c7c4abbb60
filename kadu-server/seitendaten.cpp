#include "kadu-server/seitendaten.hpp"

#include "kadu-daten/auswertung/auswertung.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

namespace kadu_server {

std::string datenfehler_text(const kadu_daten::DatenFehler& fehler) { return fehler.diagnose() + "\n" + fehler.text(); }

std::optional<std::int64_t> id_aus_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t wert = 0;
  constexpr std::uint64_t Hoechstens = static_cast<std::uint64_t>(INT64_MAX);
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto ziffer = static_cast<std::uint64_t>(c - '0');
    if (wert > (Hoechstens - ziffer) / 10) return std::nullopt;
    wert = wert * 10 + ziffer;
  }
  return static_cast<std::int64_t>(wert);
}

std::filesystem::path testdaten_markierung_pfad(const kadu_daten::VeranstaltungsPfade& pfade) {
  return pfade.testdaten_markierung;
}

void testdaten_markierung_entfernen(const kadu_daten::VeranstaltungsPfade& pfade) {
  std::error_code ignoriert;
  std::filesystem::remove(testdaten_markierung_pfad(pfade), ignoriert);
}

void schueler_einfuegesortierung(std::vector<kadu_daten::Schueler>& schueler) {
  kadu_daten::sortiere_schueler(schueler);
}

}  // namespace kadu_server
