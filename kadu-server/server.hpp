#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "kadu-server/anfrage.hpp"
#include "kadu-server/schichten.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

namespace kadu_server {

class Lastgrenze;
class Zustand;

// Die Antwort (503) an ein Geraet, dessen Koerper in der Wartezeit keinen Platz bekam oder
// dessen schwere Anfrage ueber der Grenze liegt: fuer ein Speichern (JSON oder Formular)
// dieser Text, fuer eine Seite, die es oeffnen wollte (GET, HEAD), der zweite. Beide
// Seiten stehen im Rahmen des Programms, mit dem Weg zurueck.
inline constexpr std::string_view UeberlastetText =
    "Der Hauptrechner ist gerade ausgelastet, es wurde nichts gespeichert. Bitte in einigen Sekunden erneut versuchen.";
inline constexpr std::string_view UeberlastetSeiteText =
    "Der Hauptrechner ist gerade ausgelastet, bitte in einigen Sekunden erneut öffnen.";
// Die Antwort (408), wenn ein Koerper nicht in seiner Frist ankam; danach endet die Verbindung.
inline constexpr std::string_view ZuLangsamText =
    "Die Anfrage kam nicht rechtzeitig vollständig an, es wurde nichts gespeichert. Bitte erneut versuchen.";

// Belegt die zehn Plaetze der Schichten; jede haelt ihren eigenen Griff auf den Zustand.
Schichtstapel schichten_anlegen(std::shared_ptr<Zustand> zustand);

// Der Weg jeder Anfrage durch Schichten und Router. Erst das Urteil ueber den Kopf:
// die Tore der Schichten (Sitzung, Datenbankproblem, Host, Herkunft, Netzwerksperre,
// PIN), dann Route, Methode, Pfadparameter und Geraeteregel; eine schwere Seite, die
// keinen Koerper nimmt (GET, HEAD), weist einen angekuendigten sofort mit 413 ab. Eine
// Abweisung geht ohne den Koerper hinaus, durch die Huellen der Schichten vor ihrem Tor;
// sonst laufen nach dem Lesen des Koerpers die Huellen aller Schichten einmal um den
// Handler; auf dem Weg dorthin urteilen Netzwerksperre und PIN noch einmal unter dem
// Zugang, der dann gilt (eine Abweisung wie am Kopf, der Handler laeuft nicht), und erst
// dort nimmt eine schwere Anfrage eines anderen Geraets ihren Platz der Lastgrenze (ohne
// Platz: 503; ebenso jede Anfrage eines Geraets, das ueber seinem Anteil ungelesener
// Antworten liegt).
class Verteiler {
 public:
  Verteiler(std::shared_ptr<Zustand> zustand, Schichtstapel schichten);

  // Die Anfrage des Adapters bleibt bis zu ihrer Antwort dasselbe Objekt; wenn die
  // Zulassung antwortet, steht ihr Koerper darin.
  http_adapter::Kopfurteil kopf_urteilen(const http_adapter::Anfrage& roh) const;
  // Was der Adapter an ungesendeten Antworten je Adresse zaehlt und die Lastgrenze liest.
  std::shared_ptr<http_adapter::Sendestau> sendestau() const;

 private:
  std::shared_ptr<Zustand> zustand_;
  Schichtstapel schichten_;
  std::shared_ptr<Lastgrenze> lastgrenze_;
};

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

 private:
  explicit Server(std::shared_ptr<Zustand> zustand);
  http_adapter::Antwort ausnahme_beantworten(const http_adapter::Anfrage& roh, std::exception_ptr ausnahme) const;

  std::shared_ptr<Zustand> zustand_;
  Verteiler verteiler_;
  std::unique_ptr<http_adapter::Server> http_;
};

// Startet den Server und bedient fuer immer; kehrt nur mit dem Fehler des
// Betriebssystems zurueck, wenn der Socket nicht lauschen kann.
std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port);

}  // namespace kadu_server
