#include "kadu-server/seitendaten.hpp"

#include <fstream>

#include "kadu-daten/auswertung/auswertung.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

namespace kadu_server {

namespace {

constexpr std::string_view Testdatenmarke = "testdaten_erzeugt.txt";
constexpr std::string_view Testdatenmarkierung = "Testdaten erzeugt\n";

}  // namespace

std::string datenfehler_text(const kadu_daten::DatenFehler& fehler) { return fehler.diagnose() + "\n" + fehler.text(); }

kadu_daten::Ergebnis<kadu_daten::Verbindung> oeffne_aktive_datenbank(const kadu_daten::Datenablage& ablage,
                                                                     kadu_daten::Neuanlage neuanlage) {
  auto id = kadu_daten::aktive_veranstaltung(ablage);
  if (!id) return std::unexpected(id.error());
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, *id);
  if (!pfade) return std::unexpected(pfade.error());
  return kadu_daten::oeffne_datenbank(pfade->datenbank, ablage.schluessel, neuanlage);
}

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

Wertungsmodus wertungsmodus(const kadu_daten::VeranstaltungsEinstellungen& einstellungen) {
  return Wertungsmodus{
      .sprint_messgenauigkeit = einstellungen.sprint_messgenauigkeit,
      .ist_wettbewerb = einstellungen.wertungssystem == kadu_kern::Wertungssystem::wettbewerb,
      .nach_jahrgang = einstellungen.vergleichsgruppe == kadu_kern::Vergleichsgruppe::jahrgang,
  };
}

kadu_daten::Ergebnis<Wertungsmodus> wertungsmodus(const kadu_daten::Datenablage& ablage) {
  auto einstellungen = kadu_daten::lade_einstellungen(ablage);
  if (!einstellungen) return std::unexpected(einstellungen.error());
  return wertungsmodus(*einstellungen);
}

kadu_daten::Ergebnis<std::pair<kadu_kern::Wertungssystem, std::int64_t>> einstellung_und_wettkampfjahr(
    const kadu_daten::Datenablage& ablage) {
  auto einstellungen = kadu_daten::lade_einstellungen(ablage);
  if (!einstellungen) return std::unexpected(einstellungen.error());
  return std::pair{einstellungen->wertungssystem, kadu_daten::wettkampfjahr(*einstellungen, ablage)};
}

std::filesystem::path testdaten_markierung_pfad(const kadu_daten::VeranstaltungsPfade& pfade) {
  return pfade.ordner / Testdatenmarke;
}

std::optional<std::filesystem::path> testdaten_markierung_pfad(const kadu_daten::Datenablage& ablage) {
  auto id = kadu_daten::aktive_veranstaltung(ablage);
  if (!id) return std::nullopt;
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, *id);
  if (!pfade || !pfade->urkunden_layout.has_parent_path()) return std::nullopt;
  return pfade->urkunden_layout.parent_path() / Testdatenmarke;
}

void schreibe_testdaten_markierung(const kadu_daten::Datenablage& ablage) {
  const auto pfad = testdaten_markierung_pfad(ablage);
  if (!pfad) return;
  std::ofstream datei(*pfad, std::ios::binary | std::ios::trunc);
  datei << Testdatenmarkierung;
}

void testdaten_markierung_entfernen(const kadu_daten::Datenablage& ablage) {
  const auto pfad = testdaten_markierung_pfad(ablage);
  if (!pfad) return;
  std::error_code ignoriert;
  std::filesystem::remove(*pfad, ignoriert);
}

void schueler_einfuegesortierung(std::vector<kadu_daten::Schueler>& schueler) {
  kadu_daten::sortiere_schueler(schueler);
}

}  // namespace kadu_server
