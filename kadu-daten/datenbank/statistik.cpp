/*
 * Turns an event id into its folder, opens kadu.db there and runs a fixed list of COUNT queries,
 * each writing through a pointer into the result struct. The first step that fails ends the call
 * with its error, so a caller sees a complete set of numbers or none.
 */
#include "kadu-daten/datenbank/statistik.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

#include <array>
#include <filesystem>

namespace kadu_daten {

Ergebnis<VeranstaltungsStatistik> veranstaltungs_statistik(const Datenablage& ablage, std::string_view id) {
  auto ordner = veranstaltungsordner(ablage, id);
  if (!ordner) return fehler(std::move(ordner.error()));
  const std::filesystem::path datei = *ordner / "kadu.db";
  std::error_code fehlercode;
  // The error_code overload does not throw: a lookup that fails also reads as false and ends in
  // the same zeros.
  if (!std::filesystem::exists(datei, fehlercode)) return VeranstaltungsStatistik{};

  auto verbindung = oeffne_datenbank(datei, ablage.schluessel, Neuanlage::Verboten);
  if (!verbindung) return fehler(std::move(verbindung.error()));
  VeranstaltungsStatistik statistik;
  // Each target points into the local statistik, so that object has to stay in place until the
  // loop is done.
  const std::array<std::pair<std::string_view, std::int64_t*>, 4> abfragen{{
      {"SELECT COUNT(*) FROM schueler", &statistik.anzahl_schueler},
      {"SELECT COUNT(*) FROM riege", &statistik.anzahl_riegen},
      {"SELECT COUNT(*) FROM teilnahme", &statistik.anzahl_teilnahmen},
      {"SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL", &statistik.anzahl_erfasste_teilnahmen},
  }};
  for (const auto& [sql, ziel] : abfragen) {
    auto anzahl = frage_ganzzahl(*verbindung, sql);
    if (!anzahl) return fehler(std::move(anzahl.error()));
    *ziel = *anzahl;
  }
  return statistik;
}

}  // namespace kadu_daten
