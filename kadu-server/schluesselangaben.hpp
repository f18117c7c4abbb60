#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kadu-daten/ordner/schluessel.hpp"

namespace kadu_server {

// Woher der Datenbank-Schluessel dieses Laufs kommt; vom Programmstart gefuellt.
struct SchluesselAngaben {
  std::string schluessel;  // 64 Hex-Ziffern; nie ausgeben
  std::filesystem::path schluesseldatei;
  // Nur gesetzt, wenn der Schluessel bloss fuer diesen Lauf gilt, weil es
  // Veranstaltungen, aber keine brauchbare Schluesseldatei gibt.
  std::optional<std::filesystem::path> fehlende_schluesseldatei;
  bool aus_umgebung = false;
};

// Die Angaben zu dem Schluessel, den kadu_daten::schluessel_beim_start fuer diesen Datenordner fand.
SchluesselAngaben schluessel_angaben(kadu_daten::StartSchluessel start, const std::filesystem::path& datenordner);

}  // namespace kadu_server
