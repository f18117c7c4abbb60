#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <system_error>

#include "kadu-daten/datenablage.hpp"
#include "kadu-daten/protokoll.hpp"
#include "kadu-server/router.hpp"
#include "kadu-server/schichten.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

namespace kadu_server {

// Was der Server von aussen braucht.
struct ServerDienste {
  // Das Programmprotokoll; ohne es schreibt das Anfrageprotokoll nichts.
  std::shared_ptr<const kadu_daten::Protokoll> protokoll;
  // Der Kontext des Datenordners fuer "error.log" und die aktive Veranstaltung in
  // Berichten; ohne ihn gehen Berichte nur auf die Standardfehlerausgabe.
  std::shared_ptr<const kadu_daten::Datenablage> ablage;
  std::chrono::steady_clock::time_point gestartet = std::chrono::steady_clock::now();
};

// Belegt die Plaetze der Schichten, die es schon gibt; die anderen lassen durch.
Schichtstapel schichten_anlegen(const ServerDienste& dienste);

class Server {
 public:
  // Bindet zuerst den Socket (dessen Fehler kommt unveraendert zurueck), baut erst
  // danach Routen und Schichten und bedient dann. `seiten_routen` liefert die
  // Seitenrouten; die Route der statischen Dateien und den Rueckfall fuegt der
  // Server selbst hinzu.
  static std::expected<std::unique_ptr<Server>, std::error_code> starten(
      std::uint16_t port, const std::function<Router()>& seiten_routen, ServerDienste dienste,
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
  Server(Router router, ServerDienste dienste);
  http_adapter::Antwort ausnahme_beantworten(const http_adapter::Anfrage& roh, std::exception_ptr ausnahme) const;

  Router router_;
  ServerDienste dienste_;
  Schichtstapel schichten_;
  Handler innen_;
  std::unique_ptr<http_adapter::Server> http_;
};

// Startet den Server und bedient fuer immer; kehrt nur mit dem Fehler des
// Betriebssystems zurueck, wenn der Socket nicht lauschen kann.
std::error_code starte_server(std::uint16_t port, const std::function<Router()>& seiten_routen, ServerDienste dienste);

}  // namespace kadu_server
