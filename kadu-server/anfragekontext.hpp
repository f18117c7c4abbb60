#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-daten/erfassung/speichern.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-server/anfrage.hpp"
#include "kadu-server/sitzung.hpp"

// Was jeder Handler ueber seine Anfrage weiss: Pfad, Port, Sitzung, Client und ob
// er am Hauptrechner sitzt; die Quelle einer Aenderung; die gemerkten Filter.
namespace kadu_server {

class Zustand;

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

using Aenderungsquelle = kadu_daten::Aenderungsquelle;
Aenderungsquelle aenderungsquelle(const kadu_daten::Datenablage& ablage, const AnfrageKontext& kontext);

using Filterpaare = std::vector<std::pair<std::string, std::string>>;
// Paare als Suchtext: Name und Wert prozentkodiert (nur A-Z, a-z, 0-9 bleiben), mit "&".
std::string filter_suchtext(const Filterpaare& paare);
// Mit Paaren: merkt den Suchtext unter dem Seitenschluessel in der Sitzung (je Geraet:
// eine Station lenkt nie den Filter des Hauptrechners), gibt nichts zurueck.
// Ohne Paare: den gemerkten Suchtext dieser Sitzung, oder nichts.
std::optional<std::string> filter_merken(const sitzung::Sitzung& sitzung, std::string_view seite,
                                         const Filterpaare& paare);

}  // namespace kadu_server
