#pragma once

#include <array>
#include <cstddef>
#include <functional>

#include "kadu-server/anfrage.hpp"

// Die zehn Schichten um jede Route, die statischen Dateien und den Rueckfall.
// Eine Schicht ist eine Funktion von (Anfrage, Rest der Kette); sie kann selbst
// antworten oder den Rest laufen lassen und dessen Antwort aendern.
namespace kadu_server {

class Schichtstapel;

// Der Rest der Kette hinter einer Schicht.
// Der innerste Teil der Kette (Router und Handler).
using Innen = std::function<Antwort(Anfrage&)>;

class Weiter {
 public:
  Antwort operator()(Anfrage& anfrage) const;

 private:
  friend class Schichtstapel;
  Weiter(const Schichtstapel& stapel, std::size_t naechste, const Innen& innen)
      : stapel_(&stapel), naechste_(naechste), innen_(&innen) {}
  const Schichtstapel* stapel_;
  std::size_t naechste_;
  const Innen* innen_;
};

using Schicht = std::function<Antwort(Anfrage&, const Weiter&)>;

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
  // Ein leerer Platz laesst die Anfrage durch.
  void setzen(Schichtplatz platz, Schicht schicht) { schichten_[static_cast<std::size_t>(platz)] = std::move(schicht); }
  bool belegt(Schichtplatz platz) const { return static_cast<bool>(schichten_[static_cast<std::size_t>(platz)]); }

  // Laesst die Anfrage von aussen nach innen durch alle belegten Plaetze bis `innen`.
  Antwort bearbeiten(Anfrage& anfrage, const Innen& innen) const { return Weiter(*this, 0, innen)(anfrage); }

 private:
  friend class Weiter;
  std::array<Schicht, AnzahlSchichten> schichten_;
};

}  // namespace kadu_server
