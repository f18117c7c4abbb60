/*
 * Turns the key found at startup into the record the server works with, deriving the key file's
 * path from the data folder.
 */
#include "kadu-server/schluesselangaben.hpp"

namespace kadu_server {

SchluesselAngaben schluessel_angaben(kadu_daten::StartSchluessel start, const std::filesystem::path& datenordner) {
  // Moves only the text; the flags in start stay readable.
  SchluesselAngaben angaben{
      .schluessel = std::move(start.schluessel),
      .schluesseldatei = datenordner / std::string(kadu_daten::SchluesselDateiname),
      .fehlende_schluesseldatei = std::nullopt,
      .aus_umgebung = start.aus_umgebung,
  };
  if (start.nur_fuer_diesen_lauf) angaben.fehlende_schluesseldatei = angaben.schluesseldatei;
  return angaben;
}

}  // namespace kadu_server
