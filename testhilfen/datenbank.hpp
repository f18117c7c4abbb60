#pragma once

// Echte verschluesselte Veranstaltungsdatenbanken fuer Tests (Ziel kadu_testhilfen_daten).

#include <filesystem>
#include <string>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

namespace testhilfen {

inline const std::string SchluesselA(64, 'a');
inline const std::string SchluesselB = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// Oeffnet (und legt an) eine Datenbank unter dem Schluessel und bringt ihr Schema auf den Stand.
inline kadu_daten::Ergebnis<kadu_daten::Verbindung> migrierte_datenbank(const std::filesystem::path& pfad,
                                                                       const std::string& schluessel) {
  auto verbindung = kadu_daten::oeffne_datenbank(pfad, schluessel);
  if (!verbindung) return verbindung;
  if (auto migriert = kadu_daten::migriere_schema(*verbindung, kadu_daten::ohne_fortschritt); !migriert) {
    return std::unexpected(std::move(migriert.error()));
  }
  return verbindung;
}

}  // namespace testhilfen
