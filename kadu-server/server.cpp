#include "kadu-server/server.hpp"

#include <cstdio>
#include <filesystem>

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/anfrageprotokoll.hpp"
#include "kadu-server/sicherheit.hpp"
#include "kadu-server/fehlerseite.hpp"
#include "kadu-server/sitzung.hpp"
#include "kadu-server/statisch.hpp"
#include "kadu-server/zugang.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server {

namespace {

http_adapter::Antwort fuer_adapter(Antwort antwort) {
  return {antwort.status, std::move(antwort.kopfzeilen), std::move(antwort.koerper)};
}

void auf_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Schichtstapel schichten_anlegen(std::shared_ptr<Zustand> zustand) {
  Schichtstapel stapel;
  stapel.setzen(Schichtplatz::anfrage_protokollieren, anfrage_protokollieren(zustand->protokoll));
  stapel.setzen(Schichtplatz::sicherheits_header_setzen, sicherheit::sicherheits_header_setzen);
  stapel.setzen(Schichtplatz::sitzung_zuordnen, sitzung::sitzung_zuordnen(zustand->sitzungen));
  stapel.setzen(Schichtplatz::datenbank_problem_seite, datenbank_problem_seite(zustand));
  stapel.setzen(Schichtplatz::host_pruefen, sicherheit::host_pruefen);
  stapel.setzen(Schichtplatz::herkunft_pruefen, sicherheit::herkunft_pruefen);
  stapel.setzen(Schichtplatz::startmeldung_zeigen, startmeldung_zeigen(zustand));
  stapel.setzen(Schichtplatz::netzwerk_sperre_pruefen, netzwerk_sperre_pruefen(zustand));
  stapel.setzen(Schichtplatz::netzwerk_pin_pruefen, netzwerk_pin_pruefen(zustand));
  stapel.setzen(Schichtplatz::fehlerseite_abfangen, fehlerseite_abfangen(zustand));
  return stapel;
}

http_adapter::Einstellungen Server::standard_einstellungen() {
  http_adapter::Einstellungen e;
  e.threadname = "kadu-http";
  return e;
}

Server::Server(Router router, std::shared_ptr<Zustand> zustand)
    : router_(std::move(router)),
      zustand_(std::move(zustand)),
      schichten_(schichten_anlegen(zustand_)),
      innen_([this](Anfrage& anfrage) { return router_.bearbeiten(anfrage); }) {}

Server::~Server() {
  // Erst den HTTP-Teil anhalten: seine Threads rufen in Router und Schichten.
  http_.reset();
}

std::expected<std::unique_ptr<Server>, std::error_code> Server::starten(std::uint16_t port,
                                                                       const std::function<Router()>& seiten_routen,
                                                                       std::shared_ptr<Zustand> zustand,
                                                                       http_adapter::Einstellungen einstellungen) {
  auto lauscher = http_adapter::Lauscher::binden(port);
  if (!lauscher) return std::unexpected(lauscher.error());

  Router router = seiten_routen ? seiten_routen() : Router();
  router.route("/static/{*filename}", "GET", "static",
               [](Anfrage& anfrage) { return statische_datei(*anfrage.parameter("filename")); });
  router.rueckfall([](Anfrage&) { return nicht_gefunden(); });

  std::unique_ptr<Server> server(new Server(std::move(router), std::move(zustand)));
  const Server* s = server.get();
  http_adapter::Anwendung anwendung{
      .koerpergrenze = [s](const http_adapter::Anfrage& roh) { return s->router_.koerpergrenze(Anfrage(roh).pfad()); },
      .bearbeiten = [s](const http_adapter::Anfrage& roh) { return fuer_adapter(s->beantworten(roh)); },
      .ausnahme = [s](const http_adapter::Anfrage& roh, std::exception_ptr e) { return s->ausnahme_beantworten(roh, e); },
  };
  server->http_ = std::make_unique<http_adapter::Server>(std::move(*lauscher), std::move(anwendung), std::move(einstellungen));
  return server;
}

Antwort Server::beantworten(const http_adapter::Anfrage& roh) const {
  Anfrage anfrage(roh);
  return schichten_.bearbeiten(anfrage, innen_);
}

// Eine Ausnahme, die aus den Schichten entkam, beendet nur diese Anfrage: Bericht
// schreiben, 500 antworten, weiter bedienen. (Was innerhalb der Fehlerseiten-Schicht
// geschieht, meldet diese selbst.)
http_adapter::Antwort Server::ausnahme_beantworten(const http_adapter::Anfrage& roh, std::exception_ptr ausnahme) const {
  Anfrage anfrage(roh);
  kadu_daten::FehlerberichtKontext kontext;
  kontext.aufruf = anfrage.methode() + " " + std::string(anfrage.pfad());
  if (auto text = anfrage.suchtext()) kontext.suchparameter = teile_paare(*text);
  kontext.hauptrechner = anfrage.ist_hauptrechner();
  auto jetzt = std::chrono::steady_clock::now();
  kontext.laufzeit = jetzt > zustand_->gestartet
                         ? std::chrono::duration_cast<std::chrono::seconds>(jetzt - zustand_->gestartet).count()
                         : 0;
  if (const std::string* browser = anfrage.kopf("user-agent")) {
    if (sicherheit::sichtbarer_kopfwert(*browser) == *browser) kontext.browser = *browser;
  }
  const auto& ablage = zustand_->datenablage;
  const std::filesystem::path& datenordner = ablage.datenordner;
  if (auto aktiv = kadu_daten::aktive_veranstaltung(ablage)) kontext.veranstaltungs_id = *aktiv;
  std::string kennung = kadu_daten::fehlerbericht_kennung(ablage.jetzt);
  std::string fehlertext = kadu_daten::panik_text(kadu_daten::panik_info(ausnahme));
  std::string bericht =
      kadu_daten::schreibe_fehlerbericht(kennung, kadu_daten::FehlerberichtArt::Panik, kontext, fehlertext, datenordner,
                                         ablage.jetzt);
  auf_stderr("Unbehandelter Fehler:\n" + bericht + "\n");
  kadu_daten::haenge_fehlerbericht_an(datenordner, bericht);
  if (zustand_->protokoll) {
    kadu_daten::schreibe_protokollzeile(*zustand_->protokoll, "ERROR", "kadu_tool",
                                        "Unbehandelter Fehler " + kennung + " (" + *kontext.aufruf +
                                            "), Bericht in error.log");
  }
  Antwort antwort = Antwort::text("Interner Fehler", 500);
  sicherheit::sicherheits_header_anwenden(antwort);
  return fuer_adapter(std::move(antwort));
}

std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port,
                              const std::function<Router()>& seiten_routen) {
  auto server = Server::starten(port, seiten_routen, std::move(zustand));
  if (!server) return server.error();
  (*server)->warten();
  return {};
}

}  // namespace kadu_server
