#include "kadu-server/server.hpp"

#include <malloc.h>

#include <algorithm>
#include <optional>

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-server/anfrageprotokoll.hpp"
#include "kadu-server/sicherheit.hpp"
#include "kadu-server/fehlerseite.hpp"
#include "kadu-server/formular.hpp"
#include "kadu-server/lastgrenze.hpp"
#include "kadu-server/notseiten.hpp"
#include "kadu-server/routen.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/sitzung.hpp"
#include "kadu-server/statisch.hpp"
#include "kadu-server/zugang.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server {

namespace {

constexpr int ArenenHoechstens = 2;

http_adapter::Antwort fuer_adapter(Antwort antwort) {
  return {antwort.status, std::move(antwort.kopfzeilen), std::move(antwort.koerper)};
}

bool hat_methode(const Route& route, std::string_view methode) {
  return std::find(route.methoden.begin(), route.methoden.end(), methode) != route.methoden.end();
}

// Die Abweisung eines Geraets, das die Route nicht benutzen darf; der Handler laeuft
// nicht. Die Meldung steht in der Antwort statt in der Sitzung: eine abgewiesene
// Anfrage legt nie eine Sitzung an, sonst verdraengte eine Flut von ihnen fremde.
Antwort abweisung(const Zustand& zustand, const Route& route) {
  if (route.zugang.abweisung == Abweisung::json) return json_fehler(403, NurHauptrechnerText);
  auto ziel = zustand.routen->url_for("veranstaltungen.veranstaltungen_uebersicht", {});
  return ablehnungsseite(NurHauptrechnerTitel, std::string(NurHauptrechnerText) + " <a href=\"" +
                                                   (ziel ? *ziel : std::string("/veranstaltungen")) +
                                                   "\">Zur Übersicht</a>");
}

// Route, Methode, Pfadparameter und Geraeteregel: das Urteil des Routers ueber den
// Kopf. Ohne Abweisung ist `route` gesetzt und die Parameter stehen in der Anfrage.
struct Zuteilung {
  const Route* route = nullptr;
  std::optional<Antwort> abweisung;
};

Zuteilung zuteilen(Zustand& zustand, Anfrage& anfrage) {
  auto treffer = zustand.routen->finden(anfrage.pfad());
  if (treffer.route == nullptr) return {nullptr, nicht_gefunden()};
  const Route& route = *treffer.route;

  const std::string& methode = anfrage.methode();
  if (!hat_methode(route, methode) && !(methode == "HEAD" && hat_methode(route, "GET"))) {
    std::string erlaubt;
    for (const auto& m : route.methoden) {
      if (!erlaubt.empty()) erlaubt += ", ";
      erlaubt += m;
      if (m == "GET") erlaubt += ", HEAD";
    }
    Antwort antwort = Antwort::leer(405);
    antwort.kopf_setzen("allow", std::move(erlaubt));
    return {&route, std::move(antwort)};
  }

  std::vector<std::pair<std::string, std::string>> parameter;
  for (auto& [name, roh] : treffer.parameter) {
    std::string wert = prozent_dekodieren(roh);
    if (!textregeln::ist_utf8(wert)) {
      return {&route, Antwort::text("Invalid URL: Der Pfadparameter " + name + " ist kein gültiges UTF-8.", 400)};
    }
    parameter.emplace_back(name, std::move(wert));
  }
  anfrage.parameter_setzen(std::move(parameter));

  if (!zugang_erlaubt(route.zugang, methode, anfrage.ist_hauptrechner())) {
    return {&route, abweisung(zustand, route)};
  }
  return {&route, std::nullopt};
}

// Der Handler einer zugeteilten Route mit seiner Seite.
Antwort handler_ausfuehren(Zustand& zustand, const Route& route, Anfrage& anfrage) {
  auto kontext = anfrage_kontext(anfrage);
  if (!kontext) return Antwort::leer(500);  // ohne Sitzungsschicht
  Seite seite(anfrage, zustand, std::move(*kontext));
  return route.handler(seite);
}

// Wartet ein Koerper zu lange auf Platz im Speicher oder liegt eine schwere Anfrage ueber
// ihrer Grenze: JSON fuer die Anfragen der Seitenskripte, sonst eine Seite im Rahmen des
// Programms, die sagt, ob nichts gespeichert oder die Seite nicht geoeffnet wurde. Laesst
// sich der Rahmen nicht zeichnen, bleibt der Text.
Antwort ueberlastet_antwort(Zustand& zustand, Anfrage& anfrage) {
  if (anfrage.sendet_json()) return json_fehler(503, UeberlastetText);
  const bool seite_oeffnen = anfrage.methode() == "GET" || anfrage.methode() == "HEAD";
  const std::string_view text = seite_oeffnen ? UeberlastetSeiteText : UeberlastetText;
  if (auto kontext = anfrage_kontext(anfrage)) {
    Seite seite(anfrage, zustand, std::move(*kontext));
    if (auto veranstaltung = seite.veranstaltung()) {
      // Die Meldungen der Sitzung bleiben fuer die Seite, die das Geraet gleich erneut oeffnet.
      const schablone::Abbildung werte{
          {"meldung", schablone::Wert(std::string(text))},
          {"seite_oeffnen", schablone::Wert(seite_oeffnen)},
          {"get_flashed_messages", flash_funktion([] { return std::vector<sitzung::Flash>{}; })}};
      auto html = zustand.rendere(seite.kontext(), **veranstaltung, "ueberlastet.html", schablone::Wert(werte));
      if (html) return Antwort::html(std::move(*html), 503);
    }
  }
  return Antwort::text(std::string(text), 503);
}

// Kam ein Koerper nicht in seiner Frist an: JSON fuer Seitenskripte, sonst Text, mit 408.
Antwort zu_langsam_antwort(Zustand&, Anfrage& anfrage) {
  if (anfrage.sendet_json()) return json_fehler(408, ZuLangsamText);
  return Antwort::text(std::string(ZuLangsamText), 408);
}

// Eine schwere Seite, die nichts liest (GET, HEAD), wartet auf keinen Koerper: sonst hielte
// ein Geraet, das ihn nie schickt, einen Platz, waehrend ehrliche Geraete abgewiesen werden.
bool schwer_ohne_koerper(const Route& route, const Anfrage& anfrage) {
  return route.aufwand == Aufwand::schwer && (anfrage.methode() == "GET" || anfrage.methode() == "HEAD");
}

// Eine Anfrage zwischen dem Urteil ueber ihren Kopf und ihrer Antwort.
struct Durchlauf {
  explicit Durchlauf(const http_adapter::Anfrage& roh) : anfrage(roh) {}
  Anfrage anfrage;
  const Route* route = nullptr;
};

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
  // Die Zugangstore urteilen auch, wenn der Handler beginnt: was die Lehrkraft wegnahm,
  // waehrend ein Koerper noch unterwegs war, gilt auch fuer ihn.
  stapel.setzen_auch_am_handler(Schichtplatz::netzwerk_sperre_pruefen, netzwerk_sperre_pruefen(zustand));
  stapel.setzen_auch_am_handler(Schichtplatz::netzwerk_pin_pruefen, netzwerk_pin_pruefen(zustand));
  stapel.setzen(Schichtplatz::fehlerseite_abfangen, fehlerseite_abfangen(zustand));
  return stapel;
}

