#pragma once

#include <memory>
#include <vector>

#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/router.hpp"
#include "kadu-server/selbsttest.hpp"

// Die Seite "Selbsttest": GET zeigt die Zeilen vom Start, POST prueft alles neu.
namespace kadu_server {
class Zustand;
}

namespace kadu_server::seiten {

// "zusatz/selbsttest.html" mit den Zeilen, oder interner_fehler mit dem Renderfehler.
Antwort selbsttest_rendern(const Zustand& zustand, const AnfrageKontext& kontext,
                           const std::vector<SelbsttestZeile>& zeilen, bool voll);

Antwort selbsttest_seite(const Zustand& zustand, const Anfrage& anfrage, const AnfrageKontext& kontext);

// "/selbsttest" fuer GET und POST.
void selbsttest_routen(Router& router, std::shared_ptr<Zustand> zustand);

}  // namespace kadu_server::seiten
