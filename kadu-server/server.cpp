#include "kadu-server/server.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "kadu-server/sicherheit.hpp"
#include "kadu-server/statisch.hpp"

namespace kadu_server {

namespace {

http_adapter::Antwort fuer_adapter(Antwort antwort) {
  return {antwort.status, std::move(antwort.kopfzeilen), std::move(antwort.koerper)};
}

std::string ausnahmetext(std::exception_ptr ausnahme) {
  std::string typ = "unbekannt";
  if (const std::type_info* info = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* lesbar = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
    typ = status == 0 && lesbar != nullptr ? lesbar : info->name();
    std::free(lesbar);
  }
  try {
    std::rethrow_exception(ausnahme);
  } catch (const std::exception& e) {
    return "Ausnahme " + typ + ": " + e.what();
  } catch (...) {
    return "Ausnahme " + typ;
  }
}

void auf_stderr(const Ausnahmefall& fall) {
  std::string text = "Unbehandelter Fehler:\nAufruf: " + fall.methode + " " + fall.pfad + "\n" + fall.fehlertext + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Schichtstapel schichten_anlegen(const ServerDienste& dienste) {
  Schichtstapel stapel;
  stapel.setzen(Schichtplatz::anfrage_protokollieren, anfrage_protokollieren(dienste.protokoll));
  stapel.setzen(Schichtplatz::sicherheits_header_setzen, sicherheit::sicherheits_header_setzen);
  stapel.setzen(Schichtplatz::host_pruefen, sicherheit::host_pruefen);
  stapel.setzen(Schichtplatz::herkunft_pruefen, sicherheit::herkunft_pruefen);
  return stapel;
}

http_adapter::Einstellungen Server::standard_einstellungen() {
  http_adapter::Einstellungen e;
  e.threadname = "kadu-http";
  return e;
}

Server::Server(Router router, ServerDienste dienste)
    : router_(std::move(router)),
      dienste_(std::move(dienste)),
      schichten_(schichten_anlegen(dienste_)),
      innen_([this](Anfrage& anfrage) { return router_.bearbeiten(anfrage); }) {}

Server::~Server() {
  // Erst den HTTP-Teil anhalten: seine Threads rufen in Router und Schichten.
  http_.reset();
}

std::expected<std::unique_ptr<Server>, std::error_code> Server::starten(std::uint16_t port,
                                                                       const std::function<Router()>& seiten_routen,
                                                                       ServerDienste dienste,
                                                                       http_adapter::Einstellungen einstellungen) {
  auto lauscher = http_adapter::Lauscher::binden(port);
  if (!lauscher) return std::unexpected(lauscher.error());

  Router router = seiten_routen ? seiten_routen() : Router();
  router.route("/static/{*filename}", "GET", "static",
               [](Anfrage& anfrage) { return statische_datei(*anfrage.parameter("filename")); });
  router.rueckfall([](Anfrage&) { return nicht_gefunden(); });

  std::unique_ptr<Server> server(new Server(std::move(router), std::move(dienste)));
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
// schreiben, 500 antworten, weiter bedienen.
http_adapter::Antwort Server::ausnahme_beantworten(const http_adapter::Anfrage& roh, std::exception_ptr ausnahme) const {
  Anfrage anfrage(roh);
  Ausnahmefall fall;
  fall.methode = anfrage.methode();
  fall.pfad = std::string(anfrage.pfad());
  if (auto text = anfrage.suchtext()) fall.suchparameter = teile_paare(*text);
  fall.hauptrechner = anfrage.ist_hauptrechner();
  if (const std::string* browser = anfrage.kopf("user-agent")) {
    if (sicherheit::sichtbarer_kopfwert(*browser) == *browser) fall.browser = *browser;
  }
  fall.fehlertext = ausnahmetext(ausnahme);
  if (dienste_.fehlerbericht) {
    dienste_.fehlerbericht(fall);
  } else {
    auf_stderr(fall);
  }
  Antwort antwort = Antwort::text("Interner Fehler", 500);
  sicherheit::sicherheits_header_anwenden(antwort);
  return fuer_adapter(std::move(antwort));
}

std::error_code starte_server(std::uint16_t port, const std::function<Router()>& seiten_routen, ServerDienste dienste) {
  auto server = Server::starten(port, seiten_routen, std::move(dienste));
  if (!server) return server.error();
  (*server)->warten();
  return {};
}

}  // namespace kadu_server
