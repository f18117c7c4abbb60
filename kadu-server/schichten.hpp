#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include "kadu-server/anfrage.hpp"

// Die zehn Schichten um jede Route, die statischen Dateien und den Rueckfall. Eine
// Schicht wirkt zu zwei Zeiten, und jeder Teil laeuft je Anfrage einmal:
// - ihr Tor am Kopf, bevor der Koerper gelesen wird: es laesst die Anfrage durch
//   oder weist sie mit einer Antwort ab und darf ihr etwas anhaengen (die Sitzung);
// - ihre Huelle um die Antwort, eine Funktion von (Anfrage, Rest der Kette), die die
//   Antwort des Rests aendern kann.
// Eine Abweisung am Tor eines Platzes laeuft zurueck durch die Huellen der Plaetze
// davor, wie eine Antwort, die eine Schicht selbst gibt.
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
  Weiter(const Schichtstapel& stapel, std::size_t naechste, std::size_t bis, const Innen& innen)
      : stapel_(&stapel), naechste_(naechste), bis_(bis), innen_(&innen) {}
  const Schichtstapel* stapel_;
  std::size_t naechste_;
  std::size_t bis_;
  const Innen* innen_;
};

// Urteilt allein ueber den Kopf: nichts laesst die Anfrage durch, eine Antwort weist sie ab.
using Tor = std::function<std::optional<Antwort>(Anfrage&)>;
using Huelle = std::function<Antwort(Anfrage&, const Weiter&)>;

struct Schicht {
  Tor tor;
  Huelle huelle;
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
  const Schicht& schicht(Schichtplatz platz) const { return schichten_[static_cast<std::size_t>(platz)]; }

  // Laesst den Kopf von aussen nach innen durch die Tore und zuletzt durch `innen`
  // (Route, Methode, Geraeteregel). Eine Abweisung kommt zurueck, nachdem sie durch
  // die Huellen der Plaetze vor ihrem Tor gelaufen ist (nach `innen`: durch alle);
  // eine durchgelassene Anfrage gibt nichts.
  std::optional<Antwort> kopf_urteilen(Anfrage& anfrage, const Tor& innen = {}) const;
  // Laesst die Antwort von `innen` durch die Huellen aller Plaetze.
  Antwort umhuellen(Anfrage& anfrage, const Innen& innen) const { return Weiter(*this, 0, AnzahlSchichten, innen)(anfrage); }

 private:
  friend class Weiter;
  std::array<Schicht, AnzahlSchichten> schichten_;
};

}  // namespace kadu_server
