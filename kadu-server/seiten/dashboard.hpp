#pragma once

#include <string>
#include <vector>

#include "kadu-server/routen.hpp"

// Die Uebersicht der aktiven Veranstaltung am Sportfesttag: Teilnehmer, Riegen,
// Erfassung und Urkunden, gesamt und je Klasse. Liest nur.
namespace kadu_server::seiten {

std::vector<Route> dashboard_routen();

// Der Port fuer die Adresse, unter der andere Geraete diesen Rechner erreichen: der
// des Host-Kopfs, wenn er einen nennt, sonst der des Servers (8765).
std::string netzwerk_port(const std::string* host);

}  // namespace kadu_server::seiten
