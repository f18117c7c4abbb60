#pragma once

#include "kadu-daten/grundlagen/json_text.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// Der Stand der Live-Vorschau des Urkundenlayouts: die Vorschauseite zeichnet neu,
// sobald sich die Version aendert. Lebt so lange wie der Prozess und wird nie
// gespeichert.
namespace kadu_server {

class Vorschauzustand {
 public:
  struct Stand {
    std::uint64_t version = 0;
    std::string typ;  // zuletzt gemeldeter Urkundentyp; einmal gesetzt, nie wieder leer
    std::shared_ptr<const kadu_daten::JsonWert> layout;  // ungespeichertes Layout des Editors, oder keins
  };

  // Ein gemeldetes Layout: Layout ersetzt, Typ nur, wenn er ein Urkundentyp ist;
  // Version + 1. Gibt die neue Version zurueck.
  std::uint64_t layout_melden(kadu_daten::JsonWert layout, std::string_view typ);
  // Layout verworfen, Typ bleibt; Version + 1.
  std::uint64_t zuruecksetzen();
  // Ein Bild oder eine Vorlage hat sich geaendert; Version + 1.
  std::uint64_t bild_geaendert();
  // Eine Kopie aller drei Felder; das Layout selbst wird nie mehr geaendert.
  Stand lesen() const;

 private:
  mutable std::mutex sperre_;
  Stand stand_;
};

}  // namespace kadu_server
