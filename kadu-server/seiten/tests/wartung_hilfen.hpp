#pragma once

// Gemeinsames der Tests der Wartungsseiten (Schluessel, Protokolle, roter Faden,
// Netzwerk, Verlauf): ein Server mit eigener Uhr, eigenen Routen und einem vor dem
// Start vorbereiteten Zustand, und die Flash-Meldung, wie die Seiten sie zeigen.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-server/seiten/tests/veranstaltung_hilfen.hpp"

namespace wartung_test {

using rahmen_test::enthaelt;
using testclient::enthaelt;

// Eine Meldung, wie base.html und die PIN-Seite sie ausgeben.
inline std::string flash(std::string_view kategorie, std::string_view text) {
  return "<div class=\"flash flash-" + std::string(kategorie) + "\">" + std::string(text) + "</div>";
}

class Wartungsseiten : public veranstaltung_test::Veranstaltungsseiten {
 protected:
  void TearDown() override {
    server_.reset();
    Veranstaltungsseiten::TearDown();
  }

  // Eigene Routen ersetzen die gleichnamigen des Programms; `vorbereiten` laeuft
  // vor dem ersten Request auf dem fertigen Zustand.
  rahmen_test::Testserver& server_starten(kadu_daten::Uhr uhr = {}, std::vector<kadu_server::Route> routen = {},
                                          const std::function<void(kadu_server::Zustand&)>& vorbereiten = {}) {
    auto a = ablage();
    if (uhr) a.jetzt = std::move(uhr);
    netzwerk_vorbereiten();
    auto zustand = kadu_server::baue_zustand(std::move(a), angaben(), rahmen_test::programm_routen(std::move(routen)));
    if (vorbereiten) vorbereiten(*zustand);
    server_ = std::make_unique<rahmen_test::Testserver>(std::move(zustand));
    return *server_;
  }
  kadu_server::Zustand& serverzustand() { return server_->zustand(); }
  std::uint16_t port() const { return server_->port(); }
  testclient::Seitenclient geraet(const char* quelle = "127.0.0.1") { return testclient::Seitenclient(port(), quelle); }

 private:
  std::unique_ptr<rahmen_test::Testserver> server_;
};

}  // namespace wartung_test
