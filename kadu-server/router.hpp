#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-server/anfrage.hpp"

// Die Routentabelle: Pfadmuster, je Methode ein Handler, Koerpergrenze je Route.
namespace kadu_server {

using Handler = std::function<Antwort(Anfrage&)>;

inline constexpr std::uint64_t StandardKoerpergrenze = 2 * 1024 * 1024;

// Die Grenze fuer ein Pfadmuster: gross fuer die Uploads, sonst 2 MiB.
std::uint64_t koerpergrenze_fuer(std::string_view muster);

// Prozentdekodierung eines Pfadstuecks; "%" ohne zwei Hex-Ziffern bleibt stehen,
// "+" bleibt "+".
std::string prozent_dekodieren(std::string_view text);

class Router {
 public:
  // Muster aus festen Segmenten, "{name}" (genau ein nicht leeres Segment) und
  // "{*name}" (der ganze Rest). Mit Endpunktnamen muss das Muster einer Regel
  // dieses Namens in der Endpunkt-Tabelle entsprechen; sonst std::logic_error.
  // Tests duerfen eigene Routen ohne Namen eintragen.
  void route(std::string_view muster, std::string_view methode, std::string_view endpunkt, Handler handler);
  // Antwortet fuer jeden Pfad ohne Route, bei jeder Methode.
  void rueckfall(Handler handler) { rueckfall_ = std::move(handler); }

  std::uint64_t koerpergrenze(std::string_view pfad) const;
  // Waehlt Route und Handler und fuehrt ihn aus; HEAD laeuft ueber GET, eine
  // fremde Methode gibt 405 mit Allow, ein Pfad ohne Route den Rueckfall.
  Antwort bearbeiten(Anfrage& anfrage) const;

 private:
  struct Segment {
    enum class Art { Fest, Parameter, Rest };
    Art art;
    std::string text;  // fester Text oder Parametername
  };
  struct Route {
    std::string muster;
    std::string endpunkt;
    std::vector<Segment> segmente;
    std::vector<std::pair<std::string, Handler>> methoden;
    std::uint64_t grenze;
  };
  struct Treffer {
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> parameter;  // noch kodiert
  };

  Treffer finden(std::string_view pfad) const;

  std::vector<Route> routen_;
  Handler rueckfall_;
};

}  // namespace kadu_server
