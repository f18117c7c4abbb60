#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include "kadu-server/anfrage.hpp"

// Die zehn Schichten um jede Route, die statischen Dateien und den Rueckfall. Eine
// Schicht wirkt zu zwei Zeiten, und jeder Teil laeuft je Anfrage einmal (bis auf die
// Tore, die auch am Handler urteilen):
// - ihr Tor am Kopf, bevor der Koerper gelesen wird: es laesst die Anfrage durch
//   oder weist sie mit einer Antwort ab und darf ihr etwas anhaengen (die Sitzung);
// - ihre Huelle um die Antwort, eine Funktion von (Anfrage, Rest der Kette), die die
//   Antwort des Rests aendern kann.
// Eine Abweisung am Tor eines Platzes laeuft zurueck durch die Huellen der Plaetze
// davor, wie eine Antwort, die eine Schicht selbst gibt. Ein Tor, das `auch_am_handler`
// traegt (die Zugangstore), urteilt ein zweites Mal, wenn der Handler beginnt: zwischen
// Kopf und Handler liegen Wartezeit und Frist des Koerpers, und was die Lehrkraft
// inzwischen wegnahm, gilt auch fuer eine Anfrage, die schon unterwegs war.
namespace kadu_server {

class Schichtstapel;

// Der innerste Teil der Kette: der Handler der Route oder eine Abweisung.
using Innen = std::function<Antwort(Anfrage&)>;

// Der Rest der Kette hinter einer Huelle.
class Weiter {
 public:
  Antwort operator()(Anfrage& anfrage) const;

 private:
  friend class Schichtstapel;
  // Ob auf dem Weg die Tore mit `auch_am_handler` erneut urteilen.
  enum class Tore { nicht, am_handler };
  Weiter(const Schichtstapel& stapel, std::size_t naechste, std::size_t bis, const Innen& innen, Tore tore)
      : stapel_(&stapel), naechste_(naechste), bis_(bis), innen_(&innen), tore_(tore) {}
  const Schichtstapel* stapel_;
  std::size_t naechste_;
  std::size_t bis_;
  const Innen* innen_;
  Tore tore_;
};

// Urteilt allein ueber den Kopf: nichts laesst die Anfrage durch, eine Antwort weist sie ab.
using Tor = std::function<std::optional<Antwort>(Anfrage&)>;
using Huelle = std::function<Antwort(Anfrage&, const Weiter&)>;

struct Schicht {
  Tor tor;
  Huelle huelle;
  // Das Tor urteilt auch, wenn der Handler beginnt, unter dem Stand von dann.
  bool auch_am_handler = false;
};

// Die Plaetze von aussen (1) nach innen (10).
enum class Schichtplatz : std::size_t {
  anfrage_protokollieren,
  sicherheits_header_setzen,
  sitzung_zuordnen,
  datenbank_problem_seite,
  host_pruefen,
  herkunft_pruefen,
  startmeldung_zeigen,
  netzwerk_sperre_pruefen,
  netzwerk_pin_pruefen,
  fehlerseite_abfangen,
};
inline constexpr std::size_t AnzahlSchichten = 10;

class Schichtstapel {
 public:
  // Ein leerer Platz oder Teil laesst die Anfrage durch.
  void setzen(Schichtplatz platz, Schicht schicht) { schichten_[static_cast<std::size_t>(platz)] = std::move(schicht); }
  void setzen(Schichtplatz platz, Tor tor) { setzen(platz, Schicht{.tor = std::move(tor), .huelle = {}}); }
  void setzen(Schichtplatz platz, Huelle huelle) { setzen(platz, Schicht{.tor = {}, .huelle = std::move(huelle)}); }
  // Ein Tor, das auch am Beginn des Handlers urteilt.
  void setzen_auch_am_handler(Schichtplatz platz, Tor tor) {
    setzen(platz, Schicht{.tor = std::move(tor), .huelle = {}, .auch_am_handler = true});
  }
  const Schicht& schicht(Schichtplatz platz) const { return schichten_[static_cast<std::size_t>(platz)]; }

  // Laesst den Kopf von aussen nach innen durch die Tore und zuletzt durch `innen`
  // (Route, Methode, Geraeteregel). Eine Abweisung kommt zurueck, nachdem sie durch
  // die Huellen der Plaetze vor ihrem Tor gelaufen ist (nach `innen`: durch alle);
  // eine durchgelassene Anfrage gibt nichts.
  std::optional<Antwort> kopf_urteilen(Anfrage& anfrage, const Tor& innen = {}) const;
  // Laesst die Antwort von `innen` durch die Huellen aller Plaetze.
  Antwort umhuellen(Anfrage& anfrage, const Innen& innen) const {
    return Weiter(*this, 0, AnzahlSchichten, innen, Weiter::Tore::nicht)(anfrage);
  }
  // Wie umhuellen, um den Handler einer zugelassenen Anfrage: auf dem Weg zu ihm urteilen
  // die Tore mit `auch_am_handler` erneut, jedes an seinem Platz. Eine Abweisung laeuft
  // wie am Kopf nur durch die Huellen davor, und `handler` laeuft dann nicht.
  Antwort zum_handler(Anfrage& anfrage, const Innen& handler) const {
    return Weiter(*this, 0, AnzahlSchichten, handler, Weiter::Tore::am_handler)(anfrage);
  }

 private:
  friend class Weiter;
  std::array<Schicht, AnzahlSchichten> schichten_;
};

}  // namespace kadu_server
