/*
 * Describes the two windows as plain data: texts, page, sizes and start script.
 * erstelle_shellkonfiguration joins both descriptions with the program names into the one table
 * that baue_shell takes.
 */
#include "app/shell.hpp"

namespace app {

Fensterdefinition hauptfenster_definition(std::string url) {
  return {
      .label = std::string(HauptLabel),
      .titel = std::string(Produktname) + " v." + std::string(Programmversion),
      .adresse = std::move(url),
      .breite = 1280,
      .hoehe = 860,
      .min_breite = 900,
      .min_hoehe = 600,
      .startskript = "window.kaduApp = true;",
      .navigationshaken = true,
  };
}

Fensterdefinition vorschaufenster_definition(std::uint16_t port) {
  return {
      .label = std::string(VorschauLabel),
      .titel = "Urkunden-Vorschau",
      .adresse = "http://127.0.0.1:" + std::to_string(port) + "/urkunden/layout/vorschau",
      .breite = 620,
      .hoehe = 880,
      .min_breite = 360,
      .min_hoehe = 400,
      .startskript = std::nullopt,
      .navigationshaken = false,
  };
}

// url goes only to the main window and port only to the preview, so both must name the same
// running server.
Shellkonfiguration erstelle_shellkonfiguration(std::string url, std::uint16_t port) {
  return {
      .programmname = "kadu-tool",
      .anwendungsname = std::string(Produktname),
      .haupt = hauptfenster_definition(std::move(url)),
      .vorschau = vorschaufenster_definition(port),
  };
}

}  // namespace app
