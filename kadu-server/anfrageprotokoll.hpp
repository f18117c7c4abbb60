#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-server/schichten.hpp"

namespace kadu_server {

// "POST /schueler/neu -> 302 (anderes Geraet)"
std::string anfrage_protokolltext(std::string_view methode, std::string_view pfad, unsigned status,
                                  bool hauptrechner);

// Die Zeile einer beantworteten Anfrage, ausser fuer GET, HEAD und OPTIONS;
// ohne Protokoll nichts.
void protokolliere_anfrage(const kadu_daten::Protokoll* protokoll, std::string_view methode, std::string_view pfad,
                           unsigned status, bool hauptrechner);

// Schicht 1 (Huelle): eine Zeile je Anfrage ausser GET, HEAD und OPTIONS, sobald
// der Status der Antwort feststeht, auch einer Abweisung am Kopf. Ohne Protokoll
// schreibt sie nichts.
Huelle anfrage_protokollieren(std::shared_ptr<const kadu_daten::Protokoll> protokoll);

}  // namespace kadu_server
