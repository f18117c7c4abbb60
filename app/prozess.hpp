#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

// Externe Programme (zenity, xdg-open), ueber PATH gesucht, ohne Shell dazwischen.
namespace app {

struct Prozessausgabe {
  int status = -1;     // Rueckgabewert; -1, wenn das Programm durch ein Signal endete
  std::string ausgabe;  // Standardausgabe
  std::string fehler;   // Standardfehlerausgabe
};

// Leere Standardeingabe, Ausgabe und Fehlerausgabe gesammelt; wartet auf das Ende.
std::expected<Prozessausgabe, std::error_code> fuehre_aus_und_sammle(const std::vector<std::string>& argumente);
// Mit den Standardkanaelen dieses Prozesses; wartet und gibt den Rueckgabewert (-1 nach Signal).
std::expected<int, std::error_code> fuehre_aus(const std::vector<std::string>& argumente);
// Startet und wartet nicht; der Fehler sagt nur, ob das Starten misslang.
std::error_code starte_ohne_warten(const std::vector<std::string>& argumente);

}  // namespace app
