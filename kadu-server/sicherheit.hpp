#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kadu-server/anfrage.hpp"
#include "kadu-server/schichten.hpp"

// Sicherheitskoepfe, Host- und Herkunftspruefung und die gemeinsame Ablehnungsseite.
namespace kadu_server::sicherheit {

// Setzt "x-kadu-tool" und ergaenzt die vier Sicherheitskoepfe, wo die Antwort sie
// nicht selbst setzt; HTML- und JSON-Antworten ohne eigenes Cache-Control bekommen
// "no-store".
void sicherheits_header_anwenden(Antwort& antwort);
Antwort sicherheits_header_setzen(Anfrage& anfrage, const Weiter& weiter);

// Der Wert eines Kopffelds, oder ein einzelnes NUL-Zeichen, wenn er ein Byte
// ausser Tab ausserhalb von 0x20 bis 0x7E enthaelt (das spaeter jede Pruefung ablehnt).
std::string sichtbarer_kopfwert(std::string_view wert);

// Host-Werte, die durchgehen: "localhost" (beliebige Schreibweise), eine IPv4-Adresse
// in Punktschreibweise oder eine IPv6-Adresse in eckigen Klammern, je mit Port.
bool host_erlaubt(std::string_view host);
// Tor: prueft den Host-Kopf und bei einem Ziel in absoluter Form auch dessen Autoritaet.
std::optional<Antwort> host_pruefen(const Anfrage& anfrage);

// Wahr, wenn eine Anfrage dieser Methode mit diesen Koepfen (nullptr = fehlt)
// von einer eigenen Seite kommt oder gar nicht geprueft werden muss.
bool herkunft_erlaubt(std::string_view methode, const std::string* host, const std::string* origin,
                      const std::string* referer);
// Tor: weist eine aendernde Anfrage fremder Herkunft ab.
std::optional<Antwort> herkunft_pruefen(const Anfrage& anfrage);


}  // namespace kadu_server::sicherheit