http_adapter::Einstellungen Server::standard_einstellungen() {
  http_adapter::Einstellungen e;
  e.threadname = "kadu-http";
  return e;
}

Verteiler::Verteiler(std::shared_ptr<Zustand> zustand, Schichtstapel schichten)
    : zustand_(std::move(zustand)),
      schichten_(std::move(schichten)),
      lastgrenze_(std::make_shared<Lastgrenze>()) {}

std::shared_ptr<http_adapter::Sendestau> Verteiler::sendestau() const { return lastgrenze_->sendestau(); }

http_adapter::Kopfurteil Verteiler::kopf_urteilen(const http_adapter::Anfrage& roh) const {
  auto lauf = std::make_shared<Durchlauf>(roh);
  const Tor router = [this, &lauf, &roh](Anfrage& anfrage) -> std::optional<Antwort> {
    Zuteilung zuteilung = zuteilen(*zustand_, anfrage);
    lauf->route = zuteilung.route;
    if (zuteilung.abweisung) return std::move(zuteilung.abweisung);
    if (roh.koerper_folgt && schwer_ohne_koerper(*lauf->route, anfrage)) {
      return ablehnungsseite("Anfrage zu groß", AnfrageZuGrossText, 413);
    }
    return std::nullopt;
  };
  if (auto abweisung = schichten_.kopf_urteilen(lauf->anfrage, router)) return fuer_adapter(std::move(*abweisung));
  // Jeder der Rueckrufe haelt den Durchlauf selbst: welcher laeuft, entscheidet erst der
  // Adapter (Koerper gelesen, Wartezeit oder Frist um), und keiner darf ihn dem anderen
  // wegnehmen.
  auto beantworten = [this, lauf](const http_adapter::Anfrage&) {
    const Innen handler = [this, &lauf](Anfrage& anfrage) {
      // Der Platz einer schweren Anfrage eines anderen Geraets gilt erst jetzt, wo ihr
      // Koerper da ist und die Arbeit beginnt, bis ihr Handler fertig ist; ebenso erst
      // jetzt zaehlt, was das Geraet an Antworten noch nicht gelesen hat.
      if (anfrage.ist_hauptrechner()) return handler_ausfuehren(*zustand_, *lauf->route, anfrage);
      const auto last = lastgrenze_->belegen(anfrage.gegenstelle() ? anfrage.gegenstelle()->ip : std::string(),
                                             lauf->route->aufwand);
      if (!last) return ueberlastet_antwort(*zustand_, anfrage);
      return handler_ausfuehren(*zustand_, *lauf->route, anfrage);
    };
    return fuer_adapter(schichten_.zum_handler(lauf->anfrage, handler));
  };
  // Durch die Huellen wie eine Antwort des Handlers: Protokoll, Sicherheitskoepfe, Cookie.
  const auto abweisen = [this, lauf](Antwort (*antwort)(Zustand&, Anfrage&)) {
    const Innen abweisung = [this, antwort](Anfrage& anfrage) { return antwort(*zustand_, anfrage); };
    return fuer_adapter(schichten_.umhuellen(lauf->anfrage, abweisung));
  };
  return http_adapter::Zulassung{
      .koerpergrenze = lauf->route->koerpergrenze,
      .beantworten = std::move(beantworten),
      .ueberlastet = [abweisen](const http_adapter::Anfrage&) { return abweisen(ueberlastet_antwort); },
      .zu_langsam = [abweisen](const http_adapter::Anfrage&) { return abweisen(zu_langsam_antwort); },
      .koerper_klein_bis = lauf->route->koerper_klein_bis};
}

