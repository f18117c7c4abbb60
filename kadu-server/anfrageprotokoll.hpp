#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kadu-server/schichten.hpp"

namespace kadu_server {

// Schreibt eine Zeile ins Programmprotokoll: Stufe, Ziel, Text.
using Protokollschreiber = std::function<void(std::string_view stufe, std::string_view ziel, std::string_view text)>;

// "POST /schueler/neu -> 302 (anderes Geraet)"
std::string anfrage_protokolltext(std::string_view methode, std::string_view pfad, unsigned status,
                                  bool hauptrechner);

// Schicht 1: eine Zeile je Anfrage ausser GET, HEAD und OPTIONS, sobald der
// Status der Antwort feststeht.
Schicht anfrage_protokollieren(Protokollschreiber schreiber);

}  // namespace kadu_server
