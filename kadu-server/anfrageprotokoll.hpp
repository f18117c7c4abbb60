#pragma once

#include <memory>

#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-server/schichten.hpp"

namespace kadu_server {

// Schicht 1 (Huelle): eine Zeile je Anfrage ausser GET, HEAD und OPTIONS, sobald
// der Status der Antwort feststeht, auch einer Abweisung am Kopf; etwa
// "POST /schueler/neu -> 302 (anderes Geraet)". Ohne Protokoll schreibt sie nichts.
Huelle anfrage_protokollieren(std::shared_ptr<const kadu_daten::Protokoll> protokoll);

}  // namespace kadu_server