Server::Server(std::shared_ptr<Zustand> zustand)
    : zustand_(std::move(zustand)), verteiler_(zustand_, schichten_anlegen(zustand_)) {}

Server::~Server() {
  // Erst den HTTP-Teil anhalten: seine Threads rufen in Router und Schichten.
  http_.reset();
}

std::expected<std::unique_ptr<Server>, std::error_code> Server::starten(std::uint16_t port,
                                                                       std::shared_ptr<Zustand> zustand,
                                                                       http_adapter::Einstellungen einstellungen) {
  auto lauscher = http_adapter::Lauscher::binden(port);
  if (!lauscher) return std::unexpected(lauscher.error());
  // Der Pool bearbeitet Anfragen auf vielen Threads; mit je einer Arena des Heaps behielte
  // jeder den Speicher seiner groessten Anfrage. Wenige geteilte Arenen nehmen ihn wieder.
  ::mallopt(M_ARENA_MAX, ArenenHoechstens);

  std::unique_ptr<Server> server(new Server(std::move(zustand)));
  const Server* s = server.get();
  // Die festen Koepfe jeder Antwort, auch der 400 und 431, die der Adapter selbst gibt.
  Antwort feste_koepfe;
  sicherheit::sicherheits_header_anwenden(feste_koepfe);
  http_adapter::Anwendung anwendung{
      .kopf_urteilen = [s](const http_adapter::Anfrage& roh) { return s->verteiler_.kopf_urteilen(roh); },
      // Statische Dateien sind eingebaute Bytes, und die Schichten lesen fuer sie weder
      // Dateien noch schreiben sie eine Protokollzeile: kein Umweg ueber den Pool.
      .ohne_pool = [](const http_adapter::Anfrage& roh) {
        return (roh.methode == "GET" || roh.methode == "HEAD") && Anfrage(roh).pfad().starts_with("/static/");
      },
      .ausnahme = [s](const http_adapter::Anfrage& roh, std::exception_ptr e) { return s->ausnahme_beantworten(roh, e); },
      .eigene_kopfzeilen = std::move(feste_koepfe.kopfzeilen),
      .sendestau = s->verteiler_.sendestau(),
  };
  server->http_ = std::make_unique<http_adapter::Server>(std::move(*lauscher), std::move(anwendung), std::move(einstellungen));
  return server;
}

// Eine Ausnahme, die aus den Schichten entkam, beendet nur diese Anfrage: Bericht
// schreiben, 500 antworten, weiter bedienen. (Was innerhalb der Fehlerseiten-Schicht
// geschieht, meldet diese selbst.)
http_adapter::Antwort Server::ausnahme_beantworten(const http_adapter::Anfrage& roh, std::exception_ptr ausnahme) const {
  Anfrage anfrage(roh);
  melde_anfragefehler(*zustand_, kadu_daten::FehlerberichtArt::Panik, bericht_kontext(anfrage, *zustand_),
                      kadu_daten::panik_text(kadu_daten::panik_info(ausnahme)));
  Antwort antwort = Antwort::text("Interner Fehler", 500);
  sicherheit::sicherheits_header_anwenden(antwort);
  return fuer_adapter(std::move(antwort));
}

std::error_code starte_server(std::shared_ptr<Zustand> zustand, std::uint16_t port) {
  auto server = Server::starten(port, std::move(zustand));
  if (!server) return server.error();
  (*server)->warten();
  return {};
}

}  // namespace kadu_server
