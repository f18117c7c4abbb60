#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

// Externe Programme, ueber PATH gesucht und mit argv gestartet, ohne Shell dazwischen.
namespace prozess {

struct Prozessausgabe {
  int status = -1;      // Rueckgabewert; -1, wenn das Programm durch ein Signal endete
  std::string ausgabe;  // Standardausgabe
  std::string fehler;   // Standardfehlerausgabe
};

// Leere Standardeingabe, Ausgabe und Fehlerausgabe gesammelt; wartet auf das Ende.
std::expected<Prozessausgabe, std::error_code> fuehre_aus_und_sammle(const std::vector<std::string>& argumente);
// Mit den Standardkanaelen dieses Prozesses; wartet und gibt den Rueckgabewert (-1 nach Signal).
std::expected<int, std::error_code> fuehre_aus(const std::vector<std::string>& argumente);

// Was ein Programm, auf das niemand wartet, als Standardein- und -ausgabe bekommt.
enum class Standardkanaele {
  geerbt,    // die dieses Prozesses
  ins_leere, // alle drei auf /dev/null
};

// Startet und wartet nicht; der Fehler sagt nur, ob das Starten misslang. Das
// beendete Programm wird trotzdem abgeraeumt, es bleibt kein Zombie.
std::error_code starte_ohne_warten(const std::vector<std::string>& argumente,
                                   Standardkanaele kanaele = Standardkanaele::geerbt);

}  // namespace prozess
