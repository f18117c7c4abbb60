#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Prozentkodierung fuer gebaute URLs und Prozentdekodierung fuer Pfade.
namespace kadu_server {

// Zeichen, die ausser Buchstaben, Ziffern und "-._~" unkodiert bleiben; `form`
// schreibt ein Leerzeichen als "+".
struct Kodierung {
  std::string_view behalten;
  bool form;
};
inline constexpr Kodierung PfadKodierung{"!$&'()*+,/:;=@", false};
inline constexpr Kodierung SuchKodierung{"!$'()*,/:;?@", true};
// Nur die unreservierten Zeichen bleiben (RFC 5987, Dateinamen).
inline constexpr Kodierung StrengeKodierung{"", false};

std::string prozent_kodieren(std::string_view text, Kodierung kodierung);

// Prozentdekodierung eines Pfadstuecks; "%" ohne zwei Hex-Ziffern bleibt stehen,
// "+" bleibt "+".
std::string prozent_dekodieren(std::string_view text);

// Geordnete Parameter einer URL; ein fehlender Wert zaehlt als nicht angegeben.
using UrlParameter = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct UrlFehler {
  enum class Art { UnbekannterEndpunkt, ZuWenigWerte, KeineGanzzahl };
  Art art;
  std::string endpunkt;  // bei UnbekannterEndpunkt und ZuWenigWerte
  std::string name;      // bei KeineGanzzahl: der Platzhalter
  std::string wert;      // bei KeineGanzzahl: der gegebene Text
  std::string text() const;
};

// "url_for: " und der Text des Fehlers.
std::string url_fehler_text(const UrlFehler& fehler);

}  // namespace kadu_server
