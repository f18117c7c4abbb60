#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <system_error>

#include "kadu-server/router.hpp"
#include "kadu-server/schichten.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

namespace kadu_server {

class Zustand;

// Belegt die zehn Plaetze der Schichten; jede haelt ihren eigenen Griff auf den Zustand.
Schichtstapel schichten_anlegen(std::shared_ptr<Zustand> zustand);

class Server {
 public:
  // Bindet zuerst den Socket (dessen Fehler kommt unveraendert zurueck), baut erst
  // danach Routen und Schichten und bedient dann. `seiten_routen` liefert die
  // Seitenrouten; die Route der statischen Dateien und den Rueckfall fuegt der
  // Server selbst hinzu.
  static std::expected<std::unique_ptr<Server>, std::error_code> starten(
      std::uint16_t port, const std::function<Router()>& seiten_routen, std::shared_ptr<Zustand> zustand,
      http_adapter::Einstellungen einstellungen = standard_einstellungen());

  static http_adapter::Einstellungen standard_einstellungen();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  std::uint16_t port() const { return http_->port(); }
  // Kehrt nicht zurueck, solange der Server laeuft.
  void warten() { http_->warten(); }

  // Eine Anfrage durch Schichten und Router, wie der Server sie beantwortet.
  Antwort beantworten(const http_adapter::Anfrage& roh) const;

 private:
  Server(Router router, std::shared_ptr<Zustand> zustand);
  http_adapter::Antwort ausnahme_beantworten(const http_adapter::Anfrage& roh, std::exception_ptr ausnahme) const;

  Router router_;
  std::shared_ptr<Zustand> zustand_;
  Schichtstapel schichten_;
  Handler innen_;
  std::unique_ptr<http_adapter::Server> http_;
};

// Startet den Server und bedient fuer immer; kehrt nur mit dem Fehler des
// Betriebssystems zurueck, wenn der Socket nicht lauschen kann.
std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port,
                              const std::function<Router()>& seiten_routen);

}  // namespace kadu_server
