#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "kadu-server/anfrage.hpp"

// Die Byteform aller JSON-Antworten: Schluessel sortiert, zwei Leerzeichen je
// Ebene, nur ASCII (alles andere als \uXXXX), eine abschliessende Zeile.
namespace kadu_server {

// Status, "content-type: application/json" und der Text mit einem Zeilenende.
Antwort json_antwort(unsigned status, const nlohmann::json& wert);

// Haengt den Text des Werts an `puffer` an; `tiefe` ist die Ebene des Werts.
void json_schreiben(const nlohmann::json& wert, std::size_t tiefe, std::string& puffer);
// Ein Text mit Anfuehrungszeichen; ungueltiges UTF-8 wird als U+FFFD geschrieben.
void json_string_schreiben(std::string_view text, std::string& puffer);
// Zeilenende und zwei Leerzeichen je Ebene.
void json_einruecken(std::size_t tiefe, std::string& puffer);

}  // namespace kadu_server
