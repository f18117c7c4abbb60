#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-server/anfrage.hpp"
#include "kadu-server/router.hpp"
#include "kadu-server/sitzung.hpp"

// Was jeder Handler von seiner Anfrage liest und womit er antwortet: Kontext,
// interner Fehler, Weiterleitung, Schutz fuer Aktionen nur am Hauptrechner.
namespace kadu_server {

class Zustand;

inline constexpr std::string_view NurHauptrechnerText =
    "Diese Aktion ist nur direkt an diesem Rechner möglich, nicht über ein anderes Gerät im Netzwerk.";

struct AnfrageKontext {
  std::string pfad;  // ohne Suchteil, roh; "/" bei leerem Pfad
  std::string port;  // aus dem Host-Kopf, sonst "80"
  sitzung::Sitzung sitzung;
  std::optional<std::string> client;  // IP-Adresse der Gegenstelle ohne Port
  std::string methode;
  bool ist_hauptrechner = false;
};

// Nichts, wenn die Anfrage keine Sitzung traegt (die Sitzungsschicht lief nicht).
std::optional<AnfrageKontext> anfrage_kontext(const Anfrage& anfrage);
// Der Port aus einem Host-Wert (nullptr: kein Kopf): die Ziffern hinter dem letzten ":".
std::string port_aus_host(const std::string* host);

// Handler, die ihren Kontext als Argument bekommen. Ohne Kontext antwortet der
// Server mit 500 und leerem Koerper, der Handler laeuft nicht.
using KontextHandler = std::function<Antwort(Anfrage&, const AnfrageKontext&)>;
Handler anfrage_kontext_extrahieren(KontextHandler handler);

// Der Fehlertext, den die Fehlerseiten-Schicht als Bericht zeigt; haengt an einer Antwort.
struct Fehlerbericht {
  std::string text;
};

// 500, "Interner Fehler", der Text als Fehlerbericht.
Antwort interner_fehler(std::string fehlertext);
// 302 mit Location; ein Ziel, das kein gueltiger Kopfwert ist, gibt keine Location.
Antwort weiterleiten(std::string_view ziel);
// Nichts am Hauptrechner; sonst Flash und Weiterleitung zur Veranstaltungsliste.
std::optional<Antwort> nur_hauptrechner(const AnfrageKontext& kontext);

struct Aenderungsquelle {
  std::string zeitpunkt;  // "%Y-%m-%d %H:%M:%S"
  std::string quelle;     // "Hauptrechner", "Gerät <adresse>" oder "Gerät im Netzwerk"
};
Aenderungsquelle aenderungsquelle(const kadu_daten::Datenablage& ablage, const AnfrageKontext& kontext);

using Filterpaare = std::vector<std::pair<std::string, std::string>>;
// Paare als Suchtext: Name und Wert prozentkodiert (nur A-Z, a-z, 0-9 bleiben), mit "&".
std::string filter_suchtext(const Filterpaare& paare);
// Mit Paaren: merkt den Suchtext unter dem Seitenschluessel, gibt nichts zurueck.
// Ohne Paare: den gemerkten Suchtext, oder nichts.
std::optional<std::string> filter_merken(Zustand& zustand, std::string_view seite, const Filterpaare& paare);

}  // namespace kadu_server
