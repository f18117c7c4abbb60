/*
 * Wraps the inner layers and writes one log line after they have answered, because the status is
 * known only then. If weiter throws, no line is written.
 */
#include "kadu-server/anfrageprotokoll.hpp"

#include <string>
#include <string_view>

namespace kadu_server {

namespace {

std::string protokolltext(std::string_view methode, std::string_view pfad, unsigned status, bool hauptrechner) {
  std::string text(methode);
  text += ' ';
  text += pfad;
  text += " -> ";
  text += std::to_string(status);
  text += hauptrechner ? " (Hauptrechner)" : " (anderes Geraet)";
  return text;
}

}  // namespace

Huelle anfrage_protokollieren(std::shared_ptr<const kadu_daten::Protokoll> protokoll) {
  // The closure holds a share of the log, which therefore lives as long as the layer.
  return [protokoll = std::move(protokoll)](Anfrage& anfrage, const Weiter& weiter) {
    // Vorher kopiert: die inneren Schichten duerfen die Anfrage veraendern.
    std::string methode = anfrage.methode();
    // The path comes without the query, so query values do not reach the log.
    std::string pfad(anfrage.pfad());
    bool hauptrechner = anfrage.ist_hauptrechner();
    Antwort antwort = weiter(anfrage);
    if (protokoll != nullptr && methode != "GET" && methode != "HEAD" && methode != "OPTIONS") {
      kadu_daten::schreibe_protokollzeile(*protokoll, "INFO", "kadu_tool.anfragen",
                                          protokolltext(methode, pfad, antwort.status, hauptrechner));
    }
    return antwort;
  };
}

}  // namespace kadu_server
