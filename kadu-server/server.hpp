#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "kadu-server/anfrage.hpp"
#include "kadu-server/schichten.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

namespace kadu_server {

class Zustand;

// Belegt die zehn Plaetze der Schichten; jede haelt ihren eigenen Griff auf den Zustand.
Schichtstapel schichten_anlegen(std::shared_ptr<Zustand> zustand);

// Der Kern innerhalb der Schichten: Route aus der Tabelle des Zustands, Methode
// (HEAD ueber GET, sonst 405 mit Allow), Pfadparameter (kein UTF-8: 400), die
// Geraeteregel der Route, dann der Handler mit seiner Seite; ohne Route die Seite
// "Seite nicht gefunden".
Antwort verteilen(Zustand& zustand, Anfrage& anfrage);

class Server {
 public:
  // Bindet zuerst den Socket (dessen Fehler kommt unveraendert zurueck), baut erst
  // danach die Schichten und bedient dann; die Routen kommen aus dem Zustand.
  static std::expected<std::unique_ptr<Server>, std::error_code> starten(
      std::uint16_t port, std::shared_ptr<Zustand> zustand,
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
  explicit Server(std::shared_ptr<Zustand> zustand);
  std::optional<http_adapter::Antwort> kopf_urteilen(const http_adapter::Anfrage& roh) const;
  http_adapter::Antwort ausnahme_beantworten(const http_adapter::Anfrage& roh, std::exception_ptr ausnahme) const;

  std::shared_ptr<Zustand> zustand_;
  Schichtstapel schichten_;
  Schichtstapel kopfschichten_;  // dieselben Tore fuer das Urteil ueber den Kopf
  std::function<Antwort(Anfrage&)> innen_;
  std::function<Antwort(Anfrage&)> kopf_innen_;
  std::unique_ptr<http_adapter::Server> http_;
};

// Startet den Server und bedient fuer immer; kehrt nur mit dem Fehler des
// Betriebssystems zurueck, wenn der Socket nicht lauschen kann.
std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port);

}  // namespace kadu_server
